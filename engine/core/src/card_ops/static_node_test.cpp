/*
 * Runs the registered Static operator over small scenes and checks its results by shared pointer,
 * by positions and by the scalp band it keeps. A test makes a scene, an operator and a strand set,
 * sets parameters, calls run, then asks staticScalpBandOf what that run left behind, so the
 * question has to follow the run it is about. Equal pointers mean the input object itself was
 * handed on, not an equal copy. The last two tests look for the exact GraphError text.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>

#include "card_ops_test_support.h"
#include "static_node.h"

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

using namespace card_testing;

NodeValue run(Operator& op, Scene& scene, const std::shared_ptr<const StrandSet>& in) {
    return op.evaluate(scene.context, {NodeValue{in}});
}

TEST(StaticNode, Registration) {
    const OperatorInfo* info = registry().info("Static");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "look");
    EXPECT_EQ(info->description,
              "Hair charged with static repels itself, like dry winter hair: strands spread, the outer layer puffs "
              "out, tips lift and locks fray.");
    EXPECT_EQ(info->keywords, "charged puff repel");
    const auto op = make("Static");
    EXPECT_EQ(op->role(), "look");
    EXPECT_EQ(op->version(), 1);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    expectParams(*op, {{"strength",
                        "How charged the hair is (mappable): strands spread apart, the outer layer puffs out and the "
                        "tips lift away; 0 leaves the strands as they came"},
                       {"randomness", "How much the charge varies between strands, 0-1: some strands fly farther"},
                       {"profile", "Charge along the length, root to tip (dry ends carry most)"}});
    // Read by position, so profile has to stay the third parameter. Its default rises from 0 at
    // the root to 1 at the tip.
    const Ramp profile = std::get<Ramp>(op->paramSpecs()[2].defaultValue);
    EXPECT_EQ(profile.keys, (std::vector<std::pair<float, float>>{{0.0f, 0.0f}, {1.0f, 1.0f}}));
    EXPECT_FALSE(profile.straight);
}

TEST(StaticNode, NothingToMoveHandsTheInputOn) {
    Scene scene;
    const auto op = make("Static");
    const auto in = scattered(200, 8);
    op->params().set("strength", ParamValue{0.0});
    EXPECT_EQ(outOf(run(*op, scene, in)), in);
    EXPECT_FALSE(staticScalpBandOf(*op));
    op->params().set("strength", ParamValue{1.0});
    // A set without strands leaves no band even at full strength, so the band is laid only once
    // there is something to push.
    const auto empty = std::make_shared<const StrandSet>();
    EXPECT_EQ(outOf(run(*op, scene, empty)), empty);
    EXPECT_FALSE(staticScalpBandOf(*op));

    // Mapped to all zeros, the stage still runs (and moves nothing).
    auto zeros = scattered(200, 8);
    zeros->addStrandChannel("charge", 0.0f);
    op->params().set("strength", ParamValue{attributeMap("charge")});
    EXPECT_EQ(outOf(run(*op, scene, zeros)), zeros);
    // The band is what shows the stage ran, since the output is again the input object.
    EXPECT_TRUE(staticScalpBandOf(*op));
}

TEST(StaticNode, OneScalpOneBandAndTheSameAtAnyThreadCount) {
    Scene scene;
    const auto op = make("Static");
    op->params().set("strength", ParamValue{1.0});
    const auto in = scattered(3000, 10);
    setThreadCount(1);
    const auto one = outOf(run(*op, scene, in));
    const gpu::ScalpBand band = staticScalpBandOf(*op);
    ASSERT_TRUE(band);
    setThreadCount(0);
    const auto all = outOf(run(*op, scene, in));
    // The second run on the same scalp object keeps the band of the first one.
    EXPECT_EQ(staticScalpBandOf(*op), band);
    EXPECT_NE(all, in);
    EXPECT_TRUE(samePositions(*one, *all));

    // The node's one-stage plan gives the same strands.
    ScalpBandCache cache;
    // The plan gets an empty cache of its own, so it lays its band afresh and cannot lean on the
    // one the node holds.
    const auto planned = splatHairGrid(static_cast<int32_t>(gpu::StageKind::Static), "Static", op->params(),
                                       scene.context, in, flatScalp(), cache);
    EXPECT_TRUE(samePositions(*planned, *all));

    // Another scalp object lays another band.
    Scene other(std::make_shared<const ScalpMesh>(*flatScalp()));
    run(*op, other, in);
    // The other scalp is an equal copy, so a new band here shows that the object counts and not
    // its geometry.
    EXPECT_NE(staticScalpBandOf(*op), band);
}

TEST(StaticNode, AStrandWithANonFinitePointIsNotPushed) {
    Scene scene;
    const auto op = make("Static");
    op->params().set("strength", ParamValue{1.0});
    auto in = scattered(400, 8);
    in->mutableStrandPoints(5)[3].x = std::numeric_limits<float>::quiet_NaN();
    const auto out = outOf(run(*op, scene, in));
    for (int i = 0; i < 8; ++i) {
        // The spoiled point is skipped because NaN never equals itself; the strand's seven others
        // must match exactly.
        if (i == 3) continue;
        EXPECT_EQ(out->strandPoints(5)[i], in->strandPoints(5)[i]) << i;
    }
}

TEST(StaticNode, AScalpTooLargeForItsCell) {
    std::vector<Vec3f> points = {Vec3f(0, 0, 0), Vec3f(100, 100, 100), Vec3f(50, 50, 50)};
    Scene scene(std::make_shared<const ScalpMesh>(std::move(points), std::vector<ScalpMesh::Triangle>{{0, 1, 2}}));
    auto strands = std::make_shared<StrandSet>();
    std::vector<Vec3f> folded;
    // x flips between 0 and 1, so one strand of 400 points folds back on itself 399 times inside a
    // single unit, while the scalp's corners lie 100 units apart on each axis.
    for (int i = 0; i < 400; ++i) folded.push_back(Vec3f(static_cast<float>(i % 2), 0.5f, 0.5f));
    strands->addStrand(1, folded);
    const auto op = make("Static");
    try {
        run(*op, scene, strands);
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "Static: its scalp is too large for its grid's cell");
    }
}

// A point far from the rest over the scalp's fine cell: past what a look
// engine holds (1e5, 1e6) or past the sampling's cap (1e7), the node fails
// in its own words, never in the engine's.
TEST(StaticNode, AStrandReachingFarFailsInItsOwnWords) {
    Scene scene;
    const auto op = make("Static");
    op->params().set("strength", ParamValue{1.0});
    for (const float distance : {1e5f, 1e6f, 1e7f}) {
        SCOPED_TRACE(distance);
        auto in = scattered(200, 8);
        // Point 7 is the last of the strand's eight, so one tip alone is moved far out along x.
        in->mutableStrandPoints(3)[7] += Vec3f(distance, 0.0f, 0.0f);
        try {
            run(*op, scene, in);
            // A non-fatal failure, so the remaining distances are still tried.
            ADD_FAILURE() << "no refusal";
        } catch (const GraphError& e) {
            EXPECT_STREQ(e.what(), "Static: its strands reach too far for its grid's cell");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

}  // namespace
}  // namespace quorvane
