/*
 * Checks how a ToolView maps between world points and pixels, using fixed 200 × 200 views whose
 * matrices are simple enough to work out the expected values by hand. Points are projected to
 * pixels, pixels are turned back into rays, and the camera and the world radius of a pixel
 * distance are compared with those values. Further cases use singular, zero-size and default-built
 * views, then host callbacks set beside a valid matrix. The last test pins the hash of a
 * projection.
 */
#include <quorvane/tools/tool_view.h>

#include "tools/view/view_test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvane {
namespace {

using testing::topOrthoMatrix;
using testing::topOrthoView;
using testing::topPerspectiveView;

TEST(ToolView, PerspectiveProjectsAndFindsItsCamera) {
    const ToolView view = topPerspectiveView();
    ASSERT_TRUE(view.projection.valid);
    ASSERT_TRUE(view.projection.invertible);
    float x = 0, y = 0;
    // ASSERT rather than EXPECT where later lines read the outputs: a failed call ends the test
    // before stale values are compared.
    ASSERT_TRUE(view.project(Vec3f(0, 0, 0), x, y));
    EXPECT_FLOAT_EQ(x, 100.0f);
    EXPECT_FLOAT_EQ(y, 100.0f);
    // Top of the screen is -z: y near the height.
    ASSERT_TRUE(view.project(Vec3f(0, 0, -4.9f), x, y));
    // At the plane y = 0 the camera is 5 away, so w = 5 and z = -4.9 gives 4.9 / 5 = 0.98, then
    // (0.98 + 1) · 100 = 198.
    EXPECT_NEAR(y, 198.0f, 0.01f);
    ASSERT_TRUE(view.hasCamera);
    EXPECT_FALSE(view.orthographic);
    EXPECT_NEAR(view.eye.y, 5.0f, 1e-4f);
    EXPECT_NEAR(view.eye.x, 0.0f, 1e-5f);
    EXPECT_NEAR(view.viewDirection.y, -1.0f, 1e-6f);
    // On the camera plane and behind it nothing projects; far to the side it does.
    EXPECT_FALSE(view.project(Vec3f(0, 5, 0), x, y));
    // Here w = 5 - y = -1; dividing by it would give a mirrored pixel, so the call must refuse.
    EXPECT_FALSE(view.project(Vec3f(0, 6, 0), x, y));
    EXPECT_TRUE(view.project(Vec3f(50, 0, 0), x, y));
    // x = 50 over w = 5 is 10, so the pixel is 1100: being outside the port is no reason to fail.
    EXPECT_GT(x, 200.0f);
    // Past the far plane: fractional pixels yes, whole pixels no.
    int ix = 0, iy = 0;
    // The far plane lies at y = 5 - 100 = -95, but w = 205 is still positive, so the division is
    // valid.
    EXPECT_TRUE(view.projection.project(Vec3f(0, -200, 0), x, y));
    EXPECT_FALSE(view.projection.pixel(Vec3f(0, -200, 0), ix, iy));
    ASSERT_TRUE(view.projection.pixel(Vec3f(0.5f, 0, 0), ix, iy));
    EXPECT_EQ(ix, 110);
    EXPECT_EQ(iy, 100);
    Vec3f origin, direction;
    ASSERT_TRUE(view.ray(100, 100, origin, direction));
    EXPECT_NEAR(direction.y, -1.0f, 1e-6f);
    // The ray starts on the near plane, 0.1 below the eye at y = 5.
    EXPECT_NEAR(origin.y, 4.9f, 1e-4f);
}

TEST(ToolView, OrthographicCameraSitsOnTheNearPlane) {
    const ToolView view = topOrthoView();
    ASSERT_TRUE(view.hasCamera);
    EXPECT_TRUE(view.orthographic);
    EXPECT_NEAR(view.eye.y, 10.0f, 1e-5f);
    EXPECT_NEAR(view.eye.x, 0.0f, 1e-5f);
    EXPECT_NEAR(view.eye.z, 0.0f, 1e-5f);
    // One pixel spans 0.1 world units: p pixels give p · 0.1.
    EXPECT_NEAR(view.worldRadiusAt(Vec3f(0, 0, 0), 100, 100, 5), 0.5f, 1e-5f);
    EXPECT_NEAR(view.worldRadiusAt(Vec3f(1, 0, 0), 110, 100, 20), 2.0f, 1e-5f);
    float nearX = 0, y = 0;
    ASSERT_TRUE(view.project(Vec3f(-10, 0, 0), nearX, y));
    EXPECT_FLOAT_EQ(nearX, 0.0f);  // the left edge
    float rx = 0, ry = 0, sx = 0, sy = 0;
    ASSERT_TRUE(view.projection.pixelRect(Vec3f(0, 0, 0), Vec3f(1, 1, 1), rx, ry, sx, sy));
    EXPECT_FLOAT_EQ(rx, 100.0f);
    EXPECT_FLOAT_EQ(sx, 110.0f);
    // Pixel y falls as z grows, so the smaller bound comes from the box's z = 1 corner: 100 - 10 ·
    // 1 = 90.
    EXPECT_FLOAT_EQ(ry, 90.0f);
    EXPECT_FLOAT_EQ(sy, 100.0f);
}

TEST(ToolView, SingularOrEmptyViewsAnswerWhatTheyCan) {
    std::array<double, 16> flat = topOrthoMatrix();
    // This was the one nonzero term of the depth row; x, y and w don't use it, so projection still
    // works while anything needing the inverse fails.
    flat[6] = 0.0;  // no depth: not invertible
    const ToolView singular(flat, 200, 200);
    EXPECT_TRUE(singular.projection.valid);
    EXPECT_FALSE(singular.projection.invertible);
    EXPECT_FALSE(singular.hasCamera);
    float x = 0, y = 0;
    EXPECT_TRUE(singular.project(Vec3f(1, 0, 0), x, y));
    EXPECT_FLOAT_EQ(x, 110.0f);
    Vec3f a, b;
    bool ortho = false;
    EXPECT_FALSE(singular.ray(100, 100, a, b));
    EXPECT_FALSE(singular.pixelSegment(100, 100, a, b));
    EXPECT_FALSE(singular.camera(a, b, ortho));
    EXPECT_EQ(singular.worldRadiusAt(Vec3f(), 100, 100, 5), 0.0f);

    // The matrix is the invertible one, so the zero width alone makes this projection invalid.
    const ToolView zeroSize(topOrthoMatrix(), 0, 200);
    EXPECT_FALSE(zeroSize.projection.valid);
    EXPECT_FALSE(zeroSize.hasCamera);
    EXPECT_FALSE(zeroSize.project(Vec3f(), x, y));
    EXPECT_FALSE(ToolView().project(Vec3f(), x, y));
    EXPECT_FALSE(ToolView().camera(a, b, ortho));
}

TEST(ToolView, MatrixWinsProjectionOverridesWinRayAndCamera) {
    ToolView view = topOrthoView();
    // The callback's -7 can't come from the matrix, which puts the origin at 100, so the result
    // shows which source answered.
    view.projectFn = [](const Vec3f&, float& x, float& y) {
        x = y = -7.0f;
        return true;
    };
    view.rayFn = [](float, float, Vec3f& o, Vec3f& d) {
        o = Vec3f(0, 1, 0);
        d = Vec3f(1, 0, 0);
        return true;
    };
    view.cameraFn = [](Vec3f& e, Vec3f& d, bool& ortho) {
        e = Vec3f(3, 3, 3);
        d = Vec3f(0, 0, -1);
        ortho = false;
        return true;
    };
    float x = 0, y = 0;
    ASSERT_TRUE(view.project(Vec3f(0, 0, 0), x, y));
    EXPECT_FLOAT_EQ(x, 100.0f);
    Vec3f o, d, e;
    // Starts as the opposite of what cameraFn sets, so the check below can't pass on an untouched
    // value.
    bool ortho = true;
    ASSERT_TRUE(view.ray(0, 0, o, d));
    EXPECT_EQ(d.x, 1.0f);
    ASSERT_TRUE(view.camera(e, d, ortho));
    EXPECT_EQ(e.x, 3.0f);
    EXPECT_FALSE(ortho);
    // A ray parallel to the plane facing the camera has no radius.
    view.cameraFn = [](Vec3f& eye, Vec3f& dir, bool& orth) {
        eye = Vec3f(0, 10, 0);
        dir = Vec3f(1, 0, 0);
        orth = true;
        return true;
    };
    view.rayFn = [](float, float, Vec3f& origin, Vec3f& dir) {
        origin = Vec3f(0, 10, 0);
        dir = Vec3f(0, -1, 0);
        return true;
    };
    EXPECT_EQ(view.worldRadiusAt(Vec3f(0, 0, 0), 100, 100, 5), 0.0f);

    ToolView hostOnly;
    // With no valid matrix in a default-built view, project falls back to the callback.
    hostOnly.projectFn = view.projectFn;
    ASSERT_TRUE(hostOnly.project(Vec3f(), x, y));
    EXPECT_EQ(x, -7.0f);
}

TEST(ToolView, ProjectionHashFollowsTheBits) {
    const ViewProjection p(topOrthoMatrix(), 200, 200);
    // A pinned value: a change to the hash or to the bits of the matrix shows up here, even if
    // equal projections still hash alike.
    EXPECT_EQ(viewProjectionHash(p), 0x9c0e29836d36a1c7ull);
    EXPECT_EQ(viewProjectionHash(ViewProjection(topOrthoMatrix(), 200, 200)), viewProjectionHash(p));
    EXPECT_NE(viewProjectionHash(ViewProjection(topOrthoMatrix(), 201, 200)), viewProjectionHash(p));
}

}  // namespace
}  // namespace quorvane
