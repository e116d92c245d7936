// A graph edit committed through the background job and the idle pass
// publishes what the console program makes of the node's groom.

#include "background_fixture.h"
#include "console_groom.h"


namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
TEST_F(BackgroundTest, AnIdleCommittedWidthEditEqualsTheConsoleProgramsGroom) {
    lightGraphEdit(0.014);
    ASSERT_TRUE(shape->backgroundCommitPending()) << "the edit went to the background";
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    mayastandin::runIdle();
    ASSERT_FALSE(shape->backgroundCommitPending());
    EXPECT_EQ(shape->lastSettledBy(), "idle");

    const StrandSet written = consoleStrandsOf(patch.nodes.shape, "background_patch");

    const auto strands = shape->frameStrands();
    ASSERT_NE(strands, nullptr);
    ASSERT_EQ(strands->strandCount(), written.strandCount());
    ASSERT_EQ(strands->pointCount(), written.pointCount());
    const StrandDifference worst = strandDifference(*strands, written);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);
    EXPECT_NEAR(strands->widths()[0], 0.014f, 1e-6) << "the committed frame has the new width";
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
