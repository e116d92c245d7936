/*
 * Checks the solver's quaternion helpers and the rest data that buildGuideFrames derives from a
 * guide set. The quaternion test turns axis frames into quaternions and rotates the unit axes
 * back. The guide tests undo the builder's work: they chain the rest turns and place the local
 * points again, so a wrong order of multiplication or a wrong root frame shows up as a missed
 * input point or direction.
 */
#include "guide_frames.h"

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorvane {
namespace {

void expectNear(const Vec3f& a, const Vec3f& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The half turns have w = 0, where a conversion that divides by w breaks down; the last frame
// permutes the axes, a third of a turn.
TEST(SolverQuaternions, FramesRotateTheAxesIntoTheirColumns) {
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    const struct {
        Vec3f x, y, z;
    } frames[] = {
        {Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1)},   {Vec3f(c, s, 0), Vec3f(-s, c, 0), Vec3f(0, 0, 1)},
        {Vec3f(-1, 0, 0), Vec3f(0, -1, 0), Vec3f(0, 0, 1)},  // half turn about z
        {Vec3f(1, 0, 0), Vec3f(0, -1, 0), Vec3f(0, 0, -1)},  // half turn about x
        {Vec3f(-1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, -1)},  // half turn about y
        {Vec3f(0, 0, 1), Vec3f(1, 0, 0), Vec3f(0, 1, 0)},
    };
    for (const auto& f : frames) {
        const Quat q = quatFromAxes(f.x, f.y, f.z);
        expectNear(quatRotate(q, Vec3f(1, 0, 0)), f.x);
        expectNear(quatRotate(q, Vec3f(0, 1, 0)), f.y);
        expectNear(quatRotate(q, Vec3f(0, 0, 1)), f.z);
        // The real part of q times its conjugate is the squared length, so this checks that q is a
        // unit quaternion.
        const Quat back = quatMultiply(q, quatConjugate(q));
        EXPECT_NEAR(back[0], 1.0f, 1e-6f);
    }
    EXPECT_EQ(quatNormalize(Quat{0, 0, 0, 0}), kIdentityQuat);
    EXPECT_EQ(quatFromAxes(Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(0, 0, 0))[0], 1.0f);
}

// Chaining the rest turns from the root frame gives every segment's frame,
// whose third axis runs along the segment.
TEST(GuideFrames, RestTurnsRebuildTheSegmentsFromTheRoot) {
    GuideSet set;
    // The third and fourth points coincide, so segment 3 has length 0 and its weight uses the 1e-4
    // floor: 1 / (4 * 1e-8) = 2.5e7.
    set.addGuide(7, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0.5f, 1.8f, 0.1f), Vec3f(0.5f, 1.8f, 0.1f),
                     Vec3f(1.2f, 2.0f, -0.4f)});
    set.addGuide(8, {Vec3f(3, 0, 0)});
    set.addGuide(9, {});
    // Five points, one and none make 6, so the single point of guide 8 sits at index 5.
    const GuideFrames frames = buildGuideFrames(set, nullptr, {-1, -1, -1}, 6);
    ASSERT_EQ(frames.roots.size(), 3u);
    const RootFrame& root = frames.roots[0];
    expectNear(root.position, Vec3f(0, 0, 0));
    expectNear(quatRotate(root.rotation, Vec3f(0, 1, 0)), Vec3f(0, 1, 0));  // Y along the first segment
    const auto& p = set.guides[0].points;
    Quat q = root.rotation;
    Vec3f lastDirection(0, 1, 0);
    for (std::size_t j = 1; j < p.size(); ++j) {
        // Each rest turn is relative to the segment before it, so it multiplies from the right.
        q = quatNormalize(quatMultiply(q, frames.restDarboux[j]));
        const Vec3f seg = p[j] - p[j - 1];
        const float L = std::sqrt(dot(seg, seg));
        EXPECT_FLOAT_EQ(frames.restLengths[j], L);
        const float Lw = std::max(L, 1e-4f);
        EXPECT_FLOAT_EQ(frames.lengthWeights[j], 1.0f / (4.0f * Lw * Lw));
        const Vec3f d = L > 1e-12f ? seg / L : lastDirection;  // a zero segment keeps the direction
        expectNear(quatRotate(q, Vec3f(0, 0, 1)), d);
        lastDirection = d;
        expectNear(root.position + quatRotate(root.rotation, frames.localPoints[j]), p[j]);
    }
    EXPECT_EQ(frames.restLengths[0], 0.0f);
    EXPECT_EQ(frames.lengthWeights[0], 0.0f);
    EXPECT_EQ(frames.restDarboux[0], kIdentityQuat);
    // A single point is its own root: its local point is 0.
    expectNear(frames.roots[1].position, Vec3f(3, 0, 0));
    expectNear(frames.localPoints[5], Vec3f(0, 0, 0));
    EXPECT_EQ(frames.roots[2].rotation, kIdentityQuat);
}

// The edges (2, 0, 0) and (0, 0, -2) give a normal along +Y, and a weight of 0.25 on each puts the
// root at (0.5, 0, -0.5), the guide's first point.
TEST(GuideFrames, ScalpRootsTakeTheSurfaceFrame) {
    const ScalpMesh scalp({Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(0, 0, -2)}, {{0, 1, 2}});
    GuideSet set;
    Guide& g = set.addGuide(1, {Vec3f(0.5f, 0, -0.5f), Vec3f(0.5f, 1, -0.5f)});
    g.root = StrandRoot{0, 0.25f, 0.25f};
    const GuideFrames frames = buildGuideFrames(set, &scalp, {0}, 2);
    const RootFrame& root = frames.roots[0];
    expectNear(root.position, Vec3f(0.5f, 0, -0.5f));
    expectNear(quatRotate(root.rotation, Vec3f(0, 1, 0)), Vec3f(0, 1, 0));  // Y along the scalp normal
    expectNear(quatRotate(root.rotation, Vec3f(1, 0, 0)), Vec3f(1, 0, 0));  // X along the first edge
    // Without its corner the guide roots itself.
    const GuideFrames own = buildGuideFrames(set, &scalp, {-1}, 2);
    expectNear(own.roots[0].position, Vec3f(0.5f, 0, -0.5f));
    expectNear(quatRotate(own.roots[0].rotation, Vec3f(0, 1, 0)), Vec3f(0, 1, 0));
}

}  // namespace
}  // namespace quorvane
