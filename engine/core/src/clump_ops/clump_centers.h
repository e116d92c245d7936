#pragma once

// Where a Clump's centres come from, and their axes: the spacing it picks
// them at, the centres a guide set or strands give, tube strands' own
// centres, the key a centre plan is kept under, and the axes' shared shape.

#include <quorvane/ops/center_plan.h>
#include <quorvane/ops/clump_cache.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/param.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/foundation/vec.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;

namespace clump_ops {

// No centre: a strand without a clump, a centre without an axis strand.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kAxis = kClumpAxisSamples;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline uint64_t combineFloat(uint64_t h, float f) { return hashCombine(h, floatBits(f)); }

// Hidden strands (the preview's marks) neither give nor lend an axis.
inline bool isShown(const std::vector<float>* marks, std::size_t i) {
    return !marks || (i < marks->size() && (*marks)[i] >= 0.5f);
}

struct ClumpSpacing {
    int64_t count = 0;
    float size = 0.0f;
    float randomness = 0.3f;
    bool none() const { return count == 0 && !(std::isfinite(size) && size > 0.0f); }
};

ClumpSpacing readClumpSpacing(const ParamSet& params);

struct ClumpCenter {
    uint64_t id = 0;
    StrandRoot root;
    const Vec3f* points = nullptr;
    uint64_t count = 0;
    float region = kNaN;
    float featherId = kNaN;
    float side = kNaN;
    bool placed = false;
    Vec3f position;             // the placed spot (pick)
    uint64_t sourceStrand = 0;  // strand sources only
};

// The centres and what keeps their points alive.
struct ClumpCenterList {
    std::vector<ClumpCenter> entries;
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const GuideSet> guides;
    bool fromStrandSource = false;

    static ClumpCenterList fromGuides(std::shared_ptr<const GuideSet> guides, const std::string& regionChannel);
    // ids: the centres' ids (else their strands'), one an index.
    static ClumpCenterList fromStrands(std::shared_ptr<const StrandSet> strands, const std::vector<uint64_t>& indices,
                                       const std::vector<uint64_t>* ids, const std::string& regionChannel);
};

// Everything a plan hangs on but the randomness, which only places it.
uint64_t planCacheKey(const StrandSet& strands, const ScalpMesh* scalp, const ClumpSpacing& spacing, float weightBound,
                      uint64_t seed);

// Each centre takes copyAmount of its nearest neighbours' shapes, relative to
// their first samples. Every centre reads the axes as they were before.
void shareCenters(float copyAmount, const std::vector<Vec3f>& roots, std::vector<Vec3f>& axes,
                  const std::vector<uint32_t>* axisStrands);

// Strands filling tube guides get centres of their own tube: the plan's
// centres on tube strands are dropped and each tube is planned again among
// its strands' roots at the plan's spacing. False when it does not apply.
bool planTubeCenters(const StrandSet& strands, const SubdividedScalp& sub, const CenterPlan& plan,
                     const ScalarField& weight, uint64_t seed, float randomness, double groomScale,
                     std::vector<uint64_t>& axisStrands, std::vector<uint64_t>& ids, std::vector<Vec3f>& positions);

// Input points: each centre's axis is the shown strand assigned to it rooted
// nearest it (barbs: by their first point), else the shown strand rooted
// nearest it, else its point held still; axes holds kAxis samples a centre.
// Returns each centre's axis strand (kNone: none).
std::vector<uint32_t> axesFromNearestStrands(const StrandSet& strands, const std::vector<uint32_t>& assignment,
                                             const std::vector<Vec3f>& rootPositions, const std::vector<Vec3f>& roots,
                                             const std::vector<Vec3f>& axisStart, bool byFirstPoint,
                                             const std::vector<float>* marks, std::vector<Vec3f>& axes);

}  // namespace clump_ops
}  // namespace quorvane
