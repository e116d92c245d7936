/*
 * Checks the camera kernels on synthetic data whose answer is known. The camera tests project box
 * points through a chosen pose and expect that camera back, while the matrix tests use small
 * systems solved by hand or check the defining equation of the result. Exact comparisons stand
 * where a value must pass through unchanged, tolerances where arithmetic rounds.
 */
#include "photos/camera/camera_kernels.h"
#include "photos/camera/camera_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace quorvane {
namespace {

// Puts the principal point at the image centre and sets the penalty by the rule stated on the
// struct, so the tests give just pairs and an image size.
ReprojectionProblem problemOf(std::vector<CameraPointPair> pairs, double width, double height) {
    ReprojectionProblem p;
    p.pairs = std::move(pairs);
    p.cx = width * 0.5;
    p.cy = height * 0.5;
    p.penalty = 10.0 * (width + height);
    return p;
}

TEST(CameraKernels, ResidualsAreProjectionMinusPickAndPenaliseDepthZero) {
    // Identity candidate: depth is z; (2, -1, 4) lands at f·(0.5, -0.25) + centre.
    CandidateCamera cam;
    cam.focal = 100.0;
    // The second point has z = 0 and so a depth of exactly 0, the boundary that still counts as
    // behind the camera.
    const ReprojectionProblem problem = problemOf({{10.0, 20.0, 2.0, -1.0, 4.0}, {5.0, 5.0, 1.0, 1.0, 0.0}}, 64, 48);
    const std::vector<double> r = reprojectionResiduals(problem, cam);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_DOUBLE_EQ(r[0], 50.0 + 32.0 - 10.0);
    EXPECT_DOUBLE_EQ(r[1], -25.0 + 24.0 - 20.0);
    EXPECT_EQ(r[2], 10.0 * (64 + 48));
    EXPECT_EQ(r[3], 10.0 * (64 + 48));
    EXPECT_EQ(sumOfSquares(r), r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
}

TEST(CameraKernels, CameraStepActsInTheCameraFrame) {
    CandidateCamera cam = lookAtCandidate({0, 0, 10}, {0, 0, 0}, 0.3, 800.0);
    // Entry 6 is a logarithm, so log(2) doubles the focal from 800 to 1600.
    const std::vector<double> step = {0.0, 0.0, 0.1, 1.0, 2.0, 3.0, std::log(2.0)};
    const CandidateCamera moved = applyCameraStep(cam, step, false);
    const Mat3d expect = axisAngleToRotation({0, 0, 0.1}) * cam.rotation;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(moved.rotation.m[i], expect.m[i]);
    EXPECT_EQ(moved.translation.x, cam.translation.x + 1.0);
    EXPECT_EQ(moved.translation.z, cam.translation.z + 3.0);
    EXPECT_NEAR(moved.focal, 1600.0, 1e-9);
    // Six entries suffice here because a fixed focal leaves the seventh unread.
    EXPECT_EQ(applyCameraStep(cam, {0, 0, 0, 0, 0, 0}, true).focal, 800.0);
}

TEST(CameraKernels, RefineKeepsAPerfectStartBitForBit) {
    const CameraPose pose = test::lookAtPose({5, 10, 60}, {1, 2, -3}, 0.2);
    const std::vector<CameraPointPair> pairs = test::photoPairs(pose, 1500, 1920, 1080, test::boxPoints(12, 3));
    const ReprojectionProblem problem = problemOf(pairs, 1920, 1080);
    CandidateCamera start = poseToCandidate(pose, 1500);
    // Make the pixels exactly what the start projects, so its cost is 0.
    const std::vector<double> r = reprojectionResiduals(problem, start);
    ReprojectionProblem exact = problem;
    // With every pick at zero and the principal point kept, a residual is the projected pixel
    // itself. This holds for points in front of the camera; one behind would yield the penalty.
    for (CameraPointPair& p : exact.pairs) p.u = p.v = 0.0;
    const std::vector<double> projected = reprojectionResiduals(exact, start);
    for (std::size_t i = 0; i < exact.pairs.size(); ++i) {
        exact.pairs[i].u = projected[2 * i];
        exact.pairs[i].v = projected[2 * i + 1];
    }
    ASSERT_EQ(sumOfSquares(reprojectionResiduals(exact, start)), 0.0);
    // From a cost of 0 no trial can be strictly lower, so all damping attempts are rejected and
    // the start is returned.
    for (bool fix : {false, true}) {
        const RefinedCamera out = refineCamera(exact, start, fix, 50);
        EXPECT_EQ(out.cost, 0.0);
        // A byte comparison is stricter than ==: it would notice even 0.0 turning into -0.0.
        EXPECT_EQ(std::memcmp(&out.camera, &start, sizeof start), 0);
    }
    // With no iterations allowed, the cost must still be that of the start, not the zero it is
    // initialised with.
    const RefinedCamera none = refineCamera(problem, start, false, 0);
    EXPECT_EQ(std::memcmp(&none.camera, &start, sizeof start), 0);
    EXPECT_EQ(none.cost, sumOfSquares(r));
}

TEST(CameraKernels, RefineConvergesAndKeepsAFixedFocalExactly) {
    const CameraPose pose = test::lookAtPose({-20, 15, 50}, {1, 2, -3}, -0.4);
    const ReprojectionProblem problem =
        problemOf(test::photoPairs(pose, 1700, 1600, 1200, test::boxPoints(12, 9)), 1600, 1200);
    CandidateCamera start = poseToCandidate(pose, 1700);
    // Disturbs all seven parameters; the last entry raises the focal by a factor exp(0.05), from
    // 1700 to about 1787.
    start = applyCameraStep(start, {0.02, -0.03, 0.01, 0.5, -0.3, 1.0, 0.05}, false);
    const RefinedCamera free = refineCamera(problem, start, false, 200);
    EXPECT_LT(free.cost, 1e-12);
    EXPECT_NEAR(free.camera.focal, 1700.0, 1e-5);
    // The trailing digits make any rounding of the focal on its way through the refinement visible
    // to the exact comparison below.
    const double fixedFocal = 1700.000000123;
    // Just the focal is replaced; the disturbed rotation and translation remain, so the second run
    // still has a pose to recover.
    start.focal = fixedFocal;
    const RefinedCamera fixed = refineCamera(problem, start, true, 200);
    EXPECT_EQ(fixed.camera.focal, fixedFocal);
    EXPECT_LT(fixed.cost, 1e-6);
}

// Entries can be compared one by one because the estimate leaves neither scale nor sign open: the
// third row's length settles the one, the centroid's depth the other.
TEST(CameraKernels, LinearEstimateRecoversTheCamera) {
    const CameraPose pose = test::lookAtPose({30, -10, 45}, {1, 2, -3}, 1.1);
    const ReprojectionProblem problem =
        problemOf(test::photoPairs(pose, 2100, 1920, 1080, test::boxPoints(12, 5)), 1920, 1080);
    CandidateCamera est;
    ASSERT_TRUE(linearCameraEstimate(problem, est));
    const CandidateCamera truth = poseToCandidate(pose, 2100);
    EXPECT_NEAR(est.focal, 2100.0, 1e-6);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(est.rotation.m[i], truth.rotation.m[i], 1e-9);
    EXPECT_NEAR(est.translation.x, truth.translation.x, 1e-7);
    EXPECT_NEAR(est.translation.y, truth.translation.y, 1e-7);
    EXPECT_NEAR(est.translation.z, truth.translation.z, 1e-7);
}

TEST(CameraKernels, LinearEstimateRefusesDegenerateAndMirroredData) {
    const CameraPose pose = test::lookAtPose({0, 0, 60}, {1, 2, -3}, 0.0);
    std::vector<CameraPointPair> pairs = test::photoPairs(pose, 1500, 1000, 1000, test::boxPoints(12, 7));
    CandidateCamera est;
    std::vector<CameraPointPair> same = pairs;
    // All picks coincide, so their mean distance from the centroid is exactly 0 and the estimate
    // stops at the spread check.
    for (CameraPointPair& p : same) {
        p.u = 300.0;
        p.v = 400.0;
    }
    EXPECT_FALSE(linearCameraEstimate(problemOf(same, 1000, 1000), est));
    // Mirror the photo left to right: only a reflection explains it.
    std::vector<CameraPointPair> mirrored = pairs;
    // The principal point is at 500, so this negates each horizontal offset: 620 becomes 380, an
    // offset of 120 becomes -120. The fitted matrix then has a negative determinant.
    for (CameraPointPair& p : mirrored) p.u = 1000.0 - p.u;
    EXPECT_FALSE(linearCameraEstimate(problemOf(mirrored, 1000, 1000), est));
}

TEST(CameraKernels, SymmetricEigenOfARandomMatrix) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    const int n = 12;
    std::vector<double> a(n * n);
    // Each draw fills both mirrored entries, so the matrix is exactly symmetric, as the method
    // requires.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) a[i * n + j] = a[j * n + i] = d(rng);
    // The kernel consumes its matrix; the original is needed below to check that a times each
    // eigenvector equals the eigenvector times its eigenvalue.
    std::vector<double> work = a;
    std::vector<double> values;
    std::vector<double> vectors;
    symmetricEigen(work, n, values, vectors);
    for (int i = 1; i < n; ++i) EXPECT_LE(values[i - 1], values[i]);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            double av = 0.0;
            for (int k = 0; k < n; ++k) av += a[r * n + k] * vectors[k * n + c];
            EXPECT_NEAR(av, vectors[r * n + c] * values[c], 1e-10);
        }
}

// Nothing lies off the diagonal, so no rotation happens and the eigenvectors are plain unit axes.
// Sorting picks axes 1, 2 and 0, which are the columns of the expected matrix; swapping the two
// equal values would change it.
TEST(CameraKernels, SymmetricEigenOfADiagonalKeepsEqualEntriesInOrder) {
    std::vector<double> a = {3, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> values;
    std::vector<double> vectors;
    symmetricEigen(a, 3, values, vectors);
    EXPECT_EQ(values, (std::vector<double>{1, 1, 3}));
    EXPECT_EQ(vectors, (std::vector<double>{0, 0, 1, 1, 0, 0, 0, 1, 0}));
}

TEST(CameraKernels, LinearSolveAndSingularity) {
    // The leading zero forces a row exchange before the first division. The solution is (1, 2, 3):
    // the first row gives 2 * 2 + 3 = 7.
    std::vector<double> a = {0, 2, 1, 1, 1, 1, 2, 1, 3};
    std::vector<double> b = {7, 6, 13};
    std::vector<double> x;
    ASSERT_TRUE(solveLinearSystem(a, 3, b, x));
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 2.0, 1e-14);
    EXPECT_NEAR(x[2], 3.0, 1e-14);
    // Elimination leaves the middle column at zero, so the second pivot search finds nothing to
    // divide by.
    std::vector<double> zeroColumn = {1, 0, 2, 3, 0, 4, 5, 0, 6};
    std::vector<double> rhs = {1, 2, 3};
    EXPECT_FALSE(solveLinearSystem(zeroColumn, 3, rhs, x));
}

TEST(CameraKernels, NearestRotationOfAScaledShearedRotation) {
    const Mat3d r = eulerXyzDegreesToRotation({30, 40, -50});
    Mat3d x = r;
    for (int i = 0; i < 9; ++i) x.m[i] *= 2.5;
    // Uniform scaling alone would leave r as the exact answer. The shear shifts it by an amount on
    // the order of 0.01 / 2.5 = 0.004, inside the 5e-3 allowed below.
    x(0, 1) += 0.01;
    const Mat3d q = nearestRotation(x);
    const Mat3d qtq = transpose(q) * q;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(qtq(i, j), i == j ? 1.0 : 0.0, 1e-13);
    EXPECT_NEAR(determinant(q), 1.0, 1e-13);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(q.m[i], r.m[i], 5e-3);
}

}  // namespace
}  // namespace quorvane
