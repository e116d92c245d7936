#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include "thread_probe.h"
#include "thread_settings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace quorvane {
namespace {

TEST(ThreadLimit, ThePoolFitsWhatTheProcessMayStart) {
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
TEST(ThreadLimit, ALoopUnderALowProcessLimitRunsOnTheThreadsItMayStart) {
    if (thread_testing::hardwareThreads() < 4) GTEST_SKIP() << "needs at least 4 hardware threads";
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

TEST(ThreadLimit, ALoopRunsOnTheThreadsThatStartedWhenTheLimitIsReachedMeanwhile) {
    if (thread_testing::hardwareThreads() < 4) GTEST_SKIP() << "needs at least 4 hardware threads";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loopWhenTheLimitIsReachedMeanwhile(), ::testing::ExitedWithCode(0),
                "a worker thread could not start \\(pthread_create has failed.*loop 3 threads=");
}

}  // namespace
}  // namespace quorvane
