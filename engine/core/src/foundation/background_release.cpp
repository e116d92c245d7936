#include "foundation/background_release.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvane::detail {
namespace {

// One thread, started on first use, that drops what it is handed. Its
// destructor (at exit) drains the queue before it joins.
class ReleaseThread {
public:
    ReleaseThread() : thread_([this] { run(); }) {}

    ~ReleaseThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void hand(std::vector<std::shared_ptr<const void>> held) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(held));
            ++handed_;
        }
        wake_.notify_all();
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t target = handed_;
        done_.wait(lock, [&] { return finished_ >= target; });
    }

private:
    void run() {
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

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::vector<std::shared_ptr<const void>>> queue_;
    uint64_t handed_ = 0, finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the members it uses exist
};

ReleaseThread& releaseThread() {
    static ReleaseThread thread;
    return thread;
}

}  // namespace

void releaseInBackground(std::vector<std::shared_ptr<const void>> held) {
    if (held.empty()) return;
    releaseThread().hand(std::move(held));
}

void waitForBackgroundReleases() { releaseThread().wait(); }

}  // namespace quorvane::detail
