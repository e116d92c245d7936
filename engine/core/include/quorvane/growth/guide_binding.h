#pragma once

// How the Interpolate node binds strands to guides: the settings its params
// give, the per-pool candidate cells that answer nearest-guide questions
// fast, and the build of a Binding (see interpolate_binding.h) from strand
// and guide roots, reusing an earlier binding's chunks where no guide near
// them changed.

#include <quorvane/look/interpolate_binding.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane {

class SurfaceFronts;
class SurfaceGraph;

struct BindSettings {
    int64_t neighbors = 3;
    uint64_t nearestCount = 0;    // the neighbour whose distance sets a guide's reach
    uint64_t candidateCount = 0;  // how many nearest guides a strand's search keeps
    bool nearestOnly = false;
    float reach = 1.5f;
    float exponent = 2.0f;
    bool followSurface = false;
    float limitDistance = 0.0f;
    bool parts = false;
    std::shared_ptr<const std::vector<float>> guideWeights;  // null: every guide alike
};

// From the params: smoothness 0, 0.5 and 1 give (reach, exponent) (1, 6),
// (1.5, 2) and (3, 1).
BindSettings makeBindSettings(int64_t neighbors, double smoothness, uint64_t guideCount, bool parts, bool followSurface,
                              float limitDistance);
// The candidate count of a pool of guideCount guides.
uint64_t candidateCountFor(const BindSettings& settings, uint64_t guideCount);

// The side of a part line a root lies on; part -1 for none.
struct PartSide {
    int32_t side = 0;
    int32_t part = -1;
};

// Part sides of the guides and of any strand root, when parts are respected.
struct PartSides {
    std::vector<PartSide> guides;
    std::function<PartSide(const Vec3f&)> strandSide;
};

// The guides that can be among the n nearest of any point of a cell, per
// occupied cell of a uniform grid over the strand roots still to bind.
class CandidateCells {
public:
    CandidateCells() = default;
    CandidateCells(CandidateCells&&) noexcept = default;
    CandidateCells& operator=(CandidateCells&&) noexcept = default;
    // Hands the large coordinate array to the work-array pool: the next
    // build of the same scene takes it back without new pages.
    ~CandidateCells();

    // Builds nothing (not ready) for capacity 0, no guides, no strands, a
    // non-finite guide, fewer than 4096 roots to bind or fewer than 32 a guide.
    void build(const std::vector<Vec3f>& guideRoots, const PointIndex& guideIndex,
               const std::vector<Vec3f>& strandRoots, const std::function<bool(std::size_t)>& needsBinding,
               uint64_t capacity);
    void clear();

    bool ready() const { return ready_; }
    uint64_t capacity() const { return capacity_; }
    std::size_t cellOf(const Vec3f& p) const;
    // The capacity nearest guides (pool-local indices) in ascending squared
    // distance; false when the table cannot answer for the point.
    bool query(const Vec3f& p, uint32_t* guides, float* squaredDistances, std::size_t* count) const;
    // The list query(p) reads, -1 where it cannot answer; query in it, and
    // start loading it for a query soon after.
    int32_t slotAt(const Vec3f& p) const;
    bool queryIn(int32_t slot, const Vec3f& p, uint32_t* guides, float* squaredDistances, std::size_t* count) const;
    void prefetch(int32_t slot) const;

private:
    uint64_t capacity_ = 0;
    bool ready_ = false;
    Vec3f origin_;
    double inverseCell_ = 1.0;
    uint64_t nx_ = 1, ny_ = 1, nz_ = 1;
    std::vector<int32_t> cellSlot_;
    std::vector<int32_t> slotCount_;
    std::vector<uint32_t> idStart_;
    std::vector<uint32_t> guideIds_;
    std::vector<uint64_t> coordStart_;
    std::vector<float> coords_;
};

// One search pool: every guide (pool 0), or the guides of one region.
struct GuidePool {
    std::vector<uint32_t> guides;  // empty for pool 0: every guide
    std::vector<Vec3f> positions;
    std::shared_ptr<const PointIndex> index;
    BindSettings settings;
    std::vector<float>* reach = nullptr;
    CandidateCells cells;
    bool active = false;
};

// Each pool guide's reach: the distance to its nearestCount-th nearest pool
// guide times the reach factor; +infinity where that many are not found.
// The query is clamped to 16 neighbours (17 roots with the guide itself).
// frontReach, when given, takes the same distances (unlike reach, also with
// nearestOnly).
void computeGuideReach(const GuidePool& pool, float reachFactor, std::vector<float>& reach,
                       std::vector<float>* frontReach = nullptr);

// How far a guide's surface front reaches: the larger of the smallest reach
// and the guide's reach (the reach when either is not a number), rounded up
// to the next eighth of an octave (0 stays 0); +infinity when the reach was
// not measured or is no distance (infinite, not a number, negative). The
// steps' precisions are fixed (log2 in double, the eighths in float, the
// power in double), so that every build rounds a reach just past a step the
// same way.
float roundedGuideReach(float smallest, float reach);

// A strand's blend weights over its candidates (d2 ascending, reach per
// candidate), with the edge fallback over the first m; weights are written
// per candidate. Returns the coverage.
// straightD2, when given, holds the straight distances the fallback uses
// (d2 then holds distances measured along the surface).
float blendWeights(const float* d2, const float* reach, std::size_t count, std::size_t m, float exponent,
                   float* weights, const float* straightD2 = nullptr);
// Turns weights into stored 16-bit weights q ((q + 1) / 65536 each, summing
// to 1), dropping the zero ones and compacting guides and turns alongside.
std::size_t quantizeWeights(uint32_t* guides, float* weights, float* turns, std::size_t count, uint16_t* stored);

// Regions from painted colours: one per colour the guides are rooted on
// (soft paint between two joins the nearer), every guide and strand in one
// or in none (-1).
struct RegionSplit {
    std::vector<Vec3f> colors;
    std::vector<int32_t> guideRegions;
    std::shared_ptr<const std::vector<int32_t>> strandRegions;
};

// guideColors and strandColors hold NaN where a root gives no colour. The
// previous split's strand regions are shared when the colours are unchanged.
std::shared_ptr<const RegionSplit> buildRegionSplit(const std::vector<Vec3f>& guideColors,
                                                    const std::vector<Vec3f>& strandColors,
                                                    const RegionSplit* previous);
int32_t regionOfColor(const RegionSplit& split, const Vec3f& color);
// Same guide regions, colour count and strand regions.
bool sameRegions(const RegionSplit* a, const RegionSplit* b);

// Strands per root data: mode 0 no points, 1 left out by the preview, 2 any other.
struct BindingInputs {
    std::shared_ptr<const std::vector<Vec3f>> strandPositions;
    std::shared_ptr<const std::vector<uint8_t>> strandModes;
    std::vector<Vec3f> guidePositions;
    const PartSides* parts = nullptr;
    std::shared_ptr<const RegionSplit> regions;
    // The colours a region map gives at roots (NaN off it), kept with the
    // binding so a rebinding can split moved guides again.
    std::function<std::vector<Vec3f>(const std::vector<StrandRoot>&)> regionColors;
    std::shared_ptr<const std::vector<Vec3f>> strandColors;  // the strands' colours the split was made from
    // Surface following: the scalp's graph, the strands' and guides' roots on
    // it, and the fronts of an earlier build to reuse unchanged ones.
    std::shared_ptr<const SurfaceGraph> surface;
    std::shared_ptr<const std::vector<StrandRoot>> strandRoots;
    std::vector<StrandRoot> guideRoots;
    std::shared_ptr<const SurfaceFronts> previousFronts;
    // Receives the fronts built, when given.
    std::shared_ptr<const SurfaceFronts>* frontsOut = nullptr;
};

// What a binding keeps of its build: the next build reuses it incrementally
// only with the same regions and fronts present in both, and a rebinding
// builds again on the same surface and region source.
struct BindingBuildData {
    std::shared_ptr<const RegionSplit> regions;
    std::vector<float> poolReach;  // with regions: each guide's reach in its own region
    std::function<std::vector<Vec3f>(const std::vector<StrandRoot>&)> regionColors;
    std::shared_ptr<const std::vector<Vec3f>> strandColors;
    std::shared_ptr<const SurfaceGraph> surface;
    std::shared_ptr<const std::vector<StrandRoot>> strandRoots;
    std::vector<StrandRoot> guideRoots;
    std::shared_ptr<const SurfaceFronts> fronts;
};

std::shared_ptr<const Binding> buildBinding(const BindingInputs& inputs, const BindSettings& settings, uint64_t key,
                                            const std::shared_ptr<const Binding>& previous);

uint64_t guidePositionsKey(uint64_t seed, const std::vector<Vec3f>& positions);
uint64_t guideWeightsKey(uint64_t key, const std::vector<float>* weights);

// A copy of the state whose binding covers only the selected strands, in
// selection order (wide guide indices, per-strand data and turns kept).
std::shared_ptr<const InterpolateState> restrictState(const InterpolateState& state,
                                                      const std::vector<uint32_t>& selection);
// Bytes of the chunks' rows, guides, weights, turns, distances and flags; 0 for none.
std::size_t bindingByteSize(const std::shared_ptr<const Binding>& binding);
// flattenBindingRows over every strand of the binding.
void flattenAllBindingRows(const std::shared_ptr<const Binding>& binding, BindingRows& rows);

// Process-wide: builds made, strands searched over all builds, and the
// switch that keeps the candidate cells off (for comparison runs).
uint64_t bindingBuildCount();
uint64_t bindingBuildTotal();
void setCandidateCellsOff(bool off);

}  // namespace quorvane
