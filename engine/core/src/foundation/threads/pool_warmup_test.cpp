// The first loop of a process, whatever its size, starts every worker of the
// pool and has each make what it holds per thread: a worker oneTBB started
// only when work reached it made its thread-local block and exit notes under
// whatever memory was left then.
#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include "thread_probe.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quorvane {
namespace {

std::atomic<int> threadsEntered{0};

void countEntry() { ++threadsEntered; }

[[noreturn]] void firstLoopOfTwoIndices() {
    setThreadEntryHook(&countEntry);
    std::atomic<int> runs{0};
    parallelRange(0, 2, [&](std::size_t) { ++runs; }, 1);
    const std::size_t width = threadCount();
    std::fprintf(stderr, "entered %d of %zu\n", threadsEntered.load(), width);
    std::_Exit(runs.load() == 2 && threadsEntered.load() == static_cast<int>(width) ? 0 : 1);
}

TEST(PoolWarmup, TheFirstLoopStartsEveryWorkerOfThePool) {
    const thread_testing::OnEveryCoreWithNoThreadSetting everyCore;
    if (thread_testing::OnEveryCoreWithNoThreadSetting::cores() < 2) GTEST_SKIP() << "needs 2 hardware threads";
    // A fresh process, whose first loop this is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstLoopOfTwoIndices(), ::testing::ExitedWithCode(0), "entered");
}

}  // namespace
}  // namespace quorvane
