#include "evaluator_leases.h"

#include "node_evaluator.h"
#include "translator_extension.h"

#include <maya/MEventMessage.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MMessage.h>
#include <maya/MUuid.h>

#include <quorvane/export/output_allocation.h>

#include <atomic>

namespace quorvane::maya {

namespace {
// Evaluators keep their warm engine state across translators; this many
// unreferenced ones stay until Maya goes idle.
constexpr std::size_t kKeptAfterRelease = 4;
// NodeEvaluator's option: keep the engine's intermediate results.
constexpr int kCacheIntermediates = 1;

std::atomic<MCallbackId> idleCallback{0};

std::string uuidText(const MObject& node) { return MFnDependencyNode(node).uuid().asString().asChar(); }
}  // namespace

EvaluatorCache& evaluatorCache() {
    static EvaluatorCache cache;
    return cache;
}

MCallbackIdArray& extensionCallbackIds() {
    static MCallbackIdArray ids;
    return ids;
}

MCallbackId pendingIdleCallback() { return idleCallback.load(); }

std::string evaluatorKey(const MObject& node, unsigned int instance) {
    return uuidText(node) + "#" + std::to_string(instance);
}

std::shared_ptr<NodeEvaluator> leaseEvaluator(const MObject& node, unsigned int instance) {
    return evaluatorCache().lease(evaluatorKey(node, instance),
                                  [&node] { return std::make_shared<NodeEvaluator>(node, kCacheIntermediates); });
}

void releaseEvaluator(std::shared_ptr<NodeEvaluator>& lease) {
    // A translator that never leased (its export failed early) has nothing to give back.
    if (!lease) return;
    if (!evaluatorCache().release(lease, kKeptAfterRelease)) return;
    // Registered outside the cache's mutex: Maya may run callbacks inside.
    MStatus status;
    const MCallbackId id = MEventMessage::addEventCallback("idle", onIdleTrim, nullptr, &status);
    if (!status) {
        idleCallback = 0;
        evaluatorCache().disarm();
        return;
    }
    idleCallback = id;
}

void trimEvaluatorCache(std::size_t keep) { evaluatorCache().trim(keep); }

void clearEvaluatorCache() { evaluatorCache().clear(); }

// Maya calls the three below: nothing may leave them.
void onNodeRemoved(MObject& node, void*) {
    try {
        outputAllocation("evaluator cache callback");
        evaluatorCache().eraseWithPrefix(uuidText(node) + "#");
    } catch (...) {
        // Its evaluators stay until the scene is reset; the keys are unique.
        reportExtensionError("forget a deleted groom's evaluators");
    }
}

void onSceneReset(void*) {
    try {
        outputAllocation("evaluator cache callback");
        clearEvaluatorCache();
    } catch (...) {
        reportExtensionError("forget the scene's evaluators");
    }
}

void onIdleTrim(void*) {
    try {
        outputAllocation("evaluator cache callback");
        evaluatorCache().trimAllAndDisarm();
    } catch (...) {
        reportExtensionError("free the unused evaluators");
        // Disarmed all the same: the next release arms a trim again.
        try {
            evaluatorCache().disarm();
        } catch (...) {
        }
    }
    const MCallbackId id = idleCallback.exchange(0);
    if (id != 0) MMessage::removeCallback(id);
}

void removeIdleTrim() {
    const MCallbackId id = idleCallback.exchange(0);
    if (id != 0) MMessage::removeCallback(id);
    evaluatorCache().disarm();
}

}  // namespace quorvane::maya
