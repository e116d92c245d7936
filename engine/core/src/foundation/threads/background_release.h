#pragma once

// Large objects let go of on a thread of their own: freeing what the last run
// built (millions of small arrays) then no longer holds up the next run.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::detail {

// Drops the references on the release thread, in order, some time after the
// call; the process waits for them at exit. An empty list costs nothing. When
// no thread can be started (the user's process limit is reached), they are
// dropped on the calling thread before the call returns, and so they are when
// the thread started has no room for its thread-local data.
void releaseInBackground(std::vector<std::shared_ptr<const void>> held);

// Returns once every release handed over before the call has finished.
void waitForBackgroundReleases();

// Starts a thread running `body`; throws std::system_error as std::thread
// does when the system has no thread to give.
using ReleaseThreadStarter = std::function<std::thread(std::function<void()> body)>;

// The queue and its one thread behind releaseInBackground, started on the
// first hand-over that finds none running. Its destructor drains the queue
// before it joins.
class BackgroundReleaser {
public:
    explicit BackgroundReleaser(ReleaseThreadStarter start = nullptr);
    ~BackgroundReleaser();
    BackgroundReleaser(const BackgroundReleaser&) = delete;
    BackgroundReleaser& operator=(const BackgroundReleaser&) = delete;

    void hand(std::vector<std::shared_ptr<const void>> held);
    void wait();

    // Across fork() (for a releaser that lives to the end of the process):
    // the forking thread takes the lock first, so that the child copies the
    // queue whole; the parent then lets it go. The child has none of the
    // parent's threads: it forgets the release thread (joining or waking it
    // would wait forever, at exit too) and starts its own on its first
    // hand-over, which releases what the parent had queued.
    void keepAcrossForks();

private:
    void forgetThreadInChild();
    bool startLocked(std::unique_lock<std::mutex>& lock);
    void run();

    // The release thread's start: whether it made its thread-local data.
    enum class Start { waiting, ready, failed };

    ReleaseThreadStarter start_;
    std::mutex mutex_;
    std::condition_variable wake_, done_, startedWake_;
    Start started_ = Start::waiting;
    std::deque<std::vector<std::shared_ptr<const void>>> queue_;
    uint64_t handed_ = 0, finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvane::detail
