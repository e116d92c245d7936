// The brush target's warm-up: a second copy of the graph evaluated at the
// sculpt density for the committed request, so the next stroke starts warm.
// Armed once on idle, run on the warm-up worker, adopted on idle.

#include "groom_shape.h"

#include "groom_shape/background_settings.h"

#include <maya/MEventMessage.h>

#include <vector>

namespace quorvane::maya {

MCallbackId GroomShape::warmIdleCallbackId = 0;
MCallbackId GroomShape::armWarmupCallbackId = 0;

bool strokeWarmupDisabled() { return !strokeWarmupEnabled(); }

namespace {

// Returns 0 when Maya refuses the registration. The callers read 0 as "not registered", so a
// failed attempt leaves the next one free to try again.
MCallbackId addIdleCallback(MEventMessage::MBasicFunction function) {
    MStatus status;
    const MCallbackId id = MEventMessage::addEventCallback("idle", function, nullptr, &status);
    return status ? id : 0;
}

void removeCallback(MCallbackId& id) {
    // The id is passed by reference and zeroed, so a second removal does nothing and a later
    // registration is not blocked.
    if (id != 0) MMessage::removeCallback(id);
    id = 0;
}

}  // namespace

void GroomShape::armWarmup() {
    if (brushTarget != this || strokeWarmupDisabled() || armWarmupCallbackId != 0 || !hasCommitted || strokeLive() ||
        commitPending)
        return;
    armWarmupCallbackId = addIdleCallback(&GroomShape::warmupOnIdle);
}

void GroomShape::warmupOnIdle(void*) {
    // Removed before the checks below: Maya keeps sending idle events, so a callback left in place
    // would start a warm-up on each, and an early return would leave armWarmup blocked.
    removeCallback(armWarmupCallbackId);
    GroomShape* target = brushTarget;
    // The state is tested again because the target may have changed, or a commit or stroke begun,
    // between arming and this idle.
    if (!target || !target->hasCommitted || target->commitPending) return;
    if (target->groomSession.previewHierarchy() || target->groomSession.liveStroke()) return;
    try {
        target->startWarmup();
    } catch (...) {
    }
}

void GroomShape::startWarmup() {
    if (!asyncWarmEnabled()) {
        groomSession.warmStrokeGraph(committedRequest);
        return;
    }
    if (warmWorker.job()) {
        // A flag and not a queue: three calls during one job lead to a single re-arm, which uses
        // the request committed by then.
        warmPending = true;
        return;
    }
    const std::shared_ptr<DetachedEvaluation> job = groomSession.detachWarmup(committedRequest);
    if (!job) return;
    warmWorker.threads = asyncThreadCount();
    try {
        warmWorker.launch(job);
    } catch (...) {
        // No thread could take the job, so the graph is warmed here on the calling thread, and the
        // shape stays out of warmShapes.
        groomSession.warmStrokeGraph(committedRequest);
        return;
    }
    warmShapes().insert(this);
    if (warmIdleCallbackId == 0) warmIdleCallbackId = addIdleCallback(&GroomShape::warmupIdleCallback);
}

void GroomShape::finishWarmup(bool wait) {
    const std::shared_ptr<DetachedEvaluation>& running = warmWorker.job();
    // Without wait, an unfinished job stays with the worker. With wait, take blocks until it has
    // run.
    if (!running || (!wait && !running->ran())) return;
    const std::shared_ptr<DetachedEvaluation> job = warmWorker.take();
    warmShapes().erase(this);
    // The session takes the warmed caches only when it has not changed since.
    if (job) groomSession.adoptWarmup(*job);
    if (warmPending) {
        warmPending = false;
        armWarmup();
    }
}

void GroomShape::warmupIdleCallback(void*) {
    // Iterates over a copy because finishWarmup erases from the set; the count check then skips
    // shapes that left it during the loop.
    const std::vector<GroomShape*> shapes(warmShapes().begin(), warmShapes().end());
    for (GroomShape* shape : shapes) {
        if (!warmShapes().count(shape)) continue;
        const std::shared_ptr<DetachedEvaluation>& job = shape->warmWorker.job();
        if (!job) {
            warmShapes().erase(shape);
        } else if (job->ran() && !shape->computing) {
            try {
                shape->finishWarmup(false);
            } catch (...) {
                warmShapes().erase(shape);
            }
        }
    }
    if (warmShapes().empty()) removeCallback(warmIdleCallbackId);
}

void releaseWarmupCallbacks() {
    removeCallback(GroomShape::armWarmupCallbackId);
    removeCallback(GroomShape::warmIdleCallbackId);
    GroomShape::warmShapes().clear();
    // With no target, armWarmup returns at its first test for every shape.
    GroomShape::brushTarget = nullptr;
}

}  // namespace quorvane::maya
