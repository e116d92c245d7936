/*
 * Checks the landmark line-up, the outlier limit, the mesh overlay and the flow arrow against
 * results that can be worked out by hand. The line-up tests project seeded points through a known
 * pose, load the pixels and points into an editor and expect the solve to return that camera. The
 * overlay tests use meshes small enough to count edges on, and a sphere whose outline has a
 * formula.
 */
#include "photos/camera/camera_test_support.h"
#include "photos/reference_test_support.h"

#include <quorvane/photos/reference_overlays.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

constexpr double kWidth = 1600.0, kHeight = 1200.0, kFocal = 1500.0;

// An editor holding each pair's photo pixel and mesh point.
ReferencePhotoEditor editorOf(const std::vector<CameraPointPair>& pairs) {
    ReferencePhotoEditor editor;
    for (const CameraPointPair& p : pairs) {
        // Both sides are filled in the same turn, as pairs are matched by index. The values are
        // rounded to float here, so the solves below are compared with a tolerance.
        editor.addLandmark(MarkerSide::OLD, MarkerPoint(Vec3f(float(p.u), float(p.v), 0.0f)));
        editor.addLandmark(MarkerSide::NEW, MarkerPoint(Vec3f(float(p.x), float(p.y), float(p.z))));
    }
    return editor;
}

std::vector<CameraPointPair> photoPairs(int count, unsigned seed) {
    const CameraPose pose = test::lookAtPose({1.0, 8.0, 60.0}, {1.0, 2.0, -3.0}, 0.1);
    // A point that does not project is left out, so fewer than `count` pairs can come back.
    return test::photoPairs(pose, kFocal, kWidth, kHeight, test::boxPoints(count, seed));
}

TEST(CameraLineUp, StatusBeforeASolve) {
    const std::vector<CameraPointPair> pairs = photoPairs(9, 3);
    ReferencePhotoEditor three = editorOf({pairs.begin(), pairs.begin() + 3});
    // These two mesh points have no photo partner: 3 against 5 markers still makes 3 pairs.
    three.addLandmark(MarkerSide::NEW, MarkerPoint(Vec3f(1, 1, 1)));
    three.addLandmark(MarkerSide::NEW, MarkerPoint(Vec3f(2, 1, 1)));
    LandmarkLineUp r = lineUpCamera(three, kWidth, kHeight, kFocal, false, std::nullopt, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.pairs, 3u);
    EXPECT_EQ(r.why, "4 landmark pairs line the camera up (3 placed)");
    // The size is checked before the pair count, so the same three pairs now report the size.
    EXPECT_EQ(lineUpCamera(three, 0.0, kHeight, kFocal, false, std::nullopt, true).why, "the photo's size is unknown");

    const ReferencePhotoEditor four = editorOf({pairs.begin(), pairs.begin() + 4});
    // Four pairs are enough only with a known focal length, and 0 counts as unknown.
    EXPECT_EQ(lineUpCamera(four, kWidth, kHeight, 0.0, false, std::nullopt, true).why,
              "the focal length is unknown: place 6 pairs to solve it");
    r = lineUpCamera(four, kWidth, kHeight, kFocal, false, std::nullopt, true);
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_FALSE(r.focalSolved);
    EXPECT_DOUBLE_EQ(r.camera.focalPx, kFocal);
    // The search for bad pairs needs five, so with four it flags nothing although it was asked
    // for.
    EXPECT_EQ(r.bad, std::vector<bool>(4, false));

    const ReferencePhotoEditor six = editorOf({pairs.begin(), pairs.begin() + 6});
    // Six pairs could solve the focal length, but keepFocal is set and there is no value to keep.
    EXPECT_EQ(lineUpCamera(six, kWidth, kHeight, 0.0, true, std::nullopt, true).why,
              "the focal length is unknown: place 6 pairs to solve it");
    r = lineUpCamera(six, kWidth, kHeight, 0.0, false, std::nullopt, false);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_TRUE(r.focalSolved);
    EXPECT_NEAR(r.camera.focalPx, kFocal, 1e-3);
    EXPECT_EQ(r.camera.width, kWidth);
    EXPECT_LT(r.rms, 1e-3);
    ASSERT_EQ(r.projected.size(), 6u);
    // The projected points keep the order of the pairs, so index 2 must land on the pixel it was
    // made from.
    EXPECT_NEAR(r.projected[2].first, pairs[2].u, 1e-3);
}

TEST(CameraLineUp, FindsTheOnePairThatDisagrees) {
    std::vector<CameraPointPair> pairs = photoPairs(9, 5);
    // Stops the test here if a point was dropped, since index 8 is used next.
    ASSERT_EQ(pairs.size(), 9u);
    // The last pair's mesh point belongs to another landmark.
    pairs[8].x = pairs[1].x;
    pairs[8].y = pairs[1].y;
    pairs[8].z = pairs[1].z;
    // Pair 8 keeps its own pixel but now shares a mesh point with pair 1, so no camera can fit
    // both.
    const LandmarkLineUp r = lineUpCamera(editorOf(pairs), kWidth, kHeight, kFocal, true, std::nullopt, true);
    ASSERT_TRUE(r.ok) << r.why;
    std::vector<bool> expected(9, false);
    expected[8] = true;
    EXPECT_EQ(r.bad, expected);
    EXPECT_EQ(r.errors.size(), 9u);  // the wrong pair still counts in the errors
    // The rms comes from the solve over all nine pairs, before any is dropped.
    EXPECT_GT(r.rms, 1.0);
}

TEST(CameraLineUp, OutlierFlags) {
    // The limit is max(3, 1000 / 200, 2.5 × 1) = 5 here; on the next line the width raises it to
    // 20 and the 10 passes.
    EXPECT_EQ(outlierFlags({1, 1, 1, 1, 10}, 1000.0), (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(outlierFlags({1, 1, 1, 1, 10}, 4000.0), std::vector<bool>(5, false));
    // A single error has nothing to be compared with, however large it is.
    EXPECT_EQ(outlierFlags({50}, 1000.0), std::vector<bool>(1, false));
    // 2.5 × the (upper) median of [2, 2, 8, 8] is 20.
    EXPECT_EQ(outlierFlags({2, 8, 21, 2}, 100.0), (std::vector<bool>{false, false, true, false}));
}

TEST(MeshOverlay, OutlineAndWireframe) {
    const ReferenceCamera camera = test::frontCamera(100.0, 200.0, 200.0);
    // One triangle, counter-clockwise toward the camera on +z.
    const ScalpMesh one({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}});
    // Each edge of a lone triangle is a border, so both modes draw all three.
    EXPECT_EQ(meshOverlay(one, camera, true).size(), 3u);
    EXPECT_EQ(meshOverlay(one, camera, false).size(), 3u);
    // Swapping two corners reverses the winding and turns the triangle away.
    const ScalpMesh away({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{{0, 1, 2}}});
    EXPECT_TRUE(meshOverlay(away, camera, true).empty());
    EXPECT_TRUE(meshOverlay(away, camera, false).empty());

    // A quad of two triangles: no diagonal in either mode.
    ScalpMesh quad = test::squareScalp(1.0f);
    // Joins both triangles into one polygon, which makes their shared edge a diagonal.
    quad.setPolygons({2});
    const std::vector<std::array<float, 4>> wire = meshOverlay(quad, camera, false);
    const std::vector<std::array<float, 4>> outline = meshOverlay(quad, camera, true);
    ASSERT_EQ(wire.size(), 4u);
    EXPECT_EQ(wire, outline);
    EXPECT_TRUE(std::is_sorted(wire.begin(), wire.end()));
    // The sides of the square run along the pixel axes, so each segment shares a u or a v; a
    // diagonal shares neither.
    for (const std::array<float, 4>& s : wire) EXPECT_TRUE(s[0] == s[2] || s[1] == s[3]);  // no diagonal
    // Without the polygon list the diagonal is a wireframe edge.
    EXPECT_EQ(meshOverlay(test::squareScalp(1.0f), camera, false).size(), 5u);

    // Behind the camera (turned to face it) nothing is drawn.
    const ScalpMesh behind = test::squareScalp(1.0f).withPoints({{-1, -1, 6}, {-1, 1, 6}, {1, 1, 6}, {1, -1, 6}});
    // The triangles pass the facing test, so it is the failed projection of their points that
    // empties the result.
    EXPECT_TRUE(meshOverlay(behind, camera, true).empty());
    EXPECT_TRUE(meshOverlay(behind, camera, false).empty());
}

TEST(MeshOverlay, ASphereOutlineLiesOnItsRim) {
    const ScalpMesh sphere = test::sphereScalp(1.0f, 24, 48);
    const ReferenceCamera camera = test::frontCamera(200.0, 400.0, 400.0);
    const std::vector<std::array<float, 4>> outline = meshOverlay(sphere, camera, true);
    // Without this an empty outline would pass the loop below unchecked.
    ASSERT_GT(outline.size(), 20u);
    // The rim of a unit sphere from 5 away: radius f · 1 / √(25 − 1) around the centre.
    const float rim = float(200.0 / std::sqrt(24.0));
    for (const std::array<float, 4>& s : outline)
        for (int e = 0; e < 2; ++e) {
            // (200, 200) is the middle of the 400 by 400 photo. The rim is about 40.8 pixels, and
            // 1% of it leaves room for the flat facets.
            const float r = std::hypot(s[2 * e] - 200.0f, s[2 * e + 1] - 200.0f);
            EXPECT_NEAR(r, rim, 0.01f * rim);
        }
}

TEST(FlowArrow, LineAndHead) {
    FlowArrowShape arrow = flowArrowShape({{{0, 0}}, {{10, 0}}}, 4.0f);
    ASSERT_TRUE(arrow.hasHead);
    EXPECT_EQ(arrow.line.size(), 2u);
    // The base lies 4 back from the tip at 10, so at 6, and its corners stand 0.6 × 4 = 2.4 to
    // each side.
    EXPECT_FLOAT_EQ(arrow.head[0][0], 6.0f);
    EXPECT_FLOAT_EQ(arrow.head[0][1], 2.4f);
    EXPECT_FLOAT_EQ(arrow.head[1][0], 10.0f);
    EXPECT_FLOAT_EQ(arrow.head[2][1], -2.4f);
    EXPECT_FALSE(flowArrowShape({{{0, 0}}, {{10, 0}}}, 0.0f).hasHead);
    // Two equal points give no direction for a head.
    EXPECT_FALSE(flowArrowShape({{{3, 3}}, {{3, 3}}}, 4.0f).hasHead);
    arrow = flowArrowShape({{{1, 2}}}, 4.0f);
    EXPECT_FALSE(arrow.hasHead);
    EXPECT_EQ(arrow.line.size(), 1u);
    arrow = flowArrowShape({{{0, 0}}, {{10, 5}}, {{20, 0}}}, 3.0f);
    // Each of the two spans is cut into 4 steps: 2 × 4 + 1 = 9 points, with both ends kept.
    ASSERT_EQ(arrow.line.size(), 9u);
    EXPECT_EQ(arrow.line.front(), (std::array<float, 2>{{0, 0}}));
    EXPECT_EQ(arrow.line.back(), (std::array<float, 2>{{20, 0}}));
    EXPECT_TRUE(arrow.hasHead);
}

}  // namespace
}  // namespace quorvane
