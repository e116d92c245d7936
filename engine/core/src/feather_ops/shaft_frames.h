#pragma once

// Frames along a feather shaft: its up direction, rotation-minimising
// frames from a first normal, and samples at any fraction of its length.

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <vector>

namespace quorvane {

class ScalpMesh;

struct ShaftSample {
    Vec3f position;
    Vec3f tangent;
    Vec3f normal;
    Vec3f binormal;  // tangent x normal
};

// The scalp's normal at a root on it; else away from the side the shaft
// bends toward, or +Y for a straight shaft.
Vec3f shaftReference(const ScalpMesh* scalp, const StrandRoot& root, const Vec3f* points, std::size_t n);
// The first candidate of reference, +Y, +Z well off the first segment.
Vec3f initialNormal(const Vec3f& firstDirection, const Vec3f& reference);

class ShaftFrames {
public:
    // n at least 2; the points are not copied.
    ShaftFrames(const Vec3f* points, std::size_t n, const Vec3f& reference);
    // The segment and the fraction within it at u of the length (clamped).
    void locate(float u, std::size_t& segment, float& fraction) const;
    ShaftSample at(float u) const;

    const Vec3f* points;
    std::size_t count;
    std::vector<float> arcLengths;
    std::vector<Frame> frames;
};

}  // namespace quorvane
