#pragma once

// Brush stamps on flow pins and sinks: comb, smooth, twist, length, attract,
// straighten and erase; other modes change nothing.

#include <quorvane/paint/brush_falloff.h>
#include <quorvane/tools/brush_settings.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace quorvane {

class FlowSet;
class ScalpMesh;

struct FlowChanges {
    std::set<std::size_t> pins;
    std::set<std::size_t> sinks;
};

// One stamp without symmetry: the count of changes (Erase: of removals).
uint64_t stampFlow(FlowSet& flow, const ScalpMesh& scalp, const BrushSettings& settings, const Vec3f& centre,
                   const Vec3f& drag, const BrushWeightFunction& weight, const FlowChanges* excluded,
                   FlowChanges* changed);
// The stamp, then its mirror image, which leaves alone what the first changed.
uint64_t applyBrushStampToFlow(FlowSet& flow, const ScalpMesh& scalp, const BrushSettings& settings,
                               const Vec3f& centre, const Vec3f& drag, const BrushWeightFunction& weight,
                               FlowChanges* changed);
// Stamps a quarter radius apart; Erase gives the removals, other modes the
// distinct pins plus sinks changed.
uint64_t applyBrushStrokeToFlow(FlowSet& flow, const ScalpMesh& scalp, const BrushSettings& settings,
                                const std::vector<Vec3f>& path);

}  // namespace quorvane
