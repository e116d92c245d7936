// The shape's session queries and the accessors beyond the frame.

#include "node_scene.h"
#include "shape_fixture.h"

#include <quorvane/platform/json.h>

namespace quorvane::maya::testing {
namespace {

using ShapeQueries = ShapeTest;

// The tick is read before and after because the call must raise it by exactly one.
TEST_F(ShapeQueries, InvalidatingTheSimulationEvaluatesAgain) {
    const int tick = plug(GroomShape::brushTick).asInt();
    shape->invalidateSimulation("");
    EXPECT_EQ(plug(GroomShape::brushTick).asInt(), tick + 1);
}

// Pulling the strand count first makes the node compute, so the statistics are compared with a
// frame that exists.
TEST_F(ShapeQueries, GraphStatsCountTheFramesStrands) {
    const int count = plug(GroomShape::outStrandCount).asInt();
    const nlohmann::json stats = nlohmann::json::parse(shape->graphStats());
    EXPECT_EQ(stats.at("strands").get<int>(), count);
    EXPECT_EQ(stats.at("scalpHistory").at("frames").get<int>(), 0);
}

TEST_F(ShapeQueries, EnsureEvaluatedAnswersTheLiveFrame) {
    const auto frame = shape->ensureEvaluated();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame, shape->live().lastFrame);
    // One evaluation, not two: the frame is already the session's last one, so ensureEvaluated
    // skips its second evaluation.
    EXPECT_EQ(shape->live().evaluationCount, 1u);
    EXPECT_EQ(frame->evaluationNumber, 1u);
}

TEST_F(ShapeQueries, NothingSelectedIsNoSoftSelection) {
    // The pull computes the groom first, so the empty answer is meant to come from the empty
    // selection.
    plug(GroomShape::outStrandCount).asInt();
    EXPECT_TRUE(shape->softSelection().empty());
}

TEST_F(ShapeQueries, TransformNames) {
    EXPECT_EQ(transformNameOf(groom.shape), "groom1");
    EXPECT_EQ(transformNameOf(groom.transform), "groom1");
    // The time node is not a DAG node, so it has no transform to name.
    EXPECT_EQ(transformNameOf(mayastandin::nodeNamed("time1")), "");
    EXPECT_EQ(transformNameOf(MObject()), "");
}

}  // namespace
}  // namespace quorvane::maya::testing
