/*
 * Runs small JSON graphs of three chained StrandMesh nodes through a GroomSession and checks the
 * mesh list that comes back, from evaluateStrandMeshes or from view. The tests count runs of the
 * TestSource operator and compare strand pointers, which tells a reused result from one that is
 * equal but made again. The run counters are not reset between tests, so each check works on the
 * difference from a value read beforehand. The serial and version on the view result show whether
 * the list counts as changed.
 */
#include <quorvane/session/groom_session.h>
#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "report_test_operators.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane {
namespace {

using session_testing::runs;

// src -> m1 -> m2 -> m3 -> out, the StrandMesh nodes with the given params.
std::string meshChain(const std::string& m1, const std::string& m2, const std::string& m3, int count = 8) {
    // The params are pasted in as raw JSON, so each argument must be a complete object, "{}" at
    // the least. Only m3 feeds the output directly, hence the order m3, m2, m1 when walking back
    // from it.
    return "{\"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"count\": " +
           std::to_string(count) +
           "}},"
           "{\"name\": \"m1\", \"type\": \"StrandMesh\", \"params\": " +
           m1 + "},{\"name\": \"m2\", \"type\": \"StrandMesh\", \"params\": " + m2 +
           "},{\"name\": \"m3\", \"type\": \"StrandMesh\", \"params\": " + m3 +
           "},{\"name\": \"out\", \"type\": \"TestShape\"}],"
           "\"connections\": [{\"from\": \"src\", \"to\": \"m1\", \"input\": \"strands\"},"
           "{\"from\": \"m1\", \"to\": \"m2\", \"input\": \"strands\"},"
           "{\"from\": \"m2\", \"to\": \"m3\", \"input\": \"strands\"},"
           "{\"from\": \"m3\", \"to\": \"out\", \"input\": \"strands\"}], \"output\": \"out\"}";
}

class StrandMeshesTest : public ::testing::Test {
protected:
    // Runs once, ahead of the suite's first test, so the test operator types are known before a
    // session evaluates a graph that names them.
    static void SetUpTestSuite() { session_testing::registerReportTestOperators(); }

    static std::unique_ptr<GroomSession> sessionOf(const std::string& graph) {
        GroomData data;
        data.graphJson = graph;
        return std::make_unique<GroomSession>(std::move(data));
    }
};

TEST_F(StrandMeshesTest, OneGraphPerDensityKeptBetweenCalls) {
    auto session = sessionOf(meshChain("{\"density\": 0.5}", "{\"density\": 1}", "{\"density\": 0.5}"));
    EXPECT_TRUE(session->hasStrandMeshNode());
    // Read after the session is made and before the first evaluation, so the differences below
    // count evaluation alone.
    const int before = runs()["TestSource"];
    const auto first = session->evaluateStrandMeshes(0.0);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].name, "m3");  // walk order, from the output
    EXPECT_EQ(first[1].name, "m2");
    EXPECT_EQ(first[2].name, "m1");
    // Densities 0.5, 1 and 0.5 are two distinct values, so the source runs twice for three meshes;
    // a graph per node would give before + 3.
    EXPECT_EQ(runs()["TestSource"], before + 2);  // m1 and m3 share the 0.5 graph
    const auto second = session->evaluateStrandMeshes(0.0);
    EXPECT_EQ(runs()["TestSource"], before + 2);
    EXPECT_TRUE(strandMeshSourcesEqual(first, second));

    auto none = sessionOf(session_testing::chainGraph());
    EXPECT_FALSE(none->hasStrandMeshNode());
    EXPECT_TRUE(none->evaluateStrandMeshes(0.0).empty());
}

// Covers the edge values: a negative maxStrands sets no limit, so m1 keeps all 8 strands, while
// m3's limit of 3 cuts them to 3. Style names are case sensitive, and one that is not recognised
// falls back to 0, the tube.
TEST_F(StrandMeshesTest, ParamsAreReadAsTheNodeMeansThem) {
    auto session = sessionOf(meshChain("{\"style\": \"ribbon\", \"maxStrands\": -3}",
                                       "{\"style\": \"Ribbon\", \"density\": 2, \"sides\": 6}",
                                       "{\"maxStrands\": 3, \"widthScale\": 2}"));
    const auto sources = session->evaluateStrandMeshes(0.0);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].strands->strandCount(), 3u);  // m3
    EXPECT_EQ(sources[0].settings.widthScale, 2.0f);
    EXPECT_EQ(sources[1].settings.style, 0);  // "Ribbon" is a tube
    EXPECT_EQ(sources[1].settings.sides, 6);
    EXPECT_EQ(sources[2].settings.style, 1);
    EXPECT_EQ(sources[2].strands->strandCount(), 8u);  // no limit
}

TEST_F(StrandMeshesTest, MaxStrandsHandsOnTheSameStrandsEveryCall) {
    auto session = sessionOf(meshChain("{}", "{}", "{\"maxStrands\": 10}", 1000));
    const auto first = session->evaluateStrandMeshes(0.0);
    const auto thinned = first[0].strands;
    ASSERT_EQ(thinned->strandCount(), 10u);
    std::vector<uint64_t> ids = thinned->ids();
    // Dropping the kept graphs forces the next call to thin the 1000 strands again, which shows
    // that the choice of 10 is repeatable and not tied to a kept result.
    session->dropStrandMeshGraphs();
    const auto again = session->evaluateStrandMeshes(0.0);
    // Compares pointers: a new set was built. The next line compares the ids, which must still
    // match.
    EXPECT_NE(again[0].strands, thinned);  // made anew, the same strands
    EXPECT_EQ(again[0].strands->ids(), ids);
    EXPECT_EQ(session->evaluateStrandMeshes(0.0)[0].strands, again[0].strands);  // reused while unchanged
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST_F(StrandMeshesTest, ViewsKeepTheListWhileItIsEqual) {
    auto session = sessionOf(meshChain("{}", "{}", "{}"));
    ViewRequest request;
    request.wantStrandMeshes = true;
    const ViewResult& first = session->view(request);
    ASSERT_EQ(first.strandMeshes.size(), 3u);
    // Copied out, not read later through first: view hands back a reference, and a later call can
    // update what it refers to.
    const uint64_t serial = first.strandMeshesSerial;
    const uint64_t version = first.evaluationVersion;
    const ViewResult& again = session->view(request);
    EXPECT_EQ(again.strandMeshesSerial, serial);
    EXPECT_EQ(again.evaluationVersion, version);
    request.wantStrandMeshes = false;
    const ViewResult& without = session->view(request);
    EXPECT_TRUE(without.strandMeshes.empty());
    // Going from three meshes to none is a change of the list, so serial and version each step by
    // one.
    EXPECT_EQ(without.strandMeshesSerial, serial + 1);
    EXPECT_EQ(without.evaluationVersion, version + 1);
}

// A new graph text keeps each density's graph with its results: meshes its
// change leaves alone keep their strands and the view's list, while a change
// that reaches them evaluates them again.
TEST_F(StrandMeshesTest, ANewGraphTextKeepsTheMeshesItDoesNotChange) {
    const std::string graph = meshChain("{\"density\": 0.5}", "{\"density\": 1}", "{\"maxStrands\": 3}");
    // Inserts an unconnected source just before the out node (a replace of length 0). The text
    // differs, yet nothing upstream of the meshes does.
    const auto withSpare = [](std::string text) {
        text.replace(text.find("{\"name\": \"out\""), 0, "{\"name\": \"spare\", \"type\": \"TestSource\"},");
        return text;
    };
    auto session = sessionOf(graph);
    ViewRequest request;
    request.wantStrandMeshes = true;
    const ViewResult& result = session->view(request);
    ASSERT_EQ(result.strandMeshes.size(), 3u);
    // A copy, because result follows the session's later views and the old strand pointers are
    // needed for comparison.
    const std::vector<StrandMeshSource> first = result.strandMeshes;
    const uint64_t serial = result.strandMeshesSerial;
    const int sourceRuns = runs()["TestSource"];

    session->setGraphJson(withSpare(graph));
    session->view(request);
    // The spare source feeds nothing, so it is not run either.
    EXPECT_EQ(runs()["TestSource"], sourceRuns);
    EXPECT_EQ(result.strandMeshesSerial, serial);
    ASSERT_EQ(result.strandMeshes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(result.strandMeshes[i].strands, first[i].strands) << i;

    // The count drops from 8 to 6, which reaches all three meshes. m2 has no limit and shows 6
    // strands; m3 would still show 3, so it could not prove the change.
    session->setGraphJson(withSpare(meshChain("{\"density\": 0.5}", "{\"density\": 1}", "{\"maxStrands\": 3}", 6)));
    session->view(request);
    EXPECT_GT(runs()["TestSource"], sourceRuns);
    EXPECT_EQ(result.strandMeshesSerial, serial + 1);
    ASSERT_EQ(result.strandMeshes.size(), 3u);
    EXPECT_EQ(result.strandMeshes[1].strands->strandCount(), 6u);  // m2
    EXPECT_NE(result.strandMeshes[1].strands, first[1].strands);
}

TEST_F(StrandMeshesTest, ANodeInsideACompoundIsNotReported) {
    std::string graph = meshChain("{}", "{}", "{}");
    // The slash in the name is what marks the node as inside a compound. Its definition and both
    // of its connections are renamed, so the chain stays whole and m1 is still reached through it.
    const std::string renamed = "\"name\": \"K/m2\"";
    graph.replace(graph.find("\"name\": \"m2\""), std::string("\"name\": \"m2\"").size(), renamed);
    graph.replace(graph.find("\"to\": \"m2\""), std::string("\"to\": \"m2\"").size(), "\"to\": \"K/m2\"");
    graph.replace(graph.find("\"from\": \"m2\""), std::string("\"from\": \"m2\"").size(), "\"from\": \"K/m2\"");
    auto session = sessionOf(graph);
    const auto sources = session->evaluateStrandMeshes(0.0);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].name, "m3");
    EXPECT_EQ(sources[1].name, "m1");
}


// Turning caching off reaches every graph the session keeps: from then on
// a session that had caching on evaluates as one that never had it, call
// for call, and its kept graphs hold no results to serve again.
TEST_F(StrandMeshesTest, CachingTurnedOffReachesTheCardsAndMeshGraphs) {
    const std::string graph = meshChain("{\"density\": 0.5}", "{\"density\": 1}", "{\"density\": 0.5}");
    auto switched = sessionOf(graph);
    auto never = sessionOf(graph);
    never->setCacheIntermediates(false);
    ViewRequest cards;
    cards.wantCards = true;
    // Gives the number of source runs one call causes, so two sessions can be compared although
    // they share the counter.
    const auto runsOf = [](const std::function<void()>& call) {
        const int before = runs()["TestSource"];
        call();
        return runs()["TestSource"] - before;
    };
    // Both sessions go through the same calls first, but only switched had caching on and so has
    // results to let go.
    for (GroomSession* session : {switched.get(), never.get()}) {
        session->view(cards);
        session->evaluateStrandMeshes(0.0);
    }
    switched->setCacheIntermediates(false);
    // The second round shows that the first one left nothing behind to reuse.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int meshes = runsOf([&] { switched->evaluateStrandMeshes(0.0); });
        EXPECT_EQ(meshes, runsOf([&] { never->evaluateStrandMeshes(0.0); }));
        // With caching on the same graph needs two runs, one per density; here m1 and m3 no longer
        // share theirs.
        EXPECT_EQ(meshes, 3);  // m1, m2 and m3: nothing kept between them either
        const int views = runsOf([&] { switched->view(cards); });
        EXPECT_EQ(views, runsOf([&] { never->view(cards); }));
        EXPECT_GE(views, 1);  // the cards graph runs its source again
    }
}

}  // namespace
}  // namespace quorvane
