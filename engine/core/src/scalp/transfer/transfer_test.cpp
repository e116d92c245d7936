/*
 * Checks how hair roots are carried from an old scalp mesh to a new one by closest point, bounding
 * boxes, markers or UVs. The helpers build domes, roots in triangle interiors, and marker pairs
 * made by a known point map, so a test can compare what a ScalpMapping returns with that same map.
 * Most tests build a mapping from two meshes and settings, send roots through map() and sometimes
 * points through back(), then compare face, position, rotation and scale. Others look at what a
 * mapping stores: the fit, the grids, the method it settled on and its count of UV misses. The
 * last test pins the wording of the errors, so a changed message has to be changed here too.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/transfer.h>

#include "foundation/threads/machine_memory.h"
#include "transfer_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>

namespace quorvane {
namespace {

using testing::dome;
using MeshPtr = std::shared_ptr<const ScalpMesh>;

// Interior roots (no UV or position on an edge), on every triangle.
std::vector<StrandRoot> interiorRoots(const ScalpMesh& mesh) {
    std::vector<StrandRoot> roots;
    // u and v are positive and sum to 0.5, below 1, so the point lies well inside its triangle. A
    // closest-point or UV lookup on a matching mesh then has one clear face to find, which is why
    // the tests can compare face numbers exactly.
    for (int32_t t = 0; t < int32_t(mesh.triangles.size()); ++t) roots.push_back({t, 0.2f, 0.3f});
    return roots;
}

float distance(const Vec3f& a, const Vec3f& b) { return (a - b).length(); }

float maxDeviation(const Mat3f& a, const Mat3f& b) {
    float worst = 0.0f;
    // Keeps the largest absolute difference of the nine entries, so a bound on the result bounds
    // the entries one by one.
    for (int i = 0; i < 9; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// Rotation of `angle` about z.
Mat3f aboutZ(float angle) {
    // Starts from the default matrix, which these tests treat as no turn, and writes just the x-y
    // block. The z axis therefore stays as it was.
    Mat3f r;
    r(0, 0) = std::cos(angle);
    r(0, 1) = -std::sin(angle);
    r(1, 0) = std::sin(angle);
    r(1, 1) = std::cos(angle);
    return r;
}

// Stores the old side twice, as a root and as the position read from that root, so the two agree
// at first. Tests that need them to disagree change one of them afterwards. oldRoot must be a
// valid root of oldMesh, since its position is read here.
TransferMarker markerAt(const ScalpMesh& oldMesh, const StrandRoot& oldRoot, const Vec3f& newPoint) {
    TransferMarker m;
    m.oldRoot = oldRoot;
    m.oldPoint = oldMesh.positionAt(oldRoot);
    m.newPoint = newPoint;
    return m;
}

// Markers on the old dome whose new sides are the old positions moved by f.
std::vector<TransferMarker> markersMovedBy(const ScalpMesh& oldMesh, const testing::PointMap& f,
                                           std::vector<int32_t> faces = {0, 14, 49, 63, 96, 127, 70}) {
    std::vector<TransferMarker> markers;
    for (int32_t face : faces) {
        // Markers sit at (0.3, 0.3) in their faces while interiorRoots uses (0.2, 0.3), so even on
        // a marked face the tested root is not the marker itself and has to be carried by the
        // fitted transform. The seven default faces are enough for both the align (3 pairs) and
        // the warp (4 pairs).
        const StrandRoot r{face, 0.3f, 0.3f};
        markers.push_back(markerAt(oldMesh, r, f(oldMesh.positionAt(r))));
    }
    return markers;
}

// Fields other than the method and the markers keep their defaults; a test that needs another one,
// such as keepLengths, sets it on the result.
TransferSettings settingsFor(TransferMethod method, std::vector<TransferMarker> markers = {}) {
    TransferSettings s;
    s.method = method;
    s.markers = std::move(markers);
    return s;
}

TEST(TransferMethodNames, ParseAndNameEachOther) {
    const char* names[] = {"closest", "bounds", "markersAlign", "markersWarp", "uv"};
    // The names stand in enum order, and both functions convert between index and enum by a plain
    // cast. Reordering the enum or the name table without the other breaks this loop.
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(transferMethodName(static_cast<TransferMethod>(i)), names[i]);
        EXPECT_EQ(parseTransferMethod(names[i]), static_cast<TransferMethod>(i));
    }
    // Values outside 1 to 4 all take index 0, so an enum value out of range is named "closest"
    // instead of reading past the table.
    EXPECT_EQ(transferMethodName(static_cast<TransferMethod>(5)), "closest");
    EXPECT_EQ(transferMethodName(static_cast<TransferMethod>(-1)), "closest");
}

TEST(ScalpFit, BoundingBoxesMoveTheCentreAndScaleByTheDiagonal) {
    const MeshPtr a = dome(4);
    const MeshPtr b = dome(4, [](const Vec3f& p) { return p * 2.0f + Vec3f(5.0f, -1.0f, 0.5f); });
    const ScalpFit fit = ScalpFit::boundingBoxes(*a, *b);
    // The plain dome's box is centred at (0, 0, 0.5). The map sends that to (0 * 2 + 5, 0 * 2 - 1,
    // 0.5 * 2 + 0.5) = (5, -1, 1.5), the centre expected for the new box.
    EXPECT_EQ(fit.fromCenter, Vec3f(0.0f, 0.0f, 0.5f));
    EXPECT_EQ(fit.toCenter, Vec3f(5.0f, -1.0f, 1.5f));
    EXPECT_FLOAT_EQ(fit.scale, 2.0f);
    EXPECT_FALSE(fit.isIdentity());
    const Vec3f p(0.3f, -0.2f, 0.9f);
    EXPECT_LT(distance(fit.unapply(fit.apply(p)), p), 1e-6f);

    // Three equal corners give a box with a zero diagonal. Dividing by it would give an infinite
    // scale, so the fit uses 1 instead.
    const MeshPtr point =
        std::make_shared<ScalpMesh>(std::vector<Vec3f>(3, Vec3f(1, 1, 1)), std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    EXPECT_EQ(ScalpFit::boundingBoxes(*point, *b).scale, 1.0f);
    // A mesh without points has no box to measure, so the fit is the identity whatever the other
    // mesh is.
    EXPECT_TRUE(ScalpFit::boundingBoxes(ScalpMesh(), *b).isIdentity());
    EXPECT_TRUE(ScalpFit::boundingBoxes(*a, *a).isIdentity());

    ScalpFit zero;
    zero.scale = 0.0f;
    zero.toCenter = Vec3f(1, 0, 0);
    EXPECT_EQ(zero.unapply(Vec3f(3, 0, 0)), Vec3f(2, 0, 0));  // a zero scale counts as 1
}

// Scalps far smaller or larger than a unit one: the fit scales by the ratio
// of their sizes, where the squares of their diagonals leave a float.
TEST(ScalpFit, BoundingBoxesOfEverySizeScaleByTheirRatio) {
    struct SizeCase {
        float from, to;  // each scalp's size, a dome scaled by it
    };
    // 1e-22 squared is about 1e-44, where a float has almost no digits left, and 1e20 squared is
    // 1e40, past the largest float of about 3.4e38. The ratios do fit: the largest here is 1e12 /
    // 1e-22 = 1e34.
    const std::vector<SizeCase> cases = {{1e-22f, 1.0f}, {1.0f, 1e-22f},  {1e-22f, 3e-22f}, {1e20f, 1.0f},
                                         {1.0f, 1e20f},  {1e20f, 2e20f},  {1e36f, 1e37f},   {1e-22f, 1e12f}};
    for (const SizeCase& c : cases) {
        const MeshPtr a = dome(4, [&](const Vec3f& p) { return p * c.from; });
        const MeshPtr b = dome(4, [&](const Vec3f& p) { return p * c.to; });
        const ScalpFit fit = ScalpFit::boundingBoxes(*a, *b);
        // The fitted scale is divided by the expected ratio, taken in double, so 1e-5 is a
        // relative error and means the same for a ratio of 1e-22 as for 1e34.
        EXPECT_NEAR(fit.scale / (double(c.to) / c.from), 1.0, 1e-5) << c.from << " onto " << c.to;
        EXPECT_TRUE(isFinite(fit.fromCenter) && isFinite(fit.toCenter)) << c.from << " onto " << c.to;
    }
    // A box as wide as a float reaches keeps its centre and its scale.
    const auto wide = [](float half) {
        return std::make_shared<ScalpMesh>(std::vector<Vec3f>{{-half, -half, 0}, {half, -half, 0}, {half, half, 0}},
                                           std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    };
    // With half = 3e38 a side is 6e38, which overflows a float to infinity, so boundingBoxes takes
    // its double-precision branch. Both diagonals are then finite and their ratio is 1.5e38 / 3e38
    // = 0.5.
    const ScalpFit fit = ScalpFit::boundingBoxes(*wide(3e38f), *wide(1.5e38f));
    EXPECT_EQ(fit.fromCenter, Vec3f(0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(fit.scale, 0.5f, 1e-6f);
}

TEST(ScalpMapping, ClosestAndBoundsOntoAnIdenticalCopyKeepEveryRoot) {
    const MeshPtr a = dome(8);
    // A separate object with equal contents, so the result has to come from the geometry and not
    // from both sides being the same mesh pointer.
    const MeshPtr copy = std::make_shared<ScalpMesh>(*a);
    for (TransferMethod method : {TransferMethod::closest, TransferMethod::bounds}) {
        const ScalpMapping mapping(a, copy, settingsFor(method));
        // For bounds the two boxes are equal, so their centres match and the ratio of diagonals is
        // exactly 1. That is what allows exact comparison of rotation and scale below.
        EXPECT_TRUE(mapping.fit().isIdentity());
        EXPECT_EQ(mapping.method(), method);
        for (const StrandRoot& r : interiorRoots(*a)) {
            const MappedPoint m = mapping.map(r);
            EXPECT_EQ(m.target.root.face, r.face);
            EXPECT_LT(distance(m.target.position, a->positionAt(r)), 1e-6f);
            EXPECT_EQ(m.rotation, Mat3f());
            EXPECT_EQ(m.scale, 1.0f);
            EXPECT_LT(distance(m.mapped, a->positionAt(r)), 1e-6f);
        }
    }
}

TEST(ScalpMapping, BoundsCarriesRootsOntoAScaledAndMovedScalp) {
    const MeshPtr a = dome(8);
    const auto move = [](const Vec3f& p) { return p * 2.0f + Vec3f(3.0f, 1.0f, -2.0f); };
    const MeshPtr b = dome(8, move);
    const ScalpMapping mapping(a, b, settingsFor(TransferMethod::bounds));
    EXPECT_FLOAT_EQ(mapping.fit().scale, 2.0f);
    for (const StrandRoot& r : interiorRoots(*a)) {
        const MappedPoint m = mapping.map(r);
        EXPECT_EQ(m.target.root.face, r.face);
        EXPECT_LT(distance(m.target.position, move(a->positionAt(r))), 1e-5f);
        EXPECT_FLOAT_EQ(m.scale, 2.0f);
        EXPECT_LT(maxDeviation(m.rotation, Mat3f()), 1e-6f);  // same normals, so no turn
    }
    // back() runs the other way: a point on the new scalp is taken through the inverse fit and
    // placed on the old one, so it should return to the face it was taken from.
    const SurfacePoint back = mapping.back(b->positionAt({17, 0.2f, 0.3f}));
    EXPECT_EQ(back.root.face, 17);
}

TEST(ScalpMapping, ClosestTurnsTheOldNormalOntoTheNewOne) {
    const MeshPtr a = dome(8);
    // The new scalp is the old one stretched along z: its normals lean
    // differently, so each carried direction has to turn.
    const MeshPtr b = dome(8, [](const Vec3f& p) { return Vec3f(p.x, p.y, p.z * 1.5f); });
    const ScalpMapping mapping(a, b, settingsFor(TransferMethod::closest));
    for (const StrandRoot& r : interiorRoots(*a)) {
        const MappedPoint m = mapping.map(r);
        ASSERT_GE(m.target.root.face, 0);
        // The rotation is defined by the two surface normals: applied to the old unit normal it
        // must give the unit normal at the landing point. Both sides are normalized because their
        // lengths are not part of the promise.
        const Vec3f turned = m.rotation * a->normalAt(r).normalized();
        EXPECT_LT(distance(turned, m.target.normal.normalized()), 2e-6f) << r.face;
    }
}

TEST(ScalpMapping, MarkersAlignWithATranslationMovesPointsByIt) {
    const MeshPtr a = dome(8);
    const Vec3f shift(0.5f, -0.25f, 2.0f);
    const auto move = [shift](const Vec3f& p) { return p + shift; };
    const MeshPtr b = dome(8, move);
    const ScalpMapping mapping(a, b, settingsFor(TransferMethod::markersAlign, markersMovedBy(*a, move)));
    EXPECT_EQ(mapping.method(), TransferMethod::markersAlign);
    // The box fit stays the identity although the scalp has moved, because the marker methods keep
    // their transform in lookups(). Code that wants the marker transform must not read it from
    // fit().
    EXPECT_TRUE(mapping.fit().isIdentity());
    for (const StrandRoot& r : interiorRoots(*a)) {
        const MappedPoint m = mapping.map(r);
        EXPECT_LT(distance(m.mapped, move(a->positionAt(r))), 1e-5f);
        EXPECT_EQ(m.target.root.face, r.face);
        EXPECT_LT(maxDeviation(m.rotation, Mat3f()), 1e-5f);
        EXPECT_NEAR(m.scale, 1.0f, 1e-6f);
    }
}

TEST(ScalpMapping, MarkerMethodsFollowARotatedScaledScalp) {
    const MeshPtr a = dome(8);
    const Mat3f turn = aboutZ(0.6f);
    // A turn of 0.6 radians about z, a scale of 1.5 and a shift. One similarity describes it
    // exactly, so the align can recover it, and the warp has to reproduce it between the markers
    // as well.
    const auto move = [&turn](const Vec3f& p) { return (turn * p) * 1.5f + Vec3f(1.0f, 2.0f, 3.0f); };
    const MeshPtr b = dome(8, move);
    for (TransferMethod method : {TransferMethod::markersAlign, TransferMethod::markersWarp}) {
        std::vector<std::string> warnings;
        const ScalpMapping mapping(a, b, settingsFor(method, markersMovedBy(*a, move)), &warnings);
        EXPECT_EQ(mapping.method(), method);
        // An empty list matters for the warp: a fallback to the align would pass the geometric
        // checks but leave a warning here.
        EXPECT_TRUE(warnings.empty());
        for (const StrandRoot& r : interiorRoots(*a)) {
            const MappedPoint m = mapping.map(r);
            EXPECT_LT(distance(m.target.position, move(a->positionAt(r))), 2e-4f) << r.face;
            EXPECT_LT(maxDeviation(m.rotation, turn), 1e-3f) << r.face;
            EXPECT_NEAR(m.scale, 1.5f, 1e-3f) << r.face;
        }
        const Vec3f p(0.1f, 0.2f, 0.9f);
        // The warp is held to a looser round trip because its forward and backward directions are
        // two separate warps, fitted from opposite sides, and not one map and its exact inverse.
        const float tolerance = method == TransferMethod::markersAlign ? 1e-5f : 1e-3f;
        EXPECT_LT(distance(mapping.unapply(mapping.apply(p)), p), tolerance);
        EXPECT_LT(distance(mapping.apply(p), move(p)), 1e-3f);
        const SurfacePoint back = mapping.back(b->positionAt({40, 0.2f, 0.3f}));
        EXPECT_EQ(back.root.face, 40);
    }
}

TEST(ScalpMapping, WarpScalesLengthsLocally) {
    const MeshPtr a = dome(8);
    // Stretched more and more towards +x: lengths there grow, towards -x they shrink.
    const auto bend = [](const Vec3f& p) { return Vec3f(p.x * (1.0f + 0.3f * p.x), p.y, p.z); };
    const MeshPtr b = dome(8, bend);
    const ScalpMapping warp(
        a, b,
        settingsFor(TransferMethod::markersWarp, markersMovedBy(*a, bend, {0, 7, 14, 49, 56, 63, 96, 103, 127, 70})));
    // An assert, since after a fallback to the align there would be a single scale for the whole
    // scalp and the comparison of left and right below would mean nothing.
    ASSERT_EQ(warp.method(), TransferMethod::markersWarp);
    const StrandRoot left{64, 0.2f, 0.3f}, right{79, 0.2f, 0.3f};  // x near -0.9 and +0.9
    ASSERT_LT(a->positionAt(left).x, -0.5f);
    ASSERT_GT(a->positionAt(right).x, 0.5f);
    const MappedPoint l = warp.map(left), r = warp.map(right);
    EXPECT_LT(l.scale, 0.97f);
    EXPECT_GT(r.scale, 1.03f);
    EXPECT_LT(distance(r.target.position, bend(a->positionAt(right))), 0.02f);
}

TEST(ScalpMapping, WarpFallsBackToAlignWithAWarning) {
    const MeshPtr a = dome(8);
    const auto move = [](const Vec3f& p) { return p + Vec3f(1.0f, 0.0f, 0.0f); };
    const MeshPtr b = dome(8, move);

    std::vector<std::string> warnings;
    const ScalpMapping three(a, b, settingsFor(TransferMethod::markersWarp, markersMovedBy(*a, move, {0, 63, 127})),
                             &warnings);
    // Three pairs satisfy the align but not the warp, which needs four. method() reports what was
    // really used, while settings() still holds what was asked for, so a later rebuild can try the
    // warp again. The warps are left empty, so callers must go by method() and not by settings().
    EXPECT_EQ(three.method(), TransferMethod::markersAlign);
    EXPECT_EQ(three.settings().method, TransferMethod::markersWarp);
    EXPECT_TRUE(three.lookups().forwardWarp.empty());
    EXPECT_TRUE(three.lookups().backwardWarp.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "the warp needs 4 or more marker pairs spread off one plane (a warp by markers needs at least 4 "
              "marker pairs (3 given)): aligned by the markers instead");

    // New-side markers on one plane stop the backward warp, whose source is the new side.
    const auto flatten = [](const Vec3f& p) { return Vec3f(p.x, p.y, 0.0f); };
    // Cleared so that the size check below counts the warning of the next mapping alone.
    warnings.clear();
    const ScalpMapping flat(a, b, settingsFor(TransferMethod::markersWarp, markersMovedBy(*a, flatten)), &warnings);
    EXPECT_EQ(flat.method(), TransferMethod::markersAlign);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "the warp needs 4 or more marker pairs spread off one plane (the markers on the old scalp lie on one "
              "plane): aligned by the markers instead");

    // Without a warnings list the fallback is silent, and a retry on other meshes tries the warp again.
    const ScalpMapping silent(a, b, settingsFor(TransferMethod::markersWarp, markersMovedBy(*a, flatten)));
    EXPECT_EQ(silent.method(), TransferMethod::markersAlign);
    EXPECT_EQ(silent.withMeshes(a, b).method(), TransferMethod::markersAlign);
}

TEST(ScalpMapping, MarkersOffTheOldMeshAreReadAtTheirPoints) {
    const MeshPtr a = dome(8);
    const auto move = [](const Vec3f& p) { return p + Vec3f(0.0f, 0.0f, 1.0f); };
    const MeshPtr b = dome(8, move);
    std::vector<TransferMarker> markers = markersMovedBy(*a, move);
    markers[0].oldRoot.face = 100000;  // beyond the mesh: its stored point (the same position) counts
    const ScalpMapping withPoint(a, b, settingsFor(TransferMethod::markersAlign, markers));
    // Moving the stored point by 5 in z changes the result just when that point is read. Had the
    // marker with the bad face been dropped, the other six would still give a shift of exactly 1,
    // and the first check alone would not tell the difference.
    markers[0].oldPoint = markers[0].oldPoint + Vec3f(0.0f, 0.0f, 5.0f);
    const ScalpMapping moved(a, b, settingsFor(TransferMethod::markersAlign, markers));
    EXPECT_NEAR(withPoint.lookups().similarity.translation.z, 1.0f, 1e-5f);
    EXPECT_GT(std::fabs(moved.lookups().similarity.translation.z - 1.0f), 0.1f);
}

TEST(ScalpMapping, UvLandsEachRootAtItsOwnPlaceAndCountsMisses) {
    const MeshPtr a = dome(8);
    const MeshPtr copy = dome(8);
    const ScalpMapping mapping(a, copy, settingsFor(TransferMethod::uv));
    ASSERT_NE(mapping.lookups().toGrid, nullptr);
    ASSERT_NE(mapping.lookups().fromGrid, nullptr);
    for (const StrandRoot& r : interiorRoots(*a)) {
        const MappedPoint m = mapping.map(r);
        EXPECT_EQ(m.target.root.face, r.face);
        EXPECT_LT(distance(m.target.position, a->positionAt(r)), 1e-6f);
        // On a UV hit, mapped is the landing point itself. On a miss, further down, it is the
        // root's old position, which is where the closest-point search starts.
        EXPECT_EQ(m.mapped, m.target.position);
        EXPECT_LT(maxDeviation(m.rotation, Mat3f()), 1e-6f);
        EXPECT_NEAR(m.scale, 1.0f, 1e-6f);
    }
    EXPECT_EQ(mapping.uvMisses(), 0u);
    // The UV method has no transform in space, so apply() and unapply() hand points back
    // unchanged. Moving something by UVs has to go through a root.
    EXPECT_EQ(mapping.apply(Vec3f(1, 2, 3)), Vec3f(1, 2, 3));
    EXPECT_EQ(mapping.unapply(Vec3f(1, 2, 3)), Vec3f(1, 2, 3));

    // The new scalp's UVs cover only [0, 0.5]^2: roots beyond miss and go to the closest point.
    const MeshPtr half = dome(8, nullptr, 0.5f);
    // The same dome is squeezed into half the UV range, so one step in UV covers twice the length
    // on the new surface. That is where the scale of 2 for the root inside the range comes from.
    const ScalpMapping shrunk(a, half, settingsFor(TransferMethod::uv));
    const StrandRoot far{127, 0.2f, 0.3f};  // UV near (1, 1)
    const MappedPoint miss = shrunk.map(far);
    EXPECT_EQ(shrunk.uvMisses(), 1u);
    EXPECT_EQ(miss.mapped, a->positionAt(far));
    EXPECT_EQ(miss.target.root, half->closestPoint(a->positionAt(far)).root);
    // A miss has no matching UV patch to compare sizes with, so its scale falls back to 1.
    EXPECT_EQ(miss.scale, 1.0f);
    // A root inside the covered UVs lands where its UV is, on a surface twice as dense per UV unit.
    const MappedPoint hit = shrunk.map({0, 0.2f, 0.3f});
    EXPECT_EQ(shrunk.uvMisses(), 1u);
    EXPECT_GE(hit.target.root.face, 0);
    EXPECT_NEAR(hit.scale, 2.0f, 1e-4f);

    // A copy starts counting afresh.
    const ScalpMapping copied(shrunk);
    EXPECT_EQ(copied.uvMisses(), 0u);
    ASSERT_NE(copied.lookups().toGrid, nullptr);
    // The copy has a grid object of its own instead of sharing the pointer, yet must give the same
    // root for the same UV, as the next line checks.
    EXPECT_NE(copied.lookups().toGrid.get(), shrunk.lookups().toGrid.get());
    EXPECT_EQ(copied.map({0, 0.2f, 0.3f}).target.root, hit.target.root);
}

TEST(ScalpMapping, UvBackFindsTheOldRootOfANewPoint) {
    const MeshPtr a = dome(8);
    const MeshPtr b = dome(8, [](const Vec3f& p) { return Vec3f(p.x * 3.0f, p.y, p.z); });
    const ScalpMapping mapping(a, b, settingsFor(TransferMethod::uv));
    const StrandRoot r{33, 0.2f, 0.3f};
    // With the new root given, the position does not matter.
    const SurfacePoint given = mapping.back(Vec3f(100, 100, 100), r);
    EXPECT_EQ(given.root.face, 33);
    EXPECT_NEAR(given.root.u, 0.2f, 1e-5f);
    EXPECT_LT(distance(given.position, a->positionAt(r)), 1e-5f);
    // Without it, the new root is the closest point of the position.
    EXPECT_EQ(mapping.back(b->positionAt(r)).root.face, 33);
    EXPECT_EQ(mapping.uvMisses(), 0u);

    const MeshPtr half = dome(8, nullptr, 0.5f);
    const ScalpMapping reverse(half, a, settingsFor(TransferMethod::uv));  // the old scalp covers half the UVs
    const Vec3f q = a->positionAt({127, 0.2f, 0.3f});
    const SurfacePoint miss = reverse.back(q);
    // Misses in back() go to the same counter as misses in map(), so uvMisses() is the total of
    // both directions for one mapping object.
    EXPECT_EQ(reverse.uvMisses(), 1u);
    EXPECT_EQ(miss.root, half->closestPoint(q).root);
}

TEST(ScalpMapping, UvMissesCountAcrossThreads) {
    const MeshPtr a = dome(16);
    const MeshPtr half = dome(16, nullptr, 0.5f);
    const ScalpMapping mapping(a, half, settingsFor(TransferMethod::uv));
    const std::vector<StrandRoot> roots = interiorRoots(*a);
    uint64_t expected = 0;
    for (const StrandRoot& r : roots) {
        const auto uv = a->uvAt(r);
        // The expected count comes straight from the UVs: a root misses when either coordinate
        // lies beyond the covered half. The margin of 0.0001 keeps a root that sits on the border
        // up to rounding from being counted as a miss.
        if (uv.x > 0.5001f || uv.y > 0.5001f) ++expected;
    }
    // Sized before the parallel loop, so each index writes its own element and nothing is
    // reallocated while threads run. The miss counter inside the mapping is the one thing they all
    // change, and a lost update would make the total fall short.
    std::vector<MappedPoint> out(roots.size());
    parallelRange(
        0, roots.size(), [&](size_t i) { out[i] = mapping.map(roots[i]); }, 8);
    EXPECT_EQ(mapping.uvMisses(), expected);
    for (size_t i = 0; i < roots.size(); ++i) EXPECT_GE(out[i].target.root.face, 0);
}

TEST(ScalpMapping, RootsOffTheOldMeshAreNotCarried) {
    const MeshPtr a = dome(4);
    for (TransferMethod method : {TransferMethod::closest, TransferMethod::uv}) {
        const ScalpMapping mapping(a, a, settingsFor(method));
        // Faces -1 and 32 lie just outside the valid range on either side, as dome(4) has faces 0
        // to 31. The result is marked by face -1, with a neutral rotation and scale that a caller
        // can still multiply by.
        for (const StrandRoot r : {StrandRoot{-1, 0.2f, 0.2f}, StrandRoot{32, 0.2f, 0.2f}}) {
            const MappedPoint m = mapping.map(r);
            EXPECT_EQ(m.target.root.face, -1);
            EXPECT_EQ(m.target.position, Vec3f());
            EXPECT_EQ(m.rotation, Mat3f());
            EXPECT_EQ(m.scale, 1.0f);
        }
        // A root that is not on the old mesh has no UV to look up, so it is not counted as a miss.
        EXPECT_EQ(mapping.uvMisses(), 0u);
    }
}

TEST(ScalpMapping, FromAFitNeverChecksAndNamesItsMethod) {
    const MeshPtr a = dome(4);
    const MeshPtr none = std::make_shared<ScalpMesh>();
    ScalpFit fit;
    // This constructor gets no method, so it names one from the fit: closest for an identity fit,
    // bounds for any other.
    EXPECT_EQ(ScalpMapping(a, a, fit).method(), TransferMethod::closest);
    fit.toCenter = Vec3f(0.0f, 0.0f, 1.0f);
    const ScalpMapping moved(a, a, fit);
    EXPECT_EQ(moved.method(), TransferMethod::bounds);
    EXPECT_EQ(moved.settings().method, TransferMethod::bounds);
    EXPECT_EQ(moved.fit().toCenter, fit.toCenter);
    // With scale 1 and centres (0, 0, 0) and (0, 0, 1), the fit adds 1 to z.
    EXPECT_EQ(moved.apply(Vec3f(1, 1, 1)), Vec3f(1, 1, 2));

    // The settings constructor throws for a scalp without faces, but this one accepts an empty or
    // null mesh. The failure then shows in the results, as face -1 from both map() and back(), so
    // callers have to check the face.
    const ScalpMapping fromNothing(none, a, fit);
    EXPECT_EQ(fromNothing.map({0, 0.2f, 0.2f}).target.root.face, -1);
    const ScalpMapping ontoNothing(a, nullptr, ScalpFit());
    const MappedPoint m = ontoNothing.map({0, 0.2f, 0.2f});
    EXPECT_EQ(m.target.root.face, -1);
    EXPECT_EQ(m.rotation, Mat3f());  // nothing found: no turn rather than a zero matrix
    EXPECT_EQ(fromNothing.back(Vec3f()).root.face, -1);
}

TEST(ScalpMapping, AnOldTriangleWithoutANormalKeepsDirections) {
    // Triangle 1 has three coincident corners used by no other triangle: its
    // smooth normal is zero, and carried directions must not collapse to zero.
    const MeshPtr old = std::make_shared<ScalpMesh>(
        std::vector<Vec3f>{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0.2f, 0.2f, 1}, {0.2f, 0.2f, 1}, {0.2f, 0.2f, 1}},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {3, 4, 5}});
    const MeshPtr b = dome(4);
    for (TransferMethod method : {TransferMethod::closest, TransferMethod::bounds}) {
        const ScalpMapping mapping(old, b, settingsFor(method));
        const MappedPoint m = mapping.map({1, 0.2f, 0.2f});
        ASSERT_GE(m.target.root.face, 0);
        EXPECT_EQ(m.rotation, Mat3f());
    }
}

TEST(ScalpMapping, WithMeshesKeepsTheFitOfClosestAndBounds) {
    const MeshPtr a = dome(4);
    const MeshPtr b = dome(4, [](const Vec3f& p) { return p * 3.0f; });
    const ScalpMapping bounds(a, b, settingsFor(TransferMethod::bounds));
    // Fitting a to itself would give a scale of 1, so a scale still at 3 shows that the old fit
    // was carried over and not measured again.
    const ScalpMapping again = bounds.withMeshes(a, a);
    EXPECT_EQ(again.method(), TransferMethod::bounds);
    EXPECT_EQ(again.fit().scale, bounds.fit().scale);
    EXPECT_EQ(again.toMesh(), a);
    EXPECT_FLOAT_EQ(again.lengthScale(), 3.0f);
    TransferSettings keep = settingsFor(TransferMethod::bounds);
    // keepLengths changes lengthScale() to 1 although the boxes still differ by a factor of 3.
    keep.keepLengths = true;
    EXPECT_EQ(ScalpMapping(a, b, keep).lengthScale(), 1.0f);

    const ScalpMapping uv(a, a, settingsFor(TransferMethod::uv));
    // Unlike the box fit, a UV grid belongs to one mesh, so it is built again here and must refer
    // to b. Keeping the old grid would look up faces of the wrong scalp.
    const ScalpMapping uvAgain = uv.withMeshes(a, b);
    ASSERT_NE(uvAgain.lookups().toGrid, nullptr);
    EXPECT_EQ(uvAgain.lookups().toGrid->mesh(), b);
    // The fresh build checks the new meshes.
    EXPECT_THROW(uv.withMeshes(a, dome(4, nullptr, 1.0f, false)), std::invalid_argument);
}

TEST(ScalpMapping, MapPointGoesThroughTheOldScalpsClosestRoot) {
    const MeshPtr a = dome(8);
    const ScalpMapping mapping(a, a, settingsFor(TransferMethod::closest));
    const StrandRoot r{50, 0.2f, 0.3f};
    const auto& t = a->triangles[50];
    // The flat normal of the triangle, not the smooth one: stepping along it keeps the foot of the
    // perpendicular at the root, so the closest point is the root's own position. A smooth normal
    // leans and would shift that point sideways.
    const Vec3f faceNormal = cross(a->points[t[1]] - a->points[t[0]], a->points[t[2]] - a->points[t[0]]).normalized();
    const Vec3f above = a->positionAt(r) + faceNormal * 0.01f;
    const MappedPoint m = mapping.mapPoint(above);
    EXPECT_EQ(m.target.root.face, 50);
    EXPECT_LT(distance(m.target.position, a->positionAt(r)), 1e-5f);
}

// Every message the mapping gives, once.
TEST(ScalpMappingMessages, EveryFailureSaysWhatToDo) {
    const MeshPtr a = dome(8);
    const MeshPtr noUvs = dome(8, nullptr, 1.0f, false);
    // Has a point but no triangles, so the error depends on faces being absent and not on an empty
    // point list.
    const MeshPtr none = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}}, std::vector<ScalpMesh::Triangle>{});
    const auto same = [](const Vec3f& p) { return p; };
    std::vector<TransferMarker> oldTwice = markersMovedBy(*a, same);
    // The root is changed and not oldPoint, because a valid root takes precedence over the stored
    // point. The messages count markers from 1, so indices 0 and 2 are reported as 1 and 3.
    oldTwice[2].oldRoot = oldTwice[0].oldRoot;
    std::vector<TransferMarker> newTwice = markersMovedBy(*a, same);
    newTwice[4].newPoint = newTwice[1].newPoint;
    std::vector<TransferMarker> newLine = markersMovedBy(*a, same);
    for (size_t i = 0; i < newLine.size(); ++i) newLine[i].newPoint = Vec3f(float(i), 0.0f, 0.0f);
    std::vector<TransferMarker> oldLine = newLine;
    // The roots are made invalid so that the stored points on the line are the ones read. The new
    // sides still lie on a line as well, so the expected message also fixes that the old scalp is
    // reported first.
    for (TransferMarker& m : oldLine) {
        m.oldRoot.face = -1;
        m.oldPoint = m.newPoint;
    }

    struct Case {
        MeshPtr from, to;
        TransferSettings settings;
        const char* message;
    };
    // Some cases break more than one rule and so pin the order of the checks. The two default
    // markers are equal to each other, yet the message expected is about their number, so the
    // count is tested before duplicates.
    const Case cases[] = {
        {none, a, settingsFor(TransferMethod::closest), "transfer: the old scalp has no faces"},
        {nullptr, a, settingsFor(TransferMethod::uv), "transfer: the old scalp has no faces"},
        {a, none, settingsFor(TransferMethod::bounds), "transfer: the new scalp has no faces"},
        {a, a, settingsFor(TransferMethod::markersAlign, std::vector<TransferMarker>(2)),
         "transfer by markers needs at least 3 marker pairs (2 given): add pairs, a point on the old scalp and the "
         "same point on the new one"},
        {a, a, settingsFor(TransferMethod::markersWarp),
         "transfer by markers needs at least 3 marker pairs (0 given): add pairs, a point on the old scalp and the "
         "same point on the new one"},
        {a, a, settingsFor(TransferMethod::markersAlign, oldTwice),
         "markers 1 and 3 are at one point of the old scalp: move or remove one"},
        {a, a, settingsFor(TransferMethod::markersWarp, newTwice),
         "markers 2 and 5 are at one point of the new scalp: move or remove one"},
        {a, a, settingsFor(TransferMethod::markersAlign, oldLine),
         "the markers on the old scalp lie on one line: place at least 3 apart (front, side, back)"},
        {a, a, settingsFor(TransferMethod::markersWarp, newLine),
         "the markers on the new scalp lie on one line: place at least 3 apart (front, side, back)"},
        {noUvs, a, settingsFor(TransferMethod::uv), "transfer by UVs: the old scalp has no UVs"},
        {a, noUvs, settingsFor(TransferMethod::uv), "transfer by UVs: the new scalp has no UVs"},
    };
    for (const Case& c : cases) {
        try {
            ScalpMapping(c.from, c.to, c.settings);
            ADD_FAILURE() << "no error; expected: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }

    // A UV grid the process cannot take names its scalp and its size.
    {
        // The expected count of 4295032832 is 65537 faces times 65536 entries, a little above
        // 2^32, so it comes out right only if it is computed in more than 32 bits.
        const MeshPtr perFace = testing::wholeSquarePerFace(65537);
        const detail::MachineMemoryForTesting machine(uint64_t(1) << 30);
        for (const auto& [from, to, which] : {std::tuple{a, perFace, "new"}, std::tuple{perFace, a, "old"}}) {
            try {
                ScalpMapping(from, to, settingsFor(TransferMethod::uv));
                ADD_FAILURE() << which;
            } catch (const std::invalid_argument& e) {
                // rfind with position 0 can match just at the start, so this compares the
                // beginning of the message and leaves the rest of its text free.
                EXPECT_EQ(std::string(e.what()).rfind(std::string("transfer by UVs: the ") + which +
                                                          " scalp's UV grid of 4295032832 cell entries",
                                                      0),
                          0u)
                    << e.what();
            }
        }
    }

    // Names must match in full: a capital letter, a partial name and a trailing space are all
    // refused, and the message quotes the input as it was given.
    for (const char* name : {"Closest", "markers", "", "uv "}) {
        try {
            parseTransferMethod(name);
            ADD_FAILURE() << "no error for '" << name << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("transfer method '") + name + "': closest, bounds, markersAlign, markersWarp or uv");
        }
    }
}

}  // namespace
}  // namespace quorvane
