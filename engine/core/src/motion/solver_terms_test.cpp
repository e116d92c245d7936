/*
 * Checks the solver's helper terms at their limits and for repeatability: step factors outside the
 * range 0 to 1, seeds against the plain combine step, and wind with and without gusts.
 */
#include "solver_terms.h"

#include <quorvane/foundation/hash.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

TEST(SolverTerms, StepFactorsPerReferenceTime) {
    EXPECT_EQ(stepFactor(1.0f, 0.01f, 1.0f / 96.0f), 1.0f);
    EXPECT_EQ(stepFactor(1.5f, 0.01f, 1.0f / 96.0f), 1.0f);
    EXPECT_EQ(stepFactor(0.0f, 0.01f, 1.0f / 96.0f), 0.0f);
    EXPECT_EQ(stepFactor(-1.0f, 0.01f, 1.0f / 96.0f), 0.0f);
    // NaN fails every comparison, so it must land on the zero branch and not reach pow.
    EXPECT_EQ(stepFactor(std::nanf(""), 0.01f, 1.0f / 96.0f), 0.0f);
    EXPECT_NEAR(stepFactor(0.3f, 1.0f / 96.0f, 1.0f / 96.0f), 0.3f, 1e-6f);
    // Two half steps keep what one whole step keeps.
    const float half = stepFactor(0.3f, 0.5f / 96.0f, 1.0f / 96.0f);
    EXPECT_NEAR((1.0f - half) * (1.0f - half), 0.7f, 1e-6f);
}

TEST(SolverTerms, SeedsAreTheCombineStep) {
    EXPECT_EQ(solverSeed(0, kWindGustStream), hashCombine(0, 24663));
    // A negative seed wraps to unsigned before combining, so it is valid and distinct.
    EXPECT_EQ(solverSeed(-5, kCurrentDirectionStream), hashCombine(static_cast<uint64_t>(-5), 50599));
    EXPECT_NE(solverSeed(1, kWindGustStream), solverSeed(2, kWindGustStream));
}

TEST(SolverTerms, WindVelocityGustsAroundItsDirection) {
    const Vec3f dir(1, 0, 0);
    // With gust 0 the seeds play no part, and the result is exactly dir * speed.
    const Vec3f steady = windVelocity(Vec3f(0.3f, 0.1f, 2.0f), dir, 5.0f, 0.0f, 1, 2);
    EXPECT_EQ(steady, Vec3f(5, 0, 0));
    bool varied = false;
    for (int i = 0; i < 32; ++i) {
        const Vec3f p(0.37f * i, 0.11f * i, -0.23f * i);
        const Vec3f v =
            windVelocity(p, dir, 5.0f, 1.0f, solverSeed(0, kWindGustStream), solverSeed(0, kWindDirectionStream));
        const float speed = std::sqrt(dot(v, v));
        EXPECT_LE(speed, 5.0f * 2.5f + 1e-4f);  // |fbm| <= 1: at most 1 + 1.5 times the speed
        // One differing sample is enough, as noise may be close to zero at some points.
        if (std::fabs(speed - 5.0f) > 1e-3f) varied = true;
        EXPECT_EQ(
            v, windVelocity(p, dir, 5.0f, 1.0f, solverSeed(0, kWindGustStream), solverSeed(0, kWindDirectionStream)));
    }
    EXPECT_TRUE(varied);
}

}  // namespace
}  // namespace quorvane
