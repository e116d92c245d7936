/*
 * Checks the scalp bake on a unit square whose UV layout equals its shape, so that expected texel
 * rows can be worked out by hand. The cases cover the missing UV error, the blur's extent, the
 * minimum size, equal results across thread counts, and extreme strand widths.
 */
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/cardmaps/scalp_bake.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane {
namespace {

// A unit square in the x-z plane whose UVs are (x, z): UV area 1.
ScalpMesh squareScalp(bool uvs = true) {
    // World area and UV area are both 1, so one unit of length is exactly the image side in
    // texels.
    ScalpMesh mesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 1), Vec3f(0, 0, 1)}, {{0, 1, 2}, {0, 2, 3}});
    if (uvs) {
        using Uv = ScalpMesh::Uv;
        // UVs are listed per triangle corner, three for each triangle, so the two shared vertices
        // appear twice.
        mesh.setCornerUvs({Uv{0, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0, 0}, Uv{1, 1}, Uv{0, 1}});
    }
    return mesh;
}

// Thirteen points from x = 0.2 to 0.8, hovering 0.001 above the square. That is well inside the
// default reach of about 0.042, so the whole strand is traced.
StrandSet lyingStrand() {
    StrandSet strands;
    std::vector<Vec3f> points;
    for (int i = 0; i <= 12; ++i) points.push_back(Vec3f(0.2f + 0.05f * static_cast<float>(i), 0.001f, 0.5f));
    strands.addStrand(1, points);
    return strands;
}

TEST(ScalpBake, NoUvsIsRefused) {
    ScalpBakeSettings settings;
    try {
        bakeScalpTextures(lyingStrand(), squareScalp(false), settings);
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "the scalp has no UVs to bake the groom into");
    }
}

TEST(ScalpBake, OneStrandBlursBySixteenthOfTheSide) {
    ScalpBakeSettings settings;
    settings.size = 64;
    settings.strand_width = 1.0f / 64.0f;  // one texel wide
    const ScalpTextures textures = bakeScalpTextures(lyingStrand(), squareScalp(), settings);
    ASSERT_EQ(textures.size, 64);
    // The strand lies on row 32 (v 0.5); one strand on UV area 1 blurs by
    // min(64 / 16, trunc(64 × 0.5)) = 4, twice: it reaches 8 rows further.
    auto at = [&](int row) { return textures.coverage[static_cast<std::size_t>(row) * 64 + 32]; };
    // The strand's centre is the boundary between rows 31 and 32, and both are half covered. Eight
    // rows further gives 23 and 40, where the tent's last weight leaves 0.5 / 81 * 255, about 1.6,
    // which still rounds above 0. Column 32 is clear of the wider spot at the root, which is
    // centred near column 13.
    EXPECT_GT(at(32), 0);
    EXPECT_GT(at(23), 0);
    EXPECT_EQ(at(22), 0);
    EXPECT_GT(at(40), 0);
    EXPECT_EQ(at(41), 0);
    EXPECT_EQ(textures.coverage[0], 0);
    // Every texel takes the fallback colour: the strand carries no colour.
    const uint8_t r = static_cast<uint8_t>(std::lroundf(srgbEncode(0.3f) * 255.0f));
    for (std::size_t i = 0; i < textures.color.size(); i += 3) ASSERT_EQ(textures.color[i], r) << i;
}

// 300 strands over about 38 rows overlap heavily, so a compositing order that changed with the
// thread count could show up. Exact equality is expected because only independent slots are
// written in parallel.
TEST(ScalpBake, SmallSizesBakeAtEightAndThreadsAgree) {
    ScalpBakeSettings settings;
    settings.size = 3;
    settings.fill = false;
    const ScalpTextures small = bakeScalpTextures(lyingStrand(), squareScalp(), settings);
    EXPECT_EQ(small.size, 8);
    EXPECT_EQ(small.coverage.size(), 64u);
    settings.size = 48;
    StrandSet many;
    for (int k = 0; k < 300; ++k) {
        std::vector<Vec3f> points;
        const float z = 0.1f + 0.8f * static_cast<float>(k) / 300.0f;
        for (int i = 0; i <= 6; ++i) points.push_back(Vec3f(0.1f + 0.1f * static_cast<float>(i), 0.002f, z));
        many.addStrand(static_cast<uint64_t>(k), points);
    }
    const ScalpTextures all = bakeScalpTextures(many, squareScalp(), settings);
    setThreadCount(1);
    const ScalpTextures one = bakeScalpTextures(many, squareScalp(), settings);
    setThreadCount(0);
    EXPECT_EQ(all.coverage, one.coverage);
    EXPECT_EQ(all.color, one.color);
}

// A strand wider than a long counts texels covers every texel it spans,
// whether its width is the settings' or its own.
TEST(ScalpBake, AStrandWiderThanTheImageCoversEveryTexel) {
    struct Case {
        const char* name;
        float settingsWidth;
        float ownWidth;  // 1: none authored
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"settings 1e18", 1e18f, 1.0f}, {"settings 3e38", 3e38f, 1.0f}, {"settings inf", inf, 1.0f},
        {"own 1e30", 0.0f, 1e30f},      {"own inf", 0.0f, inf},
    };
    for (const Case& c : cases) {
        ScalpBakeSettings settings;
        settings.size = 32;
        settings.strand_width = c.settingsWidth;
        StrandSet strands = lyingStrand();
        // Own widths replace the settings' width, so these cases leave the setting at 0.
        if (c.ownWidth != 1.0f) strands.mutableWidths().assign(strands.pointCount(), c.ownWidth);
        const ScalpTextures textures = bakeScalpTextures(strands, squareScalp(), settings);
        std::size_t bare = 0;
        for (const uint8_t covered : textures.coverage) bare += covered == 0;
        // Asks only for non-zero coverage, since the blur lowers texels near the border below 255.
        EXPECT_EQ(bare, 0u) << c.name;
    }
}

}  // namespace
}  // namespace quorvane
