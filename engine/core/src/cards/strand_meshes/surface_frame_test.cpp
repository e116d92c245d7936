/*
 * Checks the surface frames built on scalp triangles and the mappings made from pairs of them.
 * makeSurfaceFrame is tested on bare vectors and surfaceFrameAt on one-triangle meshes, where
 * positions and edge lengths can be worked out by hand. A FrameMapping carries a point or vector
 * from one frame to the other, and leaves it untouched when the frames are equal or one is not
 * valid. Comparisons are bitwise where a value must pass through unchanged, and have a tolerance
 * where it is recomputed.
 */
#include <quorvane/cards/surface_frame.h>

#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace quorvane {
namespace {

ScalpMesh triangleMesh(Vec3f a, Vec3f b, Vec3f c) { return ScalpMesh({a, b, c}, {{0, 1, 2}}); }

// Stricter than ==: 0 and -0 differ here, so this shows that a value was passed on and not
// recomputed.
bool sameBits(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

TEST(LongestEdgeCorner, PicksTheLongestEdgeAndTheLowerCornerOnTies) {
    struct Case {
        Vec3f a, b, c;
        int32_t corner;
    };
    // The right triangle in the third row has edges 1, 1.41 and 1, so corner 1 wins. In the fourth
    // they are 2, 3.16 and 3.16, and the lower of the two equal corners is kept.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0.5f, std::sqrt(3.0f) / 2, 0}, 0},  // all three about equal
        {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, 2},                       // the edge from corner 2 back to 0 is longest
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1},
        {{0, 0, 0}, {2, 0, 0}, {1, 3, 0}, 1},  // corners 1 and 2 start equal longest edges
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 0},  // all lengths zero
    };
    for (const Case& c : cases) {
        const ScalpMesh mesh = triangleMesh(c.a, c.b, c.c);
        EXPECT_EQ(longestEdgeCorner(mesh, StrandRoot{0, 0.2f, 0.2f}), c.corner);
    }
    const ScalpMesh square({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
    EXPECT_EQ(longestEdgeCorner(square, StrandRoot{-1, 0, 0}), 0);
    // The square has two triangles, so face 2 is the first one past the end.
    EXPECT_EQ(longestEdgeCorner(square, StrandRoot{2, 0, 0}), 0);
}

TEST(SurfaceFrameAt, FollowsTheEdgeAndTheSmoothNormal) {
    const ScalpMesh mesh = triangleMesh({0, 0, 0}, {2, 0, 0}, {0, 1, 0});
    // Corner 0 takes the edge along x. The origin is u x (2, 0, 0) + v x (0, 1, 0) = (0.5, 0.5,
    // 0).
    const SurfaceFrame f = surfaceFrameAt(mesh, StrandRoot{0, 0.25f, 0.5f}, 0);
    EXPECT_TRUE(f.valid);
    EXPECT_FLOAT_EQ(f.origin.x, 0.5f);
    EXPECT_FLOAT_EQ(f.origin.y, 0.5f);
    EXPECT_EQ(f.normal, Vec3f(0, 0, 1));
    EXPECT_EQ(f.tangent, Vec3f(1, 0, 0));
    EXPECT_EQ(f.binormal, cross(f.tangent, f.normal));

    // A negative corner takes the longest edge: from corner 1 (2,0,0) to corner 2 (0,1,0).
    const SurfaceFrame longest = surfaceFrameAt(mesh, StrandRoot{0, 0.25f, 0.5f}, -1);
    // The edge runs by (-2, 1, 0) and has length sqrt(5), longer than the other two at 2 and 1.
    EXPECT_NEAR(longest.tangent.x, -2.0f / std::sqrt(5.0f), 1e-6f);
    EXPECT_NEAR(longest.tangent.y, 1.0f / std::sqrt(5.0f), 1e-6f);
}

TEST(SurfaceFrameAt, OffTheMeshGivesTheZeroFrame) {
    const ScalpMesh mesh = triangleMesh({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // Covers a negative face, the first one past the end and one well beyond it.
    for (int32_t face : {-1, 1, 7}) {
        const SurfaceFrame f = surfaceFrameAt(mesh, StrandRoot{face, 0.1f, 0.1f}, 0);
        EXPECT_FALSE(f.valid);
        EXPECT_EQ(f.origin, Vec3f());
        EXPECT_EQ(f.tangent, Vec3f());
        EXPECT_EQ(f.normal, Vec3f());
        EXPECT_EQ(f.binormal, Vec3f());
    }
    const ScalpMesh other = triangleMesh({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
    const FrameMapping m = frameMappingAt(mesh, other, StrandRoot{-1, 0, 0});
    // With no valid frames there is nothing to map between, so points must stay where they are
    // even though the second mesh is lifted by 1.
    EXPECT_TRUE(m.isIdentity());
    EXPECT_EQ(m.mapPoint(Vec3f(3, 4, 5)), Vec3f(3, 4, 5));

    const RootBinding binding;
    EXPECT_EQ(binding.point0, 0);
    EXPECT_EQ(binding.point1, 0);
    EXPECT_EQ(binding.point2, 0);
    // Real corners are 0 to 2, so 3 sets a default binding apart from one on points 0, 0, 0.
    EXPECT_EQ(binding.corner, 3);
    EXPECT_EQ(binding.u, 0.0f);
    EXPECT_EQ(binding.v, 0.0f);
}

TEST(MakeSurfaceFrame, HintAlongTheNormalFallsBackToAPerpendicular) {
    const Vec3f n(0, 0, 1);
    // The first hint is all normal: 3 is taken off its z and nothing remains. The second is zero
    // from the start.
    for (const Vec3f& hint : {Vec3f(0, 0, 3), Vec3f(0, 0, 0)}) {
        const SurfaceFrame f = makeSurfaceFrame(Vec3f(1, 2, 3), n, hint);
        EXPECT_TRUE(f.valid);
        EXPECT_NEAR(f.tangent.length(), 1.0f, 1e-6f);
        EXPECT_EQ(dot(f.tangent, n), 0.0f);
    }
}

TEST(MakeSurfaceFrame, ShortOrNonFiniteNormalsAreNotValid) {
    const Vec3f hint(1, 0, 0);
    // The length must be above 0.5, not equal to it; 0.5 is exact in float, so this sits right on
    // the limit.
    EXPECT_FALSE(makeSurfaceFrame(Vec3f(), Vec3f(0, 0, 0.5f), hint).valid);
    EXPECT_TRUE(makeSurfaceFrame(Vec3f(), Vec3f(0, 0, 0.51f), hint).valid);
    EXPECT_FALSE(makeSurfaceFrame(Vec3f(), Vec3f(0, 0, 0), hint).valid);
    EXPECT_FALSE(makeSurfaceFrame(Vec3f(std::numeric_limits<float>::quiet_NaN(), 0, 0), Vec3f(0, 0, 1), hint).valid);

    FrameMapping m;
    m.from = makeSurfaceFrame(Vec3f(), Vec3f(0, 0, 0.4f), hint);
    m.to = makeSurfaceFrame(Vec3f(5, 5, 5), Vec3f(0, 1, 0), hint);
    // One invalid frame is enough: the target is valid and lies at (5, 5, 5), yet nothing is
    // moved.
    EXPECT_TRUE(m.isIdentity());
    EXPECT_EQ(m.mapPoint(Vec3f(1, 2, 3)), Vec3f(1, 2, 3));
    EXPECT_EQ(m.mapVector(Vec3f(1, 2, 3)), Vec3f(1, 2, 3));
}

TEST(FrameMapping, IdenticalFramesMapEveryBitUnchanged) {
    const SurfaceFrame f = makeSurfaceFrame(Vec3f(0.1f, 0.2f, 0.3f), Vec3f(0, 0.6f, 0.8f), Vec3f(1, 0, 0));
    FrameMapping m{f, f};
    EXPECT_TRUE(m.isIdentity());
    // Going into frame coordinates and back could round values like these, so equal bits show that
    // they skip that step.
    const Vec3f p(0.3f, -1.7f, 2.9f);
    EXPECT_TRUE(sameBits(m.mapPoint(p), p));
    EXPECT_TRUE(sameBits(m.mapVector(p), p));

    // A NaN in a valid frame makes the frames unequal: not an identity.
    SurfaceFrame nan = f;
    nan.origin.x = std::numeric_limits<float>::quiet_NaN();
    // valid is worked out when the frame is made, so a NaN written in later leaves it set. This
    // separates the unequal case from the invalid one.
    ASSERT_TRUE(nan.valid);
    EXPECT_FALSE((FrameMapping{nan, nan}).isIdentity());
}

TEST(FrameMapping, TranslationMovesPointsOnlyAndOriginsMapExactly) {
    const Vec3f n = Vec3f(0.3f, 0.4f, 0.866f).normalized();
    const SurfaceFrame a = makeSurfaceFrame(Vec3f(0.1f, 0.7f, -0.3f), n, Vec3f(1, 0.2f, 0));
    // Keeps the axes of a and changes only the origin, so the mapping is a pure shift: points move
    // by it and vectors do not.
    SurfaceFrame b = a;
    b.origin = a.origin + Vec3f(1.5f, -2.0f, 0.25f);
    const FrameMapping m{a, b};
    ASSERT_FALSE(m.isIdentity());
    const Vec3f p(0.4f, 0.9f, 0.1f);
    const Vec3f moved = m.mapPoint(p);
    EXPECT_NEAR(moved.x, p.x + 1.5f, 1e-5f);
    EXPECT_NEAR(moved.y, p.y - 2.0f, 1e-5f);
    EXPECT_NEAR(moved.z, p.z + 0.25f, 1e-5f);
    const Vec3f v = m.mapVector(Vec3f(0.2f, -0.5f, 0.7f));
    EXPECT_NEAR(v.x, 0.2f, 1e-5f);
    EXPECT_NEAR(v.y, -0.5f, 1e-5f);
    EXPECT_NEAR(v.z, 0.7f, 1e-5f);
    // The offset from the first origin is exactly zero, so unlike for other points no rounding may
    // enter.
    EXPECT_TRUE(sameBits(m.mapPoint(a.origin), b.origin));
}

TEST(FrameMappingAt, RotatedPoseCarriesPointsRigidly) {
    // The same triangle turned a quarter about z and lifted: a point above
    // the rest triangle lands above the posed one.
    const ScalpMesh rest = triangleMesh({0, 0, 0}, {2, 0, 0}, {0, 1, 0});
    const ScalpMesh posed = triangleMesh({0, 0, 1}, {0, 2, 1}, {-1, 0, 1});
    const FrameMapping m = frameMappingAt(rest, posed, StrandRoot{0, 0.25f, 0.25f});
    ASSERT_FALSE(m.isIdentity());
    // The rest origin is (0.5, 0.25, 0), so the point's offset is (0.5, 0, 0.5). The quarter turn
    // makes that (0, 0.5, 0.5), and adding the posed origin (-0.25, 0.5, 1) gives (-0.25, 1, 1.5).
    const Vec3f q = m.mapPoint(Vec3f(1.0f, 0.25f, 0.5f));
    EXPECT_NEAR(q.x, -0.25f, 1e-5f);
    EXPECT_NEAR(q.y, 1.0f, 1e-5f);
    EXPECT_NEAR(q.z, 1.5f, 1e-5f);
    const Vec3f d = m.mapVector(Vec3f(1, 0, 0));
    EXPECT_NEAR(d.x, 0.0f, 1e-6f);
    EXPECT_NEAR(d.y, 1.0f, 1e-6f);
}

}  // namespace
}  // namespace quorvane
