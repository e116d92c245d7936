#pragma once

// The process-wide evaluator cache of the translator extension and the Maya
// callbacks that keep it in step with the scene: a deleted node takes its
// entries, a new or opened scene takes them all, and Maya's next idle moment
// after a release frees every unreferenced evaluator.

#include "evaluator_cache.h"

#include <maya/MCallbackIdArray.h>
#include <maya/MObject.h>

#include <memory>
#include <string>

namespace quorvane::maya {

// The node's UUID text, "#", the DAG instance number.
std::string evaluatorKey(const MObject& node, unsigned int instance);
// The node instance's cached evaluator, made (option 1) on first use.
std::shared_ptr<NodeEvaluator> leaseEvaluator(const MObject& node, unsigned int instance);
// A translator's end: drops its lease, keeps at most 4 unreferenced
// evaluators and arms the idle trim when it is not armed; an empty lease
// does nothing.
void releaseEvaluator(std::shared_ptr<NodeEvaluator>& lease);
void trimEvaluatorCache(std::size_t keep);
void clearEvaluatorCache();

void onNodeRemoved(MObject& node, void* clientData);
void onSceneReset(void* clientData);
void onIdleTrim(void* clientData);

// The one cache, the callbacks registered at load and the pending idle
// callback (0 when none).
EvaluatorCache& evaluatorCache();
MCallbackIdArray& extensionCallbackIds();
MCallbackId pendingIdleCallback();
// Removes the pending idle callback, if any, and disarms the trim.
void removeIdleTrim();

}  // namespace quorvane::maya
