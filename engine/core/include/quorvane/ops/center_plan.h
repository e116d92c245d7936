#pragma once

// Clump centres picked among strands by a blue-noise plan: evenly spread
// centres about one spacing apart, each with a random alternative spot, so a
// randomness moves every centre smoothly between the two without changing
// which clumps exist. Every draw hashes ids, faces and the seed, so a plan
// does not depend on the thread count or the strands' order.

#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/id_hash.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quorvane {

class PointIndex;
class ScalarField;
class ScalpMesh;
class StrandSet;

struct CenterPlan {
    std::vector<std::size_t> centerStrands;           // the strand picked for each centre, in acceptance order
    std::vector<uint64_t> centerIds;                  // those strands' ids: clumps are numbered by them
    std::vector<Vec3f> centerRoots;                   // each centre's even spot (its strand's root)
    std::vector<Vec3f> centerOffsets;                 // from the even spot to the random one (randomness 1)
    std::vector<std::size_t> eligibleStrands;         // strands that may serve as an axis
    std::shared_ptr<const PointIndex> eligibleIndex;  // over their roots, in that order
    // Sampled on the scalp with no weight test: reusable while the scalp
    // stays, whatever the strands do.
    bool scalpSampled = false;
    float spacing = 0.0f;  // 0 in an empty plan
};

// count clumps wanted (0: none), or size as the spacing when it is finite
// and above 0; weight: the per-strand chance to be a centre, prepared
// against strands. Strands whose root is not a finite point take no part.
CenterPlan planCenters(const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp, uint64_t count,
                       float size, const ScalarField& weight, uint64_t seed, double groomScale);

// One axis strand per centre, each centre moved from its even spot toward
// its random one by randomness (clamped to 0..2); positions, when given,
// receive the moved spots.
std::vector<std::size_t> placeCenters(const CenterPlan& plan, float randomness, std::vector<Vec3f>* positions);

// Centre strands about size apart (weight 1, randomness 0.3).
std::vector<std::size_t> centerStrandsForSize(const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp,
                                              float size, uint64_t seed);

// The accepted centres of one planning run, hashed by cell.
class CenterGrid {
public:
    explicit CenterGrid(float spacing);
    void insert(const Vec3f& position, uint32_t candidate);
    // Whether some entry of the 27 cells around lies closer than distance.
    bool anyWithin(const Vec3f& position, float distance) const;

private:
    struct Entry {
        Vec3f position;
        uint32_t candidate;
    };
    float cell_;
    std::unordered_map<uint64_t, std::vector<Entry>, IdHash> cells_;
};

}  // namespace quorvane
