#pragma once

// One substep's elastic-rod solve of a guide: stretch-shear and bend-twist
// constraints per segment, solved together by a block-tridiagonal direct
// solver with compliances, multipliers accumulating over the iterations,
// and a pull toward the posed groomed shape after each iteration.

#include "guide_frames.h"

#include <cstdint>
#include <vector>

namespace quorvane {

// Six floats in this order; entry 0 of a guide stays (0, 0, 0, 0, -1, -1).
struct SegmentConstraint {
    float restLength = 0.0f;
    float invMass = 0.0f;     // of the segment's end point
    float rotInvMass = 0.0f;  // of the segment's rotation
    float stretchCompliance = 0.0f;
    float bendCompliance = -1.0f;  // below 0: off
    float twistCompliance = -1.0f;
};

// A guide of n >= 2 points; every array holds n entries (entry 0 of the
// orientations, rest turns and segments is the root's and not read).
struct RodLane {
    Vec3f* positions = nullptr;  // predicted, solved in place; entry 0 stays
    const Vec3f* targets = nullptr;
    Quat* orientations = nullptr;
    Quat rootRotation = kIdentityQuat;
    const Quat* restDarboux = nullptr;
    const SegmentConstraint* segments = nullptr;
    const float* rootFactors = nullptr;
    std::size_t count = 0;
};

// Lanes of one batch share their point count; each is solved with the same
// operations in the same order as alone, so batching never changes a bit.
void solveRods(RodLane* lanes, std::size_t laneCount, int32_t iterations);

}  // namespace quorvane
