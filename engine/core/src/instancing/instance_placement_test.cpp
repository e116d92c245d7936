/*
 * Checks pointAtArcLength on raw polylines, then InstanceSet::resolve on small strand sets whose
 * expected frames can be worked out by hand. The resolve tests build strands, describe instances
 * through the shared helpers, resolve them with or without a one-triangle scalp, and compare
 * origin, axes and distance of what comes back. An instance's axes carry its size, so the tests
 * read lengths as scale and directions as orientation. The last test calls resolve on the same set
 * from two threads at once.
 */
#include <quorvane/foundation/arc_length_point.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

using Placed = InstanceSet::Placed;
using Instance = InstanceSet::Instance;

constexpr float kEps = 1e-5f;

// Compares each component with an absolute tolerance. The expectations are non-fatal, so one call
// can report all three components, tagged with the caller's label.
void expectNear(const Vec3f& got, const Vec3f& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, kEps) << what;
    EXPECT_NEAR(got.y, want.y, kEps) << what;
    EXPECT_NEAR(got.z, want.z, kEps) << what;
}

// The id is derived from the strand so that a test can tell it was carried through: strand 3 gives
// 3 * 100 + 7 = 307. The default t of 1 puts the instance at the tip.
Instance on(uint64_t strand, float t = 1.0f) {
    Instance instance;
    instance.strand = strand;
    instance.id = strand * 100 + 7;
    instance.t = t;
    return instance;
}

InstanceSet setOf(std::vector<Instance> instances) {
    InstanceSet set;
    set.prototypes = {"leaf"};
    set.instances = std::move(instances);
    return set;
}

// One triangle in the XY plane facing +Z; face 0 holds every root.
ScalpMesh skinFacingZ() {
    // The corner order sets the facing: (10, 0, 0) cross (0, 10, 0) points along +Z, which the
    // tests rely on as the skin normal.
    return ScalpMesh({{-5.0f, -5.0f, 0.0f}, {5.0f, -5.0f, 0.0f}, {-5.0f, 5.0f, 0.0f}}, {{{0, 1, 2}}});
}

const StrandRoot kOnSkin{0, 0.2f, 0.2f};
// The mesh has no face 5, so a strand with this root takes the path without a skin normal even
// when a scalp is passed.
const StrandRoot kOffSkin{5, 0.2f, 0.2f};

TEST(PointAtArcLength, WalksSegments) {
    // Segment lengths are 1, 0 and 2, so the whole line measures 3. A segment is numbered by its
    // end point: segment 1 runs from p[0] to p[1].
    const Vec3f p[] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}, {2, 1, 0}};
    struct Case {
        float distance;
        Vec3f position;
        Vec3f direction;
        std::size_t segment;
        float fraction;
    };
    // Distance 2 uses up 1 on the first segment and 0 on the second, leaving 1 of the last
    // segment's 2, hence fraction 0.5. Distance 1 falls exactly on a joint and stays at the end of
    // segment 1 instead of moving to the start of segment 3.
    const Case cases[] = {
        {-1.0f, {0, 0, 0}, {0, 1, 0}, 1, 0.0f},      {0.0f, {0, 0, 0}, {0, 1, 0}, 1, 0.0f},
        {0.25f, {0, 0.25f, 0}, {0, 1, 0}, 1, 0.25f}, {1.0f, {0, 1, 0}, {0, 1, 0}, 1, 1.0f},
        {2.0f, {1, 1, 0}, {1, 0, 0}, 3, 0.5f},  // the zero-length segment is passed over
        {9.0f, {2, 1, 0}, {1, 0, 0}, 3, 1.0f},  // past the end: the tip
    };
    for (const Case& c : cases) {
        Vec3f position, direction;
        // Start values that no case expects, so an output left unwritten shows up as a failure.
        std::size_t segment = 99;
        float fraction = -1;
        pointAtArcLength(p, 4, c.distance, position, direction, segment, fraction);
        expectNear(position, c.position, "position");
        expectNear(direction, c.direction, "direction");
        EXPECT_EQ(segment, c.segment) << c.distance;
        EXPECT_FLOAT_EQ(fraction, c.fraction) << c.distance;
    }

    // With a single point there is no segment to take a direction from: the point itself is
    // returned, the direction falls back to +Y and the segment is 0.
    Vec3f position(7, 7, 7), direction(7, 7, 7);
    std::size_t segment = 99;
    float fraction = -1;
    pointAtArcLength(p, 1, 3.0f, position, direction, segment, fraction);
    EXPECT_EQ(position, p[0]);
    EXPECT_EQ(direction, Vec3f(0, 1, 0));
    EXPECT_EQ(segment, 0u);

    // Two equal points have a segment but no length. The direction again falls back to +Y, and the
    // fraction must be 0, not the result of dividing by a zero length.
    const Vec3f same[] = {{1, 1, 1}, {1, 1, 1}};
    pointAtArcLength(same, 2, 0.5f, position, direction, segment, fraction);
    EXPECT_EQ(position, same[0]);
    EXPECT_EQ(direction, Vec3f(0, 1, 0));
    EXPECT_EQ(segment, 1u);
    EXPECT_EQ(fraction, 0.0f);

    // With no points, position and direction must keep the caller's values, while segment and
    // fraction are still reset to 0.
    position = direction = Vec3f(7, 7, 7);
    segment = 99;
    fraction = -1;
    pointAtArcLength(nullptr, 0, 1.0f, position, direction, segment, fraction);
    EXPECT_EQ(position, Vec3f(7, 7, 7));
    EXPECT_EQ(direction, Vec3f(7, 7, 7));
    EXPECT_EQ(segment, 0u);
    EXPECT_EQ(fraction, 0.0f);
}

TEST(InstancePlacement, MissingStrandsGiveNothing) {
    StrandSet strands;
    strands.addStrand(1, {{0, 0, 0}, {0, 1, 0}});
    strands.addStrand(2, {});
    EXPECT_TRUE(setOf({}).resolve(strands, nullptr).empty());
    // Strands 5 and 0 were never added and strand 2 is empty; each such instance is dropped from
    // the result without leaving a placeholder.
    EXPECT_TRUE(setOf({on(5), on(0), on(2)}).resolve(strands, nullptr).empty());  // 2 has no points
    EXPECT_TRUE(setOf({on(1)}).resolve(StrandSet(), nullptr).empty());
}

TEST(InstancePlacement, MidpointOfAStraightStrand) {
    StrandSet strands;
    strands.addStrand(3, {{0, 0, 0}, {0, 2, 0}}, {}, kOnSkin);
    // Half of a strand of length 2 is distance 1, so the origin is expected at (0, 1, 0).
    const InstanceSet set = setOf({on(3, 0.5f)});

    // Without a scalp the side comes from anyPerpendicular of the root direction.
    const std::vector<Placed> free = set.resolve(strands, nullptr);
    // The size check is fatal because the lines after it index element 0.
    ASSERT_EQ(free.size(), 1u);
    expectNear(free[0].origin, {0, 1, 0}, "origin");
    expectNear(free[0].y, {0, 1, 0}, "y");
    EXPECT_FLOAT_EQ(free[0].distance, 1.0f);
    expectNear(free[0].x, anyPerpendicular({0, 1, 0}), "x");
    EXPECT_NEAR(dot(free[0].x, free[0].y), 0.0f, kEps);
    EXPECT_NEAR(free[0].z.length(), 1.0f, kEps);
    EXPECT_NEAR(dot(free[0].z, free[0].y), 0.0f, kEps);
    EXPECT_EQ(free[0].id, 307u);
    EXPECT_FALSE(free[0].onSkin);
    EXPECT_FALSE(free[0].meshed);

    // On a scalp the side lies along the skin, across the root direction.
    const ScalpMesh scalp = skinFacingZ();
    // Checks the fixture before it is used, so a wrong root or normal is reported here and not as
    // a wrong frame from resolve.
    ASSERT_TRUE(scalp.contains(kOnSkin));
    expectNear(scalp.normalAt(kOnSkin), {0, 0, 1}, "scalp normal");
    const std::vector<Placed> rooted = set.resolve(strands, &scalp);
    ASSERT_EQ(rooted.size(), 1u);
    // x is y cross z: (0, 1, 0) cross (0, 0, 1) = (1, 0, 0), with z being the skin normal.
    expectNear(rooted[0].x, {1, 0, 0}, "x on scalp");
    expectNear(rooted[0].z, {0, 0, 1}, "z on scalp");
    expectNear(rooted[0].origin, {0, 1, 0}, "origin on scalp");
}

TEST(InstancePlacement, PlaceAlongTheStrand) {
    StrandSet strands;
    // An L of two unit segments. At t = 0.75 the distance is 0.75 * 2 = 1.5, which is halfway
    // along the second segment, at (0.5, 1, 0).
    strands.addStrand(1, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    strands.addStrand(2, {{4, 4, 4}});
    struct Case {
        const char* what;
        Instance instance;
        Vec3f origin;
        float distance;
    };
    // A rest distance beyond the strand's length of 2 is held at the tip.
    Instance pinnedLong = on(1);
    pinnedLong.pinToRest = true;
    pinnedLong.restDistance = 10.0f;
    // t is 0 here, so landing at distance 1.5 proves that the rest distance takes the place of t
    // when pinned.
    Instance pinned = on(1, 0.0f);
    pinned.pinToRest = true;
    pinned.restDistance = 1.5f;
    // restDistance keeps its default, which counts as unknown; the placement falls back to t,
    // giving 0.25 * 2 = 0.5.
    Instance pinnedUnknown = on(1, 0.25f);
    pinnedUnknown.pinToRest = true;
    const Case cases[] = {
        {"t below 0", on(1, -1.0f), {0, 0, 0}, 0.0f},
        {"t above 1", on(1, 2.0f), {1, 1, 0}, 2.0f},
        {"t in the second segment", on(1, 0.75f), {0.5f, 1, 0}, 1.5f},
        {"pinned past the tip", pinnedLong, {1, 1, 0}, 2.0f},
        {"pinned", pinned, {0.5f, 1, 0}, 1.5f},
        {"pinned, rest distance unknown", pinnedUnknown, {0, 0.5f, 0}, 0.5f},
        {"one-point strand", on(2, 0.5f), {4, 4, 4}, 0.0f},
    };
    for (const Case& c : cases) {
        const std::vector<Placed> placed = setOf({c.instance}).resolve(strands, nullptr);
        ASSERT_EQ(placed.size(), 1u) << c.what;
        expectNear(placed[0].origin, c.origin, c.what);
        EXPECT_FLOAT_EQ(placed[0].distance, c.distance) << c.what;
    }
    const std::vector<Placed> single = setOf({on(2)}).resolve(strands, nullptr);
    expectNear(single[0].y, {0, 1, 0}, "one point: up");
}

TEST(InstancePlacement, Orientation) {
    StrandSet strands;
    // Root direction, tip direction and up are three different axes (+Z, +X, +Y), so each
    // orientation mode gives a y that cannot be mistaken for another mode's.
    strands.addStrand(1, {{0, 0, 0}, {0, 0, 3}, {3, 0, 3}});
    struct Case {
        const char* what;
        InstanceOrient orient;
        Vec3f direction;
        Vec3f y;
    };
    // Strand, Up and Root ignore the stored direction. Random uses it normalised, so (0, 0, -2)
    // gives (0, 0, -1), and a zero vector falls back to +Y.
    const Case cases[] = {
        {"strand", InstanceOrient::Strand, {0, 1, 0}, {1, 0, 0}},
        {"up", InstanceOrient::Up, {0, 0, 1}, {0, 1, 0}},
        {"root", InstanceOrient::Root, {0, 1, 0}, {0, 0, 1}},
        {"random", InstanceOrient::Random, {0, 0, -2}, {0, 0, -1}},
        {"random without direction", InstanceOrient::Random, {0, 0, 0}, {0, 1, 0}},
        {"unknown value acts as up", static_cast<InstanceOrient>(9), {0, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        Instance instance = on(1, 1.0f);
        instance.orient = c.orient;
        instance.direction = c.direction;
        // A scale other than 1 shows that the size reaches all three axes, not just y.
        instance.scale = 2.0f;
        const std::vector<Placed> placed = setOf({instance}).resolve(strands, nullptr);
        ASSERT_EQ(placed.size(), 1u) << c.what;
        expectNear(placed[0].y, c.y * 2.0f, c.what);
        EXPECT_NEAR(dot(placed[0].x, placed[0].y), 0.0f, kEps) << c.what;
        EXPECT_NEAR(placed[0].x.length(), 2.0f, kEps) << c.what;
        EXPECT_NEAR(placed[0].z.length(), 2.0f, kEps) << c.what;
    }

    // The root frame's side, carried to the tip direction, stays on the skin.
    const ScalpMesh scalp = skinFacingZ();
    StrandSet bent;
    // Turning the root direction +Y onto the tip direction +Z is a rotation about X, so the side
    // (1, 0, 0) must come through unchanged.
    bent.addStrand(1, {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}}, {}, kOnSkin);
    const std::vector<Placed> tip = setOf({on(1, 1.0f)}).resolve(bent, &scalp);
    expectNear(tip[0].y, {0, 0, 1}, "tip tangent");
    expectNear(tip[0].x, {1, 0, 0}, "carried side");
}

TEST(InstancePlacement, SpinAndOffset) {
    StrandSet strands;
    strands.addStrand(1, {{0, 0, 0}, {0, 2, 0}}, {}, kOnSkin);
    const ScalpMesh scalp = skinFacingZ();
    Instance instance = on(1, 0.5f);
    instance.spin = static_cast<float>(M_PI / 2);
    // The offset moves along x after the spin. The spun x is (0, 0, -1), so the origin goes from
    // (0, 1, 0) to (0, 1, -0.5); using the side before the spin would move it along X.
    instance.offset = 0.5f;
    const std::vector<Placed> placed = setOf({instance}).resolve(strands, &scalp);
    ASSERT_EQ(placed.size(), 1u);
    // The side (1, 0, 0) turned a quarter about +Y.
    expectNear(placed[0].x, cross({0, 1, 0}, {1, 0, 0}), "spun x");
    expectNear(placed[0].origin, Vec3f(0, 1, 0) + placed[0].x * 0.5f, "offset along x");
}

TEST(InstancePlacement, SizesFollowWidthAndFit) {
    StrandSet strands;
    // The width at the tip is half the root width, so width scaling there multiplies by 0.5 / 1 =
    // 0.5.
    strands.addStrand(1, {{0, 0, 0}, {0, 2, 0}}, {1.0f, 0.5f});
    Instance unfitted = on(1, 1.0f);
    unfitted.scaleByWidth = true;
    // Copied from unfitted, so width scaling stays on. Fitting sets the length along y to the
    // strand's 2, and only the size across takes the width factor: 2 * 0.5 = 1.
    Instance fitted = unfitted;
    fitted.fitStrand = true;
    // The rest length of 4 replaces the current length of 2, and the aspect gives 4 * 0.25 = 1
    // across. Width scaling is off so that the aspect alone explains the result.
    Instance fittedRest = fitted;
    fittedRest.restLength = 4.0f;
    fittedRest.aspect = 0.25f;
    fittedRest.scaleByWidth = false;
    Instance atRoot = unfitted;
    atRoot.t = 0.0f;
    struct Case {
        const char* what;
        Instance instance;
        float along;
        float across;
    };
    const Case cases[] = {
        {"unfitted at the tip: both halved", unfitted, 0.5f, 0.5f},
        {"fitted at the tip: only across halved", fitted, 2.0f, 1.0f},
        {"fitted to a rest length", fittedRest, 4.0f, 1.0f},
        {"at the root the root width", atRoot, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const std::vector<Placed> placed = setOf({c.instance}).resolve(strands, nullptr);
        ASSERT_EQ(placed.size(), 1u) << c.what;
        EXPECT_NEAR(placed[0].y.length(), c.along, kEps) << c.what;
        EXPECT_NEAR(placed[0].x.length(), c.across, kEps) << c.what;
        EXPECT_NEAR(placed[0].z.length(), c.across, kEps) << c.what;
    }

    // A root width of 0, or a width that is not finite, leaves the size alone.
    StrandSet odd;
    // Strand 1 would divide by a root width of 0 and strand 2 has NaN at the tip, where t = 1
    // reads it. Both must keep a length of 1.
    odd.addStrand(1, {{0, 0, 0}, {0, 2, 0}}, {0.0f, 0.5f});
    odd.addStrand(2, {{0, 0, 0}, {0, 2, 0}}, {1.0f, std::numeric_limits<float>::quiet_NaN()});
    for (uint64_t id : {1u, 2u}) {
        Instance instance = unfitted;
        instance.strand = id;
        const std::vector<Placed> placed = setOf({instance}).resolve(odd, nullptr);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_NEAR(placed[0].x.length(), 1.0f, kEps) << id;
    }
}

TEST(InstancePlacement, Scales) {
    const ScalpMesh scalp = skinFacingZ();
    StrandSet strands;
    // Both segments measure sqrt(3 * 3 + 1 * 1) = sqrt(10), and the strand leaves the skin at an
    // angle, so root to tip has a part along the normal that must be projected away.
    strands.addStrand(1, {{0, 0, 0}, {0, 3, 1}, {0, 4, 4}}, {1.0f, 1.0f, 1.0f}, kOnSkin);
    strands.addStrand(2, {{0, 0, 0}, {0, 3, 1}, {0, 4, 4}}, {0.2f, 0.1f, 0.05f}, kOffSkin);
    const float L = std::sqrt(10.0f) + std::sqrt(10.0f);

    Instance scale = on(1);
    scale.onSkin = true;
    scale.scale = 0.5f;
    scale.aspect = 0.4f;
    scale.direction = {0, 0, 2};
    scale.offset = 3.0f;  // does not apply to scales
    // A t of 0.5 must have no effect: the scale sits at the root with distance 0.
    scale.t = 0.5f;

    const std::vector<Placed> unshaped = setOf({scale}).resolve(strands, &scalp);
    ASSERT_EQ(unshaped.size(), 1u);
    const Placed& a = unshaped[0];
    EXPECT_TRUE(a.onSkin);
    EXPECT_TRUE(a.meshed);
    EXPECT_EQ(a.distance, 0.0f);
    expectNear(a.origin, {0, 0, 0}, "origin at the root");
    expectNear(a.z, Vec3f(0, 0, 1) * (0.5f * L * 0.4f), "skin normal across");
    // Root to tip is (0, 4, 4); without its part along the normal it is (0, 4, 0), which points
    // along +Y.
    expectNear(a.y, Vec3f(0, 1, 0) * (0.5f * L), "root to tip, flat on the skin");
    expectNear(a.x, cross({0, 1, 0}, {0, 0, 1}) * (0.5f * L * 0.4f), "side");

    // Shaped widths size it across by the root width; off the scalp the
    // stored direction is the skin normal.
    Instance shaped = scale;
    // Strand 2's widths differ, so the root width 0.2 sets the size across, 0.5 * 0.2 = 0.1, and
    // the aspect of 0.4 plays no part. The rest length 2 replaces the strand's own length along y.
    shaped.strand = 2;
    shaped.direction = {0, -3, 0};
    shaped.restLength = 2.0f;
    const std::vector<Placed> offSkin = setOf({shaped}).resolve(strands, &scalp);
    ASSERT_EQ(offSkin.size(), 1u);
    expectNear(offSkin[0].z, Vec3f(0, -1, 0) * (0.5f * 0.2f), "stored direction as normal");
    // With -Y as the normal, root to tip (0, 4, 4) loses its Y part and leaves +Z.
    expectNear(offSkin[0].y, Vec3f(0, 0, 1) * (0.5f * 2.0f), "projected onto the skin");
    const std::vector<Placed> noScalp = setOf({shaped}).resolve(strands, nullptr);
    expectNear(noScalp[0].z, offSkin[0].z, "no scalp");

    // Aimed by the root: the direction near the root, not root to tip.
    Instance aimed = scale;
    aimed.aimRoot = true;
    // The normal (1, 0, 0) is already perpendicular to the first segment (0, 3, 1), so projecting
    // changes nothing and the aim can be compared directly. Root to tip would have given (0, 4,
    // 4).
    aimed.direction = {1, 0, 0};
    const std::vector<Placed> byRoot = setOf({aimed}).resolve(strands, nullptr);
    expectNear(byRoot[0].y.normalized(), Vec3f(0, 3, 1).normalized() - Vec3f(), "aim, before projection");
    EXPECT_NEAR(dot(byRoot[0].y, {1, 0, 0}), 0.0f, kEps);
}

TEST(InstancePlacement, BentAlongTheStrandFacesTheVane) {
    StrandSet strands;
    strands.addStrand(1, {{0, 0, 0}, {0, 2, 0}}, {}, kOnSkin);
    Instance bent = on(1, 0.5f);
    bent.deform = true;
    bent.orient = InstanceOrient::Up;
    const ScalpMesh scalp = skinFacingZ();

    const std::vector<Placed> onScalp = setOf({bent}).resolve(strands, &scalp);
    ASSERT_EQ(onScalp.size(), 1u);
    EXPECT_TRUE(onScalp[0].meshed);
    expectNear(onScalp[0].x, cross({0, 1, 0}, {0, 0, 1}), "across the skin");

    // The three channels together form a vane normal of (1, 0, 0), which takes precedence over the
    // skin normal: x becomes (0, 1, 0) cross (1, 0, 0) = (0, 0, -1).
    strands.addStrandChannel("vaneNormalX", 1.0f);
    strands.addStrandChannel("vaneNormalY", 0.0f);
    strands.addStrandChannel("vaneNormalZ", 0.0f);
    const std::vector<Placed> vane = setOf({bent}).resolve(strands, &scalp);
    expectNear(vane[0].x, cross({0, 1, 0}, {1, 0, 0}), "across the vane");

    // A channel of the wrong length makes the vanes unusable.
    strands.mutableStrandChannel("vaneNormalZ")->push_back(0.0f);
    const std::vector<Placed> shortVane = setOf({bent}).resolve(strands, &scalp);
    expectNear(shortVane[0].x, onScalp[0].x, "vanes ignored");
}

TEST(InstancePlacement, LowerIndexWinsAndOrderIsKept) {
    // Over 4096 strands the scan runs in parallel; ids repeat every 3000.
    StrandSet strands;
    // Each id occurs three times, at x = id - 1, id + 2999 and id + 5999, so the origin reveals
    // which of the duplicates was chosen.
    for (uint64_t s = 0; s < 9000; ++s) strands.addStrand(s % 3000 + 1, {{float(s), 0, 0}, {float(s), 1, 0}});
    std::vector<Instance> instances;
    for (uint64_t k = 0; k < 1000; ++k) {
        instances.push_back(on(3000 - 2 * k, 0.0f));
        if (k % 100 == 0) instances.push_back(on(999999));  // absent
    }
    const InstanceSet set = setOf(instances);
    // Each thread writes its own slot and the join comes before the comparison, so the two calls
    // share only the set and the strands, which they read.
    std::vector<Placed> results[2];
    std::thread other([&] { results[1] = set.resolve(strands, nullptr); });
    results[0] = set.resolve(strands, nullptr);
    other.join();
    for (const std::vector<Placed>& placed : results) {
        ASSERT_EQ(placed.size(), 1000u);
        for (std::size_t r = 0; r < placed.size(); ++r) {
            const uint64_t id = 3000 - 2 * r;
            // The index counts dropped instances too. For r = 1 it is 1 + 100 / 100 = 2, since the
            // absent instance holds index 1; for r = 101 it is 101 + 200 / 100 = 103.
            EXPECT_EQ(placed[r].index, r + (r + 99) / 100) << r;  // an absent one follows every hundredth
            EXPECT_EQ(placed[r].origin, Vec3f(float(id - 1), 0, 0)) << r;
        }
    }
}

}  // namespace
}  // namespace quorvane
