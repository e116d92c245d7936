#include "groom_shape/background_worker.h"

#include <quorvane/parallel.h>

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
    if (thread_.joinable()) thread_.join();
    job_.reset();
}

void BackgroundWorker::launch(std::shared_ptr<DetachedEvaluation> job) {
    auto previous = std::make_shared<std::thread>(std::move(thread_));
    const uint64_t arena = threads;
    try {
        thread_ = std::thread([previous, job, arena, runner = runner_]() mutable {
            // One job after another: a job must not run before the one it follows.
            if (previous->joinable()) previous->join();
            if (job) runner(arena, *job);
            previous.reset();
            job.reset();
        });
    } catch (...) {
        if (previous->joinable()) previous->join();
        throw;
    }
    job_ = std::move(job);
    ++launches_;
}

std::shared_ptr<DetachedEvaluation> BackgroundWorker::take() {
    if (thread_.joinable()) thread_.join();
    return std::move(job_);
}

}  // namespace quorvane::maya
