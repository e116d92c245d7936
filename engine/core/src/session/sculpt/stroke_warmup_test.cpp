/*
 * Checks stroke warm-up and last-view answers by counting how often the source operator runs. A
 * test first draws a full-density view, because a session without a result refuses to warm. It
 * then warms the reduced-density graph in place, or detaches a copy, runs it and adopts it.
 * Drawing a preview sends the next view to that graph, and a run count that stays put shows the
 * warmed results were found. The counts come from a table shared by the sessions, so the tests
 * compare differences, not totals.
 */
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/image/texture.h>

#include "session_test_operators.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvane {
namespace {

using session_testing::chainGraph;
using session_testing::runs;

class StrokeWarmupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session_testing::registerSessionTestOperators();
        // A stand-in only while the real node type is absent.
        OperatorRegistry& registry = OperatorRegistry::builtin();
        // Checking first keeps a Reference type that is already registered from being added over.
        if (!registry.contains("Reference"))
            registry.add("Reference", OperatorInfo{}, [] {
                return std::unique_ptr<Operator>(new session_testing::StandInOp(
                    "Reference", {}, PortSpec{"strands", PortType::Strands, false, ValueKind::Any}));
            });
    }

    static GroomData chainData() {
        GroomData data;
        data.graphJson = chainGraph();
        return data;
    }

    // The sculpt density must differ from 1: the warm-up guards compare density times
    // sculptDensity with density and refuse when they match. A density of 1 gives 0.5 here, so the
    // request passes.
    static ViewRequest strokeRequest() {
        ViewRequest request;
        request.sculptDensity = 0.5f;
        return request;
    }

    // Runs of the source by the first stroke view once a preview is drawn.
    static int strokeViewRuns(GroomSession& session) {
        // A default-made hierarchy is enough, since the guards only test whether the pointer is
        // set.
        session.setPreviewHierarchy(std::make_shared<const GuideHierarchy>());
        const int before = runs()["TestSource"];
        session.view(strokeRequest());
        // Cleared before returning, because warming, adopting and last-view answers are all
        // refused while a preview hierarchy is set.
        session.setPreviewHierarchy(nullptr);
        return runs()["TestSource"] - before;
    }
};

// The cold session sets the baseline of one source run; the warmed one must then show zero for the
// same stroke view.
TEST_F(StrokeWarmupTest, WarmingTheStrokeGraphServesTheFirstStrokeView) {
    GroomSession cold(chainData());
    cold.view(ViewRequest());
    EXPECT_EQ(strokeViewRuns(cold), 1);

    GroomSession session(chainData());
    EXPECT_FALSE(session.warmStrokeGraph(strokeRequest()));  // no view yet
    session.view(ViewRequest());
    EXPECT_FALSE(session.warmStrokeGraph(ViewRequest()));  // the full density needs no stroke graph
    EXPECT_TRUE(session.warmStrokeGraph(strokeRequest()));
    // The return value tells whether the graph's evaluation count moved, so a second call that
    // finds its results ready gives false.
    EXPECT_FALSE(session.warmStrokeGraph(strokeRequest()));  // already warm
    EXPECT_EQ(strokeViewRuns(session), 0);

    session.setLiveStroke(true);
    EXPECT_FALSE(session.warmStrokeGraph(strokeRequest()));
}

TEST_F(StrokeWarmupTest, ADetachedWarmupIsAdoptedOnlyOntoTheGraphItWasCopiedFrom) {
    GroomSession session(chainData());
    EXPECT_FALSE(session.detachWarmup(strokeRequest()));  // no view yet
    session.view(ViewRequest());
    EXPECT_FALSE(session.detachWarmup(ViewRequest()));

    const auto warmup = session.detachWarmup(strokeRequest());
    ASSERT_TRUE(warmup);
    // A warm-up is no view evaluation: nothing follows it, adoptView refuses it.
    EXPECT_FALSE(session.detachView(ViewRequest(), warmup));
    // The copy has its own graph, inputs and resolver handle, so it can run on another thread. The
    // join comes before the session reads its error or adopts it.
    std::thread worker([&] { warmup->run(); });
    worker.join();
    EXPECT_FALSE(warmup->error());
    EXPECT_FALSE(session.adoptView(*warmup));
    ASSERT_TRUE(session.adoptWarmup(*warmup));
    EXPECT_EQ(strokeViewRuns(session), 0);

    // The stroke graph ran since the copy was taken: the copy is stale.
    const auto stale = session.detachWarmup(strokeRequest());
    ASSERT_TRUE(stale);
    // A changed control makes the next stroke view evaluate again, which moves the evaluation
    // count past the one noted when the copy was taken.
    session.setControls({{"lift", 1.0f}});
    EXPECT_EQ(strokeViewRuns(session), 1);
    stale->run();
    EXPECT_FALSE(session.adoptWarmup(*stale));

    // Not run yet, or a preview drawn meanwhile: refused.
    const auto early = session.detachWarmup(strokeRequest());
    ASSERT_TRUE(early);
    EXPECT_FALSE(session.adoptWarmup(*early));
    early->run();
    session.setPreviewHierarchy(std::make_shared<const GuideHierarchy>());
    EXPECT_FALSE(session.adoptWarmup(*early));
    session.setPreviewHierarchy(nullptr);
    // A refusal happens before anything is swapped, so the same warm-up can still be adopted once
    // the preview is gone and the stroke graph has not run.
    EXPECT_TRUE(session.adoptWarmup(*early));
}

TEST_F(StrokeWarmupTest, ANewGraphKeepsTheStrokeGraphsResults) {
    GroomSession session(chainData());
    session.view(ViewRequest());
    EXPECT_EQ(strokeViewRuns(session), 1);
    // Only the output node changes: the stroke graph's source result is adopted.
    session.setGraphJson(chainGraph("{\"shift\": 0.5}"));
    EXPECT_EQ(strokeViewRuns(session), 0);
}

TEST_F(StrokeWarmupTest, ALiveMapKeepsTheStrokeAtHome) {
    GroomSession session(chainData());
    session.setPreviewHierarchy(std::make_shared<const GuideHierarchy>());
    session.view(strokeRequest());
    session.setPreviewVertexMap("density", std::make_shared<const std::vector<float>>(4, 1.0f), 1);
    EXPECT_FALSE(session.detachStroke(strokeRequest()));
    // A null pointer takes the live map away, so the next refusal can only come from the texture.
    session.setPreviewVertexMap("density", nullptr, 1);
    const auto texture = std::make_shared<const Texture>(1, 1, std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f});
    session.setPreviewTexture("density", texture);
    EXPECT_FALSE(session.detachStroke(strokeRequest()));
    session.setPreviewTexture("density", nullptr);
    EXPECT_TRUE(session.detachStroke(strokeRequest()));
}

TEST_F(StrokeWarmupTest, NoWarmupWhileTheStrokeGraphIsLent) {
    GroomSession session(chainData());
    session.view(ViewRequest());
    session.setPreviewHierarchy(std::make_shared<const GuideHierarchy>());
    session.view(strokeRequest());
    const auto stroke = session.detachStroke(strokeRequest());
    ASSERT_TRUE(stroke);
    // With the preview gone, a view drawn and the densities differing, the lent graph is the one
    // reason left to refuse.
    session.setPreviewHierarchy(nullptr);
    EXPECT_FALSE(session.detachWarmup(strokeRequest()));
    EXPECT_FALSE(session.warmStrokeGraph(strokeRequest()));
}

TEST_F(StrokeWarmupTest, TheLastViewAnswersOnlyItsOwnDensityAndTime) {
    GroomSession session(chainData());
    EXPECT_FALSE(session.lastViewStrands(1.0f, 0.0));
    ViewRequest request;
    request.time = 0.5;
    const auto strands = session.view(request).strands();
    ASSERT_TRUE(strands);
    // Compares pointers: the answer is the very strand set the view returned, not an equal copy.
    EXPECT_EQ(session.lastViewStrands(1.0f, 0.5), strands);
    EXPECT_FALSE(session.lastViewStrands(1.0f, 0.0));
    EXPECT_FALSE(session.lastViewStrands(0.5f, 0.5));

    ViewRequest cards = request;
    cards.buildCards = true;
    session.view(cards);
    EXPECT_FALSE(session.lastViewStrands(1.0f, 0.5));
    ViewRequest viewed = request;
    viewed.viewNode = "bad";
    session.view(viewed);
    EXPECT_FALSE(session.lastViewStrands(1.0f, 0.5));
    // A plain view replaces the stored result and context, which makes the session able to answer
    // again.
    session.view(request);
    EXPECT_TRUE(session.lastViewStrands(1.0f, 0.5));
    session.setLiveStroke(true);
    EXPECT_FALSE(session.lastViewStrands(1.0f, 0.5));
    session.setLiveStroke(false);

    session.setGraphJson(chainGraph("{\"fail\": true}"));
    session.view(request);
    EXPECT_FALSE(session.lastViewStrands(1.0f, 0.5));
}

// The Reference node is not connected to the output, yet its presence alone rules the answer out,
// because the check walks the graph's nodes and not just those the output uses.
TEST_F(StrokeWarmupTest, AReferencedGroomIsNeverAnsweredFromTheLastView) {
    GroomData data;
    data.graphJson = std::string("{\"version\": 1, \"nodes\": [") +
                     "{\"name\": \"src\", \"type\": \"TestSource\"}, {\"name\": \"ref\", \"type\": \"Reference\"}," +
                     "{\"name\": \"out\", \"type\": \"TestShape\"}]," +
                     "\"connections\": [{\"from\": \"src\", \"to\": \"out\", \"input\": \"strands\"}]," +
                     "\"output\": \"out\"}";
    GroomSession session(std::move(data));
    ASSERT_TRUE(session.view(ViewRequest()).strands());
    EXPECT_FALSE(session.lastViewStrands(1.0f, 0.0));
}

}  // namespace
}  // namespace quorvane
