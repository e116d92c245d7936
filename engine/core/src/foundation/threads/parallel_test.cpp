#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include "thread_probe.h"
#include "thread_settings.h"

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

using thread_testing::ConcurrencyProbe;
using thread_testing::hardwareThreads;

// Every test starts on all cores, whatever QUORVANE_THREADS the caller set
// (an explicit setting means the variable is never read), and leaves the
// process so.
class ParallelRange : public ::testing::Test {
protected:
    void SetUp() override { setThreadCount(0); }
    void TearDown() override { setThreadCount(0); }
};

struct LoopFailure : std::runtime_error {
    explicit LoopFailure(std::size_t i) : std::runtime_error("index failed"), index(i) {}
    std::size_t index;
};

TEST_F(ParallelRange, EmptyAndReversedRangesCallNothing) {
    std::atomic<int> calls{0};
    const auto body = [&](std::size_t) { ++calls; };
    parallelRange(5, 5, body, 1);
    parallelRange(9, 3, body, 1);
    parallelRange(0, 0, body, 0);
    detail::parallelRange(
        7, 7, 1, [](const void*, std::size_t, std::size_t) { FAIL(); }, nullptr);
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(ParallelRange, RangeWithinGrainRunsInOrderOnCallingThread) {
    // Grain 0 counts as 1, so a single index is still inline.
    const std::pair<std::size_t, std::size_t> cases[] = {{64, 64}, {1, 0}, {1, 1}, {100, 1000}};
    for (const auto& [count, grain] : cases) {
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::size_t> order;
        bool sameThread = true;
        // Unsynchronised on purpose: a parallel run here would be a fault.
        parallelRange(
            10, 10 + count,
            [&](std::size_t i) {
                order.push_back(i);
                sameThread = sameThread && std::this_thread::get_id() == caller;
            },
            grain);
        ASSERT_EQ(order.size(), count) << "grain " << grain;
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], 10 + i);
        EXPECT_TRUE(sameThread);
    }
}

TEST_F(ParallelRange, LargeRangeVisitsEveryIndexOnce) {
    for (std::size_t grain : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(4096)}) {
        std::vector<std::atomic<int>> hits(20001);
        parallelRange(
            1, hits.size(), [&](std::size_t i) { ++hits[i]; }, grain);
        EXPECT_EQ(hits[0].load(), 0);
        for (std::size_t i = 1; i < hits.size(); ++i) {
            ASSERT_EQ(hits[i].load(), 1) << "index " << i << " grain " << grain;
        }
    }
}

TEST_F(ParallelRange, CoreHandsOutDisjointAscendingChunksCoveringTheRange) {
    struct Chunks {
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> seen;
    } chunks;
    detail::parallelRange(
        3, 50003, 16,
        [](const void* ctx, std::size_t a, std::size_t b) {
            auto* c = const_cast<Chunks*>(static_cast<const Chunks*>(ctx));
            std::lock_guard<std::mutex> lock(c->mutex);
            c->seen.emplace_back(a, b);
        },
        &chunks);
    std::sort(chunks.seen.begin(), chunks.seen.end());
    ASSERT_FALSE(chunks.seen.empty());
    std::size_t next = 3;
    for (const auto& [a, b] : chunks.seen) {
        EXPECT_EQ(a, next);
        EXPECT_LT(a, b);
        next = b;
    }
    EXPECT_EQ(next, 50003u);
}

TEST_F(ParallelRange, BodyIsUsedInPlaceNeverCopied) {
    struct Body {
        Body() = default;
        Body(const Body&) = delete;
        Body& operator=(const Body&) = delete;
        void operator()(std::size_t) const {
            std::lock_guard<std::mutex> lock(mutex);
            addresses.insert(this);
        }
        mutable std::mutex mutex;
        mutable std::set<const Body*> addresses;
    } body;
    parallelRange(0, 10000, body, 1);
    ASSERT_EQ(body.addresses.size(), 1u);
    EXPECT_EQ(*body.addresses.begin(), &body);
}

TEST_F(ParallelRange, ExceptionReachesCallerAsTheSameType) {
    // Serial path: later indices never run.
    std::vector<std::size_t> ran;
    try {
        parallelRange(
            0, 8,
            [&](std::size_t i) {
                ran.push_back(i);
                if (i == 3) throw LoopFailure(i);
            },
            8);
        FAIL() << "no exception";
    } catch (const LoopFailure& e) {
        EXPECT_EQ(e.index, 3u);
    }
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));

    // Parallel path, in the default arena and in an engine arena.
    for (std::size_t threads : {std::size_t(0), std::size_t(2)}) {
        setThreadCount(threads);
        try {
            parallelRange(
                0, 100000,
                [](std::size_t i) {
                    if (i == 777) throw LoopFailure(i);
                },
                1);
            FAIL() << "no exception with " << threads << " threads";
        } catch (const LoopFailure& e) {
            EXPECT_EQ(e.index, 777u);
            EXPECT_STREQ(e.what(), "index failed");
        }
        // The loop machinery stays usable after a failure.
        std::atomic<int> sum{0};
        parallelRange(
            0, 1000, [&](std::size_t) { ++sum; }, 1);
        EXPECT_EQ(sum.load(), 1000);
    }
}

TEST_F(ParallelRange, SetThreadCountBoundsConcurrency) {
    const std::size_t hw = hardwareThreads();
    if (hw < 3) GTEST_SKIP() << "needs at least 3 hardware threads";

    setThreadCount(2);
    EXPECT_EQ(threadCount(), 2u);
    ConcurrencyProbe probe;
    parallelRange(0, 200, probe, 1);
    EXPECT_LE(probe.peak.load(), 2);
    EXPECT_LE(probe.threads.size(), 2u);

    // One thread: every chunk runs on the caller, one at a time.
    setThreadCount(1);
    ConcurrencyProbe single;
    parallelRange(0, 50, single, 1);
    EXPECT_EQ(single.peak.load(), 1);
    ASSERT_EQ(single.threads.size(), 1u);
    EXPECT_EQ(*single.threads.begin(), std::this_thread::get_id());
}

TEST_F(ParallelRange, CountsOfZeroOrAllCoresMeanNoLimit) {
    const std::size_t hw = hardwareThreads();
    for (std::size_t n : {std::size_t(0), hw, hw + 1, std::size_t(1000)}) {
        setThreadCount(n);
        EXPECT_EQ(threadCount(), hw) << "count " << n;
        int concurrency = 0;
        parallelRange(
            0, 2,
            [&](std::size_t i) {
                if (i == 0) concurrency = oneapi::tbb::this_task_arena::max_concurrency();
            },
            1);
        // No arena of ours: the loop runs in the default one.
        EXPECT_EQ(concurrency, oneapi::tbb::info::default_concurrency()) << "count " << n;
    }
}

TEST_F(ParallelRange, NestedLoopsAndSettingChangesInsideBodiesDoNotDeadlock) {
    if (hardwareThreads() >= 4) setThreadCount(3);
    std::vector<std::atomic<int>> hits(64 * 64);
    parallelRange(
        0, 64,
        [&](std::size_t i) {
            parallelRange(
                0, 64, [&](std::size_t j) { ++hits[i * 64 + j]; }, 1);
            threadCount();
        },
        1);
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << i;

    // A body that changes the setting: its loop finishes in the arena it
    // started in, and later loops use the new setting.
    const bool limited = hardwareThreads() >= 4;
    if (limited) setThreadCount(3);
    std::vector<std::atomic<int>> again(5000);
    std::atomic<bool> changed{false};
    std::atomic<int> wrongArena{0};
    parallelRange(
        0, again.size(),
        [&](std::size_t i) {
            if (i == 2500) {
                setThreadCount(2);
                changed = true;
            }
            if (limited && changed && oneapi::tbb::this_task_arena::max_concurrency() != 3) {
                ++wrongArena;
            }
            ++again[i];
        },
        1);
    for (std::size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i].load(), 1) << i;
    EXPECT_EQ(wrongArena.load(), 0);
    if (hardwareThreads() >= 3) {
        EXPECT_EQ(threadCount(), 2u);
        ConcurrencyProbe probe;
        parallelRange(0, 100, probe, 1);
        EXPECT_LE(probe.peak.load(), 2);
    }
}

// A thread waiting for an inner loop must not start an outer body meanwhile:
// an outer body reaching a one-time build or a lock held by the waiting body
// would deadlock. Each outer body marks its thread while it runs, so an outer
// body started inside another on the same thread shows up as a nesting.
TEST_F(ParallelRange, AThreadWaitingForAnInnerLoopRunsNoOuterBody) {
    if (hardwareThreads() < 2) GTEST_SKIP() << "needs at least 2 hardware threads";
    static thread_local bool insideOuter = false;
    std::atomic<int> nested{0};
    std::atomic<int> innerDone{0};
    parallelRange(
        0, 256,
        [&](std::size_t) {
            if (insideOuter) ++nested;
            const bool was = insideOuter;
            insideOuter = true;
            // Uneven inner work, so that the outer body's thread waits for
            // chunks other threads still run.
            parallelRange(
                0, 64,
                [&](std::size_t j) {
                    volatile double x = 0.0;
                    for (std::size_t k = 0; k < 2000 * (j % 7 + 1); ++k) x = x + 1.0;
                    ++innerDone;
                },
                1);
            insideOuter = was;
        },
        1);
    EXPECT_EQ(innerDone.load(), 256 * 64);
    EXPECT_EQ(nested.load(), 0);
}

struct ArenaSeen {
    int concurrency = -1;
    std::thread::id thread;
    int loopConcurrency = -1;
};

void recordArena(void* ctx) {
    auto* seen = static_cast<ArenaSeen*>(ctx);
    seen->concurrency = oneapi::tbb::this_task_arena::max_concurrency();
    seen->thread = std::this_thread::get_id();
    int* loop = &seen->loopConcurrency;
    parallelRange(
        0, 2,
        [loop](std::size_t i) {
            if (i == 1) *loop = oneapi::tbb::this_task_arena::max_concurrency();
        },
        1);
}

TEST_F(ParallelRange, RunWithThreadsBoundsItsWork) {
    const int hw = static_cast<int>(hardwareThreads());
    if (hw < 4) GTEST_SKIP() << "needs at least 4 hardware threads";

    // 0, or a count at least the limit, calls directly on the calling thread.
    for (std::size_t n : {std::size_t(0), std::size_t(hw), std::size_t(hw + 5)}) {
        ArenaSeen seen;
        runWithThreads(n, recordArena, &seen);
        EXPECT_EQ(seen.concurrency, oneapi::tbb::info::default_concurrency()) << "n " << n;
        EXPECT_EQ(seen.thread, std::this_thread::get_id());
    }

    // Without an engine arena, loops inside run in the temporary arena of n.
    ArenaSeen bounded;
    runWithThreads(2, recordArena, &bounded);
    EXPECT_EQ(bounded.concurrency, 2);
    EXPECT_EQ(bounded.loopConcurrency, 2);

    // An engine arena wins for the loops inside; the limit now is 3.
    setThreadCount(3);
    ArenaSeen direct;
    runWithThreads(3, recordArena, &direct);
    EXPECT_EQ(direct.thread, std::this_thread::get_id());
    EXPECT_EQ(direct.concurrency, oneapi::tbb::info::default_concurrency());
    ArenaSeen engine;
    runWithThreads(2, recordArena, &engine);
    EXPECT_EQ(engine.concurrency, 2);
    EXPECT_EQ(engine.loopConcurrency, 3);
}

TEST_F(ParallelRange, RunWithThreadsPassesExceptionsOn) {
    if (hardwareThreads() < 3) GTEST_SKIP() << "needs at least 3 hardware threads";
    const auto fail = [](void*) { throw LoopFailure(42); };
    try {
        runWithThreads(2, fail, nullptr);
        FAIL() << "no exception";
    } catch (const LoopFailure& e) {
        EXPECT_EQ(e.index, 42u);
    }
    ArenaSeen seen;
    runWithThreads(2, recordArena, &seen);
    EXPECT_EQ(seen.concurrency, 2);
}

std::mutex entryMutex;
std::set<std::thread::id> entered;
int entries = 0;
void recordEntry() {
    std::lock_guard<std::mutex> lock(entryMutex);
    entered.insert(std::this_thread::get_id());
    ++entries;
}

// A loop of chunks of one, run on as many threads as the arena has.
void chunksOfOneLoop() {
    std::atomic<int> sum{0};
    parallelRange(
        0, 4096, [&](std::size_t i) { sum += static_cast<int>(i & 1); }, 1);
    EXPECT_EQ(sum.load(), 2048);
}

// What readies the threads entering an arena goes with what it serves: an
// outside thread's own arena's observer as the thread ends, and the engine
// arena's as a new setting replaces that arena.
TEST_F(ParallelRange, ObserversOfEndedThreadsAndReplacedArenasGo) {
    chunksOfOneLoop();
    const std::size_t before = detail::entryObserversAlive();
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> outside;
        for (int t = 0; t < 4; ++t) outside.emplace_back(chunksOfOneLoop);
        for (std::thread& thread : outside) thread.join();
    }
    EXPECT_EQ(detail::entryObserversAlive(), before);

    for (std::size_t threads : {2, 3, 2, 3}) {
        setThreadCount(threads);
        chunksOfOneLoop();
    }
    const std::size_t withEngineArena = detail::entryObserversAlive();
    EXPECT_LE(withEngineArena, before + 1);
    setThreadCount(2);
    chunksOfOneLoop();
    EXPECT_EQ(detail::entryObserversAlive(), withEngineArena);
}

// Every thread that runs a chunk of a loop, or a whole loop within its
// grain, runs the entry hook once before it, and again after a new hook is
// set; none after it is cleared.
TEST(ThreadEntryHook, EachThreadOfALoopRunsItOncePerHookSet) {
    setThreadEntryHook(&recordEntry);
    chunksOfOneLoop();
    chunksOfOneLoop();
    {
        std::lock_guard<std::mutex> lock(entryMutex);
        EXPECT_GE(entries, 1);
        EXPECT_EQ(static_cast<std::size_t>(entries), entered.size());
        entries = 0;
        entered.clear();
    }
    setThreadEntryHook(&recordEntry);
    enterEngineThread();
    enterEngineThread();
    {
        std::lock_guard<std::mutex> lock(entryMutex);
        EXPECT_EQ(entries, 1);
        EXPECT_EQ(entered.count(std::this_thread::get_id()), 1u);
        entries = 0;
        entered.clear();
    }
    // Inline, on a thread no chunk ran on.
    const auto inlineLoop = [] {
        int ran = 0;
        parallelRange(
            0, 8, [&](std::size_t) { ++ran; }, 8);
        EXPECT_EQ(ran, 8);
    };
    std::thread::id inlineThread;
    std::thread([&] {
        inlineThread = std::this_thread::get_id();
        inlineLoop();
        inlineLoop();
    }).join();
    {
        std::lock_guard<std::mutex> lock(entryMutex);
        EXPECT_EQ(entries, 1);
        EXPECT_EQ(entered.count(inlineThread), 1u);
        entries = 0;
        entered.clear();
    }
    setThreadEntryHook(nullptr);
    chunksOfOneLoop();
    std::thread([&] {
        enterEngineThread();
        inlineLoop();
    }).join();
    std::lock_guard<std::mutex> lock(entryMutex);
    EXPECT_EQ(entries, 0);
}

}  // namespace
}  // namespace quorvane
