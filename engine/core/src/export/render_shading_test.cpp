/*
 * Pins renderShading and wetShading to exact float values, including settings outside the usual
 * range: roughness above 1 passes through unclamped, while wetness past either end gives the
 * factors of that end.
 */
#include <quorvane/hair_color.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(RenderShading, LobesOfTheLookSettings) {
    // A specular of 0.6 over the full-tint 0.3 is about 2, which the cap brings to 1; the
    // roughness is 0.1 + 0.4 * 0.5.
    const RenderLobes lobes = renderShading(0.6f, 0.5f, 3.0f);
    EXPECT_EQ(lobes.specularTint, 1.0f);
    EXPECT_EQ(lobes.roughness, 0.3f);
    EXPECT_EQ(lobes.azimuthalRoughness, 0.2f);
    EXPECT_EQ(lobes.ior, 1.55f);
    EXPECT_EQ(lobes.shift, 3.0f);
    EXPECT_EQ(renderShading(-0.3f, 0.0f, -2.0f).specularTint, -1.0f);  // no lower bound
    EXPECT_EQ(renderShading(0.3f, 1.5f, 0.0f).roughness, 0.1f + 0.4f * 1.5f);
}

TEST(RenderShading, WetFactorsClampTheWetness) {
    for (const float w : {1.0f, 2.0f}) {
        const WetFactors f = wetShading(w);
        EXPECT_EQ(f.absorption, 2.0f);
        EXPECT_EQ(f.specular, 1.25f);
        EXPECT_EQ(f.roughness, 0.5f);
    }
    for (const float w : {0.0f, -1.0f}) {
        const WetFactors f = wetShading(w);
        EXPECT_EQ(f.absorption, 1.0f);
        EXPECT_EQ(f.specular, 1.0f);
        EXPECT_EQ(f.roughness, 1.0f);
    }
}

}  // namespace
}  // namespace quorvane
