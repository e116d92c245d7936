#pragma once

// What a groom node's owner does before each evaluation: the scene's frame
// rate, the seek callback and the simulation bakes go to the session; and
// the scalp's earlier frames, sampled through Maya once each.

#include "sim_cache_inputs.h"

#include <maya/MObject.h>
#include <maya/MTime.h>

#include <quorvane/groom/groom_scene.h>
#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/foundation/vec.h>

#include <memory>
#include <vector>

namespace quorvane {
class GroomSession;
struct ScalpHistory;
}  // namespace quorvane

namespace quorvane::maya {

void prepareSimulation(const MObject& node, GroomSession& session, SimCacheInputs& bakes);

// Null for fewer than 1 frame or no current points. Frames the sampler holds
// are not sampled again (unless forced); while playing or scrubbing a missing
// frame takes the current points.
std::shared_ptr<const ScalpHistory> sampleScalpHistory(const MObject& node, const MTime& time, int frames,
                                                       const std::vector<Vec3f>& currentPoints,
                                                       ScalpHistorySampler& sampler, bool force,
                                                       const std::vector<double>& loopFrames,
                                                       const std::vector<NamedScalp>& extraScalps);

}  // namespace quorvane::maya
