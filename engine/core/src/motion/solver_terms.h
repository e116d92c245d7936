#pragma once

// Small terms of the guide solver: stiffnesses given per reference time
// turned into factors per substep, the solver's seeds, and the gusting
// velocity its wind and water current blow with.

#include <quorvane/foundation/vec.h>

#include <cstdint>

namespace quorvane {

// A factor a per reference time as the factor per dt: 1 - (1 - a)^(dt / ref);
// 1 from a >= 1, 0 up to a <= 0.
float stepFactor(float a, float dt, float reference);

// The solver's seed number k of the node's seed.
uint64_t solverSeed(int64_t seed, uint64_t k);

// Seeds of the wind's gusts and direction and of the water current's.
inline constexpr uint64_t kWindGustStream = 24663;
inline constexpr uint64_t kWindDirectionStream = 1447;
inline constexpr uint64_t kCurrentGustStream = 49383;
inline constexpr uint64_t kCurrentDirectionStream = 50599;

// dir * speed, gusting in speed and direction with gust > 0.
Vec3f windVelocity(const Vec3f& p, const Vec3f& dir, float speed, float gust, uint64_t gustSeed,
                   uint64_t directionSeed);

}  // namespace quorvane
