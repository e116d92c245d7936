#pragma once

// The hierarchy brush: one stamp (a sphere or a weight function at a centre,
// with the drag since the last stamp) picks the guides it may touch, culls
// those out of reach, dabs the rest (in parallel when allowed) and writes the
// results in order; strokes stamp a quarter radius apart.

#include <quorvane/paint/brush_falloff.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/tools/brush_settings.h>
#include <quorvane/tools/brush_symmetry.h>
#include <quorvane/guides/tube.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/id_hash.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <unordered_map>
#include <vector>

namespace quorvane {

class GuideHierarchy;
class ScalpMesh;
struct HierarchyGuide;

using GuideIdSet = std::set<uint64_t>;

struct BrushTarget {
    uint64_t id = 0;
    float weight = 0.0f;  // mask weight times the freeze factor, in (0, 1]
};

// Where one stamp weighs points.
struct BrushWeighting {
    Vec3f centre;
    float radius = 0.0f;
    BrushWeightFunction weight;
    BrushFalloff falloff;

    float at(const Vec3f& p) const { return brushWeightAt(p, centre, radius, falloff, weight); }
};

// What one dab does to one guide; the default changes nothing.
struct GuideDab {
    std::vector<Vec3f> points;
    bool tubeChanged = false;
    TubeProfile tube;
    float value = std::numeric_limits<float>::quiet_NaN();
    float weight = 0.0f;
    std::vector<float> pointWeights;
    bool erase = false;

    bool onlyMovesPoints() const {
        return !erase && !tubeChanged && std::isnan(value) && pointWeights.empty() && !points.empty();
    }
};

// Caches one stroke keeps from stamp to stamp: the targets, their boxes and
// a grid of 8 x 8 x 8 cells over their roots.
struct HierarchyStrokeState {
    static constexpr int kCells = 512;

    bool valid = false;
    const GuideHierarchy* hierarchy = nullptr;
    std::size_t guideCount = 0;
    uint64_t targetsKey = 0;
    bool hadAttributes = false;
    std::vector<BrushTarget> targets;
    std::vector<Vec3f> boxMin;
    std::vector<Vec3f> boxMax;
    std::vector<uint8_t> boxDirty;
    std::vector<std::size_t> dirtyBoxes;
    std::vector<float> startValue;
    std::vector<float> maxWeight;
    std::vector<uint16_t> cell;
    std::unordered_map<uint64_t, std::size_t, IdHash> indexOf;
    std::unordered_map<uint64_t, std::vector<uint64_t>, IdHash> childrenOf;
    std::vector<uint32_t> cellStart;  // kCells + 1 prefix counts
    std::vector<uint32_t> cellItems;
    std::vector<Vec3f> cellMin;
    std::vector<Vec3f> cellMax;
    std::vector<uint8_t> cellDirty;
    bool dirty = false;
};

void resetStrokeState(HierarchyStrokeState& state);

// p -> the falloff of |p - centre|; owns its copies.
BrushWeightFunction sphereWeight(const Vec3f& centre, float radius, const BrushFalloff& falloff);
BrushFalloff brushFalloffOf(const BrushSettings& settings);

std::vector<BrushTarget> brushTargets(const GuideHierarchy& hierarchy, const BrushSettings& settings);

// One stamp without symmetry; returns the guides changed.
uint64_t stampGuides(GuideHierarchy& hierarchy, const ScalpMesh* scalp, const BrushSettings& settings,
                     const Vec3f& centre, const Vec3f& drag, const BrushWeightFunction& weight,
                     const BrushReachFunction& reach, HierarchyStrokeState* state, bool parallel, GuideIdSet* changed,
                     const GuideIdSet* excluded = nullptr, GuideIdSet* changedToo = nullptr);
// The stamp, then its mirror image, which leaves alone what the first changed.
uint64_t applyBrushStamp(GuideHierarchy& hierarchy, const ScalpMesh* scalp, const BrushSettings& settings,
                         const Vec3f& centre, const Vec3f& drag, const BrushWeightFunction& weight,
                         const BrushReachFunction& reach, HierarchyStrokeState* state, bool parallel,
                         GuideIdSet* changed);
// Stamps a quarter radius apart (at least 0.0001) along the path, the last
// point left out; returns the distinct guides changed. Segments of no finite
// length make no stamp.
uint64_t applyBrushStroke(GuideHierarchy& hierarchy, const ScalpMesh* scalp, const BrushSettings& settings,
                          const std::vector<Vec3f>& path);

// The stamp points along a stroke path and the drag of each: the shared
// spacing of the guide, flow and part-line strokes.
struct StrokeStamp {
    Vec3f centre;
    Vec3f drag;
};
// Calls `visit` with each stamp in stroke order, making each only after the
// previous call returned: a stroke holds one stamp at a time, however many
// its path spaces out.
using StrokeStampVisitor = std::function<void(const StrokeStamp&)>;
void forEachStrokeStamp(const std::vector<Vec3f>& path, float radius, const StrokeStampVisitor& visit);
// The same stamps as one list, counted first: a list past what the process
// can hold throws std::invalid_argument naming the count.
std::vector<StrokeStamp> strokeStamps(const std::vector<Vec3f>& path, float radius);

// Dabs.
GuideDab dabGuide(const HierarchyGuide& guide, const ScalpMesh* scalp, const BrushSettings& settings,
                  const BrushWeighting& weighting, float targetWeight, const Vec3f& centre, const Vec3f& drag);
float maxPointWeight(const std::vector<Vec3f>& points, const BrushWeighting& weighting, float targetWeight);
std::vector<float> strengthProfileFactors(const std::vector<Vec3f>& points, const BrushSettings& settings);
Vec3f rootUp(const HierarchyGuide& guide, const ScalpMesh* scalp);
std::vector<float> segmentLengths(const std::vector<Vec3f>& points);
std::vector<Vec3f> keepSegmentLengths(const std::vector<Vec3f>& moved, const std::vector<float>& lengths);

}  // namespace quorvane
