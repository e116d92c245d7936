// While the shape evaluates in the background the viewport leaves its items
// as they are and publishes nothing.

#include "background_fixture.h"
#include "groom_subscene_override.h"
#include "item_catalogue.h"

#include <maya/MFrameContext.h>
#include <maya/MSubSceneContainer.h>

namespace quorvane::maya::testing {
namespace {

TEST_F(BackgroundTest, AShapeEvaluatingInTheBackgroundAsksNoUpdate) {
    // The statistics belong to the process, so they are cleared before and after the test.
    publishedViewportStats() = ViewportStats();
    MHWRender::MSubSceneContainer container;
    MHWRender::MFrameContext frame;
    {
        GroomSubSceneOverride override(patch.nodes.shape);
        // Creates the strands item, so that finding it later shows it was kept.
        override.update(container, frame);
        const uint64_t serial = publishedViewportStats().serial;
        ASSERT_NE(container.find(kStrandsItem), nullptr);
        // The delay holds the job back so that the checks run while the commit is pending.
        jobLog().delayMs = 300;
        lightGraphEdit(0.014);
        ASSERT_TRUE(shape->backgroundCommitPending());
        EXPECT_FALSE(override.requiresUpdate(container, frame));
        // Called although no update was asked for: even then the serial must not move.
        override.update(container, frame);
        EXPECT_EQ(publishedViewportStats().serial, serial);
        EXPECT_NE(container.find(kStrandsItem), nullptr);
        jobLog().delayMs = 0;
        // The job must end before the override and the shape go.
        waitForJob(shape->commitWorker());
    }
    // Cleared only after the inner scope has destroyed the override.
    container.clear();
    publishedViewportStats() = ViewportStats();
}

}  // namespace
}  // namespace quorvane::maya::testing
