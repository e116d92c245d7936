#include "foundation/threads/background_release.h"

#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvane::detail {
namespace {

// Records the thread and the turn its destructor ran on.
struct Tracked {
    std::atomic<int>* turn;
    int* at;
    std::thread::id* on;
    ~Tracked() {
        *at = turn->fetch_add(1);
        *on = std::this_thread::get_id();
    }
};

// Where one tracked object handed over alone was freed: its turn and thread.
struct Freed {
    int at = -1;
    std::thread::id on;
};

Freed handOneAndWait(BackgroundReleaser& releaser, std::atomic<int>& turn) {
    Freed freed;
    // Moved in, not listed: an initializer list keeps a copy of its own until
    // the statement ends, and the last reference dropped here would run the
    // release on this thread.
    std::vector<std::shared_ptr<const void>> held;
    held.push_back(std::shared_ptr<const Tracked>(new Tracked{&turn, &freed.at, &freed.on}));
    releaser.hand(std::move(held));
    releaser.wait();
    return freed;
}

TEST(BackgroundRelease, DropsTheLastReferencesOffTheCallingThreadInOrder) {
    std::atomic<int> turn{0};
    int at[3] = {-1, -1, -1};
    std::thread::id on[3];
    std::vector<std::shared_ptr<const void>> held;
    for (int k = 0; k < 3; ++k) held.push_back(std::shared_ptr<const Tracked>(new Tracked{&turn, &at[k], &on[k]}));
    std::weak_ptr<const void> first = held[0];
    releaseInBackground(std::move(held));
    waitForBackgroundReleases();
    EXPECT_TRUE(first.expired());
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(at[k], k);
        EXPECT_NE(on[k], std::this_thread::get_id());
    }
}

TEST(BackgroundRelease, AShareStillHeldElsewhereStaysAlive) {
    auto kept = std::make_shared<int>(7);
    releaseInBackground({kept, std::make_shared<int>(8)});
    waitForBackgroundReleases();
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_EQ(*kept, 7);
    releaseInBackground({});  // nothing to hand over
    waitForBackgroundReleases();
}

// A process at its thread limit: std::thread throws EAGAIN. The hand-over
// frees on the calling thread instead of failing the caller, and tries again
// next time, so a thread that can start later takes the work back.
TEST(BackgroundRelease, WithNoThreadToStartTheCallerReleasesAndGoesOn) {
    int refused = 0;
    bool refuse = true;
    BackgroundReleaser releaser([&](std::function<void()> body) {
        if (refuse) {
            ++refused;
            throw std::system_error(EAGAIN, std::generic_category(), "thread");
        }
        return std::thread(std::move(body));
    });
    std::atomic<int> turn{0};
    int at[2] = {-1, -1};
    std::thread::id on[2];
    std::vector<std::shared_ptr<const void>> held;
    for (int k = 0; k < 2; ++k) held.push_back(std::shared_ptr<const Tracked>(new Tracked{&turn, &at[k], &on[k]}));
    std::weak_ptr<const void> first = held[0];
    EXPECT_NO_THROW(releaser.hand(std::move(held)));
    EXPECT_TRUE(first.expired());
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(at[k], k);
        EXPECT_EQ(on[k], std::this_thread::get_id());
    }
    releaser.wait();
    EXPECT_NO_THROW(releaser.hand({std::make_shared<int>(1)}));
    EXPECT_EQ(refused, 2);

    refuse = false;
    const Freed late = handOneAndWait(releaser, turn);
    EXPECT_EQ(late.at, 2);
    EXPECT_NE(late.on, std::this_thread::get_id());
    EXPECT_EQ(refused, 2);
}

// A release thread that cannot ready itself for the engine's work (no room
// for its thread-local data, which the entry hook's failure stands for here)
// takes none: the caller frees what it handed over, and a later hand-over
// starts a thread that can.
std::thread::id gHookCaller;
std::atomic<bool> gRefuseEntry{false};
void refuseEntryOffTheCaller() {
    if (gRefuseEntry.load() && std::this_thread::get_id() != gHookCaller) throw std::bad_alloc();
}

TEST(BackgroundRelease, AThreadThatCannotReadyItselfTakesNoWork) {
    gHookCaller = std::this_thread::get_id();
    gRefuseEntry.store(true);
    setThreadEntryHook(&refuseEntryOffTheCaller);
    int started = 0;
    BackgroundReleaser releaser([&](std::function<void()> body) {
        ++started;
        return std::thread(std::move(body));
    });
    std::atomic<int> turn{0};
    int at = -1;
    std::thread::id on;
    std::vector<std::shared_ptr<const void>> held;
    held.push_back(std::shared_ptr<const Tracked>(new Tracked{&turn, &at, &on}));
    EXPECT_NO_THROW(releaser.hand(std::move(held)));
    EXPECT_EQ(at, 0);
    EXPECT_EQ(on, std::this_thread::get_id());
    releaser.wait();

    gRefuseEntry.store(false);
    const Freed late = handOneAndWait(releaser, turn);
    setThreadEntryHook(nullptr);
    EXPECT_EQ(late.at, 1);
    EXPECT_NE(late.on, std::this_thread::get_id());
    EXPECT_EQ(started, 2);
}

// The parent's release thread is running when it forks; the child has none of
// its threads, releases in its own and exits (the releaser's destructor runs
// at exit) instead of waiting forever for a thread it does not have. The
// parent has run a loop on the pool's workers first, as earlier tests of the
// program run in one process do: the child's exit must not end that pool,
// whose workers it does not have either. (Not under AddressSanitizer: there
// the child's exit reports as leaked what only those workers pointed to.)
TEST(BackgroundRelease, AChildForkedWithTheThreadRunningReleasesAndExits) {
#ifndef __SANITIZE_ADDRESS__
    std::atomic<std::size_t> sum{0};
    quorvane::parallelRange(
        0, 1 << 16, [&](std::size_t i) { sum.fetch_add(i, std::memory_order_relaxed); }, 16);
#endif
    releaseInBackground({std::make_shared<int>(1)});
    waitForBackgroundReleases();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::weak_ptr<int> watched;
        {
            auto held = std::make_shared<int>(2);
            watched = held;
            releaseInBackground({std::move(held)});
        }
        waitForBackgroundReleases();
        std::exit(watched.expired() ? 0 : 3);
    }
    // A bound on the wait, so that a child that hangs fails the test rather
    // than holding it up.
    int status = 0;
    pid_t ended = 0;
    for (int k = 0; k < 600 && ended == 0; ++k) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the forked child did not exit";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvane::detail
