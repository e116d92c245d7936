#include "groom_shape/background_worker.h"

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/parallel.h>

#include <new>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace quorvane::maya {

namespace {

void runJob(void* context) { static_cast<DetachedEvaluation*>(context)->run(); }

void runInArena(uint64_t threads, DetachedEvaluation& job) {
    runWithThreads(static_cast<std::size_t>(threads), &runJob, &job);
}

}  // namespace

BackgroundWorker::BackgroundWorker() : runner_(&runInArena), process_(::getpid()) {}

BackgroundWorker::BackgroundWorker(Runner runner)
    : runner_(runner ? std::move(runner) : Runner(&runInArena)), process_(::getpid()) {}

BackgroundWorker::~BackgroundWorker() {
    forgetParentThread();
    std::unique_lock<std::mutex> lock(mutex_);
    settle(lock);
    lock.unlock();
    job_.reset();
}

void BackgroundWorker::launch(std::shared_ptr<DetachedEvaluation> job) {
    forgetParentThread();
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back({job, threads});
    if (!draining_) {
        // The thread that ran out of jobs has left its loop; only its end is
        // still to be joined.
        if (thread_.joinable()) thread_.join();
        start_ = Start::waiting;
        try {
            thread_ = std::thread([this] { drain(); });
        } catch (...) {
            queue_.pop_back();
            throw;
        }
        draining_ = true;
        drainer_ = thread_.get_id();
        // A thread that could not ready itself for the engine (no room for
        // its thread-local data) takes no job: the launch fails as one whose
        // thread could not start, and the caller evaluates on its own. The
        // worker's lock stays held meanwhile, so that no other launch or
        // take comes between.
        bool failed = false;
        {
            std::unique_lock<std::mutex> startLock(startMutex_);
            started_.wait(startLock, [this] { return start_ != Start::waiting; });
            failed = start_ == Start::failed;
        }
        if (failed) {
            thread_.join();
            draining_ = false;
            drainer_ = std::thread::id();
            queue_.pop_back();
            throw std::bad_alloc();
        }
    }
    job_ = std::move(job);
    ++launches_;
}

void BackgroundWorker::drain() {
    // The thread evaluates: it gets what the host gives every such thread,
    // before it looks at a job.
    const bool ready = tryEnterEngineThread();
    {
        const std::lock_guard<std::mutex> startLock(startMutex_);
        start_ = ready ? Start::ready : Start::failed;
    }
    started_.notify_all();
    if (!ready) return;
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

void BackgroundWorker::forgetParentThread() {
    const pid_t self = ::getpid();
    if (process_ == self) return;
    process_ = self;
    // A forked child (a host's script forked the process) has no thread of
    // the parent: one that ran jobs never ends there, a join of it would
    // wait for good, and the lock may be one it held. What the worker held
    // is let go of unread: the job the thread ran, half done, and the ones
    // queued behind it belong to the parent; the shape then evaluates on
    // its own, as after a launch that could not start its thread. A worker
    // whose thread had run out of jobs keeps its newest job, done.
    // A lock taken at the fork was another thread's, in the middle of a
    // change: the newest job may be half set too.
    const bool midChange = !mutex_.try_lock();
    const bool running = draining_;
    detail::remakeInPlace(mutex_);
    detail::remakeInPlace(idle_);
    detail::remakeInPlace(startMutex_);
    detail::remakeInPlace(started_);
    detail::remakeInPlace(thread_);
    detail::remakeInPlace(queue_);
    draining_ = false;
    drainer_ = std::thread::id();
    if (running || midChange) detail::remakeInPlace(job_);
}

void BackgroundWorker::settle(std::unique_lock<std::mutex>& lock) {
    if (draining_ && std::this_thread::get_id() == drainer_)
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    idle_.wait(lock, [this] { return !draining_; });
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<DetachedEvaluation> BackgroundWorker::take() {
    forgetParentThread();
    std::unique_lock<std::mutex> lock(mutex_);
    settle(lock);
    return std::move(job_);
}

}  // namespace quorvane::maya
