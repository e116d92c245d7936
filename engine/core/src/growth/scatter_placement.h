#pragma once

// Root placement of the Scatter node: candidates over the scalp with keys that
// fix each root's spot and fate, the UV grid, the even spread and the blend
// between the two. Every random number comes from a root's own key, so a root
// keeps its key and spot whatever the other roots do.

#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/guides/tube_sweep.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class GuideSet;
class ParamSet;
class PointGrid;
class ScalarField;
class ScalpMesh;
struct SubdividedScalp;

// One placement; never changed once made, so evaluations share it. Its
// large arrays go back to the strand array pool when it goes.
struct ScatterPlaced {
    ScatterPlaced() = default;
    ScatterPlaced(const ScatterPlaced&) = delete;
    ScatterPlaced& operator=(const ScatterPlaced&) = delete;
    ~ScatterPlaced();

    std::vector<uint64_t> keys;
    std::vector<StrandRoot> scatteredRoots;
    std::vector<StrandRoot> evenRoots;  // empty without even spreading
};

// Roots near the guides: within a radius of a round-tubed guide's root, or
// on a shaped guide's tube footprint widened by the margin (in half-widths).
class GuideRootFilter {
public:
    GuideRootFilter(const GuideSet& guides, const SubdividedScalp& scalp, float radius, float margin);
    ~GuideRootFilter();
    bool accepts(const Vec3f& position) const;
    uint64_t hash() const { return hash_; }
    bool active() const { return index_ != nullptr || !footprints_.empty(); }
    // Tube sections laid on the scalp at the shaped guides' roots.
    const std::vector<TubeSweep>& footprints() const { return footprints_; }

private:
    float radius_ = 0.0f;
    float margin_ = 0.0f;
    std::unique_ptr<PointIndex> index_;
    std::vector<TubeSweep> footprints_;
    std::vector<Vec3f> centres_;
    std::unique_ptr<PointGrid> grid_;
    uint64_t hash_ = 0;
};

// The bound every triangle is first filled at: the field's upper bound,
// raised for a mapped density to its sampled maximum rounded up to an eighth
// of a decade.
double densityBound(const ScalarField& density, const ScalpMesh& surface);

// False when a mapped density is not above 0 at the root, or the filter
// rejects the root's rest position.
bool rootAccepted(const StrandRoot& root, const ScalpMesh& surface, const ScalarField& density,
                  const GuideRootFilter* filter);

// The random layout. keepAll ignores the fraction and spreads the roots
// evenly on rest (the placement surface itself when null).
std::shared_ptr<const ScatterPlaced> placeRandomRoots(const ScalpMesh& surface, uint64_t seed,
                                                      const ScalarField& density, double rhoMax, bool keepAll,
                                                      double fraction, const GuideRootFilter* filter,
                                                      const ScalpMesh* rest);

// One root per claimed cell of a rows x columns grid over the surface's UVs.
std::shared_ptr<const ScatterPlaced> placeGridRoots(const ScalpMesh& surface, const ParamSet& params, int64_t rows,
                                                    int64_t columns, uint64_t seed, double fraction,
                                                    const ScalarField& density, const GuideRootFilter* filter);

// Relaxes the roots on the surface (blue noise); spacing x is that of the
// density bound.
void spreadEvenly(std::vector<StrandRoot>& roots, const ScalpMesh& surface, float spacing, const ScalarField& density,
                  const GuideRootFilter* filter);

// Each root on the surface between its even and its random spot.
std::vector<StrandRoot> blendRoots(const std::vector<StrandRoot>& even, const std::vector<StrandRoot>& random,
                                   const ScalpMesh& surface, float t);

// Process-wide counts of even placements and of blends made (not taken from
// the Scatter node's caches), for tests and benchmarks that prove the reuse.
uint64_t evenPlacementCount();
uint64_t rootBlendCount();

// 1 up to 5000 expected strands, then halved per doubling, never below 0.03.
double previewSampleFraction(double expected);
// 1 or 0 below t (1 when also below q), 2 below q only, -1 dropped.
int previewWeight(uint64_t key, double t, double q);

}  // namespace quorvane
