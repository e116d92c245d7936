#pragma once

// Runs a groom shape's background evaluations one at a time, in launch
// order, on one thread of the worker's own inside an engine task arena.

#include <quorvane/session/groom_session.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace quorvane::maya {

class BackgroundWorker {
public:
    // How a job runs on its thread: by default its run inside an arena of
    // `threads` threads (runWithThreads; 0 means no arena of its own).
    using Runner = std::function<void(uint64_t threads, DetachedEvaluation& job)>;

    BackgroundWorker();
    explicit BackgroundWorker(Runner runner);
    // Waits for the queued and running jobs; a running job is never cancelled.
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // The arena size of the next launch.
    uint64_t threads = 0;

    // Queues the job behind the ones launched before it. The worker has at
    // most one thread, started when none is running: however many launches
    // wait, they hold no thread each. When that thread cannot be started,
    // std::system_error propagates, and std::bad_alloc when it started but
    // had no room to ready itself for the engine; the worker then keeps its
    // old job.
    void launch(std::shared_ptr<DetachedEvaluation> job);

    // Waits until every launched job has run and hands over the newest job,
    // leaving none. Called from the worker's own thread it raises
    // std::system_error (resource deadlock).
    std::shared_ptr<DetachedEvaluation> take();

    const std::shared_ptr<DetachedEvaluation>& job() const { return job_; }
    uint64_t launches() const { return launches_; }

private:
    struct Queued {
        std::shared_ptr<DetachedEvaluation> job;
        uint64_t threads = 0;
    };

    void drain();
    // Waits for the thread to run out of jobs and joins it.
    void settle(std::unique_lock<std::mutex>& lock);
    // In a forked child, the first call lets go of the parent's thread.
    void forgetParentThread();

    Runner runner_;
    std::mutex mutex_;
    std::condition_variable idle_;
    // Whether the thread last started readied itself for the engine's work,
    // under a lock of its own: the launch that waits for it holds mutex_.
    enum class Start { waiting, ready, failed };
    std::mutex startMutex_;
    Start start_ = Start::waiting;
    std::condition_variable started_;
    std::deque<Queued> queue_;
    bool draining_ = false;
    std::thread thread_;
    std::thread::id drainer_;
    std::shared_ptr<DetachedEvaluation> job_;
    uint64_t launches_ = 0;
    // The process the thread and the lock belong to.
    pid_t process_;
};

}  // namespace quorvane::maya
