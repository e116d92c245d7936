#pragma once

// Runs a groom shape's background evaluations one at a time, in launch
// order, each on a thread of its own inside an engine task arena.

#include <quorvane/groom_session.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace quorvane::maya {

class BackgroundWorker {
public:
    // How a job runs on its thread: by default its run inside an arena of
    // `threads` threads (runWithThreads; 0 means no arena of its own).
    using Runner = std::function<void(uint64_t threads, DetachedEvaluation& job)>;

    BackgroundWorker();
    explicit BackgroundWorker(Runner runner);
    // Waits for a running job; a running job is never cancelled.
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // The arena size of the next launch.
    uint64_t threads = 0;

    // Starts a thread that runs the job once the previously started thread
    // has ended. When no thread can be started, the previous thread is joined
    // and std::system_error propagates; the worker then keeps its old job.
    void launch(std::shared_ptr<DetachedEvaluation> job);

    // Joins the newest thread (so every earlier one has ended too) and hands
    // over the newest job, leaving none. Called from the worker's own thread
    // it raises std::system_error (resource deadlock).
    std::shared_ptr<DetachedEvaluation> take();

    const std::shared_ptr<DetachedEvaluation>& job() const { return job_; }
    uint64_t launches() const { return launches_; }

private:
    Runner runner_;
    std::thread thread_;
    std::shared_ptr<DetachedEvaluation> job_;
    uint64_t launches_ = 0;
};

}  // namespace quorvane::maya
