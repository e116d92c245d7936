/*
 * Runs the camera solve command on made-up photos whose camera is known beforehand: fixed world
 * points are projected through a chosen pose and lens, written out as flags, and the numbers that
 * come back are compared with that camera or with a direct call to the engine. The refusal test
 * goes through bad flag sets and checks the exact error text. No image is read; a photo here is
 * just its size and point pairs.
 */
#include "sim_fixture.h"

#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>
#include <mayastandin/scene.h>

#include <quorvane/photos/camera_solve.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

using CameraSolveTest = SimCommandsTest;

// Eight points at different depths around the origin.
const std::vector<Vec3d> kWorld = {{-3, 0, 1}, {3, 1, 0},  {0, 4, -2},   {-2, 5, 2},
                                   {2, -1, 3}, {1, 3, -3}, {-1, 2, 0.5}, {4, 4, 1}};

// The camera that took the photo together with what it saw. The tests repeat the 640 by 480 size
// in their -is flags, so a change here must be made there too.
struct Photo {
    CameraPose pose;
    double focalPx = 0.0;
    double width = 640.0, height = 480.0;
    std::vector<CameraPointPair> pairs;
};

// The world points as a camera at the position, turned by the angles, sees them.
Photo photoOf(const Vec3d& position, const Vec3d& angles, double focalMm, double filmBackInches) {
    Photo photo;
    photo.pose.position = position;
    photo.pose.rotation = eulerXyzDegreesToRotation(angles);
    // 40 mm on a 36 mm back at 640 pixels wide is 40 / 36 * 640, about 711.1 pixels.
    photo.focalPx = focalMmToPixels(focalMm, photo.width, filmBackInches);
    for (const Vec3d& p : kWorld) {
        CameraPointPair pair{0, 0, p.x, p.y, p.z};
        // Fills the pair's u and v; a point this camera cannot project fails the test here instead
        // of feeding a bad pair to the solve.
        EXPECT_TRUE(projectToPhoto(photo.pose, photo.focalPx, photo.width, photo.height, p, pair.u, pair.v));
        photo.pairs.push_back(pair);
    }
    return photo;
}

// 17 significant digits bring a double back unchanged from text, so the command solves the very
// pairs the test holds. The exact comparison with the engine's own solve depends on that.
std::string pairFlags(const std::vector<CameraPointPair>& pairs) {
    std::string flags;
    // Five numbers of at most 24 characters and 13 characters of flags and blanks come to 133, so
    // a pair is never cut.
    char buffer[200];
    for (const CameraPointPair& p : pairs) {
        std::snprintf(buffer, sizeof buffer, " -ip %.17g %.17g -wp %.17g %.17g %.17g", p.u, p.v, p.x, p.y, p.z);
        flags += buffer;
    }
    return flags;
}

MObject cameraAt(const std::string& name, const Vec3d& position, const Vec3d& angles, double focalMm) {
    MObject shape = mayastandin::createCamera(name);
    // createCamera gives the shape: the pose belongs on its parent transform, the focal length on
    // the shape itself.
    MFnDependencyNode transform(MFnDagNode(shape).parent(0));
    const char* translate[] = {"translateX", "translateY", "translateZ"};
    const char* rotate[] = {"rotateX", "rotateY", "rotateZ"};
    const double t[] = {position.x, position.y, position.z};
    const double r[] = {angles.x, angles.y, angles.z};
    for (int i = 0; i < 3; ++i) {
        transform.findPlug(translate[i], true).setDouble(t[i]);
        // Rotation plugs take radians when set as plain doubles: 10 degrees goes in as about
        // 0.1745.
        transform.findPlug(rotate[i], true).setDouble(r[i] * M_PI / 180.0);
    }
    MFnDependencyNode(shape).findPlug("focalLength", true).setDouble(focalMm);
    return shape;
}

TEST_F(CameraSolveTest, RefusalsNameWhatIsWrong) {
    cameraAt("flat", {0, 0, 20}, {0, 0, 0}, 35.0);
    // With no -fb in that case, the zero aperture reaches the film back check from the camera.
    MFnDependencyNode(mayastandin::nodeNamed("flatShape")).findPlug("horizontalFilmAperture", true).setDouble(0.0);
    const std::string three = " -ip 1 2 -ip 3 4 -ip 5 6";
    const std::string four = " -wp 0 0 0 -wp 1 0 0 -wp 0 1 0 -wp 0 0 1";
    const struct {
        std::string flags, error;
    } cases[] = {
        {" -is 100 100", "needs at least 6 point pairs (4 with the focal length fixed); got 0"},
        {" -is 100 100 -fl 50 -ff", "needs at least 4 point pairs with the focal length fixed; got 0"},
        {three + four, "give as many -imagePoint as -worldPoint (3 and 4)"},
        {"", "give -imageSize w h (pixels)"},
        {" -is 100 0", "-imageSize must be positive"},
        {" -is inf 1080", "-imageSize is a finite number"},
        {" -is 100 nan", "-imageSize is a finite number"},
        {" -is 100 100 -fb inf 1", "-filmBack is a finite number"},
        {" -is 100 100 -fb nan 1", "-filmBack is a finite number"},
        {" -is 100 100 -fl inf", "-focal is a finite number"},
        {" -is 100 100 -ff", "-fixFocal needs -focal (or -camera) to keep"},
        {" -is 100 100 -cam flat", "the film back must be positive"},
        {" -is 100 100 -fb -1 1", "the film back must be positive"},
        {" -is 100 100 -cam groom1Scalp", "groom1Scalp is not a camera"},
        {" -is 100 100 -cam nothingHere", "nothingHere is not a camera"},
    };
    // A run must leave exactly one message. The ASSERT stops the test before an empty list is
    // indexed.
    for (const auto& c : cases) {
        EXPECT_FALSE(run("quorvaneCameraSolve" + c.flags)) << c.flags;
        ASSERT_EQ(errors().size(), 1u) << c.flags;
        EXPECT_EQ(errors()[0], "quorvaneCameraSolve: " + c.error) << c.flags;
    }
}

// The result is the engine's solve of the same pairs with the millimetre,
// film back and Euler conversions, and 8 + N numbers long.
TEST_F(CameraSolveTest, ResultIsTheEnginesSolveInMayaUnits) {
    // The film back equals the command's default, as the run below gives no -fb.
    const Photo photo = photoOf({2, 3, 25}, {-5, 8, 2}, 40.0, 1.4173228346456694);
    ASSERT_TRUE(run("quorvaneCameraSolve -is 640 480" + pairFlags(photo.pairs))) << errors().at(0);
    const std::vector<double> got = resultNumbers();
    ASSERT_EQ(got.size(), 8u + photo.pairs.size());

    CameraSolveOptions options;
    options.width = 640;
    options.height = 480;
    const CameraSolveResult expected = solveCamera(photo.pairs, options);
    ASSERT_TRUE(expected.ok);
    const Vec3d angles = rotationToEulerXyzDegrees(expected.rotation);
    const double want[] = {expected.position.x,
                           expected.position.y,
                           expected.position.z,
                           angles.x,
                           angles.y,
                           angles.z,
                           focalPixelsToMm(expected.focalPx, 640, 1.4173228346456694),
                           expected.rms};
    // Compared exactly, not within a tolerance: both sides solve the same input, so a difference
    // means a flag or a unit conversion changed it.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << i;
    for (size_t i = 0; i < photo.pairs.size(); ++i) EXPECT_EQ(got[8 + i], expected.errors[i]);
    EXPECT_NEAR(got[6], 40.0, 1e-4) << "focal length in mm of the 36 mm film back";
    EXPECT_NEAR(got[0], 2.0, 1e-4);
}

// A camera 10 degrees off, focal length fixed from it, solves back to the
// camera that took the photo; shape and transform names start the same.
TEST_F(CameraSolveTest, StartingFromAMayaCameraFindsThePhotosCamera) {
    // No -fb is given in this test, so the command takes the film back from the Maya camera; this
    // one has to agree with it for the pose to come out right.
    const Photo photo = photoOf({0, 14, 40}, {-10, 0, 0}, 35.0, 1.41732);
    cameraAt("start", {0, 14, 40}, {-10, 10, 0}, 35.0);
    std::vector<std::vector<double>> answers;
    for (const char* name : {"start", "startShape"}) {
        ASSERT_TRUE(run("quorvaneCameraSolve -is 640 480 -ff -cam " + std::string(name) + pairFlags(photo.pairs)))
            << name << ": " << (errors().empty() ? "" : errors()[0]);
        answers.push_back(resultNumbers());
    }
    // Either name must lead to the same transform and shape, hence to identical numbers.
    EXPECT_EQ(answers[0], answers[1]);
    const std::vector<double>& got = answers[0];
    ASSERT_EQ(got.size(), 16u);
    EXPECT_NEAR(got[0], 0.0, 1e-3);
    EXPECT_NEAR(got[1], 14.0, 1e-3);
    EXPECT_NEAR(got[2], 40.0, 1e-3);
    EXPECT_NEAR(got[3], -10.0, 1e-3);
    EXPECT_NEAR(got[4], 0.0, 1e-3);
    // The solver may not move a fixed focal length, so this tolerance covers just the rounding
    // from mm to pixels and back.
    EXPECT_NEAR(got[6], 35.0, 1e-9) << "the fixed focal length is kept";
    EXPECT_LT(got[7], 0.01);
}

}  // namespace
}  // namespace quorvane::maya::testing
