#pragma once

// Small pure helpers of the clump family that other operators share.

#include <cstdint>

namespace quorvane {

struct Ramp;

// A ramp repeated `count` times (1 when count <= 0) along t in 0..1, each
// period stretched by `scale` and shifted by `offset`; the ramp's ends hold
// before the first and past the last period.
float repeatedRamp(const Ramp& ramp, float t, int32_t count, float scale, float offset);

// x rounded on a logarithmic grid (round halves away from zero); non-positive,
// infinite and NaN values pass through unchanged.
float snapToLogGrid(float x, int32_t stepsPerDecade);
// The 230-steps-per-decade grid measured in `unit` (the groom's scale), so a
// threshold moves with the groom; a unit of 1, not positive or not finite
// snaps x itself.
float snapToLogGridScaled(float x, double unit);

}  // namespace quorvane
