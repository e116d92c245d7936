// Light edits evaluated on the commit worker and committed by the idle pass:
// when compute hands work over, chained jobs, what holds a commit back, and
// deletion waiting for a running job.

#include "background_fixture.h"
#include "stand_in_look_preview.h"

#include <maya/MGlobal.h>

#include <quorvane/guides/guide_hierarchy.h>

#include <cstdlib>

namespace quorvane::maya::testing {
namespace {

// commitIdleCallbackId is 0 exactly when no idle callback is held, also after a failed
// registration.
bool idleCallbackRegistered() { return GroomShape::commitIdleCallbackId != 0; }

// Follows one edit through the whole path: compute launches a job and keeps the old frame on the
// outputs, then the idle pass adopts the result and unregisters itself.
TEST_F(BackgroundTest, AnAnnouncedGraphEditRunsAsAJobAndOneIdlePassCommitsIt) {
    const float before = firstWidth();
    const uint64_t commits = shape->commits();
    lightGraphEdit(0.014);
    ASSERT_TRUE(shape->backgroundCommitPending());
    EXPECT_EQ(shape->commitWorker().launches(), 1u);
    EXPECT_TRUE(GroomShape::commitShapes().count(shape));
    EXPECT_TRUE(idleCallbackRegistered());
    // Meanwhile the outputs show the last committed frame, and stay clean.
    EXPECT_FLOAT_EQ(firstWidth(), before);
    // Another pull while the job is outstanding must neither adopt it nor go back to evaluating in
    // compute.
    EXPECT_EQ(strandCount(), firstCount);
    EXPECT_TRUE(shape->backgroundCommitPending());

    // The idle pass skips a job that has not run yet instead of waiting for it, so the test waits
    // first.
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    mayastandin::runIdle();
    EXPECT_FALSE(shape->backgroundCommitPending());
    EXPECT_EQ(shape->commits(), commits + 1);
    EXPECT_EQ(shape->lastSettledBy(), "idle");
    EXPECT_GT(shape->lastCommitDuration(), 0.0);
    // The example's width is 0.007, so the edit to 0.014 doubles it.
    EXPECT_FLOAT_EQ(firstWidth(), before * 2.0f);
    EXPECT_TRUE(GroomShape::commitShapes().empty());
    EXPECT_FALSE(idleCallbackRegistered()) << "the pass removes its callback once nothing is pending";
}

// Three edits that must stay in compute, each for a different reason; the launch count at the end
// covers them all.
TEST_F(BackgroundTest, UnannouncedOrHeavierEditsEvaluateInCompute) {
    // No setPendingReason here, so the reason is 0 and lightChange refuses at once.
    setText(patch.nodes.shape, "graph", graphWithWidth(0.014));
    strandCount();
    EXPECT_FALSE(shape->backgroundCommitPending()) << "no edit kind announced";

    // The guide data changed too, while a graph edit was announced.
    setText(patch.nodes.shape, "graph", graphWithWidth(0.021));
    // Reason 1 vouches for the graph text only. A second changed text that it does not announce
    // makes the whole edit too heavy for the background.
    setText(patch.nodes.shape, "guideData", "");
    shape->setPendingReason(1);
    strandCount();
    EXPECT_FALSE(shape->backgroundCommitPending());

    // Another request than the committed one.
    setNumber(patch.nodes.shape, "previewDensity", 0.5);
    lightGraphEdit(0.028);
    EXPECT_FALSE(shape->backgroundCommitPending());
    EXPECT_EQ(shape->commitWorker().launches(), 0u);
}

TEST_F(BackgroundTest, TheGpuPreviewSwitchOffKeepsCommitsInCompute) {
    // lightChange passes this switch to asyncCommitEnabled, so even an announced graph edit is
    // refused. SetUp turns it on again for the next test.
    setGpuPreviewEnabled(false);
    lightGraphEdit(0.014);
    EXPECT_FALSE(shape->backgroundCommitPending());
    EXPECT_EQ(shape->commitWorker().launches(), 0u);
    EXPECT_FLOAT_EQ(firstWidth(), 0.014f);
}

// Settings are read once per process: each case runs in a child.
TEST_F(BackgroundTest, AsyncCommitOffKeepsCommitsInCompute) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style runs the child as a fresh process, so no setting cached by an earlier
    // test carries over. SetUp's own pull has reason 0, on which lightChange returns before it
    // asks for the setting, so setting the variable here is early enough. The exit code carries
    // the result back to the parent.
    EXPECT_EXIT(
        {
            setenv("QUORVANE_ASYNC_COMMIT", "0", 1);
            lightGraphEdit(0.014);
            const bool synchronous = !shape->backgroundCommitPending() && shape->commitWorker().launches() == 0 &&
                                     firstWidth() == 0.014f;
            std::_Exit(synchronous ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Only "0" switches the background off: "00" still sends the edit to a job.
    EXPECT_EXIT(
        {
            setenv("QUORVANE_ASYNC_COMMIT", "00", 1);
            lightGraphEdit(0.014);
            std::_Exit(shape->backgroundCommitPending() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BackgroundTest, TwoGraphEditsInARowAdoptTheFirstBeforeTheSecondStarts) {
    // Slows the first job so that the second edit arrives while it is still outstanding.
    jobLog().delayMs = 50;
    lightGraphEdit(0.014);
    // Read after the first launch, so the next commit counted is the adoption of the first job.
    const uint64_t commits = shape->commits();
    lightGraphEdit(0.021);
    // A new graph cannot follow the old one's job: compute adopted it first.
    EXPECT_EQ(shape->commits(), commits + 1);
    EXPECT_EQ(shape->lastSettledBy(), "compute");
    ASSERT_TRUE(shape->backgroundCommitPending());
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    mayastandin::runIdle();
    // One commit by compute for the first edit and one by the idle pass for the second.
    EXPECT_EQ(shape->commits(), commits + 2);
    EXPECT_EQ(shape->lastSettledBy(), "idle");
    EXPECT_NEAR(firstWidth(), 0.021f, 1e-7);
    const auto runs = jobLog().copy();
    ASSERT_EQ(runs.size(), 2u);
    // The runner compares finished jobs with those started before: 1 equals 1 when the second
    // begins, so the two never overlapped.
    EXPECT_TRUE(runs[1].previousFinished);
}

// One stored guide over the example's scalp, its tip moved sideways.
std::string storedGuides(float tip) {
    GuideHierarchy hierarchy;
    const int32_t group = hierarchy.addGroup("hair", 0);
    hierarchy.addGuide(group, {{0.0f, 11.0f, 0.0f}, {tip, 13.0f, 0.0f}}, TubeProfile{});
    return hierarchy.toJson();
}

TEST_F(BackgroundTest, TwoGuideEditsChainAndOneIdlePassAdoptsTheSecond) {
    setText(patch.nodes.shape, "guideData", storedGuides(0.0f));
    // No reason was announced, so this first hierarchy is evaluated in compute and becomes the
    // committed state the later edits build on.
    strandCount();  // the stored hierarchy, committed in compute
    ASSERT_FALSE(shape->backgroundCommitPending());

    // Long enough that the second edit normally finds the first job unfinished and has to chain
    // behind it.
    jobLog().delayMs = 80;
    const uint64_t commits = shape->commits();
    for (const std::string& text : {storedGuides(0.5f), storedGuides(1.0f)}) {
        setText(patch.nodes.shape, "guideData", text);
        // Reason 2 announces the guide text, as reason 1 does the graph.
        shape->setPendingReason(2);
        strandCount();
        ASSERT_TRUE(shape->backgroundCommitPending());
    }
    EXPECT_EQ(shape->commitWorker().launches(), 2u);
    EXPECT_EQ(shape->commits(), commits) << "the second job follows the first instead of settling it";
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    mayastandin::runIdle();
    EXPECT_FALSE(shape->backgroundCommitPending());
    // Two jobs but a single commit: the second works on a copy of the first one's graph, so
    // adopting it brings in both edits.
    EXPECT_EQ(shape->commits(), commits + 1);
    EXPECT_EQ(shape->lastSettledBy(), "idle");
    const auto runs = jobLog().copy();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[1].previousFinished) << "the second job ran after the first had finished";
    EXPECT_EQ(strandCount(), firstCount);
}

TEST_F(BackgroundTest, AJobFinishedDuringAFileReadCommitsAtTheFirstIdleAfter) {
    for (const bool writing : {false, true}) {
        // Each round uses another width, so the second one is a real change and launches a job of
        // its own.
        lightGraphEdit(writing ? 0.021 : 0.014);
        ASSERT_TRUE(waitForJob(shape->commitWorker()));
        mayastandin::FileStates states;
        (writing ? states.writing : states.reading) = true;
        mayastandin::setFileStates(states);
        mayastandin::runIdle();
        EXPECT_TRUE(shape->backgroundCommitPending()) << (writing ? "writing" : "reading");
        // The shape stays in commitShapes while its commit is held back, so the pass keeps its
        // callback and tries again at the next idle.
        EXPECT_TRUE(idleCallbackRegistered());
        mayastandin::setFileStates({});
        mayastandin::runIdle();
        EXPECT_FALSE(shape->backgroundCommitPending());
        EXPECT_EQ(shape->lastSettledBy(), "idle");
    }
}

// Both kinds of hold must block the idle pass and settleFor alike, since each asks for a
// strokeHold of 0 before settling.
TEST_F(BackgroundTest, AStrokeHoldKeepsAFinishedJobUntilItEnds) {
    for (const uint32_t hold : {1u, 2u}) {
        lightGraphEdit(hold == 1 ? 0.014 : 0.021);
        ASSERT_TRUE(shape->backgroundCommitPending());
        // Set after the launch: a hold does not stop the job, it only delays adopting the result.
        shape->setStrokeHold(hold);
        ASSERT_TRUE(waitForJob(shape->commitWorker()));
        mayastandin::runIdle();
        // A second pass shows that the held work is not dropped or adopted on a later idle either.
        mayastandin::runIdle();
        EXPECT_TRUE(shape->backgroundCommitPending()) << "hold " << hold;
        // Accessors leave held work alone too.
        shape->settleFor("test");
        EXPECT_TRUE(shape->backgroundCommitPending());
        shape->setStrokeHold(0);
        mayastandin::runIdle();
        EXPECT_FALSE(shape->backgroundCommitPending());
        EXPECT_EQ(shape->lastSettledBy(), "idle");
        EXPECT_EQ(shape->currentStrokeHold(), 0u);
    }
}

TEST_F(BackgroundTest, AnAccessorSettlesWithItsOwnReason) {
    jobLog().delayMs = 50;
    lightGraphEdit(0.014);
    ASSERT_TRUE(shape->backgroundCommitPending());
    // The accessor returns only once the job is adopted, so callers never see a session that lags
    // behind the edit.
    shape->session();  // waits for the running job
    EXPECT_FALSE(shape->backgroundCommitPending());
    EXPECT_EQ(shape->lastSettledBy(), "session");
    EXPECT_FLOAT_EQ(firstWidth(), 0.014f);
    // Settling through an accessor leaves the idle callback to the next pass, which finds nothing
    // pending and removes it.
    mayastandin::runIdle();
    EXPECT_FALSE(idleCallbackRegistered());
}

TEST_F(BackgroundTest, DeletingTheShapeWaitsForItsRunningJob) {
    jobLog().delayMs = 300;
    lightGraphEdit(0.014);
    ASSERT_TRUE(shape->backgroundCommitPending());
    // Shows that the job is still unfinished when the deletion starts; otherwise the check after
    // it would prove nothing.
    ASSERT_EQ(jobLog().finished.load(), 0);
    MObject node = patch.nodes.shape;
    ASSERT_TRUE(MGlobal::deleteNode(node));
    EXPECT_EQ(jobLog().finished.load(), 1) << "the removal returned before the job had run";
    EXPECT_TRUE(GroomShape::commitShapes().empty());
    // Removal takes the shape out of the set but leaves the callback registered. The next idle
    // pass finds the set empty and unregisters it.
    EXPECT_TRUE(idleCallbackRegistered());
    mayastandin::runIdle();
    EXPECT_FALSE(idleCallbackRegistered());
}

TEST_F(BackgroundTest, AFailedJobIsNotAdoptedAndTheCommitReportsTheError) {
    nlohmann::json graph = nlohmann::json::parse(graphWithWidth(0.007));
    // Far above the 50M strand limit, so the job itself fails while the edit still counts as a
    // light one.
    for (auto& node : graph["nodes"])
        if (node["type"] == "Scatter") node["params"]["density"] = 1e9;
    // Logs are cleared before the edit, so the single error counted at the end can only come from
    // it.
    mayastandin::clearLogs();
    setText(patch.nodes.shape, "graph", graph.dump());
    shape->setPendingReason(1);
    strandCount();
    ASSERT_TRUE(shape->backgroundCommitPending());
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    // The worker keeps the exception on the job instead of letting it escape its thread.
    EXPECT_TRUE(shape->commitWorker().job()->error() != nullptr);
    mayastandin::runIdle();
    EXPECT_FALSE(shape->backgroundCommitPending());
    const std::string message = "Scatter: density would create more than 50M strands";
    // indexW gives -1 when the text is absent, so anything else means lastError holds the message.
    EXPECT_NE(MPlug(patch.nodes.shape, GroomShape::lastError).asString().indexW(message.c_str()), -1);
    EXPECT_EQ(mayastandin::messagesOf("error").size(), 1u);
}

TEST_F(BackgroundTest, ARefusedIdleRegistrationIsTriedAgainOnTheNextStart) {
    // A failed registration leaves the id at 0, and startBackgroundEvaluation registers whenever
    // it finds 0. The next job therefore tries again without any extra state.
    mayastandin::setCallbackAddsFail(true);
    lightGraphEdit(0.014);
    ASSERT_TRUE(shape->backgroundCommitPending());
    EXPECT_FALSE(idleCallbackRegistered());
    mayastandin::setCallbackAddsFail(false);
    // With no idle callback nothing would adopt the first job, so it is settled by hand before the
    // second edit.
    shape->settleFor("test");
    lightGraphEdit(0.021);
    EXPECT_TRUE(idleCallbackRegistered());
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    mayastandin::runIdle();
    EXPECT_EQ(shape->lastSettledBy(), "idle");
}

// The edits carry no announced reason, so compute evaluates them and the preview is asked to
// replan. Its answer decides whether the hand-off node survives.
TEST_F(BackgroundTest, AHandOffNodeStaysOnlyWhileTheGpuKeepsItsPlan) {
    StandInLookPreview preview;
    setGpuLookPreviewLookup([&](GroomShape* s) { return s == shape ? &preview : nullptr; });
    shape->session().setLiveStroke(true);
    for (const bool keep : {true, false}) {
        preview.keepPlan = keep;
        shape->setGpuHandOffNode("width");
        setText(patch.nodes.shape, "graph", graphWithWidth(keep ? 0.014 : 0.021));
        strandCount();
        // The counter runs on across both rounds: one replan in the first, two after the second.
        EXPECT_EQ(preview.replans, keep ? 1 : 2);
        EXPECT_EQ(shape->handOffNode(), keep ? "width" : "");
        EXPECT_FALSE(shape->backgroundCommitPending());
    }
    // The preview is reset when a background job starts, and neither round starts one.
    EXPECT_EQ(preview.resets, 0);
}

// While a job runs the outputs show the last committed frame, so startBackgroundEvaluation resets
// the preview; replanning belongs to the compute path.
TEST_F(BackgroundTest, StartingAJobResetsTheGpuPreview) {
    StandInLookPreview preview;
    setGpuLookPreviewLookup([&](GroomShape* s) { return s == shape ? &preview : nullptr; });
    lightGraphEdit(0.014);
    ASSERT_TRUE(shape->backgroundCommitPending());
    EXPECT_EQ(preview.resets, 1);
    EXPECT_EQ(preview.replans, 0);
}

TEST_F(BackgroundTest, ReleasingTheCommitCallbackForgetsPendingShapes) {
    lightGraphEdit(0.014);
    ASSERT_TRUE(idleCallbackRegistered());
    // Counted while the callback is registered, so the check after the release sees exactly this
    // one go and no other callback with it.
    const size_t callbacks = mayastandin::callbackCount();
    releaseCommitCallbacks();
    EXPECT_FALSE(idleCallbackRegistered());
    EXPECT_TRUE(GroomShape::commitShapes().empty());
    EXPECT_EQ(mayastandin::callbackCount(), callbacks - 1);
    // What was pending is still adopted by the next settle.
    shape->settleFor("test");
    // The release cleared only the shared set and the callback. The shape still holds its pending
    // job, which settling waits for and adopts.
    EXPECT_FALSE(shape->backgroundCommitPending());
    EXPECT_FLOAT_EQ(firstWidth(), 0.014f);
}

// A Scatter of 4M expected strands notes that it is heavy, also at density 0.
std::string heavyScatter(int rows) {
    return std::string(R"({"nodes": [{"name": "scalp", "type": "Scalp", "version": 1, "params": {"input": "scalp"}},)") +
           R"( {"name": "scatter", "type": "Scatter", "version": 1, "params": {"layout": "uvGrid", "gridRows": )" +
           std::to_string(rows) + R"(, "gridColumns": 2000}},)" +
           R"( {"name": "output", "type": "Output", "version": 1, "params": {}}],)" +
           R"( "connections": [{"from": "scalp", "input": "scalp", "to": "scatter"},)" +
           R"( {"from": "scatter", "input": "strands", "to": "output"}], "output": "output", "version": 1})";
}

TEST_F(BackgroundTest, HeavyStrandsAreWarnedOncePerChange) {
    // At density 0 the note can be tested without building four million strands, because it goes
    // by the expected number.
    setNumber(patch.nodes.shape, "previewDensity", 0.0);
    mayastandin::clearLogs();
    setText(patch.nodes.shape, "graph", heavyScatter(2000));
    strandCount();
    const std::string heavy =
        "Quorvane: groom1Shape: scatter: 4.0M strands: heavy (a human head has about 0.1-0.15M); renders, exports "
        "and a full preview hold every one. Lower the grid's rows and columns, or thin it with a density map";
    EXPECT_EQ(mayastandin::messagesOf("warning"), std::vector<std::string>{heavy});
    // Forces another evaluation of the same graph, which yields the same note and so must stay
    // silent.
    setNumber(patch.nodes.shape, "previewDensity", 0.0001);
    strandCount();
    EXPECT_EQ(mayastandin::messagesOf("warning").size(), 1u) << "the same note is not said again";
    // A light graph in between ends the note, so the return to 2000 rows counts as a change and is
    // warned about again.
    setText(patch.nodes.shape, "graph", heavyScatter(10));
    strandCount();
    setText(patch.nodes.shape, "graph", heavyScatter(2000));
    strandCount();
    EXPECT_EQ(mayastandin::messagesOf("warning"), (std::vector<std::string>{heavy, heavy}));
}

}  // namespace
}  // namespace quorvane::maya::testing
