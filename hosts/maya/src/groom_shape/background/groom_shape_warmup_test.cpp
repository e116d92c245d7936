// The brush target's warm-up: armed after a commit, started on idle (or at
// once after an idle commit), adopted on idle, and its switches.

#include "background_fixture.h"

#include <cstdlib>

namespace quorvane::maya::testing {
namespace {

class WarmupTest : public BackgroundTest {
protected:
    // The brush target with a sculpt density of its own, committed again.
    void makeBrushTarget() {
        // Set before the edit and the evaluation, since armWarmup ignores a shape that is not the
        // target; the same two calls without this line arm nothing.
        GroomShape::brushTarget = shape;
        setNumber(patch.nodes.shape, "sculptDensity", 0.5);
        strandCount();
    }
};

TEST_F(WarmupTest, TheBrushTargetWarmsOnIdleAndIsAdoptedOnTheNextIdle) {
    makeBrushTarget();
    ASSERT_NE(GroomShape::armWarmupCallbackId, 0u);
    mayastandin::runIdle();
    EXPECT_EQ(GroomShape::armWarmupCallbackId, 0u) << "the arm callback runs once";
    EXPECT_EQ(shape->warmupWorker().launches(), 1u);
    EXPECT_TRUE(GroomShape::warmShapes().count(shape));
    // The arm callback has replaced itself: launching the job registered the shared callback that
    // will adopt it.
    ASSERT_NE(GroomShape::warmIdleCallbackId, 0u);
    // The adopting callback skips a job that has not run, so without this wait the next idle could
    // leave it in the worker.
    ASSERT_TRUE(waitForJob(shape->warmupWorker()));
    mayastandin::runIdle();
    EXPECT_EQ(shape->warmupWorker().job(), nullptr);
    EXPECT_TRUE(GroomShape::warmShapes().empty());
    EXPECT_EQ(GroomShape::warmIdleCallbackId, 0u);
    // Two idles but one job: the second idle only adopts, because the arm callback was gone by
    // then.
    EXPECT_EQ(jobLog().copy().size(), 1u);
}

TEST_F(WarmupTest, OnlyTheBrushTargetArmsAWarmup) {
    setNumber(patch.nodes.shape, "sculptDensity", 0.5);
    strandCount();
    EXPECT_EQ(GroomShape::armWarmupCallbackId, 0u);
    // Called directly, startWarmup does not look at brushTarget; the restriction lies in armWarmup
    // and in warmupOnIdle, which picks the target.
    shape->startWarmup();
    mayastandin::runIdle();
    GroomShape::brushTarget = shape;
    shape->armWarmup();
    EXPECT_NE(GroomShape::armWarmupCallbackId, 0u);
}

TEST_F(WarmupTest, AWarmupAskedForWhileOneRunsIsArmedAgainAfterIt) {
    makeBrushTarget();
    mayastandin::runIdle();  // starts the first
    jobLog().delayMs = 100;
    // Empties the worker, so that the first startWarmup below really launches (the second launch
    // in all) and the next one finds a job and only sets warmPending.
    shape->finishWarmup(true);
    shape->startWarmup();
    shape->startWarmup();  // while running: remembered
    EXPECT_EQ(shape->warmupWorker().launches(), 2u);
    EXPECT_EQ(GroomShape::armWarmupCallbackId, 0u);
    shape->finishWarmup(false);
    EXPECT_NE(shape->warmupWorker().job(), nullptr) << "not finished yet, so nothing to adopt without waiting";
    // Waits in take, adopts, then sees warmPending and arms. Nothing is launched here; that is
    // left to the next idle.
    shape->finishWarmup(true);
    EXPECT_EQ(shape->warmupWorker().job(), nullptr);
    EXPECT_TRUE(GroomShape::warmShapes().empty());
    EXPECT_NE(GroomShape::armWarmupCallbackId, 0u) << "re-armed for the request that came meanwhile";
}

TEST_F(WarmupTest, AnIdleCommitOfTheBrushTargetStartsItsWarmupAtOnce) {
    makeBrushTarget();
    mayastandin::runIdle();
    ASSERT_TRUE(waitForJob(shape->warmupWorker()));
    mayastandin::runIdle();
    // A full first cycle is finished here, so the worker is empty and the count of 2 below can
    // only come from the commit.
    ASSERT_EQ(shape->warmupWorker().launches(), 1u);

    lightGraphEdit(0.014);
    ASSERT_TRUE(shape->backgroundCommitPending());
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    mayastandin::runIdle();
    EXPECT_EQ(shape->lastSettledBy(), "idle");
    EXPECT_EQ(shape->warmupWorker().launches(), 2u);
    EXPECT_EQ(GroomShape::armWarmupCallbackId, 0u) << "started directly, not armed";
}

TEST_F(WarmupTest, ReleasingTheWarmupCallbacksForgetsTheBrushTarget) {
    makeBrushTarget();
    mayastandin::runIdle();
    ASSERT_NE(GroomShape::warmIdleCallbackId, 0u);
    // The idle above used up the first arm callback, so another is asked for while the adopting
    // one is still registered; the release then has both kinds to remove.
    shape->armWarmup();
    const size_t callbacks = mayastandin::callbackCount();
    releaseWarmupCallbacks();
    EXPECT_EQ(GroomShape::warmIdleCallbackId, 0u);
    EXPECT_EQ(GroomShape::armWarmupCallbackId, 0u);
    EXPECT_TRUE(GroomShape::warmShapes().empty());
    EXPECT_EQ(GroomShape::brushTarget, nullptr);
    EXPECT_LT(mayastandin::callbackCount(), callbacks);
}

// Settings are read once per process: each case runs in a child.
TEST_F(WarmupTest, AsyncWarmOffWarmsInTheArmCallback) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style starts the test program afresh for the child, so the settings are not
    // yet read there when setenv runs, whatever earlier tests did. The armed flag is noted before
    // the idle because the callback clears its id. Zero launches then show that the warm-up never
    // went to the worker.
    EXPECT_EXIT(
        {
            setenv("QUORVANE_ASYNC_WARM", "0", 1);
            makeBrushTarget();
            const bool armed = GroomShape::armWarmupCallbackId != 0;
            mayastandin::runIdle();
            const bool synchronous = armed && shape->warmupWorker().launches() == 0 &&
                                     GroomShape::warmShapes().empty() && GroomShape::warmIdleCallbackId == 0 &&
                                     GroomShape::armWarmupCallbackId == 0;
            std::_Exit(synchronous ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WarmupTest, OnlyStrokeWarmupZeroSwitchesWarmupsOff) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const char* text : {"0", "00", "false", ""}) {
        // For "0" the child must report disabled and unarmed; for "00", "false" and the empty text
        // it must report enabled and armed. Exit code 0 needs both to agree, so the switch is
        // checked through its effect too.
        const bool off = std::string(text) == "0";
        EXPECT_EXIT(
            {
                setenv("QUORVANE_STROKE_WARMUP", text, 1);
                makeBrushTarget();
                const bool armed = GroomShape::armWarmupCallbackId != 0;
                std::_Exit(strokeWarmupDisabled() == off && armed == !off ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "QUORVANE_STROKE_WARMUP=\"" << text << "\"";
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
