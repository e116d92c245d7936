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
std::atomic<bool> forgottenInChild{false};

void noteForkBegun() { forkBegun = true; }
void noteForgotten(void*) { forgottenInChild = true; }

// A thread may register what a child forgets while another thread's fork
// has already begun taking the kept locks (a cache made on first use): it
// then goes on to use what it registered, whose state the child must not
// inherit half changed. The fork is held on a kept lock this test holds
// until the late hook is in.
TEST(ForkGuard, AHookRegisteredWhileAForkTakesTheLocksStillRunsInTheChild) {
    static std::mutex held;
    detail::keepAcrossFork(held);
    // Run before the engine's own prepare (handlers registered later run
    // first), so the fork is known to have begun before the lock is let go.
    ASSERT_EQ(::pthread_atfork(noteForkBegun, nullptr, nullptr), 0);
    held.lock();
    std::thread late([] {
        while (!forkBegun) std::this_thread::yield();
        // The forking thread has now taken the list and waits on `held`.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        detail::forgetInForkedChild(noteForgotten, nullptr);
        held.unlock();
    });
    const pid_t child = ::fork();
    if (child == 0) ::_exit(forgottenInChild ? 0 : 3);
    late.join();
    ASSERT_GT(child, 0);
    EXPECT_EQ(testing::forkedChildEnd(child), 0);
    EXPECT_FALSE(forgottenInChild);
}

}  // namespace
}  // namespace quorvane
