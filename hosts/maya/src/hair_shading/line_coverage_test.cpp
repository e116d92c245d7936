#include "line_coverage.h"
#include "line_coverage_source.h"

#include <gtest/gtest.h>

#include <bitset>

namespace quorvane::maya {
namespace {

TEST(LineCoverage, DensityAndLevelOfDetailShapeTheCoverage) {
    // Density 0.5 doubles the exponent: 1 - 0.5^2.
    auto a = lineCoverageOf(0.5f, 1.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(a.first, 0.75f);
    EXPECT_FLOAT_EQ(a.second, 0.5f);
    // A thinned class's strand is hashed alone.
    auto b = lineCoverageOf(0.5f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 2.0f);
    EXPECT_FLOAT_EQ(b.first, 0.75f);
    EXPECT_EQ(b.second, 0.0f);
    // No widths, or at or behind the eye: opaque.
    EXPECT_EQ(lineCoverageOf(-1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f), std::make_pair(1.0f, 1.0f));
    EXPECT_EQ(lineCoverageOf(0.5f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f), std::make_pair(1.0f, 1.0f));
    // The floor holds very thin strands up.
    EXPECT_FLOAT_EQ(lineCoverageOf(1e-6f, 1.0f, 1.0f, 1.0f, 0.05f, 1.0f, 0.0f).first, 0.05f);
}

TEST(LineCoverage, SampleMasks) {
    // k = floor(0.5 * 4 + 1 - 0.5) = 2 adjacent bits, rotated within 4.
    for (uint32_t strand : {0u, 1u, 7u, 12345u, 0xFFFFFFFFu}) {
        const uint32_t mask = lineSampleMask(0.5f, 0.5f, strand, 4);
        EXPECT_EQ(std::bitset<32>(mask).count(), 2u) << strand;
        EXPECT_EQ(mask & ~0xFu, 0u);
        EXPECT_TRUE(mask == 0x3u || mask == 0x6u || mask == 0xCu || mask == 0x9u) << mask;
    }
    for (float t : {1e-6f, 0.3f, 1.0f}) {
        EXPECT_EQ(lineSampleMask(1.0f, t, 9u, 4), 0xFu) << t;
        EXPECT_EQ(lineSampleMask(0.0f, t, 9u, 4), 0u) << t;
        EXPECT_EQ(lineSampleMask(1.0f, t, 9u, 32), 0xFFFFFFFFu) << t;
    }
    // 32 samples rotate a partial run without shifting by 32.
    const uint32_t mask = lineSampleMask(0.5f, 0.5f, 3u, 32);
    EXPECT_EQ(std::bitset<32>(mask).count(), 16u);
    // Counts outside 1..32 are clamped.
    EXPECT_EQ(lineSampleMask(1.0f, 0.5f, 3u, 0), 1u);
    EXPECT_EQ(lineSampleMask(1.0f, 0.5f, 3u, 64), 0xFFFFFFFFu);
}

TEST(LineCoverage, KeepShareRampsBetweenOwnCoverages) {
    for (float c : {0.0f, 0.2f, 0.7f}) {
        EXPECT_EQ(lineKeepShare(c, 0.05f), c);
        EXPECT_EQ(lineKeepShare(c, 0.1f), c);
        EXPECT_FLOAT_EQ(lineKeepShare(c, 0.4f), 1.0f);
        EXPECT_FLOAT_EQ(lineKeepShare(c, 0.9f), 1.0f);
    }
    EXPECT_FLOAT_EQ(lineKeepShare(0.0f, 0.25f), 0.5f);
}

TEST(LineCoverage, ThresholdsAreStableAndInRange) {
    // The same strand and u give the same threshold frame after frame.
    EXPECT_EQ(lineThreshold(42u, 0.37f, 0.01f, 4), lineThreshold(42u, 0.37f, 0.01f, 4));
    for (uint32_t s = 0; s < 200; ++s) {
        const float t = lineLevelThreshold(s, 0.001f * float(s), 3.0f + 0.013f * float(s));
        EXPECT_GE(t, 1e-6f);
        EXPECT_LE(t, 1.0f);
        const float h = lineStretchHash(s, 0.5f, 4.0f);
        EXPECT_GE(h, 0.0f);
        EXPECT_LE(h, 1.0f);
    }
    // One value per stretch of 2^-level.
    EXPECT_EQ(lineStretchHash(5u, 0.51f, 1.0f), lineStretchHash(5u, 0.99f, 1.0f));
    // pcg3d of zero words (the published hash's first step).
    const LineWords z = linePcg3d({0, 0, 0});
    EXPECT_EQ(linePcg3d({0, 0, 0}).x, z.x);
    EXPECT_NE(z.x, z.y);
}

TEST(LineCoverage, SourceFormsShareOneText) {
    const std::string& glsl = lineCoverageSource(false);
    const std::string& hlsl = lineCoverageSource(true);
    EXPECT_EQ(&glsl, &lineCoverageSource(false));
    EXPECT_NE(glsl.find("uvec3 linePcg3d(uvec3 v)"), std::string::npos);
    EXPECT_NE(hlsl.find("uint3 linePcg3d(uint3 v)"), std::string::npos);
    EXPECT_NE(hlsl.find("float2 lineCoverageOf("), std::string::npos);
    EXPECT_EQ(hlsl.find("vec"), std::string::npos);
    EXPECT_EQ(glsl.find("uniform"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::maya
