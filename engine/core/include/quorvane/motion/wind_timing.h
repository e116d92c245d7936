#pragma once

// The time-dependent terms of a wind for one evaluation, and the scalp's lag
// that the Jiggle node reacts to, as the look stages read them.

#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quorvane {

struct WindTiming {
    Vec3f noiseOffset;          // not looping: how far the gusts travelled; else 0
    float flutterPhase = 0.0f;  // in [0, 2 pi)
    uint8_t looping = 0;
    Vec3f loopAxisA;
    Vec3f loopAxisB;
    float loopRadius = 0.0f;
    float loopRate = 0.0f;
    float loopAngle = 0.0f;
};

// direction is unit length or zero; a loop with loopEnd <= loopStart does not loop.
WindTiming windTiming(const Vec3f& direction, float frequency, double speed, double time, double framesPerSecond,
                      bool loop, double loopStart, double loopEnd);

// The scalp's lag for one evaluation.
struct JiggleScalpMotion {
    int64_t frameCount = 0;
    std::vector<Vec3f> vertexOffsets;                  // one per scalp point
    std::vector<std::array<double, 9>> triangleTurns;  // row-major, one per triangle
    std::vector<uint8_t> triangleHasTurn;
};

}  // namespace quorvane
