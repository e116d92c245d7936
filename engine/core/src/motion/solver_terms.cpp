/*
 * Computes per-substep factors, derived seeds and gusting velocities, keeping no state: equal
 * arguments give equal results.
 */
#include "solver_terms.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/expr/noise.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

float stepFactor(float a, float dt, float reference) {
    if (a >= 1.0f) return 1.0f;
    // The negated test also sends NaN to 0.
    if (!(a > 0.0f)) return 0.0f;
    return 1.0f - std::pow(1.0f - a, dt / reference);
}

uint64_t solverSeed(int64_t seed, uint64_t k) { return hashCombine(static_cast<uint64_t>(seed), k); }

Vec3f windVelocity(const Vec3f& p, const Vec3f& dir, float speed, float gust, uint64_t gustSeed,
                   uint64_t directionSeed) {
    if (!(gust > 0.0f)) return dir * speed;
    const float n = fbm(p, gustSeed, 2);
    // With gust 1, noise of 1 gives 2.5 times the speed; noise of -1 would give -0.5 and is held
    // at 0, so gusts never reverse the flow.
    const float gusting = speed * std::max(1.0f + 1.5f * gust * n, 0.0f);
    const Vec3f turned = dir + vfbm(p + Vec3f(17.3f, -4.1f, 9.7f), directionSeed, 1, nullptr) * (0.35f * gust);
    const float l = std::sqrt(dot(turned, turned));
    // If the noise nearly cancels dir, dir itself is used instead of dividing by almost zero.
    const Vec3f direction = l > 1e-6f ? turned / l : dir;
    return direction * gusting;
}

}  // namespace quorvane
