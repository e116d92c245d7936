#pragma once

// Brush symmetry: a plane (x, y or z at a centre) or the scalp's own
// left-right topology, the mirrored inputs of a stamp, seam lines for hosts
// and guides' mirror guides.

#include <quorvane/paint/brush_falloff.h>
#include <quorvane/tools/brush_settings.h>
#include <quorvane/photos/symmetry_map.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane {

class GuideHierarchy;
class ScalpMesh;
class ScalpMirror;

// False when no point of the box (minimum, maximum) can get a weight.
using BrushReachFunction = std::function<bool(const Vec3f& minimum, const Vec3f& maximum)>;

// The plane the settings name, or with topology symmetry the scalp's own
// mirror while it pairs some of its points.
SymmetryMap symmetryMapOf(const BrushSettings& settings, const ScalpMesh* scalp);

// Twist, and Shape on the twist channel, turn the other way in the mirror.
BrushSettings mirroredBrushSettings(const BrushSettings& settings);
// Empty for an empty function; evaluated at the point reflected on axis k.
BrushWeightFunction mirroredWeight(const BrushWeightFunction& weight, int32_t axis, float center);
BrushReachFunction mirroredReach(const BrushReachFunction& reach, int32_t axis, float center);

// The second stamp of a symmetric stamp, when the settings ask for one.
struct MirrorStamp {
    bool active = false;
    Vec3f centre;
    Vec3f drag;
    BrushWeightFunction weight;  // none for a topology mirror: the sphere of the radius
    BrushReachFunction reach;
    BrushSettings settings;  // mirroredBrushSettings
};
MirrorStamp mirrorStampOf(const BrushSettings& settings, const ScalpMesh* scalp, const Vec3f& centre, const Vec3f& drag,
                          const BrushWeightFunction& weight, const BrushReachFunction& reach);

// Two points per segment, lifted off the surface by `lift`.
std::vector<Vec3f> symmetrySeamLines(const ScalpMesh& scalp, const SymmetryMap& map, float lift);
// Each id followed by the guide of its own group whose root is nearest its
// root's mirror image; ids listed once, in first appearance.
std::vector<uint64_t> withMirrorGuides(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& ids,
                                       const SymmetryMap& map);
// 0 when the map is inactive or the guide is unknown.
uint64_t mirrorGuideOf(const GuideHierarchy& hierarchy, uint64_t id, const SymmetryMap& map);

}  // namespace quorvane
