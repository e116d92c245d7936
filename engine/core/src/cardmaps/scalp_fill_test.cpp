#include <quorvane/cardmaps/scalp_bake.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(PullPushFill, EmptyTexelsTakeTheNearestCoarserColour) {
    const int side = 5;  // odd sides make partial coarse texels
    std::vector<float> color(3 * side * side, 0.0f), weight(side * side, 0.0f);
    // One red texel with a heavy weight at (0, 0), one blue at (4, 4).
    color[0] = 1.0f;
    weight[0] = 5.0f;
    color[3 * 24 + 2] = 1.0f;
    weight[24] = 0.5f;
    pullPushFill(color, weight, side);
    EXPECT_EQ(weight[0], 5.0f);
    EXPECT_EQ(color[0], 1.0f);
    // (1, 1) shares its 2 × 2 parent with the red texel.
    EXPECT_EQ((std::vector<float>(color.begin() + 3 * 6, color.begin() + 3 * 6 + 3)), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(weight[6], 1e-6f);
    // (3, 3) lies under the red texel's coarser parents, not the blue one's.
    EXPECT_EQ((std::vector<float>(color.begin() + 3 * 18, color.begin() + 3 * 18 + 3)), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(color[3 * 24 + 2], 1.0f);
    // (3, 4) meets covered texels only at the top level: red weighs min(5, 1) = 1, blue 0.5.
    const std::size_t t = 3 * (4 * side + 3);
    EXPECT_NEAR(color[t], 1.0f / 1.5f, 1e-6f);
    EXPECT_NEAR(color[t + 2], 0.5f / 1.5f, 1e-6f);
    for (float w : weight) EXPECT_GT(w, 0.0f);
}

TEST(PullPushFill, NothingCoveredLeavesEverything) {
    std::vector<float> color(3 * 16, 0.25f), weight(16, 0.0f);
    pullPushFill(color, weight, 4);
    EXPECT_EQ(color, std::vector<float>(3 * 16, 0.25f));
    EXPECT_EQ(weight, std::vector<float>(16, 0.0f));
}

}  // namespace
}  // namespace quorvane
