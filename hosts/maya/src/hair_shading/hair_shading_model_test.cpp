/*
 * Checks edge cases of the CPU shading with hand-worked inputs: alpha unpacking, a scene without
 * light, a debug view, and spot and directional irradiance. Each test builds its own data, so
 * order does not matter.
 */
#include "hair_shading_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::maya::hair_model {
namespace {

TEST(HairShadingModel, LookAlphaUnpacksIridescenceAndWetness) {
    struct Case {
        float alpha;
        float iridescence, wetness;
    };
    // 4.5 is full iridescence with no wetness, since 0.5 is doubled; 0 lies below dry and clamps
    // to 0.
    for (const Case& c : {Case{1.0f, 0.0f, 0.0f}, Case{4.5f, 1.0f, 0.0f}, Case{504.25f, 0.5f, 0.5f},
                          Case{1.25f, 0.25f, 0.0f}, Case{0.0f, 0.0f, 0.0f}}) {
        const V2 look = hairLookAlpha(c.alpha, 1.0f);
        EXPECT_FLOAT_EQ(look[0], c.iridescence) << c.alpha;
        EXPECT_FLOAT_EQ(look[1], c.wetness) << c.alpha;
    }
}

TEST(HairShadingModel, NoLightsAndBlackAmbientShadeBlack) {
    HairUniforms u;
    // Alpha 1.5 and wetness 0.3 send this through the iridescent and wet steps, and a NaN from
    // either would fail the comparison with black.
    const V3 c = hairShade(u, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.4f, 0.3f, 0.2f, 1.5f}, 0.3f, {0, 0, 5},
                           {0.3f, 0.6f, 0.9f, 0}, {0.1f, 0.2f, 0.3f, 0});
    EXPECT_EQ(c, (V3{0, 0, 0}));
    // Debug 1 shows the tangent.
    u.hairDebug = 1.0f;
    EXPECT_EQ(hairShade(u, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.4f, 0.3f, 0.2f, 1}, 0, {0, 0, 5}, {}, {}),
              (V3{0.5f, 1.0f, 0.5f}));
}

TEST(HairShadingModel, EqualSpotCosinesStillRamp) {
    // A spot at the origin pointing down, both cosines 0.8: the ramp spans 1e-4.
    const V4 lp{0, 0, 0, 2}, ld{0, -1, 0, 0}, lc{1, 1, 1, 0}, lx{0.8f, 0.8f, 0, 0};
    V3 L;
    const float inside = hairIrradiance(lp, ld, lc, lx, {0, -1, 0}, L)[0];
    EXPECT_FLOAT_EQ(inside, 1.0f);
    // Just past the outer cosine, inside the 1e-4 ramp: partly lit.
    const float c = 0.80005f;
    // Puts the point at unit distance with cosine 0.80005, the middle of the ramp, so about half
    // the light arrives.
    const float s = std::sqrt(1.0f - c * c);
    const float partial = hairIrradiance(lp, ld, lc, lx, {s, -c, 0}, L)[0];
    EXPECT_GT(partial, 0.0f);
    EXPECT_LT(partial, 1.0f);
    EXPECT_EQ(hairIrradiance(lp, ld, lc, lx, {1, -1, 0}, L)[0], 0.0f);
    // Directional: the colour, toward the light.
    const V3 E = hairIrradiance({0, 0, 0, 0}, {0, -2, 0, 0}, {0.5f, 0.5f, 0.5f, 3}, {}, {9, 9, 9}, L);
    // The direction of length 2 is normalised, and the decay of 3 has no effect on a directional
    // light.
    EXPECT_EQ(E, (V3{0.5f, 0.5f, 0.5f}));
    // Negating zero gives -0.0, which compares equal to 0.0.
    EXPECT_EQ(L, (V3{-0.0f, 1.0f, -0.0f}));
}

}  // namespace
}  // namespace quorvane::maya::hair_model
