/*
 * Runs integrateGuide on small straight guides and checks the predicted points, segments and
 * wetness against values worked out by hand. The fixture owns the arrays that the guide
 * description points into, so results can be read from it as well as from the lane.
 */
#include "guide_integrate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorvane {
namespace {

// A straight hair along +Y with points 0.5 apart, at rest in its groomed pose.
struct Hair {
    std::vector<Vec3f> local, positions, velocities;
    std::vector<float> lengths, weights, wetness;
    std::vector<Quat> orientations;
    Vec3f restGravity;

    explicit Hair(int n) {
        for (int j = 0; j < n; ++j) {
            local.push_back(Vec3f(0, 0.5f * static_cast<float>(j), 0));
            lengths.push_back(j == 0 ? 0.0f : 0.5f);
            weights.push_back(j == 0 ? 0.0f : 1.0f);  // 1 / (4 * 0.5^2)
        }
        positions = local;
        velocities.assign(n, Vec3f(0, 0, 0));
        orientations.assign(n, kIdentityQuat);
        wetness.assign(n, 0.0f);
    }
    // The returned guide borrows this object's vectors, so the Hair must outlive the call it is
    // used in.
    IntegrateGuide guide(const RootFrame& before, const RootFrame& after, bool wet = false) {
        IntegrateGuide g;
        g.count = local.size();
        g.guideLength = 0.5f * static_cast<float>(local.size() - 1);
        g.previousRoot = before;
        g.currentRoot = after;
        g.previousLocal = g.currentLocal = local.data();
        g.restLengths = lengths.data();
        g.lengthWeights = weights.data();
        g.positions = positions.data();
        g.velocities = velocities.data();
        g.orientations = orientations.data();
        g.wetness = wet ? wetness.data() : nullptr;
        return g;
    }
};

// No gravity, wind, water or carry, with drag and damping factors of 1: the points have no reason
// to move.
IntegrateConstants still() {
    IntegrateConstants k;
    k.dt = 0.01f;
    return k;
}

TEST(GuideIntegrate, RootFramesInterpolateTheShorterWay) {
    const RootFrame a{Vec3f(0, 0, 0), kIdentityQuat};
    const RootFrame b{Vec3f(2, 0, 0), Quat{-0.70710678f, 0, 0, -0.70710678f}};  // a quarter turn about z, negated
    EXPECT_EQ(interpolateRootFrame(a, b, 0.0f).position, a.position);
    EXPECT_EQ(interpolateRootFrame(a, b, 1.0f).rotation, b.rotation);
    // b holds the negated quaternion, so its dot product with a is about -0.707 and a blend
    // without the sign flip would take the long arc.
    const RootFrame mid = interpolateRootFrame(a, b, 0.5f);
    EXPECT_FLOAT_EQ(mid.position.x, 1.0f);
    const Vec3f x = quatRotate(mid.rotation, Vec3f(1, 0, 0));
    EXPECT_NEAR(x.x, std::cos(0.785398f), 1e-5f);  // an eighth of a turn, not seven
    EXPECT_NEAR(x.y, std::sin(0.785398f), 1e-5f);
}

TEST(GuideIntegrate, StillHairStaysAndSinglePointsSitOnTheirRoot) {
    Hair hair(4);
    const RootFrame root{Vec3f(0, 0, 0), kIdentityQuat};
    IntegratedLane lane;
    ASSERT_TRUE(integrateGuide(hair.guide(root, root), still(), PointParams(), 0.0f, 1.0f, 0.0, false, lane));
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(lane.predicted[j], hair.local[j]);
    EXPECT_EQ(lane.segments[0].bendCompliance, -1.0f);
    EXPECT_EQ(lane.segments[2].restLength, 0.5f);
    // 4 * inverse mass 1 * length weight 1.
    EXPECT_EQ(lane.segments[2].rotInvMass, 4.0f);
    EXPECT_EQ(lane.segments[2].bendCompliance, -1.0f);  // bend off

    Hair one(1);
    const RootFrame moved{Vec3f(1, 2, 3), kIdentityQuat};
    EXPECT_FALSE(integrateGuide(one.guide(root, moved), still(), PointParams(), 0.0f, 0.5f, 0.0, false, lane));
    // Only t1 counts for a single point: half of the way to (1, 2, 3).
    EXPECT_EQ(one.positions[0], Vec3f(0.5f, 1.0f, 1.5f));
}

TEST(GuideIntegrate, GroomedUnderGravityHangsAlreadyUntilTheHeadTurns) {
    IntegrateConstants k = still();
    k.gravity = Vec3f(0, -980, 0);
    const RootFrame root{Vec3f(0, 0, 0), kIdentityQuat};
    Hair plain(3);
    IntegratedLane lane;
    integrateGuide(plain.guide(root, root), k, PointParams(), 0.0f, 1.0f, 0.0, false, lane);
    EXPECT_LT(lane.predicted[2].y, plain.local[2].y);  // free hair sags

    Hair groomed(3);
    groomed.restGravity = Vec3f(0, -980, 0);  // the start root frame is the identity
    IntegrateGuide g = groomed.guide(root, root);
    g.restGravity = &groomed.restGravity;
    integrateGuide(g, k, PointParams(), 0.0f, 1.0f, 0.0, false, lane);
    // Gravity minus the rest gravity is exactly zero here, so the point does not move at all.
    EXPECT_EQ(lane.predicted[2], groomed.local[2]);

    // Upside down: twice the gravity along the old direction.
    const RootFrame flipped{Vec3f(0, 0, 0), Quat{0, 0, 0, 1}};
    // The half turn about z maps the stored (0, -980, 0) to (0, 980, 0), and subtracting that from
    // gravity leaves (0, -1960, 0).
    Hair turned(3);
    turned.restGravity = Vec3f(0, -980, 0);
    IntegrateGuide t = turned.guide(flipped, flipped);
    t.restGravity = &turned.restGravity;
    integrateGuide(t, k, PointParams(), 0.0f, 1.0f, 0.0, false, lane);
    // With no carry the positions are still those before the step, so the difference is
    // acceleration * dt^2, here -0.196.
    const float sag = lane.predicted[1].y - turned.positions[1].y;
    EXPECT_NEAR(sag, -2.0f * 980.0f * k.dt * k.dt, 1e-4f);
}

TEST(GuideIntegrate, NoInertiaTurnsTheGuideWithTheHead) {
    IntegrateConstants k = still();
    k.carry = 1.0f;
    Hair hair(3);
    const RootFrame before{Vec3f(0, 0, 0), kIdentityQuat};
    const RootFrame after{Vec3f(0, 0, 0), Quat{0.70710678f, 0, 0, 0.70710678f}};  // a quarter turn about z
    IntegratedLane lane;
    integrateGuide(hair.guide(before, after), k, PointParams(), 0.0f, 1.0f, 0.0, false, lane);
    // Full carry turns the point at (0, 1, 0) with the root to (-1, 0, 0), which is also its posed
    // target, so the shape is kept.
    EXPECT_NEAR(hair.positions[2].x, -1.0f, 1e-5f);
    EXPECT_NEAR(hair.positions[2].y, 0.0f, 1e-5f);
    EXPECT_NEAR(lane.targets[2].x, -1.0f, 1e-5f);
}

TEST(GuideIntegrate, WaterBandAndRain) {
    IntegrateConstants k = still();
    k.water = true;
    k.waterLevel = 0.5f;  // point 1 sits at the band's centre
    k.wetRate = 0.5f;
    Hair hair(3);
    const RootFrame root{Vec3f(0, 0, 0), kIdentityQuat};
    IntegratedLane lane;
    integrateGuide(hair.guide(root, root, true), k, PointParams(), 0.0f, 1.0f, 0.0, false, lane);
    // The guide is 1 long, so the band is 0.05 high. The three points lie at depths 0.5, 0 and
    // -0.5: fully under, halfway and dry.
    EXPECT_FLOAT_EQ(lane.submerged[1], 0.5f);
    EXPECT_EQ(lane.submerged[0], 1.0f);
    EXPECT_EQ(lane.submerged[2], 0.0f);
    // Rate 0.5 times submersion 0.5; the dry rate is 0, so nothing is lost again.
    EXPECT_FLOAT_EQ(hair.wetness[1], 0.25f);

    // Rain with the water off still wets everything.
    IntegrateConstants rain = still();
    rain.rainRate = 0.1f;
    Hair dry(2);
    // The lane still holds the submersion of the previous run, which must be reset for the rain to
    // be the only source here.
    integrateGuide(dry.guide(root, root, true), rain, PointParams(), 0.0f, 1.0f, 0.0, false, lane);
    EXPECT_FLOAT_EQ(dry.wetness[1], 0.1f);
}

}  // namespace
}  // namespace quorvane
