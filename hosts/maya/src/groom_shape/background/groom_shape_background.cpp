// Light edits evaluated on the commit worker and adopted on Maya's idle
// event, so brush strokes and preview drags never block Maya; the idle pass,
// its registry of shapes and its teardown.

#include "groom_shape.h"

#include "gpu_preview_hook.h"
#include "groom_shape/background_settings.h"

#include <maya/MEventMessage.h>
#include <maya/MFileIO.h>
#include <maya/MNodeMessage.h>

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/parallel.h>

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvane::maya {

MCallbackId GroomShape::commitIdleCallbackId = 0;

namespace {

std::mutex& runnerMutex() {
    static std::mutex mutex;
    // Taken by the shapes' worker threads at every job, so a fork from the
    // host's thread can find it held: the forking thread takes it first and
    // the child keeps the runner. The lock is a leaf, held over a copy.
    static const bool kept = (detail::keepAcrossFork(mutex), true);
    (void)kept;
    return mutex;
}

GroomShape::JobRunner& installedRunner() {
    static GroomShape::JobRunner runner;
    return runner;
}

struct ArenaRun {
    DetachedEvaluation* job;
    double milliseconds;
};

void runArenaJob(void* context) {
    auto* run = static_cast<ArenaRun*>(context);
    run->milliseconds = run->job->run();
}

double runInArena(uint64_t threads, DetachedEvaluation& job) {
    ArenaRun run{&job, 0.0};
    runWithThreads(static_cast<std::size_t>(threads), &runArenaJob, &run);
    return run.milliseconds;
}

}  // namespace

void GroomShape::setJobRunner(JobRunner runner) {
    std::lock_guard<std::mutex> lock(runnerMutex());
    installedRunner() = std::move(runner);
}

BackgroundWorker::Runner GroomShape::jobRunnerFor(std::atomic<double>* milliseconds) {
    return [milliseconds](uint64_t threads, DetachedEvaluation& job) {
        JobRunner runner;
        {
            std::lock_guard<std::mutex> lock(runnerMutex());
            runner = installedRunner();
        }
        const double ms = runner ? runner(threads, job) : runInArena(threads, job);
        // Jobs of one worker run one after another, so the newest writes last.
        if (milliseconds) milliseconds->store(ms, std::memory_order_release);
    };
}

bool GroomShape::lightChange(uint32_t reason, const EvaluationState& state) const {
    if (reason == 0 || !state.lastFrame || !hasCommitted || !asyncCommitEnabled(gpuPreviewEnabled())) return false;
    if (state.scalpDirty || state.guideCurvesDirty || state.collidersDirty || state.extraScalpsDirty ||
        state.connectionChanged)
        return false;
    for (size_t i = 0; i < textChanged.size(); ++i) {
        if (!textChanged[i]) continue;
        const bool announced = (i == 0 && reason == 1) || (i == 1 && reason == 2);
        if (!announced) return false;
    }
    return true;
}

bool GroomShape::matchesCommitted(const ViewRequest& request) const {
    const ViewRequest& c = committedRequest;
    return request.density == c.density && request.sculptDensity == c.sculptDensity &&
           request.pointBudget == c.pointBudget && request.viewNode == c.viewNode && request.time == c.time &&
           request.carryLazily == c.carryLazily && request.cardDensity == c.cardDensity;
}

bool GroomShape::startBackgroundEvaluation(MDataBlock& data, const ViewRequest& request, double seconds,
                                           std::vector<std::string> tags, uint32_t editKind) {
    backgroundWorker.threads = asyncThreadCount();
    // A new job follows the one still outstanding, on a copy of its graph.
    const std::shared_ptr<DetachedEvaluation> job = groomSession.detachView(request, backgroundWorker.job());
    if (!job) return false;
    try {
        backgroundWorker.launch(job);
    } catch (...) {
        return false;
    }
    pendingKind = editKind;
    commitPending = true;
    pendingTime = seconds;
    pendingTags = std::move(tags);
    pendingRequest = request;
    // The outputs keep showing the last committed frame while the job runs.
    writeFrameOutputs(data, liveState.lastFrame);
    if (GpuLookPreview* preview = gpuLookPreviewOf(this)) preview->reset(*this);
    commitShapes().insert(this);
    if (commitIdleCallbackId == 0) {
        MStatus status;
        const MCallbackId id = MEventMessage::addEventCallback("idle", &GroomShape::commitIdleCallback, nullptr, &status);
        commitIdleCallbackId = status ? id : 0;
    }
    return true;
}

void GroomShape::commitIdleCallback(void*) {
    const std::vector<GroomShape*> shapes(commitShapes().begin(), commitShapes().end());
    for (GroomShape* shape : shapes) {
        if (!commitShapes().count(shape)) continue;  // settled by an earlier shape's commit
        if (!shape->commitPending) {
            commitShapes().erase(shape);
            continue;
        }
        const std::shared_ptr<DetachedEvaluation>& job = shape->backgroundWorker.job();
        if (job && job->ran() && !shape->computing && shape->strokeHold == 0 && !MFileIO::isReadingFile() &&
            !MFileIO::isWritingFile())
            shape->settle(false, nullptr, "idle");
    }
    if (commitShapes().empty() && commitIdleCallbackId != 0) {
        MMessage::removeCallback(commitIdleCallbackId);
        commitIdleCallbackId = 0;
    }
}

void GroomShape::settleFor(const std::string& reason) {
    if (strokeHold == 0) settle(false, nullptr, reason);
}

bool GroomShape::strokeLive() const {
    const bool ordinaryCommitPending = commitPending && strokeHold != 2;
    return !ordinaryCommitPending && (groomSession.previewHierarchy() != nullptr || groomSession.liveStroke());
}

void GroomShape::watchRemoval() {
    MObject self = thisMObject();
    MStatus status;
    const MCallbackId id = MNodeMessage::addNodePreRemovalCallback(self, &GroomShape::nodeAboutToBeRemoved, this,
                                                                   &status);
    removalCallback = status ? id : 0;
}

// A deleted node stays alive for undo, so its jobs are waited for here, not
// left to commit onto a node that is out of the scene.
void GroomShape::nodeAboutToBeRemoved(MObject&, void* client) {
    auto* shape = static_cast<GroomShape*>(client);
    try {
        shape->settle(true, nullptr, "nodeRemoved");
        shape->finishWarmup(true);
    } catch (...) {
    }
    commitShapes().erase(shape);
    warmShapes().erase(shape);
    // Its loops stay watched: an undo bringing it back restores its
    // connections one by one, each heard, so that its first evaluation on a
    // worker (which may not read them) already finds its loop.
}

void releaseCommitCallbacks() {
    if (GroomShape::commitIdleCallbackId != 0) MMessage::removeCallback(GroomShape::commitIdleCallbackId);
    GroomShape::commitIdleCallbackId = 0;
    GroomShape::commitShapes().clear();
}

}  // namespace quorvane::maya
