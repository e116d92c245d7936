// A thread's CPU look engine keeps its buffers between runs; while no run is
// on it, a release (of the process's idle memory, or by the large-block gate
// before it refuses) lets them go, and the thread's next run makes them again
// and gives the same bytes.

#include "look_test_support.h"

#include "foundation/text/test_files.h"
#include "foundation/threads/address_space_held.h"
#include "foundation/threads/system_memory_room.h"

#include <quorvane/foundation/large_block_gate.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/param.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_stage_run.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::gpu {
namespace {

constexpr uint64_t MB = uint64_t(1) << 20;

class IdleEngineRelease : public ::testing::Test {
protected:
    test::KernelInstall kernels{{kLength, &test::offsetKernel}, {kWidth, &test::widthKernel}};

    void SetUp() override { releaseIdleMemory(); }

    static std::shared_ptr<const StrandSet> strands() {
        // Enough strands that the engine's buffers are of a size worth keeping.
        return test::lineStrands(20000, 6);
    }

    static std::vector<Vec3f> lengthRun(const std::shared_ptr<const StrandSet>& set) {
        ParamSet p;
        p.set("keep", 2.0);
        const std::shared_ptr<const StrandSet> out = runStageOnCopy(StageKind::Length, p, set, nullptr, StageInputs{});
        return out->positions();
    }
};

// A thread that runs, then waits for the test's word before each next step.
class Worker {
public:
    explicit Worker(std::function<void()> step) : step_(std::move(step)), thread_([this] { loop(); }) {}
    ~Worker() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }
    // Runs the step once on the worker and waits for it.
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++asked_;
        woken_.notify_all();
        woken_.wait(lock, [this] { return done_ == asked_; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            woken_.wait(lock, [this] { return stop_ || done_ < asked_; });
            if (stop_) return;
            lock.unlock();
            step_();
            lock.lock();
            ++done_;
            woken_.notify_all();
        }
    }

    std::function<void()> step_;
    std::mutex mutex_;
    std::condition_variable woken_;
    int asked_ = 0, done_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

TEST_F(IdleEngineRelease, AnIdleWorkersEngineGoesWithTheIdleMemoryAndItsNextRunIsTheSame) {
    const std::shared_ptr<const StrandSet> set = strands();
    std::vector<Vec3f> result;
    Worker worker([&] { result = lengthRun(set); });
    worker.run();
    const std::vector<Vec3f> first = result;
    ASSERT_GT(cpuLookEnginesHeldBytes(), 0u);
    releaseIdleMemory();
    EXPECT_EQ(cpuLookEnginesHeldBytes(), 0u);
    worker.run();
    ASSERT_EQ(result.size(), first.size());
    EXPECT_EQ(std::memcmp(result.data(), first.data(), first.size() * sizeof(Vec3f)), 0);
    EXPECT_GT(cpuLookEnginesHeldBytes(), 0u);
    EXPECT_GT(releaseIdleCpuLookEngines(), 0u);
    EXPECT_EQ(cpuLookEnginesHeldBytes(), 0u);
}

// An engine whose thread is in a run (between its ask and the run's end) is
// passed over: what it holds is what that run's ask counted on.
TEST_F(IdleEngineRelease, AnEngineInUseKeepsWhatItHolds) {
    const std::shared_ptr<const StrandSet> set = strands();
    lengthRun(set);
    const uint64_t held = cpuLookEnginesHeldBytes();
    ASSERT_GT(held, 0u);
    {
        const ThreadCpuLookEngineUse use;
        const ThreadCpuLookEngineUse nested;
        releaseIdleMemory();
        releaseNamedCachesUnlessBusy();
        EXPECT_EQ(cpuLookEnginesHeldBytes(), held);
    }
    releaseIdleMemory();
    EXPECT_EQ(cpuLookEnginesHeldBytes(), 0u);
}

// A thread that ends takes its engine and its place on the list with it.
TEST_F(IdleEngineRelease, AThreadThatEndsFreesItsEngine) {
    const std::shared_ptr<const StrandSet> set = strands();
    std::thread([&] { lengthRun(set); }).join();
    EXPECT_EQ(cpuLookEnginesHeldBytes(), 0u);
    releaseIdleMemory();
    EXPECT_EQ(cpuLookEnginesHeldBytes(), 0u);
}

// Releases, awaited and not, racing runs on four threads: every run gives
// the bytes a lone one gives.
TEST_F(IdleEngineRelease, ReleasesRacingRunsOnFourThreadsChangeNoResult) {
    const std::shared_ptr<const StrandSet> set = test::lineStrands(3000, 5);
    const std::vector<Vec3f> expected = lengthRun(set);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, runs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                const std::vector<Vec3f> got = lengthRun(set);
                if (got.size() != expected.size() ||
                    std::memcmp(got.data(), expected.data(), expected.size() * sizeof(Vec3f)) != 0)
                    ++wrong;
                ++runs;
            }
        });
    std::thread releasing([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2) releaseIdleMemory();
            else releaseNamedCachesUnlessBusy();
            std::this_thread::yield();
        }
    });
    for (std::thread& t : threads) t.join();
    stop = true;
    releasing.join();
    EXPECT_EQ(runs, 600);
    EXPECT_EQ(wrong, 0);
    releaseIdleMemory();
    EXPECT_EQ(cpuLookEnginesHeldBytes(), 0u);
}

// Every way a stage runs on the thread's engine (on a copy, in place, on a
// list of strands; the positions' stage and the widths'), one after another
// on each of three threads so that each run meets what the one before left,
// while releases of both kinds race them: each run gives the bytes a lone
// one gives.
TEST_F(IdleEngineRelease, ReleasesRacingEveryWayAStageRunsChangeNoResult) {
    const std::shared_ptr<const StrandSet> set = test::lineStrands(2000, 5);
    ParamSet p;
    p.set("keep", 2.0);
    p.set("width", 0.5);
    const std::vector<uint32_t> listed = {0, 3, 4, 999, 1998};
    using Run = std::function<StrandSet()>;
    const struct {
        const char* name;
        Run run;
    } ways[] = {
        {"length on a copy", [&] { return StrandSet(*runStageOnCopy(StageKind::Length, p, set, nullptr, {})); }},
        {"width on a copy", [&] { return StrandSet(*runStageOnCopy(StageKind::Width, p, set, nullptr, {})); }},
        {"length in place",
         [&] {
             StrandSet out(*set);
             runStageInPlace(StageKind::Length, p, set, nullptr, out, {});
             return out;
         }},
        {"length on a list",
         [&] {
             StrandSet out(*set);
             runStageOnSelection(StageKind::Length, p, set, listed, nullptr, out, {});
             return out;
         }},
        {"width on a list",
         [&] {
             StrandSet out(*set);
             runStageOnSelection(StageKind::Width, p, set, listed, nullptr, out, {});
             return out;
         }},
    };
    const auto same = [](const StrandSet& a, const StrandSet& b) {
        return a.positions().size() == b.positions().size() && a.widths().size() == b.widths().size() &&
               std::memcmp(a.positions().data(), b.positions().data(), a.positions().size() * sizeof(Vec3f)) == 0 &&
               (a.widths().empty() ||
                std::memcmp(a.widths().data(), b.widths().data(), a.widths().size() * sizeof(float)) == 0);
    };
    std::vector<StrandSet> expected;
    for (const auto& way : ways) {
        releaseIdleMemory();
        expected.push_back(way.run());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::mutex wrongMutex;
    std::vector<std::string> wrong;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                const std::size_t w = static_cast<std::size_t>(i + t) % std::size(ways);
                if (!same(ways[w].run(), expected[w])) {
                    const std::lock_guard<std::mutex> lock(wrongMutex);
                    wrong.push_back(ways[w].name);
                }
                ++runs;
            }
        });
    std::thread releasing([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2) releaseIdleMemory();
            else releaseNamedCachesUnlessBusy();
            std::this_thread::yield();
        }
    });
    for (std::thread& t : threads) t.join();
    stop = true;
    releasing.join();
    EXPECT_EQ(runs, 180);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " runs gave other bytes, the first " << wrong.front();
}

// Threads that run once and end, taking their engines off the list, while
// releases walk it: no engine goes twice and none is left counted.
TEST_F(IdleEngineRelease, ThreadsEndingWhileReleasesWalkTheListLeaveNothingHeld) {
    const std::shared_ptr<const StrandSet> set = test::lineStrands(500, 4);
    const std::vector<Vec3f> expected = lengthRun(set);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread releasing([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2) releaseIdleMemory();
            else releaseNamedCachesUnlessBusy();
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                const std::vector<Vec3f> got = lengthRun(set);
                if (got.size() != expected.size() ||
                    std::memcmp(got.data(), expected.data(), expected.size() * sizeof(Vec3f)) != 0)
                    ++wrong;
            });
        for (std::thread& t : threads) t.join();
    }
    stop = true;
    releasing.join();
    EXPECT_EQ(wrong, 0);
    releaseIdleMemory();
    EXPECT_EQ(cpuLookEnginesHeldBytes(), 0u);
}

// A child forked beside a thread whose engine is idle runs on its own
// thread's engine, gives the same bytes, and lets that engine go.
TEST_F(IdleEngineRelease, AForkedChildRunsAndReleasesItsOwnEngine) {
    const std::shared_ptr<const StrandSet> set = strands();
    const std::vector<Vec3f> expected = lengthRun(set);
    Worker worker([&] { lengthRun(set); });
    worker.run();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uint64_t parents = cpuLookEnginesHeldBytes();
        const std::vector<Vec3f> got = lengthRun(set);
        const bool same = got.size() == expected.size() &&
                          std::memcmp(got.data(), expected.data(), expected.size() * sizeof(Vec3f)) == 0;
        const uint64_t afterRun = cpuLookEnginesHeldBytes();
        releaseIdleMemory();
        // The worker's engine stays with the child's copy of the parent's
        // memory; this thread's goes.
        const bool released = cpuLookEnginesHeldBytes() < afterRun && cpuLookEnginesHeldBytes() <= parents;
        ::_exit(same ? (released ? 0 : 2) : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another result; 2: the engine was kept";
}

// Stand-in records of a roomy machine whose job's group has 40 MB left.
std::string smallGroupRecords() {
    const std::filesystem::path root = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / "idle_engine_gate";
    std::filesystem::remove_all(root);
    const std::pair<const char*, std::string> records[] = {
        {"proc/meminfo", "MemTotal: 67108864 kB\nMemAvailable: 67108864 kB\nSwapFree: 0 kB\n"},
        {"proc/self/cgroup", "0::/farm/job\n"},
        {"sys/fs/cgroup/farm/job/memory.max", std::to_string(4096 * MB) + "\n"},
        {"sys/fs/cgroup/farm/job/memory.current", std::to_string(4056 * MB) + "\n"},
    };
    for (const auto& [path, text] : records) {
        std::filesystem::create_directories((root / path).parent_path());
        testing::writeTestFile(root / path, text);
    }
    std::filesystem::create_directories(root / "dev/shm");
    return root.string();
}

void* plainTake(std::size_t bytes, std::size_t) { return std::malloc(bytes); }

TEST_F(IdleEngineRelease, TheGateLetsIdleEnginesGoBeforeItRefuses) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the gate counts too";
    const std::shared_ptr<const StrandSet> set = strands();
    Worker worker([&] { lengthRun(set); });
    worker.run();
    ASSERT_GT(cpuLookEnginesHeldBytes(), 0u);
    const std::string records = smallGroupRecords();
    {
        const quorvane::detail::SystemRecordsForTesting stand(records.c_str());
        void* block = gatedBlock(64 * MB, plainTake, 0);
        EXPECT_EQ(block, nullptr);
        std::free(block);
    }
    EXPECT_EQ(cpuLookEnginesHeldBytes(), 0u);
}

}  // namespace
}  // namespace quorvane::gpu
