#pragma once

// A feather shaft's rachis as rings of a tube, one per shaft point, and the
// points of the tube's surface between two rings.

#include <quorvane/foundation/vec.h>

#include <cstdint>

namespace quorvane {

struct RachisRing {
    Vec3f position;
    Vec3f tangent;
    Vec3f normal;
    Vec3f binormal;
    float radius = 0.0f;
    float u = 0.0f;  // arc length over the shaft's length
};

// Corner k of n around the ring (n = 2: a flat ribbon across the binormal).
Vec3f rachisCorner(const RachisRing& ring, int32_t k, int32_t n);
// The tube's surface at fraction t from ring a to ring b, at angle theta from
// the binormal toward the normal.
Vec3f rachisSurfacePoint(const RachisRing& a, const RachisRing& b, float t, float theta, int32_t sides);

}  // namespace quorvane
