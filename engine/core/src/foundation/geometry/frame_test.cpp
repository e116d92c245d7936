/*
 * Checks frames, rotations between directions, polyline tangents and rotation minimizing frames
 * against values worked out by hand, or against properties such as unit length. The helpers
 * compare component by component within a tolerance; exact checks are kept for results that should
 * repeat another one or come from the same arithmetic. Some expectations build on other functions
 * under test: anyPerpendicular supplies fallback normals, and polylineTangent the tangents of the
 * arc. The tests share no state, so their order does not matter.
 */
#include <quorvane/foundation/frame.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorvane {
namespace {

void expectNear(const Vec3f& got, const Vec3f& want, const char* what, float tol = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

void expectFrame(const Frame& f, const Vec3f& t, const Vec3f& n, const Vec3f& b) {
    expectNear(f.tangent, t, "tangent");
    expectNear(f.normal, n, "normal");
    expectNear(f.binormal, b, "binormal");
}

// No tolerance here: it serves where one frame should repeat another, so even a rounding
// difference has to fail.
bool sameBits(const Frame& a, const Frame& b) {
    return a.tangent == b.tangent && a.normal == b.normal && a.binormal == b.binormal;
}

TEST(Frame, DefaultAxesAndLocalRoundTrip) {
    const Frame d;
    expectFrame(d, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});

    const Vec3f pts[] = {{0, 0, 0}, {1, 2, 0.5f}, {1.5f, 3, 2}};
    // The middle point is a bend with its tangent along (1.5, 3, 2), on no world axis, so swapped
    // axes would show in the checks below.
    const Frame f = rotationMinimizingFrames(pts, 3, Vec3f(0, 0, 1))[1];
    const Vec3f local(0.3f, -1.2f, 2.5f);
    // x along normal, y along binormal, z along tangent.
    expectNear(f.toWorld(Vec3f(1, 0, 0)), f.normal, "x");
    expectNear(f.toWorld(Vec3f(0, 1, 0)), f.binormal, "y");
    expectNear(f.toWorld(Vec3f(0, 0, 1)), f.tangent, "z");
    expectNear(f.toLocal(f.toWorld(local)), local, "round trip", 1e-5f);
}

TEST(Rotation, KindsAndApplication) {
    const Vec3f x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);

    const Rotation same = rotateBetween(y, y);
    EXPECT_EQ(same.kind, Rotation::kIdentity);
    EXPECT_EQ(same.apply(Vec3f(3, -2, 7)), Vec3f(3, -2, 7));

    // Opposite directions have a zero cross product and so give no axis; the rotation has to take
    // one from anyPerpendicular.
    const Rotation half = rotateBetween(z, -z);
    EXPECT_EQ(half.kind, Rotation::kHalfTurn);
    EXPECT_EQ(half.axis, anyPerpendicular(z));
    // The stored cosine is 1 for a half turn, not the -1 of the angle, so read it together with
    // kind.
    EXPECT_EQ(half.cosine, 1.0f);
    expectNear(half.apply(z), -z, "half turn");

    const Rotation quarter = rotateBetween(x, y);
    EXPECT_EQ(quarter.kind, Rotation::kGeneral);
    // The axis is x cross y, the cosine their dot product 0, and the inverse 1 / (1 + 0) = 1.
    EXPECT_EQ(quarter.axis, z);
    EXPECT_EQ(quarter.cosine, 0.0f);
    EXPECT_EQ(quarter.invOnePlusCosine, 1.0f);
    expectNear(quarter.apply(x), y, "x onto y");
    expectNear(quarter.apply(z), z, "axis unchanged");
    expectNear(rotateVectorBetween(Vec3f(0, 2, 0), x, y), Vec3f(-2, 0, 0), "y onto -x");

    // A general rotation keeps lengths and takes the source onto the target.
    const Vec3f from = Vec3f(1, 2, 3).normalized();
    const Vec3f to = Vec3f(-2, 0.5f, 1).normalized();
    const Rotation r = rotateBetween(from, to);
    expectNear(r.apply(from), to, "source onto target");
    const Vec3f v(0.3f, -4, 2);
    EXPECT_NEAR(r.apply(v).length(), v.length(), 1e-5f);

    // Thresholds: just inside them is still the identity or the half turn.
    EXPECT_EQ(rotateBetween(x, Vec3f(0.9999995f, 0, 0)).kind, Rotation::kIdentity);
    EXPECT_EQ(rotateBetween(x, Vec3f(-0.9999995f, 0, 0)).kind, Rotation::kHalfTurn);
    // A unit vector about 0.0045 radians off x: its cosine 0.99999 must already count as general,
    // so the identity limit lies between this and 0.9999995.
    EXPECT_EQ(rotateBetween(x, Vec3f(0.99999f, 0.0044721f, 0)).kind, Rotation::kGeneral);

    // NaN input is not mistaken for a valid identity.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Ordered comparisons with NaN are false, so a NaN cosine meets neither threshold.
    EXPECT_EQ(rotateBetween(x, Vec3f(nan, 0, 0)).kind, Rotation::kGeneral);
}

TEST(Rotation, AnyPerpendicular) {
    const float r = 1.0f / std::sqrt(2.0f);
    expectNear(anyPerpendicular(Vec3f(0, 0, 1)), Vec3f(0, 1, 0), "z");
    expectNear(anyPerpendicular(Vec3f(1, 1, 1)), Vec3f(0, r, -r), "diagonal");
    // A zero vector has no perpendicular direction; the answer is zero, not the NaN that dividing
    // by its length would give.
    EXPECT_EQ(anyPerpendicular(Vec3f(0, 0, 0)), Vec3f(0, 0, 0));
    // Smallest component picks the axis: here y, then z.
    expectNear(anyPerpendicular(Vec3f(2, 0.5f, -3)), Vec3f(3, 0, 2).normalized(), "y smallest");
    // y and z tie at zero; the expected value is the cross product with the y axis, (1, 0, 0) x
    // (0, 1, 0) = (0, 0, 1).
    expectNear(anyPerpendicular(Vec3f(1, 0, 0)), Vec3f(0, 0, 1), "x");
    for (const Vec3f& v : {Vec3f(0.2f, -5, 1), Vec3f(-1, -1, 0.1f), Vec3f(3, 3, 3)}) {
        const Vec3f p = anyPerpendicular(v);
        EXPECT_NEAR(dot(p, v), 0.0f, 1e-5f);
        EXPECT_NEAR(p.length(), 1.0f, 1e-6f);
    }
}

TEST(PolylineTangent, EndsUseSegmentsInteriorUsesCentralDifference) {
    // Interior tangents join the two neighbours without weighing segment lengths: at index 2 that
    // is (2, 2, 5) - (2, 0, 0) = (0, 2, 5), which leans towards the longer segment.
    const Vec3f pts[] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {2, 2, 5}};
    expectNear(polylineTangent(pts, 4, 0), Vec3f(1, 0, 0), "first");
    expectNear(polylineTangent(pts, 4, 1), Vec3f(1, 1, 0).normalized(), "second");
    expectNear(polylineTangent(pts, 4, 2), Vec3f(0, 2, 5).normalized(), "third");
    expectNear(polylineTangent(pts, 4, 3), Vec3f(0, 0, 1), "last");
}

TEST(RotationMinimizingFrames, FewPointsAndStraightLines) {
    EXPECT_TRUE(rotationMinimizingFrames(nullptr, 0, Vec3f(1, 0, 0)).empty());
    // Starts with five frames so that an empty input is seen to clear the vector, not just to
    // leave it alone.
    std::vector<Frame> reused(5);
    rotationMinimizingFramesInto(nullptr, 0, Vec3f(1, 0, 0), reused);
    EXPECT_TRUE(reused.empty());

    const Vec3f lone(7, 8, 9);
    // One point has no segment to give a tangent, so up sets the normal and the tangent is a
    // direction perpendicular to it. With a zero up, as in the next check, fixed axes take over.
    expectFrame(rotationMinimizingFrames(&lone, 1, Vec3f(0, 0, 5))[0], {1, 0, 0}, {0, 0, 1}, {0, -1, 0});
    expectFrame(rotationMinimizingFrames(&lone, 1, Vec3f(0, 0, 0))[0], {0, 1, 0}, {1, 0, 0}, {0, 0, -1});

    const Vec3f line[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
    const auto straight = rotationMinimizingFrames(line, 3, Vec3f(1, 0, 0));
    ASSERT_EQ(straight.size(), 3u);
    for (const Frame& f : straight) expectFrame(f, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});

    // An up along the first segment falls back to a perpendicular.
    const Vec3f seg[] = {{0, 0, 0}, {1, 0, 0}};
    // Projecting up off the tangent leaves nothing here, so the normal is anyPerpendicular of (1,
    // 0, 0), which is (0, 0, 1).
    for (const Frame& f : rotationMinimizingFrames(seg, 2, Vec3f(1, 0, 0))) {
        expectFrame(f, {1, 0, 0}, {0, 0, 1}, {0, -1, 0});
    }
    // So does an up too short to project reliably.
    const auto tiny = rotationMinimizingFrames(line, 3, Vec3f(1e-7f, 0, 0));
    expectFrame(tiny[0], {0, 0, 1}, anyPerpendicular(Vec3f(0, 0, 1)), {-1, 0, 0});

    // Filling a used vector replaces what it held.
    rotationMinimizingFramesInto(line, 3, Vec3f(1, 0, 0), reused);
    ASSERT_EQ(reused.size(), 3u);
    EXPECT_TRUE(sameBits(reused[2], straight[2]));
}

TEST(RotationMinimizingFrames, CoincidentPointsRepeatTheFrame) {
    const Vec3f pts[] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    const auto frames = rotationMinimizingFrames(pts, 4, Vec3f(0, 0, 1));
    // The neighbours of point 2 alone would give it the tangent (0, 1, 0), but a step of zero
    // length repeats the whole previous frame, tangent included.
    EXPECT_TRUE(sameBits(frames[2], frames[1]));

    const Vec3f start[] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    const auto f = rotationMinimizingFrames(start, 3, Vec3f(0, 3, 4));
    // The first segment has no length, so tangent and binormal stay zero and only the normal, up
    // divided by its length 5, is usable.
    EXPECT_EQ(f[0].tangent, Vec3f());
    EXPECT_EQ(f[0].binormal, Vec3f());
    expectNear(f[0].normal, Vec3f(0, 0.6f, 0.8f), "normalised up");
    EXPECT_TRUE(sameBits(f[1], f[0]));
}

TEST(RotationMinimizingFrames, PlanarCurveKeepsThePlaneNormal) {
    std::vector<Vec3f> arc;
    for (int i = 0; i <= 40; ++i) {
        const float a = 0.1f * static_cast<float>(i);
        arc.emplace_back(std::cos(a) * 2.0f, std::sin(a) * 2.0f, 0.0f);
    }
    const auto frames = rotationMinimizingFrames(arc.data(), arc.size(), Vec3f(0, 0, 1));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Up is perpendicular to every tangent of the flat arc, so no step may tilt the normal;
        // the wider tolerance leaves room for rounding along the 41 points.
        expectNear(frames[i].normal, Vec3f(0, 0, 1), "normal", 1e-5f);
        expectNear(frames[i].tangent, polylineTangent(arc.data(), arc.size(), i), "tangent");
    }
}

TEST(RotationMinimizingFrames, FramesAlongASpaceCurveStayOrthonormal) {
    std::vector<Vec3f> helix;
    for (int i = 0; i < 60; ++i) {
        const float a = 0.3f * static_cast<float>(i);
        helix.emplace_back(std::cos(a), std::sin(a), 0.05f * static_cast<float>(i));
    }
    // This up is not perpendicular to the first tangent, so the result also depends on projecting
    // it.
    const auto frames = rotationMinimizingFrames(helix.data(), helix.size(), Vec3f(0.3f, 1, 0));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        EXPECT_NEAR(f.tangent.length(), 1.0f, 1e-5f) << i;
        EXPECT_NEAR(f.normal.length(), 1.0f, 1e-5f) << i;
        EXPECT_NEAR(dot(f.tangent, f.normal), 0.0f, 1e-5f) << i;
        // Exact equality: the binormal has to be this very cross product of the stored vectors,
        // not a vector carried along separately.
        EXPECT_EQ(f.binormal, cross(f.tangent, f.normal)) << i;
        if (i > 0) {
            // Little twist per step: normals of neighbours stay close.
            EXPECT_GT(dot(f.normal, frames[i - 1].normal), 0.9f) << i;
        }
    }
}

}  // namespace
}  // namespace quorvane
