/*
 * Tests evaluations that are detached from a session, run apart from it, perhaps on another
 * thread, and then adopted back. The order is detach, run, adopt; an evaluation chained to another
 * has to run after the one it follows. The session refuses a run that failed or whose graph has
 * since been replaced. A detached stroke also borrows the session's reduced graph, so a second one
 * is refused until the first is adopted or dropped.
 */
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>

#include "session_test_operators.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quorvane {
namespace {

using session_testing::chainGraph;
using session_testing::runs;

class DetachedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_testing::registerSessionTestOperators(); }

    static GroomData chainData(const std::string& badParams = "{}") {
        GroomData data;
        data.graphJson = chainGraph(badParams);
        return data;
    }

    // The stored exception is thrown again because that is the way to read its text. Without one
    // the result is "no error", which tests compare with directly.
    static std::string errorText(const DetachedEvaluation& evaluation) {
        try {
            if (evaluation.error()) std::rethrow_exception(evaluation.error());
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    // The density of 0.5 asks for the reduced view. Tests that expect a stroke to be detached set
    // a preview hierarchy and view this request first.
    static ViewRequest strokeRequest() {
        ViewRequest request;
        request.sculptDensity = 0.5f;
        return request;
    }
};

TEST_F(DetachedTest, AdoptedRunServesTheNextView) {
    GroomSession session(chainData());
    const auto evaluation = session.detachView(ViewRequest{});
    ASSERT_TRUE(evaluation);
    std::thread worker([&] { evaluation->run(); });
    // Joining before adoption makes sure that the run is over and its results are visible to this
    // thread.
    worker.join();
    EXPECT_TRUE(evaluation->ran());
    EXPECT_EQ(errorText(*evaluation), "no error");
    // Taken after the detached run, so the count staying put shows that the view used the adopted
    // result and did not evaluate the source again.
    const int sourceRuns = runs()["TestSource"];
    ASSERT_TRUE(session.adoptView(*evaluation));
    const ViewResult& result = session.view(ViewRequest{});
    EXPECT_TRUE(result.sourceStrands);
    EXPECT_EQ(runs()["TestSource"], sourceRuns);
}

TEST_F(DetachedTest, EarlyChainedRunIsAnOrderingError) {
    GroomSession session(chainData());
    const auto first = session.detachView(ViewRequest{});
    const auto second = session.detachView(ViewRequest{}, first);
    ASSERT_TRUE(second);
    // first has not run yet. The mistake is kept as the evaluation's error and does not come out
    // of run() as an exception.
    second->run();
    EXPECT_EQ(errorText(*second), "a detached evaluation ran before the one it follows");
    EXPECT_FALSE(session.adoptView(*second));
}

TEST_F(DetachedTest, OnlyTheFirstOfTwoChainedAdoptionsSucceeds) {
    GroomSession session(chainData());
    const auto first = session.detachView(ViewRequest{});
    const auto second = session.detachView(ViewRequest{}, first);
    first->run();
    second->run();
    EXPECT_EQ(errorText(*second), "no error");
    // Both ran without error, yet adopting first leaves second refused.
    EXPECT_TRUE(session.adoptView(*first));
    EXPECT_FALSE(session.adoptView(*second));
}

TEST_F(DetachedTest, FailedRunIsRefusedAtAdoptionAndPassedDownTheChain) {
    // "fail" makes the node "bad" throw, so first holds an error after its run.
    GroomSession session(chainData("{\"fail\": true}"));
    const auto first = session.detachView(ViewRequest{});
    const auto second = session.detachView(ViewRequest{}, first);
    first->run();
    second->run();
    EXPECT_NE(errorText(*first).find("it was told to fail"), std::string::npos);
    // second reports the error of the run it follows, not one about ordering, since first did run.
    EXPECT_EQ(errorText(*second), errorText(*first));
    EXPECT_FALSE(session.adoptView(*first));
    EXPECT_FALSE(session.adoptView(*second));
    // Refusing both leaves the session's own graph in place.
    EXPECT_TRUE(session.hasGraph());
}

TEST_F(DetachedTest, ANewGraphRefusesOlderEvaluations) {
    GroomSession session(chainData());
    const auto evaluation = session.detachView(ViewRequest{});
    evaluation->run();
    session.setGraphJson(chainGraph("{\"shift\": 2.0}"));
    EXPECT_FALSE(session.adoptView(*evaluation));
    // The outdated evaluation can no longer be followed either, even by a new request.
    EXPECT_FALSE(session.detachView(ViewRequest{}, evaluation));
}

TEST_F(DetachedTest, StrokeLendsTheReducedGraphAndADroppedStrokeBlocksNothing) {
    GroomSession session(chainData());
    session.setPreviewHierarchy(std::make_shared<const GuideHierarchy>());
    EXPECT_FALSE(session.detachStroke(strokeRequest()));  // no stroke graph yet
    // This view makes the stroke graph that detachStroke then lends out.
    session.view(strokeRequest());
    auto stroke = session.detachStroke(strokeRequest());
    ASSERT_TRUE(stroke);
    EXPECT_TRUE(session.strokeGraphLent());
    // The one stroke graph is already out, so a second request gets nothing.
    EXPECT_FALSE(session.detachStroke(strokeRequest()));
    stroke->run();
    EXPECT_TRUE(session.adoptStroke(*stroke));
    EXPECT_FALSE(session.strokeGraphLent());

    // Dropped without adoption: the lend ends with it.
    stroke = session.detachStroke(strokeRequest());
    ASSERT_TRUE(stroke);
    // Releases the last reference, and with it the evaluation and its claim on the graph.
    stroke.reset();
    EXPECT_FALSE(session.strokeGraphLent());
    // The lent graph went with the dropped evaluation, so a view has to make another before a
    // stroke can be detached again.
    session.view(strokeRequest());
    EXPECT_TRUE(session.detachStroke(strokeRequest()));
}

// A stroke evaluation that comes back after the graph was replaced (or
// refused) under it gives no graph back, yet ends the lend, and the next
// stroke view evaluates the graph of now.
TEST_F(DetachedTest, AStrokeAdoptedAfterTheGraphMovedEndsTheLendButKeepsNoOldGraph) {
    const struct {
        const char* what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*replace)(GroomSession&);
        bool graphAfter;
    } cases[] = {
        {"a new text", [](GroomSession& s) { s.setGraphJson(chainGraph("{\"shift\": 2.0}")); }, true},
        {"a refused text", [](GroomSession& s) { s.setRefusedGraph("{", "graph: bad"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GroomSession session(chainData());
        session.setPreviewHierarchy(std::make_shared<const GuideHierarchy>());
        session.view(strokeRequest());
        const auto stroke = session.detachStroke(strokeRequest());
        ASSERT_TRUE(stroke);
        // Replaces the graph between detaching and running, so the run works on a graph the
        // session no longer has.
        c.replace(session);
        stroke->run();
        // Neither the replacement nor the run ends the lend; the adoption below does, even though
        // it returns false.
        EXPECT_TRUE(session.strokeGraphLent());
        EXPECT_FALSE(session.adoptStroke(*stroke));
        EXPECT_FALSE(session.strokeGraphLent());
        const ViewResult& result = session.view(strokeRequest());
        EXPECT_EQ(result.sourceStrands != nullptr, c.graphAfter);
        if (c.graphAfter) {
            // The first source strand lies at x = 0 and the new graph shifts it by 2. An x of 0
            // would mean that the old graph was still in use.
            EXPECT_EQ(result.sourceStrands->positions()[0].x, 2.0f);
        }
    }
}

TEST_F(DetachedTest, RefusedRequests) {
    GroomSession session(chainData());
    ViewRequest warm;
    warm.warmNode = "out";
    EXPECT_FALSE(session.detachView(warm));
    EXPECT_FALSE(session.detachStroke(ViewRequest{}));
    session.setLiveStroke(true);
    EXPECT_FALSE(session.detachView(ViewRequest{}));
    // Switched off again, so that the last refusal comes from the refused graph alone.
    session.setLiveStroke(false);
    session.setRefusedGraph("{", "graph: bad");
    EXPECT_FALSE(session.detachView(ViewRequest{}));
}


// A request for what only the session's own graphs make (cards, strand
// meshes, a warmed node) is refused by both kinds, where the same request
// without it is taken.
TEST_F(DetachedTest, RequestsForTheSessionsOwnGraphsAreRefused) {
    const struct {
        const char* what;
        void (*ask)(ViewRequest&);
    } cases[] = {
        {"cards", [](ViewRequest& r) { r.wantCards = true; }},
        {"strand meshes", [](ViewRequest& r) { r.wantStrandMeshes = true; }},
        {"a warm node", [](ViewRequest& r) { r.warmNode = "out"; }},
    };
    // Two sessions, so that lending the stroke graph in one has no part in what the other answers.
    GroomSession views(chainData());
    GroomSession strokes(chainData());
    strokes.setPreviewHierarchy(std::make_shared<const GuideHierarchy>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        strokes.view(strokeRequest());  // the stroke graph, made again after a dropped lend
        ViewRequest view;
        c.ask(view);
        EXPECT_FALSE(views.detachView(view));
        ViewRequest stroke = strokeRequest();
        c.ask(stroke);
        EXPECT_FALSE(strokes.detachStroke(stroke));
        // A refused request must not leave the graph marked as lent.
        EXPECT_FALSE(strokes.strokeGraphLent());
        // The same session takes a plain request, so the refusal above is down to the one field
        // that was set.
        EXPECT_TRUE(views.detachView(ViewRequest{}));
        EXPECT_TRUE(strokes.detachStroke(strokeRequest()));  // dropped at once: the lend ends
    }
}

}  // namespace
}  // namespace quorvane
