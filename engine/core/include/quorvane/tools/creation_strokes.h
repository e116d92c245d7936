#pragma once

// The strokes that create instead of shaping: Place, Draw, Part and Flow,
// each repeated at the mirror image when the brush is symmetric.

#include <quorvane/tools/brush_tool_settings.h>
#include <quorvane/tools/guide_placing.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

class FlowSet;
class GuideHierarchy;
class ScalpMesh;
struct FlowPin;
struct PartSet;
struct SurfacePoint;

// The group a stroke's new guides go into; may add a "<parent>_children"
// group. Throws std::invalid_argument "no guides at level <n> to be the parents".
std::string strokeGuideGroup(GuideHierarchy& hierarchy, const BrushSettings& brush);
PlaceSettings strokePlaceSettings(GuideHierarchy& hierarchy, const BrushToolSettings& settings);

void drawGuideStroke(GuideHierarchy& hierarchy, const ScalpMesh& scalp, const BrushToolSettings& settings,
                     const std::vector<Vec3f>& path);
uint64_t placeGuideStroke(GuideHierarchy& hierarchy, const ScalpMesh& scalp, const BrushToolSettings& settings,
                          const SurfacePoint& hit, bool spaced);
void drawPartStroke(PartSet& parts, const ScalpMesh& scalp, const BrushToolSettings& settings,
                    const std::vector<Vec3f>& path);

// The weight of a world point against path point j.
using PathWeight = std::function<float(const Vec3f& point, std::size_t pathIndex)>;
void brushFlowPins(std::vector<FlowPin>& pins, const ScalpMesh& scalp, const BrushToolSettings& settings,
                   const std::vector<Vec3f>& path, const PathWeight& weight, float spacing, bool erase);
void brushFlowSinks(FlowSet& flow, const ScalpMesh& scalp, const BrushToolSettings& settings,
                    const std::vector<Vec3f>& path, float radius, bool erase);

}  // namespace quorvane
