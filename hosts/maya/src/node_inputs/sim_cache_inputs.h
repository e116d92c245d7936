#pragma once

// The bakes of a groom node's Simulate nodes (its simCaches text) attached to
// an engine session, re-read when the text changes or when the file of an
// entry that could not be read changes (a bake cut short by a copy in flight
// is attached once the copy is whole); and the callable that moves the
// session's animated inputs to a time the simulation steps.

#include "scene_folders.h"

#include <quorvane/foundation/file_look.h>
#include <quorvane/groom/groom_file.h>

#include <maya/MObject.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
class GroomSession;
}

namespace quorvane::maya {

// An entry of the text whose bake could not be attached, with what stood at
// its file when it failed: the entry is read again only once that changes.
struct FailedBake {
    std::string node;
    SimCacheRef bake;
    std::string file;  // as resolved when it failed; empty when it did not resolve
    FileLook look;     // what stood there
    std::string error;
};

struct SimCacheInputs {
    std::string lastText;
    std::vector<std::string> attachedNodes;
    std::string error;  // empty when the last application succeeded
    // Every entry of the last text not attached, in name order; empty when
    // the text itself could not be read (then `error` says why).
    std::vector<FailedBake> failed;
};

// Failures land in the state's error (the last) and its failed entries (each
// with its own); exceptions that are not standard pass. With the text as it
// was, only the failed entries whose files changed since are read again.
void attachSimulationCaches(const SharedResolver& resolver, const std::string& text, GroomSession& session,
                            SimCacheInputs& state);

// A seek for the session's simulation stepping: true when the session's
// scalp, extra scalps and colliders now show the time. Refused (false) once
// the node is gone, without a scalp, while playing or scrubbing, or when the
// scalp has another point count at that time.
std::function<bool(double)> seekNodeInputs(const MObject& node, GroomSession* session);

}  // namespace quorvane::maya
