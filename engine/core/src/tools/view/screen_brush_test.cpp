/*
 * Checks brush weights, box reach and the screen grid against pixel positions worked out by hand.
 * The orthographic view maps one world unit to ten pixels with the origin at pixel 100, so a brush
 * of radius 10 at (100, 100) covers one unit around the origin. The perspective view serves for
 * boxes that cross the camera plane. Host callbacks and default views cover the paths without a
 * matrix.
 */
#include <quorvane/tools/screen_brush.h>

#include <quorvane/foundation/ramp.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/scalp_visibility.h>

#include "guides/hierarchy_test_support.h"
#include "tools/view/view_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Pixel x = 10·x + 100 on the ortho view: world x offsets are tenths of pixels.
TEST(ScreenBrush, FalloffOverScreenDistance) {
    const ToolView view = testing::topOrthoView();
    BrushFalloff soft;
    const auto w = view.brushWeight(100, 100, 10, soft, nullptr, AlphaStamp());
    EXPECT_FLOAT_EQ(w(Vec3f(0, 0, 0)), 1.0f);
    EXPECT_EQ(w(Vec3f(1, 0, 0)), 0.0f);  // on the edge
    // Five of ten pixels is half the radius, so the weight is (1 - 0.5²)² = 0.5625.
    EXPECT_NEAR(w(Vec3f(0, 0, 0.5f)), 0.75f * 0.75f, 1e-6f);
    BrushFalloff half;
    half.hardness = 0.5f;
    const auto h = view.brushWeight(100, 100, 10, half, nullptr, AlphaStamp());
    EXPECT_FLOAT_EQ(h(Vec3f(0.4f, 0, 0)), 1.0f);
    // Hardness 0.5 keeps full weight out to 5 pixels. 7.5 pixels is halfway through the remaining
    // ring, which again gives 0.5625.
    EXPECT_NEAR(h(Vec3f(0.75f, 0, 0)), 0.5625f, 1e-5f);
    EXPECT_EQ(view.brushWeight(100, 100, 0, soft, nullptr, AlphaStamp())(Vec3f()), 0.0f);
    BrushFalloff curve;
    auto ramp = std::make_shared<Ramp>();
    ramp->keys = {{0.0f, 2.0f}, {1.0f, 2.0f}};
    curve.profile = ramp;
    // The ramp's constant 2 is limited to a weight of 1.
    EXPECT_EQ(view.brushWeight(100, 100, 10, curve, nullptr, AlphaStamp())(Vec3f(0.5f, 0, 0)), 1.0f);
}

TEST(ScreenBrush, AlphaAndVisibilityShapeTheWeight) {
    const ToolView view = testing::topOrthoView();
    // Bright on the right half only.
    std::vector<float> values(16 * 16, 0.0f);
    for (int r = 0; r < 16; ++r)
        for (int c = 8; c < 16; ++c) values[r * 16 + c] = 1.0f;
    AlphaStamp stamp;
    stamp.alpha = std::make_shared<const BrushAlpha>(16, 16, values, "half");
    BrushFalloff hard;
    // Full hardness removes the falloff, so what is measured is the stamp alone.
    hard.hardness = 1.0f;
    const auto w = view.brushWeight(100, 100, 10, hard, nullptr, stamp);
    EXPECT_GT(w(Vec3f(0.5f, 0, 0)), 0.9f);
    EXPECT_LT(w(Vec3f(-0.5f, 0, 0)), 0.1f);
    stamp.angle = static_cast<float>(M_PI / 2);
    const auto turned = view.brushWeight(100, 100, 10, hard, nullptr, stamp);
    // After a quarter turn the bright edge runs across the other axis: left and right match, while
    // the two z sides differ. The absolute difference leaves the direction of the turn open.
    EXPECT_NEAR(turned(Vec3f(0.5f, 0, 0)), turned(Vec3f(-0.5f, 0, 0)), 0.1f);
    EXPECT_GT(std::fabs(turned(Vec3f(0, 0, 0.5f)) - turned(Vec3f(0, 0, -0.5f))), 0.8f);
    stamp.angle = 0.0f;
    stamp.invert = true;
    EXPECT_LT(view.brushWeight(100, 100, 10, hard, nullptr, stamp)(Vec3f(0.5f, 0, 0)), 0.1f);

    const auto visibility = makeScalpVisibility(std::make_shared<const ScalpMesh>(testing::flatScalp()), view);
    const auto masked = view.brushWeight(100, 100, 10, hard, visibility, AlphaStamp());
    // Two pixels from the cursor the falloff is 1, so the zero comes from the scalp. Depth 3 is
    // beyond the margin of about 1.26 used in orthographic views.
    EXPECT_EQ(masked(Vec3f(0.2f, -3, 0)), 0.0f);
    EXPECT_EQ(masked(Vec3f(0.2f, 1, 0)), 1.0f);

    // Without a matrix the host's projection serves; without either, nothing.
    ToolView host;
    host.projectFn = [](const Vec3f& p, float& x, float& y) {
        x = 100.0f + 10.0f * p.x;
        y = 100.0f;
        return true;
    };
    EXPECT_NEAR(host.brushWeight(100, 100, 10, BrushFalloff(), nullptr, AlphaStamp())(Vec3f(0.5f, 0, 0)), 0.5625f,
                1e-6f);
    EXPECT_EQ(ToolView().brushWeight(100, 100, 10, BrushFalloff(), nullptr, AlphaStamp())(Vec3f()), 0.0f);
    // A host callback projects single points only, so no box test is offered.
    EXPECT_FALSE(host.brushReach(100, 100, 10));
}

TEST(ScreenBrush, ReachOfBoxes) {
    const auto reach = testing::topOrthoView().brushReach(100, 100, 10);
    ASSERT_TRUE(reach);
    EXPECT_TRUE(reach(Vec3f(-0.1f, 0, -0.1f), Vec3f(0.1f, 0, 0.1f)));
    EXPECT_TRUE(reach(Vec3f(1.05f, 0, 0), Vec3f(2, 0, 0)));   // 10.5 pixels away
    EXPECT_FALSE(reach(Vec3f(1.15f, 0, 0), Vec3f(2, 0, 0)));  // 11.5 pixels away
    const auto perspective = testing::topPerspectiveView().brushReach(100, 100, 10);
    // The whole box is in front of the camera and its rectangle misses the circle.
    EXPECT_FALSE(perspective(Vec3f(3, 0, 3), Vec3f(4, 1, 4)));
    EXPECT_TRUE(perspective(Vec3f(3, 0, 3), Vec3f(4, 6, 4)));  // across the camera plane
}

TEST(ScreenBrush, GridBinsListsByCells) {
    const ViewProjection projection = testing::topOrthoView().projection;
    const std::vector<Vec3f> a = {Vec3f(0, 0, 0), Vec3f(0.1f, 0, 0)};
    const std::vector<Vec3f> b = {Vec3f(5, 0, 0)};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Vec3f> unprojectable = {Vec3f(nan, 0, 0)};
    const ScreenGrid grid = ScreenGrid::build(projection, {&a, nullptr, &b, &unprojectable}, 24);
    // Null and unprojectable lists are counted, which is why b keeps index 2 in the queries below.
    EXPECT_EQ(grid.itemCount, 4u);
    EXPECT_EQ(grid.cellSize, 24.0f);
    // The points span pixels 100 to 150, and 50 / 24 = 2.08 truncates to 2, plus one.
    EXPECT_EQ(grid.columns, 3);
    EXPECT_EQ(grid.rows, 1);
    EXPECT_EQ(grid.query(100, 100, 2), (std::vector<uint32_t>{0}));
    EXPECT_EQ(grid.query(150, 100, 2), (std::vector<uint32_t>{2}));
    // The cursor is between the lists, and the large radius is clamped to the whole grid.
    EXPECT_EQ(grid.query(120, 100, 1000), (std::vector<uint32_t>{0, 2}));
    EXPECT_TRUE(grid.query(50, 100, 10).empty());  // wholly left of the grid
    EXPECT_TRUE(grid.query(100, 20, 10).empty());  // wholly below
    EXPECT_TRUE(grid.query(nan, 100, 10).empty());
    EXPECT_TRUE(grid.query(100, 100, nan).empty());
    // These values are finite but far off the grid, so the range test rejects them before any
    // cast.
    EXPECT_TRUE(grid.query(1e30f, -1e30f, 10).empty());
    EXPECT_TRUE(grid.query(100, 100, std::numeric_limits<float>::infinity()).empty());

    const ScreenGrid empty = ScreenGrid::build(projection, {&unprojectable}, 24);
    EXPECT_EQ(empty.columns, 0);
    EXPECT_TRUE(empty.query(100, 100, 1000).empty());

    // 20000 pixels across at 24-pixel cells.
    const std::vector<Vec3f> wide = {Vec3f(-10, 0, 0), Vec3f(1990, 0, 0)};
    const ScreenGrid big = ScreenGrid::build(projection, {&wide}, 24);
    // At 24 pixels the span would need more than 512 steps, so the cell size becomes 20000 / 512.
    EXPECT_FLOAT_EQ(big.cellSize, 39.0625f);
    EXPECT_EQ(big.columns, 513);
    EXPECT_EQ(big.rows, 1);
    // One entry more than there are cells, so the last cell has an end offset too.
    EXPECT_EQ(big.cellStart.size(), 514u);
    EXPECT_EQ(big.cellItems.size(), 2u);
}

}  // namespace
}  // namespace quorvane
