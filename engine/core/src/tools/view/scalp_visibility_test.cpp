/*
 * Checks the cached scalp visibility test, its key, its factory and the projectors built on it. A
 * flat scalp is viewed from above in perspective and orthographic form, so points with negative y
 * lie behind it. Other cases build ScalpVisibility directly to choose the eye themselves. One test
 * compares a shared object queried from eight threads with one queried serially.
 */
#include <quorvane/tools/scalp_visibility.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/tool_view.h>

#include "guides/hierarchy_test_support.h"
#include "tools/view/view_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace quorvane {
namespace {

std::shared_ptr<const ScalpMesh> plane() { return std::make_shared<const ScalpMesh>(testing::flatScalp()); }

TEST(ScalpVisibility, TheScalpHidesWhatLiesBehindIt) {
    const auto scalp = plane();
    const auto visibility = makeScalpVisibility(scalp, testing::topPerspectiveView());
    ASSERT_TRUE(visibility);
    // The scalp's bounds have a diagonal of √128, about 11.31, which gives cells of about 0.0754.
    EXPECT_FLOAT_EQ(visibility->cellSize(), std::sqrt(128.0f) / 150.0f);
    EXPECT_TRUE(visibility->hidden(Vec3f(0.3f, -1.0f, 0.2f)));
    EXPECT_FALSE(visibility->hidden(Vec3f(0.3f, 0.0f, 0.2f)));  // on the surface
    EXPECT_FALSE(visibility->hidden(Vec3f(0.3f, 0.5f, 0.2f)));
    EXPECT_FALSE(visibility->hidden(Vec3f(6.0f, -1.0f, 0.0f)));  // beside the scalp
    // A cell centred on the eye is visible.
    const ScalpVisibility atEye(scalp, Vec3f(0.0f, 0.0f, 0.0f), Vec3f(0, -1, 0), false);
    // The centre of this cell is half a cell from the eye on each axis, about 0.065 away. That is
    // less than the margin of about 0.26, so no hit counts as being in front.
    EXPECT_FALSE(atEye.hidden(Vec3f(0.0f, 0.0f, 0.0f)));
    // Orthographic rays start 10000 units before the cell.
    const auto ortho = makeScalpVisibility(scalp, testing::topOrthoView());
    ASSERT_TRUE(ortho);
    EXPECT_FALSE(ortho->hidden(Vec3f(0.3f, -0.5f, 0.2f)));  // within the margin of one unit
    // The margin here is 1 plus about 0.26, so 3 units below the surface is hidden while 0.5 is
    // not.
    EXPECT_TRUE(ortho->hidden(Vec3f(0.3f, -3.0f, 0.2f)));
    EXPECT_FALSE(ortho->hidden(Vec3f(0.3f, 1.0f, 0.2f)));
    const ScalpVisibility farAway(scalp, Vec3f(), Vec3f(0, -1, 0), true);
    // The ray starts at y = -10000, already below the scalp, and heads away from it.
    EXPECT_FALSE(farAway.hidden(Vec3f(0.3f, -20000.0f, 0.2f)));
}

TEST(ScalpVisibility, KeysFollowScalpAndCamera) {
    const auto scalp = plane();
    const Vec3f eye(0, 5, 0), dir(0, -1, 0);
    const ScalpVisibility a(scalp, eye, dir, false);
    uint64_t expected = 0x1085ec6b33eb2716ull;
    expected = hashCombine(expected, scalp->shapeHash);
    // Rebuilds the key by hand, which pins the seed, the order of the inputs and the use of raw
    // float bits.
    for (float v : {0.0f, 5.0f, 0.0f, 0.0f, -1.0f, 0.0f}) expected = hashCombine(expected, floatBits(v));
    expected = hashCombine(expected, 0);
    EXPECT_EQ(a.key(), expected);
    EXPECT_EQ(scalpVisibilityKey(*scalp, eye, dir, false), a.key());
    EXPECT_EQ(ScalpVisibility(scalp, eye, dir, false).key(), a.key());
    EXPECT_NE(scalpVisibilityKey(*scalp, Vec3f(0, 6, 0), dir, false), a.key());
    EXPECT_NE(scalpVisibilityKey(*scalp, eye, dir, true), a.key());
    EXPECT_NE(scalpVisibilityKey(testing::flatScalp(0.5f), eye, dir, false), a.key());
    const ScalpVisibility none(nullptr, eye, dir, false);
    // Without a scalp no key is computed, and the defaults of 0 and 1.0 remain.
    EXPECT_EQ(none.key(), 0u);
    EXPECT_EQ(none.cellSize(), 1.0f);
    EXPECT_FALSE(none.hidden(Vec3f(0, -1, 0)));
}

TEST(ScalpVisibility, OneAnswerPerCellFromAnyThread) {
    const auto scalp = plane();
    const ScalpVisibility serial(scalp, Vec3f(0, 5, 0), Vec3f(0, -1, 0), false);
    const ScalpVisibility shared(scalp, Vec3f(0, 5, 0), Vec3f(0, -1, 0), false);
    std::vector<Vec3f> points;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) points.emplace_back(-5.0f + 0.25f * i, 0.6f - 0.05f * j, 0.37f * (i % 7));
    std::vector<char> expected;
    for (const Vec3f& p : points) expected.push_back(serial.hidden(p));
    // Sized before the threads start, so each one appends to its own vector and the outer one
    // never reallocates.
    std::vector<std::vector<char>> answers(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < points.size(); ++k)
                answers[t].push_back(shared.hidden(points[(k + 97 * t) % points.size()]));
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t)
        for (size_t k = 0; k < points.size(); ++k) ASSERT_EQ(answers[t][k], expected[(k + 97 * t) % points.size()]);
    // Cells worked out by two threads at once must still be stored once.
    EXPECT_EQ(shared.cachedCells(), serial.cachedCells());
    // Two points of one cell share its answer.
    const float cell = serial.cellSize();
    // The lower corner of a cell just under the surface. Offsets of 0.1 and 0.9 of a cell stay
    // clear of its faces, so rounding can't move a point into a neighbour.
    const Vec3f base(std::floor(0.3f / cell) * cell, std::floor(-0.001f / cell) * cell, 0.0f);
    EXPECT_EQ(serial.hidden(base + Vec3f(0.1f * cell, 0.1f * cell, 0.1f * cell)),
              serial.hidden(base + Vec3f(0.9f * cell, 0.9f * cell, 0.9f * cell)));
}

TEST(ScalpVisibility, NonFiniteAndHugePointsAreDefined) {
    const ScalpVisibility v(plane(), Vec3f(0, 5, 0), Vec3f(0, -1, 0), false);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(v.hidden(Vec3f(nan, 0, 0)));
    EXPECT_FALSE(v.hidden(Vec3f(0, inf, 0)));
    // Non-finite points return before the cache is touched.
    EXPECT_EQ(v.cachedCells(), 0u);
    EXPECT_FALSE(v.hidden(Vec3f(1e30f, -1e30f, 1e30f)));
    // Huge finite points are clamped to the border cells and cached like others.
    EXPECT_EQ(v.cachedCells(), 1u);
}

TEST(ScalpVisibility, FactoriesAndProjectors) {
    EXPECT_FALSE(makeScalpVisibility(nullptr, testing::topOrthoView()));
    EXPECT_FALSE(makeScalpVisibility(std::make_shared<const ScalpMesh>(), testing::topOrthoView()));
    // A default view has no camera to cast from, so the factory returns null.
    EXPECT_FALSE(makeScalpVisibility(plane(), ToolView()));

    const ToolView view = testing::topPerspectiveView();
    const Projector whole = pixelProjector(view.projection);
    float px[2] = {0, 0};
    ASSERT_TRUE(whole(Vec3f(0.57f, 0, 0), px));
    EXPECT_EQ(px[0], 111.0f);  // 111.4 truncated
    EXPECT_FALSE(whole(Vec3f(0, -200, 0), px));
    EXPECT_FALSE(whole(Vec3f(0, 4.95f, 0), px));  // before the near plane

    const Projector same = visibleProjector(whole, nullptr);
    // A null visibility leaves the projector as it was, so a point under the scalp still projects.
    ASSERT_TRUE(same(Vec3f(0.57f, -1, 0), px));
    const Projector limited = visibleProjector(whole, makeScalpVisibility(plane(), view));
    EXPECT_FALSE(limited(Vec3f(0.57f, -1, 0), px));
    EXPECT_TRUE(limited(Vec3f(0.57f, 1, 0), px));
}

}  // namespace
}  // namespace quorvane
