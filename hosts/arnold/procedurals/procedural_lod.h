#pragma once

// Level of detail and culling of a procedural's strands for the render camera.

#include <ai.h>

#include <quorvane/display/strand_lod.h>

#include <optional>

namespace quorvane {
class ScalpMesh;
class StrandSet;
}  // namespace quorvane

namespace quorvane::arnold {

// None when the node's three switches are off or there are no strands (no
// message), or when the universe has no render camera (a warning); else the
// plan, reported as an info line.
std::optional<LodPlan> planProceduralLod(const AtNode* node, const StrandSet& strands, const ScalpMesh* scalp);

}  // namespace quorvane::arnold
