#include <quorvane/foundation/fork_guard.h>

#include "forked_child_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

std::atomic<bool> forkBegun{false};

void noteForkBegun() { forkBegun = true; }
void noteForgotten(void* seen) { *static_cast<std::atomic<bool>*>(seen) = true; }

// A thread may register what a child forgets while another thread's fork
// has already begun taking the kept locks (a cache made on first use): it
// then goes on to use what it registered, whose state the child must not
// inherit half changed. The fork is held on a kept lock the late thread
// holds until its hook is in.
TEST(ForkGuard, AHookRegisteredWhileAForkTakesTheLocksStillRunsInTheChild) {
    static std::mutex held;
    // Registered once in the process: a kept lock registered twice would be
    // taken twice by the fork's own thread.
    static const bool registered = [] {
        detail::keepAcrossFork(held);
        // Run before the engine's own prepare (handlers registered later run
        // first), so the fork is known to have begun before the lock is let go.
        return ::pthread_atfork(noteForkBegun, nullptr, nullptr) == 0;
    }();
    ASSERT_TRUE(registered);
    forkBegun = false;
    // This run's own mark, which no earlier run's hook sets; it lives to the
    // end of the process, as what a hook is given must.
    auto* const forgotten = new std::atomic<bool>(false);
    std::atomic<bool> lateHolds{false};
    std::thread late([&] {
        // Taken and let go of on this one thread, as a mutex must be.
        std::lock_guard<std::mutex> lock(held);
        lateHolds = true;
        while (!forkBegun) std::this_thread::yield();
        // The forking thread has now taken the list and waits on `held`.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        detail::forgetInForkedChild(noteForgotten, forgotten);
    });
    while (!lateHolds) std::this_thread::yield();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(*forgotten ? 0 : 3);
    late.join();
    ASSERT_GT(child, 0);
    EXPECT_EQ(testing::forkedChildEnd(child), 0);
    EXPECT_FALSE(*forgotten);
}

// A fork made while another thread is inside a whole step waits for it to
// end: the child sees the step's two halves done together, and a step
// begun while the fork is being made waits until it is.
TEST(ForkGuard, AForkNeverLandsInsideAWholeStep) {
    static const bool registered = ::pthread_atfork(noteForkBegun, nullptr, nullptr) == 0;
    ASSERT_TRUE(registered);
    forkBegun = false;
    std::atomic<int> first{0}, second{0}, later{0};
    std::atomic<bool> inside{false};
    std::thread stepping([&] {
        const detail::ForkWholeStep whole;
        first = 1;
        inside = true;
        while (!forkBegun) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        second = 1;
    });
    std::thread beginning([&] {
        while (!forkBegun) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const detail::ForkWholeStep whole;
        later = 1;
    });
    while (!inside) std::this_thread::yield();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(first == 1 && second == 1 && later == 0 ? 0 : 3);
    stepping.join();
    beginning.join();
    ASSERT_GT(child, 0);
    EXPECT_EQ(testing::forkedChildEnd(child), 0);
    EXPECT_EQ(later, 1);
}

}  // namespace
}  // namespace quorvane
