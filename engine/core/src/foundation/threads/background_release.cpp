#include "foundation/threads/background_release.h"

#include "foundation/threads/thread_local_data.h"

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/parallel.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>

namespace quorvane::detail {

BackgroundReleaser::BackgroundReleaser(ReleaseThreadStarter start) : start_(std::move(start)) {
    if (!start_) start_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

BackgroundReleaser::~BackgroundReleaser() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool BackgroundReleaser::startLocked(std::unique_lock<std::mutex>& lock) {
    if (thread_.joinable()) return true;
    started_ = Start::waiting;
    try {
        thread_ = start_([this] { run(); });
    } catch (const std::system_error&) {
        // At the user's process limit, or with several evaluations starting
        // threads at once: the caller frees for itself and a later hand-over
        // tries again.
        return false;
    }
    if (!thread_.joinable()) return false;
    // Nothing is handed to a thread that could not make its thread-local
    // data: what it would free is freed here, and a later hand-over starts
    // another.
    startedWake_.wait(lock, [&] { return started_ != Start::waiting; });
    if (started_ == Start::ready) return true;
    std::thread ended = std::move(thread_);
    lock.unlock();
    ended.join();
    lock.lock();
    return false;
}

void BackgroundReleaser::hand(std::vector<std::shared_ptr<const void>> held) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (startLocked(lock)) {
            queue_.push_back(std::move(held));
            ++handed_;
            wake_.notify_all();
            return;
        }
    }
    held.clear();
}

void BackgroundReleaser::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = handed_;
    done_.wait(lock, [&] { return finished_ >= target; });
}

void BackgroundReleaser::run() {
    // Its thread-local data is made before it takes any work, where no room
    // for it is the caller's to answer. Freeing a deep structure recurses:
    // the thread gets what the host gives its working threads.
    const bool ready = tryEnterEngineThread();
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = ready ? Start::ready : Start::failed;
    startedWake_.notify_all();
    if (!ready) return;
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::vector<std::shared_ptr<const void>> held = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        held.clear();
        lock.lock();
        ++finished_;
        done_.notify_all();
    }
}

void BackgroundReleaser::keepAcrossForks() {
    // The lock is a leaf: hand() and run() take no other lock while they
    // hold it.
    keepAcrossFork(
        mutex_, [](void* releaser) { static_cast<BackgroundReleaser*>(releaser)->forgetThreadInChild(); }, this);
}

void BackgroundReleaser::forgetThreadInChild() {
    // The lock and the wake-ups are built afresh over the old ones, never
    // destroyed: the old ones still count the parent's thread as waiting.
    // The old thread handle names a thread the child does not have; it is
    // dropped the same way. What that thread was releasing is not in the
    // queue any more, so it counts as finished.
    new (&mutex_) std::mutex();
    new (&wake_) std::condition_variable();
    new (&done_) std::condition_variable();
    new (&startedWake_) std::condition_variable();
    new (&thread_) std::thread();
    finished_ = handed_ - queue_.size();
    stopping_ = false;
}

namespace {

alignas(BackgroundReleaser) unsigned char releaserStorage[sizeof(BackgroundReleaser)];

BackgroundReleaser& storedReleaser() { return *std::launder(reinterpret_cast<BackgroundReleaser*>(releaserStorage)); }

// Made once, through a once flag rather than a static's guard: a child forked
// while another thread made the releaser would wait on that guard for ever,
// where the flag's wait begins again in the child. Its end at exit drains
// the queue and joins the thread, as a static's would; the end and the fork
// handling are each registered once in the process, so a making begun again
// in a child adds neither a second time.
BackgroundReleaser& releaser() {
    static std::once_flag once;
    static std::atomic<bool> endRegistered{false};
    static std::atomic<bool> forkHandled{false};
    std::call_once(once, [] {
        new (releaserStorage) BackgroundReleaser();
        if (!forkHandled.exchange(true)) {
            try {
                storedReleaser().keepAcrossForks();
            } catch (...) {
                forkHandled.store(false);
                throw;
            }
        }
        if (!endRegistered.exchange(true)) std::atexit([] { storedReleaser().~BackgroundReleaser(); });
    });
    return storedReleaser();
}

}  // namespace

void releaseInBackground(std::vector<std::shared_ptr<const void>> held) {
    if (held.empty()) return;
    releaser().hand(std::move(held));
}

void waitForBackgroundReleases() { releaser().wait(); }

}  // namespace quorvane::detail
