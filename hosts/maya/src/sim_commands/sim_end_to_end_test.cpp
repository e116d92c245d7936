// The three tools through the loaded plug-in on the example patch groom,
// seen through a reference camera framing its scalp.

#include "asset_fixture.h"
#include "console_evaluation.h"
#include "node_evaluator.h"

#include <maya/M3dView.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>

#include <quorvane/photos/camera_solve.h>

#include <cmath>
#include <cstdio>

namespace quorvane::maya::testing {
namespace {

// Cameras made by a test must be called reference or start, because TearDown deletes by these two
// names.
class SimEndToEndTest : public AssetCommandTest {
protected:
    // A camera at (0, 14, 40) turned by the angles (degrees), its transform
    // carrying the photo size.
    static MObject referenceCamera(const std::string& name, const Vec3d& angles) {
        // The call returns the camera's shape; position, rotation and photo size belong on its
        // parent transform, which is where readReferenceView looks for the size.
        MObject shape = mayastandin::createCamera(name);
        MFnDependencyNode transform(MFnDagNode(shape).parent(0));
        transform.findPlug("translateY", true).setDouble(14.0);
        transform.findPlug("translateZ", true).setDouble(40.0);
        // The rotation plugs take radians, so the angles are converted from degrees.
        transform.findPlug("rotateX", true).setDouble(angles.x * M_PI / 180.0);
        transform.findPlug("rotateY", true).setDouble(angles.y * M_PI / 180.0);
        for (const char* size : {"qvRefWidth", "qvRefHeight"}) {
            MFnNumericAttribute attribute;
            transform.addAttribute(attribute.create(size, size, MFnNumericData::kDouble, 0.0));
        }
        // The attributes start at 0, which would make the camera no reference camera. 1200 by 900
        // has the same 4:3 shape as the 640 by 480 view used below.
        transform.findPlug("qvRefWidth", true).setDouble(1200.0);
        transform.findPlug("qvRefHeight", true).setDouble(900.0);
        return shape;
    }
    void TearDown() override {
        for (const char* camera : {"reference", "start"}) {
            // Looked up by name, since a test that failed early may not have made both cameras.
            MObject node = mayastandin::nodeNamed(camera);
            if (!node.isNull()) MGlobal::deleteNode(node);
        }
        AssetCommandTest::TearDown();
    }

    // The recording handler's calls; a member, since the unload runs Python too.
    std::vector<std::string> calls;
};

TEST_F(SimEndToEndTest, SolveDrawAndSimulateOnThePatch) {
    // The reference camera framing the scalp, and eight scalp points it sees.
    referenceCamera("reference", {-20.0, 0.0, 0.0});
    // Taken from the transform above the shape: it carries the translation and the 20 degree
    // downward tilt.
    const MMatrix world =
        MFnDagNode(MFnDagNode(mayastandin::nodeNamed("referenceShape")).parent(0)).dagPath().inclusiveMatrix();
    CameraPose pose;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) pose.rotation(r, c) = world(c, r);
    // Maya keeps the axes in rows and the translation in the fourth row. The solver's rotation is
    // therefore filled with row and column swapped, as the loop above does.
    pose.position = {world(3, 0), world(3, 1), world(3, 2)};
    // 1.41732 inches is a film 36 mm wide, so 35 mm is about 35 / 36 * 1200 = 1166.7 pixels.
    const double focalPx = focalMmToPixels(35.0, 1200.0, 1.41732);
    MPointArray scalp;
    MFnMesh(groom.scalp).getPoints(scalp, MSpace::kWorld);
    ASSERT_GE(scalp.length(), 8u);
    std::string flags;
    int pairs = 0;
    // The stride spreads the picks over the scalp: 80 points give a stride of 10 and the indices
    // 0, 10, 20 and so on. Points the camera does not see are skipped without a replacement, so
    // the count is asserted afterwards.
    for (unsigned i = 0; i < scalp.length() && pairs < 8; i += std::max(1u, scalp.length() / 8)) {
        double u = 0, v = 0;
        const Vec3d p{scalp[i].x, scalp[i].y, scalp[i].z};
        if (!projectToPhoto(pose, focalPx, 1200.0, 900.0, p, u, v)) continue;
        char buffer[200];
        // 17 significant digits carry a double through text unchanged, so the solver gets exact
        // pairs and the tight tolerances below hold.
        std::snprintf(buffer, sizeof buffer, " -ip %.17g %.17g -wp %.17g %.17g %.17g", u, v, p.x, p.y, p.z);
        flags += buffer;
        ++pairs;
    }
    ASSERT_EQ(pairs, 8);
    // Solved from a second camera 10 degrees off, the focal length kept.
    referenceCamera("start", {-20.0, 10.0, 0.0});
    // The pairs were projected with the first camera's pose, so the solve has to leave the start
    // camera's pose and arrive at that one.
    ASSERT_TRUE(run("quorvaneCameraSolve -is 1200 900 -camera start -fixFocal" + flags)) << lastError();
    std::vector<double> got;
    std::istringstream numbers(mayastandin::lastResult());
    // The result is read as words separated by blanks. Numbers 0 to 2 are the position, and 3 and
    // 4 the X and Y rotation in degrees.
    for (double value; numbers >> value;) got.push_back(value);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_NEAR(got[0], 0.0, 1e-3);
    EXPECT_NEAR(got[1], 14.0, 1e-3);
    EXPECT_NEAR(got[2], 40.0, 1e-3);
    EXPECT_NEAR(got[3], -20.0, 1e-3);
    // The start camera had 10 degrees here, so a value near 0 shows that the solve really turned
    // it.
    EXPECT_NEAR(got[4], 0.0, 1e-3);
    EXPECT_LT(got[7], 0.01);

    // A flow stroke drawn while looking through the reference camera.
    mayastandin::setPythonHandler([this](const std::string& text, std::string*) {
        calls.push_back(text);
        return MStatus(MStatus::kSuccess);
    });
    mayastandin::ViewSettings view;
    view.camera = "referenceShape";
    // The view matrix is the inverse of the camera's world matrix. It must agree with the camera
    // named above, or the drawn points would not lie on the photo's lens.
    view.modelView = world.inverse();
    // t is half the film width over the focal length, 18 / 35 = 0.514, the slope of the ray
    // through the view's side edge.
    const double n = 0.1, f = 1000.0, t = std::tan(std::atan(1.41732 * 25.4 / 2.0 / 35.0));
    view.projection(0, 0) = 1.0 / t;
    // The view is wider than high, so y is scaled up by 640 / 480 to keep pixels square.
    view.projection(1, 1) = 1.0 / t * 640.0 / 480.0;
    view.projection(2, 2) = (f + n) / (n - f);
    // Puts -z into w, in the row-vector order Maya uses, so that the later division gives
    // perspective.
    view.projection(2, 3) = -1.0;
    view.projection(3, 2) = 2.0 * f * n / (n - f);
    view.projection(3, 3) = 0.0;
    mayastandin::setView(view);
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx refFlow"));
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -camera reference -groom groom1 refFlow"));
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -debugStroke \"320 240 400 300\" refFlow")) << lastError();
    ASSERT_EQ(calls.size(), 1u) << lastWarning();
    // The photo points by the lens formulas from the far points of the view rays.
    std::string expected = "import quorvane.from_reference as _fr; _fr.add_reference_stroke('groom1', '|reference', [";
    MFnDependencyNode lens(mayastandin::nodeNamed("referenceShape"));
    const double av = lens.findPlug("verticalFilmAperture", true).asDouble();
    // The first is the centre of a 640 by 480 view and lands near the photo's centre, (600, 450).
    // The second is a quarter of the way from there to the right edge, so its u is near 750.
    const short coordinates[][2] = {{320, 240}, {400, 300}};
    for (int i = 0; i < 2; ++i) {
        MPoint nearPoint, farPoint;
        M3dView::active3dView().viewToWorld(coordinates[i][0], coordinates[i][1], nearPoint, farPoint);
        // Unlike in the flow context tests this camera is tilted, so the full inverse matrix is
        // needed rather than a subtraction of the position.
        const MPoint local = farPoint * world.inverse();
        const double u = ((35.0 * local.x / -local.z / 25.4) / 1.41732 + 0.5) * 1200.0;
        const double v = (0.5 - (35.0 * local.y / -local.z / 25.4) / av) * 900.0;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s(%.3f, %.3f)", i ? ", " : "", u, v);
        expected += buffer;
    }
    EXPECT_EQ(calls[0], expected + "])");

    // No Simulate nodes: nothing to report, and the strands are the file's.
    ASSERT_TRUE(run("quorvaneSimulate -status groom1"));
    EXPECT_EQ(mayastandin::lastResult(), "[]");
    ASSERT_TRUE(run("quorvaneSimulate -nodes groom1"));
    EXPECT_EQ(mayastandin::lastResult(), "");
#ifdef QUORVANE_CLI_PATH
    const std::string root = scratchFolder("sim_end_to_end");
    ASSERT_TRUE(run("quorvaneExportGroom -f \"" + root + "/patch.groom\" groom1")) << lastError();
    // The exported file is evaluated by the console program and compared with the strands Maya's
    // own shape makes, so export, file reading and both evaluations must agree.
    const StrandSet written = consoleEvaluation(root + "/patch.groom", "sim_end_to_end");
    std::string error;
    const std::shared_ptr<const StrandSet> own = strandsOnce(groom.shape, 1.0f, &error, nullptr, false, nullptr);
    ASSERT_NE(own, nullptr) << error;
    // Asserted before the comparison, as point distances mean something only between strands of
    // equal layout.
    ASSERT_EQ(written.strandCount(), own->strandCount());
    ASSERT_EQ(written.pointCount(), own->pointCount());
    EXPECT_LE(strandDifference(written, *own).point, 1e-6);
#endif
}

}  // namespace
}  // namespace quorvane::maya::testing
