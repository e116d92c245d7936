/*
 * Checks finishGuide on guides of two or three points whose results can be worked out by hand.
 * Each test fills a Guide with predicted and start points, hands its view to finishGuide together
 * with a collision setup, and reads the results back from the same Guide. A stretch factor of 0
 * switches the length passes off, which leaves the pushes and friction alone to decide where a
 * point ends.
 */
#include "guide_finish.h"

#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

// The winding turns both triangle normals to +y, so the upper side is the outside.
std::shared_ptr<const ScalpMesh> floorAt(float y) {
    return std::make_shared<ScalpMesh>(
        std::vector<Vec3f>{Vec3f(-10, y, -10), Vec3f(10, y, -10), Vec3f(10, y, 10), Vec3f(-10, y, 10)},
        std::vector<ScalpMesh::Triangle>{{0, 2, 1}, {0, 3, 2}});
}

// Owns the arrays that a FinishGuide only points into, so it must outlive its view.
struct Guide {
    std::vector<Vec3f> predicted, start, positions, velocities;
    std::vector<float> lengths;
    std::vector<Quat> orientations;
    std::vector<Vec3f> corrections;

    Guide(std::vector<Vec3f> p, std::vector<Vec3f> s, std::vector<float> l)
        : predicted(std::move(p)), start(std::move(s)), lengths(std::move(l)) {
        const std::size_t n = predicted.size();
        positions.assign(n, Vec3f(0, 0, 0));
        velocities.assign(n, Vec3f(0, 0, 0));
        orientations.assign(n, kIdentityQuat);
        // One entry more than there are points, because the velocity step reads one past the tip.
        corrections.assign(n + 1, Vec3f(0, 0, 0));
    }
    // Leaves stretch and invMass null: one factor holds for the whole guide and no point is
    // pinned.
    FinishGuide view(float stretch) {
        FinishGuide g;
        g.count = predicted.size();
        g.predicted = predicted.data();
        g.start = start.data();
        g.restLengths = lengths.data();
        g.orientations = orientations.data();
        g.stretchFactor = stretch;
        g.corrections = &corrections;
        g.positions = positions.data();
        g.velocities = velocities.data();
        return g;
    }
};

TEST(GuideFinish, LengthPassAloneWithoutColliders) {
    Guide g({Vec3f(0, 0, 0), Vec3f(0, 2, 0), Vec3f(0, 2, 3)}, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 1, 1)},
            {0.0f, 1.0f, 1.0f});
    FinishCollision none;
    none.dt = 0.5f;
    finishGuide(g.view(1.0f), none);
    EXPECT_EQ(g.positions[1], Vec3f(0, 1, 0));  // at the rest distance from the point before
    const Vec3f tip = g.positions[2] - g.positions[1];
    EXPECT_NEAR(std::sqrt(dot(tip, tip)), 1.0f, 1e-6f);
    // Point 1 has already moved to (0, 1, 0), so the direction is (0, 1, 3), not the predicted (0,
    // 0, 3).
    EXPECT_NEAR(tip.z / tip.y, 3.0f, 1e-5f);  // along the predicted segment
    // Velocities from the motion, less 0.9 of the next point's correction; the tip has none.
    EXPECT_EQ(g.velocities[2], (g.positions[2] - g.start[2]) / 0.5f);
    const Vec3f c2 = g.corrections[2];
    // Point 1 ends where it started, so its velocity comes from the tip's correction alone, scaled
    // by -1.8.
    EXPECT_EQ(g.velocities[1], (g.positions[1] - g.start[1]) / 0.5f - c2 * (0.9f / 0.5f));
}

TEST(GuideFinish, CollidersPushOutWithTheLargerFriction) {
    const auto floor = floorAt(0.0f);
    const CollisionSurface surface = makeCollisionSurface(floor, 0.05f, 1.0f, 1.0f, DistanceFieldSettings());
    const CollisionSurface slippery = makeCollisionSurface(floorAt(-0.5f), 0.05f, 1.0f, 1.0f, DistanceFieldSettings());
    auto run = [&](std::vector<FinishCollider> colliders) {
        Guide g({Vec3f(0, 0.5f, 0), Vec3f(0.2f, -0.1f, 0)}, {Vec3f(0, 0.5f, 0), Vec3f(0, 0.3f, 0)}, {0.0f, 0.4f});
        FinishCollision c;
        c.colliders = std::move(colliders);
        c.offset = 0.05f;
        c.band = 1.0f;
        c.reach = 1.002f;
        c.dt = 0.1f;
        finishGuide(g.view(0.0f), c);
        return g.positions[1];
    };
    const Vec3f free = run({{&surface, 0.0f}});
    EXPECT_NEAR(free.y, 0.05f, 1e-4f);
    EXPECT_NEAR(free.x, 0.2f, 1e-6f);  // slides freely
    const Vec3f held = run({{&surface, 1.0f}});
    EXPECT_NEAR(held.y, 0.05f, 1e-4f);
    EXPECT_NEAR(held.x, 0.0f, 1e-6f);  // keeps no tangential motion
    // The lower floor's offset surface lies at y = -0.45, well below the 0.05 the first one gives,
    // so f stays 0.5 and half of the 0.2 drift remains.
    const Vec3f both = run({{&surface, 0.5f}, {&slippery, 1.0f}});
    EXPECT_NEAR(both.x, 0.1f, 1e-6f);  // the second collider did not move it: its friction does not count
    const CollisionSurface higher = makeCollisionSurface(floorAt(0.02f), 0.05f, 1.0f, 1.0f, DistanceFieldSettings());
    // The first floor lifts the point to 0.05, the second on to 0.07; friction takes 0.75 of the
    // drift and leaves 0.05.
    const Vec3f larger = run({{&surface, 0.25f}, {&higher, 0.75f}});
    EXPECT_NEAR(larger.y, 0.07f, 1e-4f);
    EXPECT_NEAR(larger.x, 0.2f * 0.25f, 1e-5f);  // pushed by both: the larger friction
}

TEST(GuideFinish, RestPoseScalpCarriesPointsThroughTheRootFrames) {
    const CollisionSurface rest = makeCollisionSurface(floorAt(0.0f), 0.05f, 1.0f, 1.0f, DistanceFieldSettings());
    // The head moved up by 5 and turned half about z: the floor is now above the root, facing down.
    Guide g({Vec3f(0, 5, 0), Vec3f(0, 5.1f, 0)}, {Vec3f(0, 5, 0), Vec3f(0, 4.9f, 0)}, {0.0f, 0.1f});
    FinishCollision c;
    c.restScalp = &rest;
    c.restRoot = RootFrame{Vec3f(0, 0, 0), kIdentityQuat};
    c.rootFrame = RootFrame{Vec3f(0, 5, 0), Quat{0, 0, 0, 1}};
    c.frictionFactor = 0.0f;
    c.offset = 0.05f;
    c.band = 1.0f;
    c.reach = 1.002f;
    c.dt = 0.1f;
    finishGuide(g.view(0.0f), c);
    // Relative to the root the point is at (0, 0.1, 0); the half turn makes that y = -0.1 in the
    // rest pose, where it is pushed to 0.05 and returns as 5 - 0.05.
    EXPECT_NEAR(g.positions[1].y, 4.95f, 1e-4f);
    EXPECT_NEAR(g.positions[1].x, 0.0f, 1e-5f);
}

TEST(GuideFinish, PinnedPointsKeepTheirPlace) {
    const auto floor = floorAt(0.0f);
    const CollisionSurface surface = makeCollisionSurface(floor, 0.05f, 1.0f, 1.0f, DistanceFieldSettings());
    Guide g({Vec3f(0, 0.5f, 0), Vec3f(0.2f, -0.1f, 0)}, {Vec3f(0, 0.5f, 0), Vec3f(0, 0.3f, 0)}, {0.0f, 0.4f});
    const std::vector<float> invMass = {0.0f, 0.0f};
    FinishGuide view = g.view(1.0f);
    view.invMass = invMass.data();
    FinishCollision c;
    c.colliders = {{&surface, 0.5f}};
    c.offset = 0.05f;
    c.band = 1.0f;
    c.reach = 1.002f;
    c.dt = 0.1f;
    finishGuide(view, c);
    // The point lies below the floor and 0.63 from the root against a rest length of 0.4, yet zero
    // inverse mass keeps it out of both passes.
    EXPECT_EQ(g.positions[1], Vec3f(0.2f, -0.1f, 0));
    EXPECT_EQ(g.velocities[1], (Vec3f(0.2f, -0.1f, 0) - Vec3f(0, 0.3f, 0)) / 0.1f);
}

}  // namespace
}  // namespace quorvane
