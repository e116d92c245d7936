/*
 * These tests drive GuideSolver through start and step on small hand-built guide sets, then check
 * the frame counter, error texts, positions and exact bits. Straight guides come from
 * hangingGuides, and freeHair supplies settings under which they sag, so a test can tell simulated
 * motion from its input. The later tests compare whole runs: scalp collision on against off, a
 * guide alone against the same guide in a batch, and one thread against the default.
 */
#include "guide_solver.h"

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quorvane {
namespace {

// Guides are straight along +z with 0.5 between points, and 1.5 apart in x. Ids start at 100, so
// sets with equal counts match in step even when dx shifts one of them: that is how a test moves
// the animation without restarting.
std::shared_ptr<const GuideSet> hangingGuides(int count, int points, float dx = 0.0f) {
    auto set = std::make_shared<GuideSet>();
    for (int g = 0; g < count; ++g) {
        std::vector<Vec3f> p;
        for (int j = 0; j < points; ++j)
            p.push_back(Vec3f(1.5f * static_cast<float>(g) + dx, 0.0f, 0.5f * static_cast<float>(j)));
        set->addGuide(100 + g, p);
    }
    return set;
}

SimSettings freeHair() {
    SimSettings s;
    s.groomedUnderGravity = false;
    return s;
}

// The second half offers three mismatches after a valid start: another guide count, another point
// count, and no guide set at all. The final frame check shows that a rejected step leaves the
// counter at the start frame.
TEST(GuideSolver, StepChecksBeforeItMoves) {
    GuideSolver solver;
    SimInputs inputs;
    inputs.guides = hangingGuides(2, 4);
    try {
        solver.step(inputs, 1, {});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "GuideSolver::step: not started");
    }
    solver.start(freeHair(), 24.0, 1, inputs);
    for (const auto& other : {hangingGuides(3, 4), hangingGuides(2, 5), std::shared_ptr<const GuideSet>()}) {
        SimInputs changed;
        changed.guides = other;
        try {
            solver.step(changed, 1, {});
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "GuideSolver::step: other guides than the ones simulated");
        }
    }
    EXPECT_EQ(solver.frame(), 1);
}

// A rate of 0 falls back to 24. The counter runs 5 + 3 = 8, then the request for 0 frames counts
// as one and gives 9.
TEST(GuideSolver, WithoutGuidesItStillCountsFrames) {
    GuideSolver solver;
    solver.start(freeHair(), 0.0, 5, SimInputs());
    EXPECT_EQ(solver.framesPerSecond(), 24.0);
    std::vector<int32_t> seen;
    solver.step(SimInputs(), 3, [&](int32_t k) { seen.push_back(k); });
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
    solver.step(SimInputs(), 0, [&](int32_t k) { seen.push_back(k); });
    EXPECT_EQ(solver.frame(), 9);
}

TEST(GuideSolver, HairHangsKeepingItsLengthAndSinglePointsFollowTheirRoot) {
    auto set = std::make_shared<GuideSet>(*hangingGuides(1, 6));
    set->addGuide(7, {Vec3f(-3, 0, 0)});
    SimInputs inputs;
    inputs.guides = set;
    GuideSolver solver;
    solver.start(freeHair(), 24.0, 1, inputs);
    // A copy keeps the set handed to start unchanged; ids and point counts stay equal, so step
    // accepts it.
    auto moved = std::make_shared<GuideSet>(*set);
    moved->guides[1].points[0] = Vec3f(-3, 1, 0);
    inputs.guides = moved;
    int32_t frames = 0;
    solver.step(inputs, 4, [&](int32_t) { ++frames; });
    EXPECT_EQ(frames, 4);
    const auto out = solver.guides();
    ASSERT_EQ(out->guides.size(), 2u);
    EXPECT_EQ(out->guides[1].points[0], Vec3f(-3, 1, 0));
    const auto& p = out->guides[0].points;
    EXPECT_EQ(p[0], Vec3f(0, 0, 0));
    EXPECT_LT(p[5].y, -0.1f);  // sagging under gravity
    // The rod may bend but not stretch: each segment began at 0.5 and must stay within 0.02 of it
    // after four frames.
    for (std::size_t j = 1; j < p.size(); ++j) {
        const Vec3f d = p[j] - p[j - 1];
        EXPECT_NEAR(std::sqrt(dot(d, d)), 0.5f, 0.02f);
        EXPECT_TRUE(std::isfinite(p[j].x) && std::isfinite(p[j].y) && std::isfinite(p[j].z));
    }
}

// The input jumps 0.25 in x after start. With strength 0 the result must land on the new input in
// x and also in y, where any sag would show.
TEST(GuideSolver, NoStrengthFollowsTheAnimatedGuides) {
    SimSettings s = freeHair();
    s.strength = 0.0f;
    SimInputs inputs;
    inputs.guides = hangingGuides(2, 5);
    GuideSolver solver;
    solver.start(s, 24.0, 1, inputs);
    inputs.guides = hangingGuides(2, 5, 0.25f);
    solver.step(inputs, 2, {});
    const auto out = solver.guides();
    for (std::size_t g = 0; g < 2; ++g)
        for (std::size_t j = 0; j < 5; ++j) {
            EXPECT_NEAR(out->guides[g].points[j].x, inputs.guides->guides[g].points[j].x, 1e-5f);
            EXPECT_NEAR(out->guides[g].points[j].y, inputs.guides->guides[g].points[j].y, 1e-5f);
        }
}

TEST(GuideSolver, TheScalpHoldsHairUp) {
    // Both triangles are wound so that their right-hand normals point to +y, the side the hair
    // lies on.
    auto scalp = std::make_shared<ScalpMesh>(
        std::vector<Vec3f>{Vec3f(-10, 0, -10), Vec3f(10, 0, -10), Vec3f(10, 0, 10), Vec3f(-10, 0, 10)},
        std::vector<ScalpMesh::Triangle>{{0, 2, 1}, {0, 3, 2}});
    auto set = std::make_shared<GuideSet>();
    Guide& g = set->addGuide(1, {Vec3f(0, 0, 0), Vec3f(0.3f, 0.1f, 0), Vec3f(0.6f, 0.1f, 0), Vec3f(0.9f, 0.1f, 0)});
    g.root = scalp->closestPoint(Vec3f(0, 0, 0)).root;
    // Gives the lowest y after eight frames. The loop starts at 1 because point 0 is the root,
    // which sits on the scalp at y = 0 and would hide the result.
    auto lowest = [&](bool collide) {
        SimSettings s = freeHair();
        s.collideScalp = collide;
        SimInputs inputs;
        inputs.guides = set;
        inputs.scalp = scalp;
        GuideSolver solver;
        solver.start(s, 24.0, 1, inputs);
        solver.step(inputs, 8, {});
        float y = 1e9f;
        for (std::size_t j = 1; j < solver.positions().size(); ++j) y = std::min(y, solver.positions()[j].y);
        return y;
    };
    // The run without collision proves that the hair would fall through, so the first bound is met
    // by the collision and not by stiffness.
    EXPECT_GT(lowest(true), 0.05f - 1e-3f);
    EXPECT_LT(lowest(false), -0.1f);
}

// Returns the points of all guides back to back, in guide order. Wind is switched on so that the
// comparisons below cover its arithmetic as well.
std::vector<Vec3f> simulate(const std::shared_ptr<const GuideSet>& set, int frames) {
    SimInputs inputs;
    inputs.guides = set;
    GuideSolver solver;
    SimSettings s = freeHair();
    s.windSpeed = 30.0f;
    solver.start(s, 24.0, 1, inputs);
    solver.step(inputs, frames, {});
    return solver.positions();
}

// memcmp is used because a tolerance would hide a changed order of float operations. In the batch
// of four, guide g starts at point 7 * g; the copy run alone keeps its id, so the inputs differ
// only in the company it has.
TEST(GuideSolver, LanesAndThreadsChangeNoBit) {
    const auto together = hangingGuides(4, 7);
    const std::vector<Vec3f> batch = simulate(together, 3);
    for (int g = 0; g < 4; ++g) {
        auto alone = std::make_shared<GuideSet>();
        alone->guides.push_back(together->guides[static_cast<std::size_t>(g)]);
        const std::vector<Vec3f> one = simulate(alone, 3);
        EXPECT_EQ(std::memcmp(one.data(), batch.data() + 7 * g, 7 * sizeof(Vec3f)), 0) << g;
    }
    const auto many = hangingGuides(40, 9);
    const std::vector<Vec3f> all = simulate(many, 2);
    struct Run {
        std::shared_ptr<const GuideSet> set;
        std::vector<Vec3f> out;
    } run{many, {}};
    runWithThreads(
        1,
        [](void* ctx) {
            auto* r = static_cast<Run*>(ctx);
            r->out = simulate(r->set, 2);
        },
        &run);
    // Sizes must agree first, or memcmp would read past the shorter result.
    ASSERT_EQ(run.out.size(), all.size());
    EXPECT_EQ(std::memcmp(run.out.data(), all.data(), all.size() * sizeof(Vec3f)), 0);
}

}  // namespace
}  // namespace quorvane
