// The statistics command over a background commit: the geometry answers
// settle it in the command's name, which the frame info then shows.

#include "background_fixture.h"
#include "graph_stats_command.h"

#include <quorvane/platform/json.h>

namespace quorvane::maya::testing {
namespace {

class GraphStatsSettle : public BackgroundTest {
protected:
    void SetUp() override {
        BackgroundTest::SetUp();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerCommand("quorvaneGraphStats", GraphStatsCmd::creator, GraphStatsCmd::newSyntax));
    }
    nlohmann::json frameInfo() {
        EXPECT_TRUE(mayastandin::runCommand("quorvaneGraphStats -frameInfo groom1"));
        return nlohmann::json::parse(mayastandin::lastResult());
    }
};

TEST_F(GraphStatsSettle, PointsSettleAPendingJobInTheCommandsName) {
    const uint64_t commits = frameInfo()["commits"].get<uint64_t>();
    lightGraphEdit(0.02);
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    const nlohmann::json before = frameInfo();
    EXPECT_EQ(before["pending"], true);
    EXPECT_EQ(before["commits"], commits);

    ASSERT_TRUE(mayastandin::runCommand("quorvaneGraphStats -points groom1Shape"));
    const nlohmann::json after = frameInfo();
    EXPECT_EQ(after["pending"], false);
    EXPECT_EQ(after["commits"], commits + 1);
    EXPECT_EQ(after["settledBy"], "quorvaneGraphStats");
    EXPECT_NEAR(firstWidth(), 0.02f, 1e-6);

    // A stroke holding the shape keeps its job from the geometry answers.
    lightGraphEdit(0.03);
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    shape->setStrokeHold(1);
    ASSERT_TRUE(mayastandin::runCommand("quorvaneGraphStats -overlays groom1Shape"));
    EXPECT_EQ(frameInfo()["commits"], commits + 1);
    EXPECT_EQ(frameInfo()["pending"], true);
    shape->setStrokeHold(2);
    EXPECT_EQ(frameInfo()["pending"], false);
    shape->setStrokeHold(0);
}

}  // namespace
}  // namespace quorvane::maya::testing
