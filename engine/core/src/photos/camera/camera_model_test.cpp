/*
 * Checks the camera conversions against hand-worked numbers and by round trips. Projection, pose
 * conversion, Euler angles, axis-angle rotation, the matrix helpers and the focal length units
 * each get a case, with the edge inputs that take a separate branch. Exact comparisons are kept
 * for results that involve no rounding, and the tolerances elsewhere follow how much rounding the
 * path collects.
 */
#include <quorvane/photos/camera_solve.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(CameraModel, IdentityPoseProjectsThroughTheImageCentre) {
    const CameraPose pose;
    double u = -1.0;
    double v = -1.0;
    ASSERT_TRUE(projectToPhoto(pose, 1000.0, 1920.0, 1080.0, {0, 0, -10}, u, v));
    EXPECT_DOUBLE_EQ(u, 960.0);
    EXPECT_DOUBLE_EQ(v, 540.0);
    ASSERT_TRUE(projectToPhoto(pose, 1000.0, 1920.0, 1080.0, {1, 0, -10}, u, v));
    // One unit to the side at depth 10 with focal 1000 is 100 pixels, so 960 + 100.
    EXPECT_DOUBLE_EQ(u, 1060.0);
    ASSERT_TRUE(projectToPhoto(pose, 1000.0, 1920.0, 1080.0, {0, 1, -10}, u, v));
    // World +Y is up while v grows downward, so the point moves from 540 to 440.
    EXPECT_DOUBLE_EQ(v, 440.0);
    // Marker values: a refused projection must not write to its outputs.
    u = v = 7.0;
    EXPECT_FALSE(projectToPhoto(pose, 1000.0, 1920.0, 1080.0, {0, 0, 10}, u, v));
    EXPECT_FALSE(projectToPhoto(pose, 1000.0, 1920.0, 1080.0, {3, 2, 0}, u, v));
    EXPECT_EQ(u, 7.0);
    EXPECT_EQ(v, 7.0);
}

TEST(CameraModel, PoseAndCandidateRoundTrip) {
    CameraPose pose;
    pose.rotation = eulerXyzDegreesToRotation({20.0, -35.0, 110.0});
    pose.position = {3.0, -4.0, 12.5};
    const CandidateCamera c = poseToCandidate(pose, 1234.5);
    EXPECT_EQ(c.focal, 1234.5);
    // Rows: right, down, forward.
    const Vec3d right = pose.rotation.column(0);
    // A tolerance of 0 is right here, since the conversion only copies or negates rotation
    // entries.
    EXPECT_NEAR(c.rotation(1, 0), -pose.rotation(0, 1), 0.0);
    EXPECT_NEAR(c.rotation(0, 2), right.z, 0.0);
    const CameraPose back = candidateToPose(c);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back.rotation.m[i], pose.rotation.m[i], 1e-15);
    EXPECT_NEAR(back.position.x, 3.0, 1e-12);
    EXPECT_NEAR(back.position.y, -4.0, 1e-12);
    EXPECT_NEAR(back.position.z, 12.5, 1e-12);
    // The camera centre has depth 0: it is the origin of camera space.
    const Vec3d centre = c.rotation * pose.position + c.translation;
    EXPECT_NEAR(length(centre), 0.0, 1e-12);
}

TEST(CameraModel, EulerAngles) {
    const Vec3d zero = rotationToEulerXyzDegrees(Mat3d{});
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);
    EXPECT_EQ(zero.z, 0.0);

    // Lands in the branch where x and z cannot be told apart. The tolerance on y is wider because
    // asin is steep near 1 and magnifies rounding.
    const Vec3d gimbal = rotationToEulerXyzDegrees(axisAngleToRotation({0.0, kPi / 2, 0.0}));
    EXPECT_NEAR(gimbal.x, 0.0, 1e-9);
    EXPECT_NEAR(gimbal.y, 90.0, 1e-6);
    EXPECT_NEAR(gimbal.z, 0.0, 1e-9);

    // The middle angle stays within 90 degrees either way, the range of asin; beyond it the same
    // rotation would come back as other angles. -89 is close to the limit but still takes the
    // ordinary branch.
    const Vec3d cases[] = {{10, 20, 30}, {-170, 45, 179}, {90, -89, -90}, {0.5, 0, -120}, {179.5, 10, 0}};
    for (const Vec3d& a : cases) {
        const Vec3d b = rotationToEulerXyzDegrees(eulerXyzDegreesToRotation(a));
        EXPECT_NEAR(b.x, a.x, 1e-9) << a.x << " " << a.y << " " << a.z;
        EXPECT_NEAR(b.y, a.y, 1e-9);
        EXPECT_NEAR(b.z, a.z, 1e-9);
        EXPECT_GT(b.x, -180.0);
        EXPECT_LE(b.x, 180.0);
    }
}

TEST(CameraModel, AxisAngleAndVectorHelpers) {
    const Mat3d quarter = axisAngleToRotation({0.0, 0.0, kPi / 2});
    const Vec3d y = quarter * Vec3d{1, 0, 0};
    EXPECT_NEAR(y.x, 0.0, 1e-15);
    EXPECT_NEAR(y.y, 1.0, 1e-15);
    // Below the 1e-15 cut-off, so the result must equal the default matrix exactly.
    const Mat3d tiny = axisAngleToRotation({1e-16, 0.0, 0.0});
    for (int i = 0; i < 9; ++i) EXPECT_EQ(tiny.m[i], Mat3d{}.m[i]);

    const Vec3d z = normalized(Vec3d{});
    EXPECT_EQ(z.x, 0.0);
    EXPECT_EQ(z.y, 0.0);
    EXPECT_EQ(z.z, 0.0);

    Mat3d a;
    const double values[9] = {2, -1, 0.5, 3, 4, -2, 1, 0, 5};
    for (int i = 0; i < 9; ++i) a.m[i] = values[i];
    // Expansion along the first row: 40 + 17 - 2 = 55.
    EXPECT_NEAR(determinant(a), 2 * 20 + 1 * 17 + 0.5 * -4, 1e-12);
    const Mat3d id = a * inverse(a);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(id(r, c), r == c ? 1.0 : 0.0, 1e-14);
}

TEST(CameraModel, FocalConversions) {
    EXPECT_NEAR(focalMmToPixels(35.0, 1920.0, 1.417), 1867.09, 0.01);
    EXPECT_EQ(focalMmToPixels(35.0, 1920.0, 0.0), 0.0);
    EXPECT_EQ(focalMmToPixels(35.0, 1920.0, -1.0), 0.0);
    // Negative infinity must give NaN too, not the 0 of an ordinary negative aperture, so the
    // finite check has to run before the sign check.
    for (const double aperture : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_TRUE(std::isnan(focalMmToPixels(35.0, 1920.0, aperture))) << aperture;
    EXPECT_EQ(focalPixelsToMm(1867.09, 0.0, 1.417), 0.0);
    EXPECT_NEAR(focalPixelsToMm(focalMmToPixels(50.0, 4000.0, 1.26), 4000.0, 1.26), 50.0, 1e-12);
}

}  // namespace
}  // namespace quorvane
