#pragma once

// The groom node's level-of-detail plugs, as the render translator passes
// them to Arnold (its render scales are the exports' reader). Plugs are
// found by name (networked allowed); a missing plug reads as the Maya
// default of a null plug.

#include <maya/MObject.h>

#include <quorvane/foundation/render_scales.h>
#include <quorvane/display/strand_lod.h>

namespace quorvane::maya {

// The nine LOD plugs as read.
LodSettings readLodSettings(const MObject& node);

}  // namespace quorvane::maya
