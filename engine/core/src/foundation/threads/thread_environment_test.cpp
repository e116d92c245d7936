#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include "thread_probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// QUORVANE_THREADS is read once per process, so each case runs in a child
// process of its own (a death test re-executing this program) and reports
// through its stderr and exit code.

namespace quorvane {
namespace {

using thread_testing::hardwareThreads;

void setVariable(const char* value) {
    if (value == nullptr) {
        unsetenv("QUORVANE_THREADS");
    } else {
        setenv("QUORVANE_THREADS", value, 1);
    }
}

[[noreturn]] void reportThreadCount(const char* value) {
    setVariable(value);
    std::fprintf(stderr, "threads=[%zu]\n", threadCount());
    std::exit(0);
}

// Peak concurrency and distinct threads of one loop, kept busy so that no
// worker leaves and another joins midway.
struct LoopUse {
    int peak = 0;
    std::size_t threads = 0;
};

LoopUse measureLoop() {
    const thread_testing::ConcurrencyProbe probe(std::chrono::milliseconds(1));
    parallelRange(0, 256, probe, 1);
    return LoopUse{probe.peak.load(), probe.threads.size()};
}

std::string expectThreads(std::size_t n) { return "threads=\\[" + std::to_string(n) + "\\]"; }

class ThreadEnvironment : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadEnvironment, VariableIsConvertedAsAWholeUnsignedNumber) {
    const std::size_t hw = hardwareThreads();
    const auto limited = [hw](std::size_t n) { return n >= hw ? hw : n; };
    struct Case {
        const char* value;
        std::size_t want;
    };
    const Case cases[] = {
        {"4", limited(4)},  {" 4", limited(4)},
        {"+4", limited(4)}, {"\t3", limited(3)},
        {"1", limited(1)},  {"64", hw},
        {"0", hw},          {"", hw},
        {"four", hw},       {"4 ", hw},
        {"4x", hw},         {"2.5", hw},
        {"-1", hw},         {"99999999999999999999999", hw},
        {nullptr, hw},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(reportThreadCount(c.value), ::testing::ExitedWithCode(0), expectThreads(c.want))
            << "QUORVANE_THREADS='" << (c.value ? c.value : "(unset)") << "'";
    }
}

TEST_F(ThreadEnvironment, FourThreadsBoundEveryLoop) {
    EXPECT_EXIT(
        {
            setVariable("4");
            const LoopUse use = measureLoop();
            std::fprintf(stderr, "peak=%d threads=%zu\n", use.peak, use.threads);
            std::exit(use.peak <= 4 && use.threads <= 4 && threadCount() <= 4 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "peak=");
}

TEST_F(ThreadEnvironment, ExplicitSettingMeansTheVariableIsNeverRead) {
    const std::size_t hw = hardwareThreads();
    if (hw < 4) GTEST_SKIP() << "needs at least 4 hardware threads";
    // Set before any loop: the variable never counts, also after loops.
    EXPECT_EXIT(
        {
            setVariable("3");
            setThreadCount(2);
            const LoopUse use = measureLoop();
            const std::size_t during = threadCount();
            setThreadCount(0);
            std::fprintf(stderr, "during=%zu peak=%d after=%zu\n", during, use.peak, threadCount());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "during=2 peak=[12] after=" + std::to_string(hw) + "\n");
    // Still reported by the plain conversion, which touches no setting.
    EXPECT_EXIT(
        {
            setVariable("3");
            setThreadCount(0);
            std::fprintf(stderr, "env=%lu threads=%zu\n", threadCountFromEnvironment(), threadCount());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "env=3 threads=" + std::to_string(hw) + "\n");
}

TEST_F(ThreadEnvironment, InlineLoopsAndDirectRunsDoNotReadTheVariable) {
    if (hardwareThreads() < 4) GTEST_SKIP() << "needs at least 4 hardware threads";
    // Only the value present at the first real read counts.
    EXPECT_EXIT(
        {
            setVariable("3");
            int calls = 0;
            parallelRange(
                5, 5, [&](std::size_t) { ++calls; }, 1);
            parallelRange(
                0, 16, [&](std::size_t) { ++calls; }, 16);
            runWithThreads(
                0, [](void* c) { ++*static_cast<int*>(c); }, &calls);
            setVariable("2");
            std::fprintf(stderr, "calls=%d threads=%zu\n", calls, threadCount());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "calls=17 threads=2\n");
    // A real loop reads it once; later changes are not seen.
    EXPECT_EXIT(
        {
            setVariable("3");
            measureLoop();
            setVariable("2");
            std::fprintf(stderr, "threads=%zu\n", threadCount());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "threads=3\n");
}

}  // namespace
}  // namespace quorvane
