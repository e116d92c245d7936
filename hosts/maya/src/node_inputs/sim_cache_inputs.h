#pragma once

// The bakes of a groom node's Simulate nodes (its simCaches text) attached to
// an engine session, re-read only when the text changes; and the callable
// that moves the session's animated inputs to a time the simulation steps.

#include "scene_folders.h"

#include <maya/MObject.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
class GroomSession;
}

namespace quorvane::maya {

struct SimCacheInputs {
    std::string lastText;
    std::vector<std::string> attachedNodes;
    std::string error;  // empty when the last application succeeded
};

// Failures land in the state's error; exceptions that are not standard pass.
void attachSimulationCaches(const SharedResolver& resolver, const std::string& text, GroomSession& session,
                            SimCacheInputs& state);

// A seek for the session's simulation stepping: true when the session's
// scalp, extra scalps and colliders now show the time. Refused (false) once
// the node is gone, without a scalp, while playing or scrubbing, or when the
// scalp has another point count at that time.
std::function<bool(double)> seekNodeInputs(const MObject& node, GroomSession* session);

}  // namespace quorvane::maya
