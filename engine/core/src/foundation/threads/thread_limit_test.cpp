#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include "foundation/address_sanitizer.h"
#include "thread_probe.h"
#include "machine_memory.h"
#include "thread_settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

// Each test sizes the pool from every core, whatever the surroundings held
// the tests to.
class ThreadLimit : public ::testing::Test {
protected:
    const thread_testing::OnEveryCoreWithNoThreadSetting everyCore_;
};

TEST_F(ThreadLimit, ThePoolFitsWhatTheProcessMayStart) {
    constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::size_t hardware, startable, pool;
    };
    const Case cases[] = {
        {16, kNoLimit, 16}, {16, 100, 16}, {16, 17, 16}, {16, 16, 15}, {16, 5, 4},
        {16, 3, 2},         {16, 2, 1},    {16, 0, 1},   {1, 0, 1},    {0, kNoLimit, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::poolSizeWithin(c.hardware, c.startable), c.pool) << c.hardware << " " << c.startable;
}

// Root is not held to the limit, so a child run by root becomes an
// unprivileged user first: one of its own (no account has it), so that the
// user's thread count is this child's alone, whatever other tests or other
// runs on the machine do meanwhile.
bool becomeAUserOfItsOwn() {
    if (::getuid() != 0) return true;
    const auto id = static_cast<uid_t>(3000000u + static_cast<unsigned>(::getpid()));
    return ::setgid(static_cast<gid_t>(id)) == 0 && ::setuid(id) == 0;
}

[[noreturn]] void loopUnderALowProcessLimit() {
    if (!becomeAUserOfItsOwn()) std::_Exit(10);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(detail::countThreadsOfUser(::getuid()) + 3);
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) std::_Exit(11);
    const thread_testing::ConcurrencyProbe probe(std::chrono::milliseconds(1));
    parallelRange(0, 256, probe, 1);
    std::fprintf(stderr, "loop threads=%zu pool=%zu\n", probe.threads.size(), threadCount());
    std::_Exit(probe.threads.size() <= 2 ? 0 : 12);
}

// Under a per-user process limit TBB could start fewer workers than it asks
// for and end the process. The child may start three more threads, of which
// the pool takes one worker.
TEST_F(ThreadLimit, ALoopUnderALowProcessLimitRunsOnTheThreadsItMayStart) {
    if (thread_testing::OnEveryCoreWithNoThreadSetting::cores() < 4) GTEST_SKIP() << "needs at least 4 hardware threads";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loopUnderALowProcessLimit(), ::testing::ExitedWithCode(0),
                "lets this process start 3 more threads; running 2 of .*loop threads=[12] pool=2");
}

// Other processes of the user (six evaluations at once) take the threads
// the pool counted on after it was sized: a worker TBB then asks for cannot
// start. The loop runs on the threads that did start, each index once, and
// so does every loop after it.
[[noreturn]] void loopWhenTheLimitIsReachedMeanwhile() {
    if (!becomeAUserOfItsOwn()) std::_Exit(10);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(detail::countThreadsOfUser(::getuid()) + 12);
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) std::_Exit(11);
    if (detail::poolLimit() < 3) std::_Exit(12);  // sized while 12 more may start
    // Threads of the user taken meanwhile: one more may start.
    std::vector<std::thread> others;
    std::atomic<bool> release{false};
    for (;;) {
        try {
            others.emplace_back([&release] {
                while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    others.back().detach();  // one left to start
    others.pop_back();
    int failures = 0;
    for (int loop = 0; loop < 4; ++loop) {
        std::vector<std::atomic<int>> runs(512);
        const thread_testing::ConcurrencyProbe probe(std::chrono::microseconds(200));
        try {
            parallelRange(
                0, runs.size(),
                [&](std::size_t i) {
                    probe(i);
                    ++runs[i];
                },
                1);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "loop %d: %s\n", loop, error.what());
            ++failures;
            continue;
        }
        for (const std::atomic<int>& n : runs)
            if (n.load() != 1) std::_Exit(13);
        std::fprintf(stderr, "loop %d threads=%zu\n", loop, probe.threads.size());
    }
    release = true;
    for (std::thread& t : others) t.join();
    std::_Exit(failures == 0 ? 0 : 14);
}

TEST_F(ThreadLimit, ALoopRunsOnTheThreadsThatStartedWhenTheLimitIsReachedMeanwhile) {
    if (thread_testing::OnEveryCoreWithNoThreadSetting::cores() < 4) GTEST_SKIP() << "needs at least 4 hardware threads";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loopWhenTheLimitIsReachedMeanwhile(), ::testing::ExitedWithCode(0),
                "a worker thread could not start \\(pthread_create has failed.*loop 3 threads=");
}

TEST_F(ThreadLimit, ThePoolFitsTheAddressSpaceLeft) {
    constexpr uint64_t kMB = uint64_t(1) << 20;
    const uint64_t perWorker = detail::kAddressSpacePerWorker, kept = detail::kAddressSpaceKeptForWork;
    struct Case {
        std::size_t hardware, workers;
        uint64_t left;
        std::size_t pool;
    };
    const Case cases[] = {
        {16, 0, UINT64_MAX, 16},
        {16, 0, 0, 1},
        {16, 0, kept, 1},
        {16, 0, kept + perWorker - 1, 1},
        {16, 0, kept + perWorker, 2},
        {16, 0, kept + 5 * perWorker + kMB, 6},
        // Workers that started take nothing more.
        {16, 7, 0, 8},
        {16, 7, kept + 2 * perWorker, 10},
        {16, 15, 0, 16},
        {4, 0, kept + 10 * perWorker, 4},
        {0, 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::poolSizeForAddressSpace(c.hardware, c.workers, c.left), c.pool)
            << c.hardware << " " << c.workers << " " << c.left;
}

// Under an address-space limit with room for `roomFor` workers, a worker
// asked for beyond them could not map its stack and would end the process
// from its own thread; every loop runs, each index once, and the pool grows
// back once the limit is raised. `mostThreads`: the widest a loop may run
// under the limit.
[[noreturn]] void loopsUnderAnAddressSpaceLimit(uint64_t roomFor, std::size_t mostThreads) {
    const auto used = [] {
        unsigned long long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        return uint64_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE));
    };
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(10);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = used() + detail::kAddressSpaceKeptForWork + roomFor * detail::kAddressSpacePerWorker + (8 << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(11);
    std::size_t most = 0;
    for (int loop = 0; loop < 8; ++loop) {
        std::vector<std::atomic<int>> runs(256);
        const thread_testing::ConcurrencyProbe probe(std::chrono::microseconds(200));
        parallelRange(
            0, runs.size(),
            [&](std::size_t i) {
                probe(i);
                ++runs[i];
            },
            1);
        for (const std::atomic<int>& n : runs)
            if (n.load() != 1) std::_Exit(12);
        most = std::max(most, probe.threads.size());
    }
    limit.rlim_cur = hard;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(13);
    const thread_testing::ConcurrencyProbe probe(std::chrono::milliseconds(1));
    parallelRange(0, 512, probe, 1);
    std::fprintf(stderr, "limited=%zu unlimited=%zu\n", most, probe.threads.size());
    std::_Exit(most <= mostThreads && probe.threads.size() > mostThreads ? 0 : 14);
}

TEST_F(ThreadLimit, LoopsUnderAnAddressSpaceLimitRunOnTheWorkersItLeaves) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address limit";
#endif
    if (thread_testing::OnEveryCoreWithNoThreadSetting::cores() < 6) GTEST_SKIP() << "needs at least 6 hardware threads";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loopsUnderAnAddressSpaceLimit(2, 3), ::testing::ExitedWithCode(0), "limited=[123] unlimited=");
}

// The workers counted are oneTBB's alone: a host's threads, however many,
// are no workers, where counting them (as the process's thread count did)
// let a pool under an address-space limit start workers it had no room for.
// Under such a limit the memory rule keeps the stacks of the workers the
// pool may still start out of the room it gives.
[[noreturn]] void workersCountedAndTheirStacksKept() {
    // A loop on the calling thread alone: the pool is made, no worker started.
    runWithThreads(1, [](void*) { parallelRange(0, 64, [](std::size_t) {}, 1); }, nullptr);
    if (detail::workersStarted() != 0) std::_Exit(10);
    // Without a limit nothing is kept.
    if (detail::addressSpaceForWorkersToStart() != 0) std::_Exit(11);
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(12);
    const rlim_t unlimited = limit.rlim_cur;
    uint64_t mapped = 0, data = 0;
    if (!detail::processMappedBytes(mapped, data)) std::_Exit(13);
    limit.rlim_cur = mapped + (uint64_t(1) << 30);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(14);
    // Room for some workers, none started: their stacks are kept out of the
    // room the memory rule gives (up to what the allocator holds freed).
    const uint64_t kept = detail::addressSpaceForWorkersToStart();
    uint64_t left = 0, fresh = 0, freed = 0;
    if (!detail::addressSpaceLeft(left)) std::_Exit(15);
    (void)detail::freedMemoryHoldsAddressSpace(fresh, freed);
    const uint64_t room = detail::availableMemoryBytes();
    std::fprintf(stderr, "kept=%llu room=%llu left=%llu\n", (unsigned long long)kept, (unsigned long long)room,
                 (unsigned long long)left);
    if (kept < (uint64_t(4) << 20) || room > left - kept + freed + (uint64_t(8) << 20)) std::_Exit(16);
    limit.rlim_cur = unlimited;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(17);

    const thread_testing::ConcurrencyProbe probe(std::chrono::milliseconds(1));
    parallelRange(0, 256, probe, 1);
    const std::size_t started = detail::workersStarted();
    std::fprintf(stderr, "started=%zu seen=%zu\n", started, probe.threads.size());
    if (started + 1 < probe.threads.size() || started + 1 > detail::hardwareThreadCount()) std::_Exit(18);
    std::atomic<bool> release{false};
    std::vector<std::thread> host;
    for (int i = 0; i < 4; ++i)
        host.emplace_back([&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    parallelRange(0, 64, [](std::size_t) {}, 1);
    const std::size_t withHostThreads = detail::workersStarted();
    release = true;
    for (std::thread& t : host) t.join();
    std::_Exit(withHostThreads == started ? 0 : 19);
}

TEST_F(ThreadLimit, WorkersAreCountedApartFromTheHostsThreadsAndTheirStacksKeptOutOfTheRoom) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address limit";
#endif
    if (thread_testing::OnEveryCoreWithNoThreadSetting::cores() < 4) GTEST_SKIP() << "needs at least 4 hardware threads";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(workersCountedAndTheirStacksKept(), ::testing::ExitedWithCode(0), "kept=[0-9]+ .*started=[0-9]+");
}

// A child forked after the parent's loops runs its loops on workers of its
// own: under a limit it set itself they are held as a fresh process's are.
TEST_F(ThreadLimit, AForkedChildsLoopsUnderAnAddressSpaceLimitRunOnTheWorkersItLeaves) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address limit";
#endif
    if (thread_testing::OnEveryCoreWithNoThreadSetting::cores() < 6) GTEST_SKIP() << "needs at least 6 hardware threads";
    // The child keeps the parent's setting, which an earlier test may have
    // read from the environment.
    setThreadCount(0);
    parallelRange(0, 64, [](std::size_t) {}, 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // A forked child's new threads take up the arenas its parent's threads
    // left (those threads are not in the child), so each takes only its
    // stack, and the pool rightly grows as each started worker leaves the
    // room for another: with room for two that went on as far as TBB started
    // workers meanwhile. Room for one worker holds it at the caller and two
    // workers, however the starts fall.
    if (child == 0) loopsUnderAnAddressSpaceLimit(1, 3);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvane
