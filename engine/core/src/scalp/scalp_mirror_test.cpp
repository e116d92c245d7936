/*
 * Checks how ScalpMirror pairs points across x = 0, carries positions and directions to the other
 * side, and is shared through `ScalpMirror::of`. Small meshes are built, a mirror is made from
 * each, and its partner indices and mirrored roots are compared with hand-worked values. The cache
 * test relies on process-wide state, so it clears that state before counting entries.
 */
#include <quorvane/foundation/named_cache.h>
#include <quorvane/scalp/scalp_mirror.h>

#include "scalp_test_meshes.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// A grid symmetric about x = 0 with a bump on one side only in its pose.
ScalpMesh symmetricGrid() {
    // The height is even in x, so (x, y) and (-x, y) share one z. Six quads give seven points per
    // row, which puts the middle column at x = 0.
    return scalp_testing::gridMesh(6, [](float x, float y) { return 0.2f * x * x + 0.1f * y; });
}

TEST(ScalpMirror, PartnersAcrossTheCentrePlane) {
    const ScalpMesh mesh = symmetricGrid();
    const ScalpMirror mirror(mesh);
    ASSERT_EQ(mirror.partners.size(), mesh.points.size());
    EXPECT_EQ(mirror.partnerCount(), mesh.points.size());
    for (size_t i = 0; i < mesh.points.size(); ++i) {
        const int32_t j = mirror.partners[i];
        ASSERT_GE(j, 0);
        EXPECT_NEAR(mesh.points[j].x, -mesh.points[i].x, 1e-6f);
        EXPECT_EQ(mesh.points[j].y, mesh.points[i].y);
        if (mesh.points[i].x == 0.0f) {
            EXPECT_EQ(j, static_cast<int32_t>(i));  // on the plane: its own partner
        }
    }
    EXPECT_TRUE(mirror.matches(mesh));

    // The height is linear in y, so both triangles of each quad lie in one plane. The diagonals
    // run the same way on both sides, and this flatness keeps that from disturbing the result.
    const Vec3f p(0.4f, 0.3f, 0.2f * 0.16f + 0.03f + 0.05f);
    const Vec3f m = mirror.mirrorPoint(mesh, p);
    EXPECT_NEAR(m.x, -0.4f, 1e-5f);
    EXPECT_NEAR(m.y, 0.3f, 1e-5f);
    EXPECT_NEAR(m.z, p.z, 1e-5f);
    const Vec3f d = mirror.mirrorDirection(mesh, p, Vec3f(1, 0, 0));
    EXPECT_LT(d.x, -0.9f);
}

TEST(ScalpMirror, PosedMeshMirrorsOnItsRestPartners) {
    const ScalpMesh rest = symmetricGrid();
    ScalpMesh withRest = rest;
    withRest.setRestPoints(rest.points);
    // A pose that is not symmetric: moved aside, one half lifted.
    std::vector<Vec3f> moved = rest.points;
    // The shift puts every posed point at x = 2 or more, so nothing can be paired across x = 0 in
    // the pose itself. Equal partners below therefore show that the rest points were used.
    for (Vec3f& p : moved) p = Vec3f(p.x + 3.0f, p.y, p.x > 0.0f ? p.z + 0.5f : p.z);
    const ScalpMesh posed = withRest.withPoints(moved);
    const ScalpMirror mirror(posed);
    EXPECT_EQ(mirror.partners, ScalpMirror(rest).partners);
    for (size_t i = 0; i < posed.points.size(); i += 5) {
        const Vec3f m = mirror.mirrorPoint(posed, posed.points[i]);
        const Vec3f expected = posed.points[mirror.partners[i]];
        EXPECT_NEAR(m.x, expected.x, 1e-5f);
        EXPECT_NEAR(m.y, expected.y, 1e-5f);
        EXPECT_NEAR(m.z, expected.z, 1e-5f);
    }
}

TEST(ScalpMirror, MeshesWithoutPointsOrTriangles) {
    const ScalpMesh none;
    const auto a = ScalpMirror::of(none);
    EXPECT_FALSE(a->matches(none));
    EXPECT_EQ(a->mirrorPoint(none, Vec3f(1, 2, 3)), Vec3f(1, 2, 3));
    // `a` is still held here, so a new mirror cannot reuse its address and the pointer comparison
    // is meaningful.
    EXPECT_NE(ScalpMirror::of(none), a);  // an empty mirror never matches

    const ScalpMesh loose({{-1, 0, 0}, {1, 0, 0}}, {});
    const ScalpMirror mirror(loose);
    EXPECT_EQ(mirror.partners, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(mirror.mirroredRoots[0].face, -1);
    EXPECT_TRUE(mirror.matches(loose));
    EXPECT_EQ(mirror.mirrorDirection(loose, Vec3f(), Vec3f(0, 1, 0)), Vec3f(0, 1, 0));
}

TEST(ScalpMirror, UnmatchedPointsMirrorOntoTheSurface) {
    // Point 3 has no counterpart at x = -0.7: it gets the surface point there.
    const ScalpMesh mesh({{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.7f, 0.1f, 0}}, {{0, 1, 2}, {0, 3, 2}});
    const ScalpMirror mirror(mesh);
    EXPECT_EQ(mirror.partners[3], -1);
    EXPECT_EQ(mirror.partners[0], 1);
    ASSERT_GE(mirror.mirroredRoots[3].face, 0);
    // At y = 0.1 the left edge of triangle 0 is at x = -0.9, so (-0.7, 0.1) lies inside it and is
    // its own nearest surface point.
    const Vec3f at = mesh.positionAt(mirror.mirroredRoots[3]);
    EXPECT_NEAR(at.x, -0.7f, 1e-6f);
    EXPECT_NEAR(at.y, 0.1f, 1e-6f);
}

TEST(ScalpMirror, CacheKeepsTheFourNewest) {
    releaseProcessCaches();
    std::vector<ScalpMesh> meshes;
    for (int n = 2; n <= 6; ++n) meshes.push_back(scalp_testing::gridMesh(n, [](float, float) { return 0.0f; }));
    const auto first = ScalpMirror::of(meshes[0]);
    EXPECT_EQ(ScalpMirror::of(meshes[0]), first);
    // With meshes[0] these three make four entries. The fifth mesh then pushes out meshes[0], the
    // oldest, although it was hit just before.
    for (size_t k = 1; k < 4; ++k) ScalpMirror::of(meshes[k]);
    EXPECT_EQ(ScalpMirror::of(meshes[0]), first);  // a hit does not refresh its place
    ScalpMirror::of(meshes[4]);
    EXPECT_NE(ScalpMirror::of(meshes[0]), first);
}

}  // namespace
}  // namespace quorvane
