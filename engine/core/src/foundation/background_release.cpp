#include "foundation/background_release.h"

#include <quorvane/parallel.h>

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

bool BackgroundReleaser::startLocked() {
    if (thread_.joinable()) return true;
    try {
        thread_ = start_([this] { run(); });
    } catch (const std::system_error&) {
        // At the user's process limit, or with several evaluations starting
        // threads at once: the caller frees for itself and a later hand-over
        // tries again.
        return false;
    }
    return thread_.joinable();
}

void BackgroundReleaser::hand(std::vector<std::shared_ptr<const void>> held) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (startLocked()) {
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
    // Freeing a deep structure recurses: the thread gets what the host gives
    // its working threads.
    enterEngineThread();
    std::unique_lock<std::mutex> lock(mutex_);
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

namespace {

BackgroundReleaser& releaser() {
    static BackgroundReleaser one;
    return one;
}

}  // namespace

void releaseInBackground(std::vector<std::shared_ptr<const void>> held) {
    if (held.empty()) return;
    releaser().hand(std::move(held));
}

void waitForBackgroundReleases() { releaser().wait(); }

}  // namespace quorvane::detail
