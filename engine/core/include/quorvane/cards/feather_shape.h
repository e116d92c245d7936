#pragma once

// The measured shape of one feather, from its barb strands and its shaft:
// a spine of evenly spaced stations with a frame each, how far each vane
// reaches and how much it folds at each station, and whole-feather measures.

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// One feather of a strand set.
struct FeatherGroup {
    std::vector<uint64_t> strands;  // strand indices, increasing
    int64_t shaft = -1;             // the shaft strand's index, -1 without one
};

struct FeatherShape {
    static constexpr std::size_t kStations = 33;

    std::vector<Vec3f> spine;
    std::vector<Vec3f> tangent;
    std::vector<Vec3f> side;    // across the vanes
    std::vector<Vec3f> normal;  // out of the vane plane: side x tangent
    std::vector<float> plusWidth;
    std::vector<float> minusWidth;
    std::vector<float> plusFold;  // rise along normal per unit of width
    std::vector<float> minusFold;
    float length = 0.0f;
    float barbWidth = 0.0f;
    Vec3f root;
    float rootAngle = 0.0f;  // radians, barbs' first segments against the spine
    float tipAngle = 0.0f;   // radians, barbs' last segments against the spine
    bool down = false;       // fewer barbs on a vane than around the shaft
    bool valid = false;

    // The first station of the smallest squared distance to p.
    std::size_t nearestStation(const Vec3f& p) const;
    // (sum of plusWidth - sum of minusWidth) / their total; 0 without width.
    float vaneAsymmetry() const;
};

// Reads the strand channels "side" and "shaftU" of the barbs. Bad data gives
// an invalid shape, never an error.
FeatherShape analyzeFeather(const StrandSet& strands, const FeatherGroup& group, const ScalpMesh* scalp, float flatten);

}  // namespace quorvane
