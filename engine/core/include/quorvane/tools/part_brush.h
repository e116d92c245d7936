#pragma once

// Brush stamps on part lines: comb, smooth, straighten and attract move their
// points over the scalp, cut splits lines, erase removes them.

#include <quorvane/paint/brush_falloff.h>
#include <quorvane/tools/brush_settings.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace quorvane {

struct PartSet;
class ScalpMesh;

struct PartChanges {
    std::set<std::pair<std::size_t, std::size_t>> points;  // (part, point) moved
    std::set<std::size_t> parts;
};

// One stamp without symmetry: the count of parts changed (or removed, or cut).
uint64_t stampParts(PartSet& parts, const ScalpMesh& scalp, const BrushSettings& settings, const Vec3f& centre,
                    const Vec3f& drag, const BrushWeightFunction& weight, const PartChanges* excluded,
                    PartChanges* changed);
uint64_t applyBrushStampToParts(PartSet& parts, const ScalpMesh& scalp, const BrushSettings& settings,
                                const Vec3f& centre, const Vec3f& drag, const BrushWeightFunction& weight,
                                PartChanges* changed);
// Erase and Cut give the stamps' summed counts, other modes the distinct parts changed.
uint64_t applyBrushStrokeToParts(PartSet& parts, const ScalpMesh& scalp, const BrushSettings& settings,
                                 const std::vector<Vec3f>& path);

}  // namespace quorvane
