// The tool view and the pick projector of a stand-in viewport: the matrix is
// trusted only where it reproduces worldToView.

#include "tools_patch_fixture.h"
#include "view_tools.h"

#include <maya/M3dView.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MPoint.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::maya::testing {
namespace {

// The camera stands at (0, 0, 10) looking down -z with a 40 degree vertical field of view on a 640
// x 480 port. Tests alter settings and push them with setView before building a tool view, since a
// built one keeps the matrix it read.
class ViewToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        MObject camera = mayastandin::createCamera("persp");
        MFnDependencyNode transform(MFnDagNode(camera).parent(0));
        // This must match the position given to perspectiveView below: the camera hook reads the
        // node, the projection reads the matrices.
        transform.findPlug("translateZ", true).setDouble(10.0);
        settings = perspectiveView(0.0, 0.0, 10.0, 40.0, 640, 480);
        settings.camera = "perspShape";
        mayastandin::setView(settings);
    }
    void TearDown() override { mayastandin::reset(); }

    void setView() { mayastandin::setView(settings); }
    // The reference answer, taken straight from worldToView so that it does not pass through the
    // code under test.
    static bool maya(const Vec3f& p, float& x, float& y) {
        short sx = 0, sy = 0;
        if (!M3dView::active3dView().worldToView(MPoint(p.x, p.y, p.z), sx, sy)) return false;
        x = sx;
        y = sy;
        return true;
    }

    mayastandin::ViewSettings settings;
};

// Points along the ray under a pixel, as the probes take them.
std::vector<Vec3f> rayPoints(const ViewProjection& projection, float x, float y, std::initializer_list<float> ts) {
    ToolView matrixOnly;
    matrixOnly.projection = projection;
    Vec3f n, f;
    EXPECT_TRUE(matrixOnly.pixelSegment(x, y, n, f));
    std::vector<Vec3f> points;
    // The same interpolation as the probes: t = 0 is the near point, t = 1 the far one.
    for (float t : ts) points.push_back(n + (f - n) * t);
    return points;
}

TEST_F(ViewToolsTest, AnAgreeingViewIsTrustedByBoth) {
    const ToolView tools = toolView(M3dView::active3dView());
    ASSERT_TRUE(tools.projection.valid);
    // The hooks stay installed beside a trusted matrix.
    EXPECT_TRUE(tools.projectFn && tools.rayFn && tools.cameraFn);
    EXPECT_FALSE(tools.hasCamera) << "the camera comes through its hook";
    for (const Vec3f& q : rayPoints(tools.projection, 320.0f, 240.0f, {0.001f, 0.3f})) {
        float fx, fy, sx, sy;
        ASSERT_TRUE(tools.project(q, fx, fy) && maya(q, sx, sy));
        EXPECT_LE(std::fabs(fx - sx), 1.5f);
        EXPECT_LE(std::fabs(fy - sy), 1.5f);
    }
    const SelectionProjector selection = selectionProjector(M3dView::active3dView());
    ASSERT_TRUE(selection.projection.valid);
    // These are the nine points selectionProjector itself checks, so exact equality below is what
    // it promised by returning a valid projection. For example, 0.21 * 640 and 0.77 * 480 give
    // pixel (134.4, 369.6).
    for (const auto& probe : {std::pair{0.5f, 0.5f}, std::pair{0.21f, 0.77f}, std::pair{0.83f, 0.31f}})
        for (const Vec3f& q :
             rayPoints(selection.projection, probe.first * 640, probe.second * 480, {0.001f, 0.05f, 0.3f})) {
            float pixel[2], sx, sy;
            ASSERT_TRUE(selection.project(q, pixel) && maya(q, sx, sy));
            EXPECT_EQ(pixel[0], sx);
            EXPECT_EQ(pixel[1], sy);
        }
}

TEST_F(ViewToolsTest, ASkewedViewWorksThroughTheHooks) {
    // The skew moves Maya's answer away from the matrix by more than the 1.5 pixels toolView
    // allows, so neither builder accepts the matrix.
    settings.skewX = 6.0;
    setView();
    const ToolView tools = toolView(M3dView::active3dView());
    const SelectionProjector selection = selectionProjector(M3dView::active3dView());
    EXPECT_FALSE(tools.projection.valid);
    EXPECT_FALSE(selection.projection.valid);
    const Vec3f p(0.5f, 0.25f, 0.0f);
    float x, y, sx, sy, pixel[2];
    ASSERT_TRUE(maya(p, sx, sy));
    ASSERT_TRUE(tools.project(p, x, y));
    // Exact equality holds because the hook passes on the whole pixel that worldToView gave; a
    // projection through the matrix would miss the skew.
    EXPECT_EQ(x, sx);
    EXPECT_EQ(y, sy);
    ASSERT_TRUE(selection.project(p, pixel));
    EXPECT_EQ(pixel[0], sx);
}

TEST_F(ViewToolsTest, ASkewOfOnePixelPassesOnlyTheToolView) {
    // One pixel lies between the two tolerances: within the 1.5 of toolView, yet enough to break
    // the whole-pixel match that picking asks for.
    settings.skewX = 1.0;
    setView();
    EXPECT_TRUE(toolView(M3dView::active3dView()).projection.valid);
    EXPECT_FALSE(selectionProjector(M3dView::active3dView()).projection.valid) << "the pick wants whole pixels";
}

TEST_F(ViewToolsTest, AnEmptyPortGivesHooksOnly) {
    // Width and height are emptied in turn, as either one alone has to make the projection
    // invalid. The hooks are checked for being set, not for what they answer on such a port.
    for (auto size : {std::pair{0, 480}, std::pair{640, 0}}) {
        settings.width = size.first;
        settings.height = size.second;
        setView();
        const ToolView tools = toolView(M3dView::active3dView());
        EXPECT_FALSE(tools.projection.valid);
        EXPECT_TRUE(tools.projectFn && tools.rayFn && tools.cameraFn);
        const SelectionProjector selection = selectionProjector(M3dView::active3dView());
        EXPECT_FALSE(selection.projection.valid);
        EXPECT_TRUE(selection.project);
    }
}

TEST_F(ViewToolsTest, BehindTheCameraAndOutsideThePort) {
    const ToolView tools = toolView(M3dView::active3dView());
    const SelectionProjector selection = selectionProjector(M3dView::active3dView());
    ASSERT_TRUE(tools.projection.valid && selection.projection.valid);
    float x, y, pixel[2];
    // The camera is at z = 10 and looks towards smaller z, so z = 20 is 10 units behind it.
    EXPECT_FALSE(tools.project(Vec3f(0.0f, 0.0f, 20.0f), x, y));
    EXPECT_FALSE(selection.project(Vec3f(0.0f, 0.0f, 20.0f), pixel));
    // Ten units in front but far to the side: the x scale is 2.747 * 0.75 = 2.06, so x / w is 2.06
    // * 40 / 10 = 8.24 and the pixel is near 2958. The brush projection reports such a point,
    // while the pick projection clips to the port.
    const Vec3f aside(40.0f, 0.0f, 0.0f);
    ASSERT_TRUE(tools.project(aside, x, y));
    EXPECT_GT(x, 640.0f);
    EXPECT_FALSE(selection.project(aside, pixel));
}

TEST_F(ViewToolsTest, RaysComeFromViewToWorld) {
    settings.skewX = 0.0;
    setView();
    const ToolView tools = toolView(M3dView::active3dView());
    // The matrix being trusted matters here: the ray must come from Maya even then.
    ASSERT_TRUE(tools.projection.valid);
    Vec3f origin, direction;
    ASSERT_TRUE(tools.ray(100.7f, 50.2f, origin, direction));
    MPoint nearPoint, farPoint;
    // The ray hook drops the fractions, so (100.7, 50.2) has to equal Maya's answer for (100, 50).
    M3dView::active3dView().viewToWorld(100, 50, nearPoint, farPoint);
    EXPECT_FLOAT_EQ(origin.x, static_cast<float>(nearPoint.x));
    EXPECT_FLOAT_EQ(origin.y, static_cast<float>(nearPoint.y));
    EXPECT_NEAR(direction.length(), 1.0f, 1e-6f);
}

// A pixel far outside the port (a debug pick) lands on the port's edge
// rather than wrapping around the range of a short.
TEST_F(ViewToolsTest, RaysFarOutsideThePortTakeTheNearestShort) {
    // The skew keeps the matrix from being trusted, which leaves the hook as the source of the
    // ray.
    settings.skewX = 6.0;
    setView();
    const ToolView tools = toolView(M3dView::active3dView());
    ASSERT_FALSE(tools.projection.valid);
    Vec3f origin, direction;
    // The two coordinates overflow in opposite directions, so both ends of the clamp are
    // exercised: 1e9 becomes 32767 and -1e9 becomes -32768.
    ASSERT_TRUE(tools.ray(1e9f, -1e9f, origin, direction));
    MPoint nearPoint, farPoint;
    M3dView::active3dView().viewToWorld(32767, -32768, nearPoint, farPoint);
    EXPECT_FLOAT_EQ(origin.x, static_cast<float>(nearPoint.x));
    EXPECT_FLOAT_EQ(origin.y, static_cast<float>(nearPoint.y));
    // NaN has no nearest edge, so the hook reports failure instead of choosing a pixel.
    EXPECT_FALSE(tools.ray(std::nanf(""), 0.0f, origin, direction));
}

TEST_F(ViewToolsTest, TheCameraComesFromTheViewsCamera) {
    const ToolView perspective = toolView(M3dView::active3dView());
    Vec3f eye, direction;
    // Starting from true shows that the call really wrote false.
    bool ortho = true;
    ASSERT_TRUE(perspective.camera(eye, direction, ortho));
    EXPECT_FALSE(ortho);
    EXPECT_EQ(eye, Vec3f(0.0f, 0.0f, 10.0f));
    EXPECT_EQ(direction, Vec3f(0.0f, 0.0f, -1.0f));
    // The flag is set on the camera node and not in the view's matrices, so reading true proves
    // that the hook asks the node.
    mayastandin::plugNamed("perspShape.orthographic").setBool(true);
    ASSERT_TRUE(toolView(M3dView::active3dView()).camera(eye, direction, ortho));
    EXPECT_TRUE(ortho);
    // With no camera named, the view has none to hand out, and the hook's failure has to reach the
    // caller.
    settings.camera.clear();
    setView();
    EXPECT_FALSE(toolView(M3dView::active3dView()).camera(eye, direction, ortho));
}

}  // namespace
}  // namespace quorvane::maya::testing
