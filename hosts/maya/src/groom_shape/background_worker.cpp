#include "groom_shape/background_worker.h"

#include <quorvane/foundation/parallel.h>

#include <system_error>
#include <utility>

namespace quorvane::maya {

namespace {

void runJob(void* context) { static_cast<DetachedEvaluation*>(context)->run(); }

void runInArena(uint64_t threads, DetachedEvaluation& job) {
    runWithThreads(static_cast<std::size_t>(threads), &runJob, &job);
}

}  // namespace

BackgroundWorker::BackgroundWorker() : runner_(&runInArena) {}

BackgroundWorker::BackgroundWorker(Runner runner) : runner_(runner ? std::move(runner) : Runner(&runInArena)) {}

BackgroundWorker::~BackgroundWorker() {
    std::unique_lock<std::mutex> lock(mutex_);
    settle(lock);
    lock.unlock();
    job_.reset();
}

void BackgroundWorker::launch(std::shared_ptr<DetachedEvaluation> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({job, threads});
    if (!draining_) {
        // The thread that ran out of jobs has left its loop; only its end is
        // still to be joined.
        if (thread_.joinable()) thread_.join();
        try {
            thread_ = std::thread([this] { drain(); });
        } catch (...) {
            queue_.pop_back();
            throw;
        }
        draining_ = true;
        drainer_ = thread_.get_id();
    }
    job_ = std::move(job);
    ++launches_;
}

void BackgroundWorker::drain() {
    // The thread evaluates: it gets what the host gives every such thread.
    enterEngineThread();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            draining_ = false;
            idle_.notify_all();
            return;
        }
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // One job after another: a job must not run before the one it follows.
        if (next.job) runner_(next.threads, *next.job);
        next.job.reset();
        lock.lock();
    }
}

void BackgroundWorker::settle(std::unique_lock<std::mutex>& lock) {
    if (draining_ && std::this_thread::get_id() == drainer_)
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    idle_.wait(lock, [this] { return !draining_; });
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<DetachedEvaluation> BackgroundWorker::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    settle(lock);
    return std::move(job_);
}

}  // namespace quorvane::maya
