/*
 * Checks a groom session from outside: which inputs get an entry and a stamp, when views reuse
 * strands and versions, and how errors are reported and cleared. Most tests build a small chain of
 * test operators, view it, change one input and view it again. Shared objects, version steps and
 * operator run counts then show whether work was repeated. The last tests cover the rest distances
 * of pinned instances, through the session and on fitInstancesToRest() directly.
 */
#include <quorvane/session/external_inputs.h>
#include <quorvane/session/flow.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/operator.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/rest_evaluator.h>
#include <quorvane/graph/scalp_history.h>

#include "session_test_meshes.h"
#include "session_test_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

using session_testing::chainGraph;
using session_testing::runs;

class GroomSessionTest : public ::testing::Test {
protected:
    // The operator types have to be registered before a test loads a graph that names them, and
    // once for the whole suite is enough.
    static void SetUpTestSuite() { session_testing::registerSessionTestOperators(); }

    // The parameters go to the chain's middle node, named 'bad', which can shift, poison or fail
    // the strands coming from 'src'.
    static GroomData chainData(const std::string& badParams = "{}") {
        GroomData data;
        data.graphJson = chainGraph(badParams);
        return data;
    }
};

// Each control has an entry of its own, so changing b must leave a's stamp alone and spare the
// nodes that read only a.
TEST_F(GroomSessionTest, ControlEntriesMoveOnlyTheirOwnStamp) {
    ExternalInputs before;
    addControlInputs(before, {{"a", 1.0f}, {"b", 2.0f}});
    ExternalInputs after;
    addControlInputs(after, {{"a", 1.0f}, {"b", 3.0f}});
    EXPECT_EQ(before.find("control:a")->hash, after.find("control:a")->hash);
    EXPECT_NE(before.find("control:b")->hash, after.find("control:b")->hash);
    // Pins the stamp itself. The comparisons above would still pass if the way of hashing changed,
    // and this line would not.
    EXPECT_EQ(before.find("control:a")->hash, 0xd8f7e7c4a952623bull);

    // Empty and null inputs, a null mesh among them, must add no entry at all, not one with an
    // empty value.
    ExternalInputs none;
    addControlInputs(none, {});
    addMapsInput(none, {});
    addScalpHistoryInput(none, nullptr);
    addMeshInputs(none, {{"collider", nullptr}});
    EXPECT_TRUE(none.entries.empty());
}

// Guides, hierarchy, parts and flow are given as objects without content, not as null pointers,
// and must still be left out. Only the scalp remains, stamped with its shape hash.
TEST_F(GroomSessionTest, EmptyValuesGiveNoEntries) {
    const auto scalp = session_testing::sharedFlatGrid(3);
    ExternalInputs inputs;
    const auto emptyFlow = std::make_shared<const FlowField>(FlowSet(), *scalp);
    const auto emptyParts = makePartLines(PartSet(), *scalp);
    makeExternalInputs(inputs, scalp, std::make_shared<const GuideSet>(), std::make_shared<const GuideHierarchy>(),
                       emptyParts, emptyFlow);
    ASSERT_EQ(inputs.entries.size(), 1u);
    EXPECT_EQ(inputs.find("scalp")->hash, scalp->shapeHash);
}

// The renamed catalog differs from the first in one key and in no value, which shows that map
// names are part of the stamp.
TEST_F(GroomSessionTest, MapStampsFollowTheEntries) {
    std::map<std::string, MapCatalogEntry> one{{"density", {"vertices", "", 1}}, {"tint", {"texture", "t.png", 4}}};
    std::map<std::string, MapCatalogEntry> same = one;
    std::map<std::string, MapCatalogEntry> renamed{{"dense", {"vertices", "", 1}}, {"tint", {"texture", "t.png", 4}}};
    EXPECT_EQ(mapCatalogStamp(one), mapCatalogStamp(same));
    EXPECT_NE(mapCatalogStamp(one), mapCatalogStamp(renamed));
    ExternalInputs inputs;
    addMapsInput(inputs, one);
    ASSERT_NE(inputs.find("maps"), nullptr);
    EXPECT_EQ(inputs.find("maps")->hash, mapCatalogStamp(one));
}

TEST_F(GroomSessionTest, TwoIdenticalViewsShareStrandsAndVersions) {
    GroomSession session(chainData());
    // Kept by value, so the next view cannot change what it is compared with.
    const ViewResult first = session.view(ViewRequest{});
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    ASSERT_TRUE(first.sourceStrands);
    EXPECT_EQ(first.sourceStrands->strandCount(), 4u);
    // The run counter lives outside the session, so the test remembers its value and checks that
    // it stays, instead of expecting a fixed number.
    const int sourceRuns = runs()["TestSource"];
    const ViewResult& second = session.view(ViewRequest{});
    EXPECT_EQ(second.sourceStrands, first.sourceStrands);
    EXPECT_EQ(second.strandsSerial, first.strandsSerial);
    EXPECT_EQ(second.strandsVersion, first.strandsVersion);
    EXPECT_EQ(second.evaluationVersion, first.evaluationVersion);
    EXPECT_EQ(second.hierarchyVersion, first.hierarchyVersion);
    EXPECT_EQ(runs()["TestSource"], sourceRuns);
    EXPECT_TRUE(second.hasBounds);
    EXPECT_EQ(second.boundsHigh.x, 3.0f);
    EXPECT_EQ(second.boundsHigh.y, 2.0f);
}

// Setting 0.5 twice must keep the version, and 1.5 must move it by one step and give a new serial.
// The lift shows directly in the z bound, which proves that the new value reached the strands.
TEST_F(GroomSessionTest, ControlChangeRerunsTheReaderAndMovesTheStrands) {
    GroomSession session(chainData());
    session.setControls({{"lift", 0.5f}});
    const ViewResult first = session.view(ViewRequest{});
    EXPECT_EQ(first.boundsHigh.z, 0.5f);
    session.setControls({{"lift", 0.5f}});
    EXPECT_EQ(session.view(ViewRequest{}).strandsVersion, first.strandsVersion);
    session.setControls({{"lift", 1.5f}});
    const ViewResult& moved = session.view(ViewRequest{});
    EXPECT_EQ(moved.strandsVersion, first.strandsVersion + 1);
    EXPECT_NE(moved.strandsSerial, first.strandsSerial);
    EXPECT_EQ(moved.boundsHigh.z, 1.5f);
}

// The same failure reaches a caller in two ways: view() returns it in the result, while evaluate()
// throws it. Both must carry the same text, and without strands the serial is 0.
TEST_F(GroomSessionTest, FailingNodeIsReportedAndRethrown) {
    GroomSession session(chainData("{\"fail\": true}"));
    const ViewResult& result = session.view(ViewRequest{});
    ASSERT_FALSE(result.errors.empty());
    EXPECT_NE(result.errors.back().find("it was told to fail"), std::string::npos);
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_TRUE(result.messages[0].isError);
    EXPECT_FALSE(result.sourceStrands);
    EXPECT_EQ(result.strandsSerial, 0u);
    try {
        session.evaluate(1.0f, 0.0, false);
        FAIL() << "evaluate did not throw";
    } catch (const std::exception& error) {
        EXPECT_EQ(result.errors.back(), error.what());
    }
    // A good graph has to clear the failure, or one bad edit would block the session for good.
    session.setGraphJson(chainGraph());
    EXPECT_NO_THROW(session.evaluate(1.0f, 0.0, false));
}

// The node after 'bad' passes the NaN points on, so it holds them as well, yet the message must
// name 'bad'. The strands are still returned, but without bounds.
TEST_F(GroomSessionTest, NonFiniteStrandsNameTheNodeNearestTheSources) {
    GroomSession session(chainData("{\"poison\": true}"));
    const ViewResult& result = session.view(ViewRequest{});
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], "node 'bad' makes the strands have points that are not numbers (NaN or infinite)");
    EXPECT_TRUE(result.sourceStrands);
    EXPECT_FALSE(result.hasBounds);
    // With no graph there is nothing to walk, so the message falls back to the wording without a
    // node name.
    EXPECT_EQ(checkFiniteStrands(nullptr),
              "the strands have points that are not numbers (NaN or infinite): a node before the output made them");
}

TEST_F(GroomSessionTest, EveryViewOfNonFiniteStrandsSaysSoNotOnlyTheFirst) {
    GroomSession session(chainData("{\"poison\": true}"));
    const std::string message = "node 'bad' makes the strands have points that are not numbers (NaN or infinite)";
    // Later views can reuse the first one's strands, and the error has to come with the reused
    // ones too.
    for (int view = 0; view < 3; ++view) {
        const ViewResult& result = session.view(ViewRequest{});
        ASSERT_EQ(result.errors.size(), 1u) << "view " << view;
        EXPECT_EQ(result.errors[0], message) << "view " << view;
        EXPECT_FALSE(result.hasBounds);
    }
    // Mended strands clear it.
    session.setGraphJson(chainData("{\"shift\": 1.0}").graphJson);
    // Checked twice because the first view evaluates the new graph and the second can reuse its
    // result; the old error must come back in neither.
    EXPECT_TRUE(session.view(ViewRequest{}).errors.empty());
    EXPECT_TRUE(session.view(ViewRequest{}).errors.empty());
}

// Viewing 'src' leaves out the shift, so the x bound is 3; the output has it, so 3 + 10 = 13. An
// unknown name falls back to the output with an empty viewedNode instead of an error.
TEST_F(GroomSessionTest, ViewNodeIsHonouredOnlyForStrandNodes) {
    GroomSession session(chainData("{\"shift\": 10.0}"));
    ViewRequest request;
    request.viewNode = "src";
    const ViewResult viewed = session.view(request);
    EXPECT_EQ(viewed.viewedNode, "src");
    EXPECT_EQ(viewed.boundsHigh.x, 3.0f);
    request.viewNode = "nowhere";
    const ViewResult& output = session.view(request);
    EXPECT_EQ(output.viewedNode, "");
    EXPECT_EQ(output.boundsHigh.x, 13.0f);
    // Going from one node's strands to another's counts as one change of strands.
    EXPECT_EQ(output.strandsVersion, viewed.strandsVersion + 1);
}

// Both views show the same strands, so nothing is evaluated again in the second. It must still
// notice that the bounds were never computed.
TEST_F(GroomSessionTest, BoundsSkippedByOneViewAreComputedByTheNext) {
    GroomSession session(chainData());
    ViewRequest noBounds;
    noBounds.wantBounds = false;
    EXPECT_FALSE(session.view(noBounds).hasBounds);
    EXPECT_TRUE(session.view(ViewRequest{}).hasBounds);
}

TEST_F(GroomSessionTest, BadGraphTextThrowsAndKeepsTheOldGraph) {
    GroomSession session(chainData());
    const auto strands = session.view(ViewRequest{}).sourceStrands;
    const uint64_t generation = session.evaluationGeneration();
    // The text fails while it is being built, before the session changes. The error belongs to the
    // caller that catches it, which is why graphError() stays empty.
    EXPECT_THROW(session.setGraphJson("{\"nodes\": ["), GraphError);
    EXPECT_EQ(session.evaluationGeneration(), generation);
    EXPECT_EQ(session.graphError(), "");
    EXPECT_EQ(session.view(ViewRequest{}).sourceStrands, strands);
    // The text that is already held takes the shortcut, so the generation does not move.
    session.setGraphJson(chainGraph());
    EXPECT_EQ(session.evaluationGeneration(), generation);
}

TEST_F(GroomSessionTest, AFailedGraphTextKeepsTheGraphAndShowsItsErrorUntilAGraphIsSet) {
    GroomSession session(chainData());
    const auto strands = session.view(ViewRequest{}).sourceStrands;
    const uint64_t generation = session.evaluationGeneration();
    session.setGraphFailed("{ not json", "parse error at 3");
    EXPECT_EQ(session.inputErrors(), std::vector<std::string>{"graph: parse error at 3"});
    // The data must still hold the text that loads, not the failed one.
    EXPECT_EQ(session.data().graphJson, chainGraph());
    const ViewResult& failed = session.view(ViewRequest{});
    EXPECT_EQ(failed.sourceStrands, strands);
    // The held text again clears the error without rebuilding anything.
    session.setGraphJson(chainGraph());
    EXPECT_TRUE(session.inputErrors().empty());
    EXPECT_EQ(session.evaluationGeneration(), generation);
}

// A refused text leaves no graph behind, so the view has an error and no strands, unlike after
// setGraphFailed(), where the old ones stay.
TEST_F(GroomSessionTest, RefusedGraphIsShownUntilTheSameTextLoads) {
    GroomSession session(chainData());
    session.view(ViewRequest{});
    const std::string text = chainGraph("{\"shift\": 1.0}");
    session.setRefusedGraph(text, "graph: not yet loadable");
    EXPECT_FALSE(session.hasGraph());
    const ViewResult& refused = session.view(ViewRequest{});
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0], "graph: not yet loadable");
    EXPECT_FALSE(refused.sourceStrands);
    // The same text again must load now that it can.
    session.setGraphJson(text);
    // The session already holds this text, so it loads only because the same-text shortcut also
    // asks for a graph.
    EXPECT_TRUE(session.hasGraph());
    EXPECT_EQ(session.graphError(), "");
    const ViewResult& loaded = session.view(ViewRequest{});
    EXPECT_TRUE(loaded.errors.empty());
    // The unshifted chain ends at x = 3, and the shift of 1 makes it 4.
    EXPECT_EQ(loaded.boundsHigh.x, 4.0f);
}

// Stored texts that do not read are no reason to stop: each view gives strands together with both
// errors, parts before flow, as inputErrors() orders them.
TEST_F(GroomSessionTest, BadTextsKeepTheirPrefixedErrorInEveryView) {
    GroomSession session(chainData());
    session.setPartsJson("{");
    session.setFlowJson("[");
    for (int i = 0; i < 2; ++i) {
        const ViewResult& result = session.view(ViewRequest{});
        ASSERT_EQ(result.errors.size(), 2u);
        EXPECT_EQ(result.errors[0].rfind("partData: ", 0), 0u) << result.errors[0];
        EXPECT_EQ(result.errors[1].rfind("flowData: ", 0), 0u) << result.errors[1];
        EXPECT_TRUE(result.sourceStrands);
    }
    EXPECT_TRUE(session.parts().empty());
    // The same bad text returns early in the setter, and that must not wipe its error.
    session.setPartsJson("{");
    EXPECT_EQ(session.inputErrors().size(), 2u);
    // Empty text reads as an empty set, which is how a caller clears both the value and its error.
    session.setPartsJson("");
    session.setFlowJson("");
    EXPECT_TRUE(session.inputErrors().empty());
    EXPECT_TRUE(session.view(ViewRequest{}).errors.empty());
}

// Errors and messages differ here: the error is in every view while it stands, but the message
// comes only with the first view after the hierarchy's serial moved.
TEST_F(GroomSessionTest, HierarchyErrorIsSaidOncePerSerial) {
    GroomSession session(chainData());
    const uint64_t serial = session.hierarchySerial();
    session.setHierarchyJson("{");
    EXPECT_EQ(session.hierarchySerial(), serial + 1);
    // A text that did not read leaves no hierarchy, not the earlier one.
    EXPECT_FALSE(session.hierarchy());
    const ViewResult first = session.view(ViewRequest{});
    ASSERT_FALSE(first.errors.empty());
    EXPECT_EQ(first.errors[0].rfind("guideData: ", 0), 0u);
    ASSERT_EQ(first.messages.size(), 1u);
    const ViewResult& second = session.view(ViewRequest{});
    EXPECT_EQ(second.errors, first.errors);
    EXPECT_TRUE(second.messages.empty());
    // An object and a text never count as the same input.
    const auto hierarchy = std::make_shared<const GuideHierarchy>();
    session.setHierarchy(hierarchy);
    const uint64_t objectSerial = session.hierarchySerial();
    // The same object again is no change, so the serial stays.
    session.setHierarchy(hierarchy);
    EXPECT_EQ(session.hierarchySerial(), objectSerial);
}

TEST_F(GroomSessionTest, SettingsAndStrokeFlags) {
    GroomSession session;
    // 23.976 is taken as the exact rate 24000/1001, so frame times do not drift from it.
    session.setFramesPerSecond(23.976);
    EXPECT_EQ(session.framesPerSecond(), 24000.0 / 1001.0);
    // Zero, negative, infinite and NaN rates all fall back to 24, since none of them can turn
    // seconds into frames.
    for (double unset : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        session.setFramesPerSecond(unset);
        EXPECT_EQ(session.framesPerSecond(), 24.0) << unset;
    }
    // Starting a stroke, or starting it again, never reports a taken density.
    EXPECT_FALSE(session.setLiveStroke(true));
    EXPECT_FALSE(session.setLiveStroke(true));
    session.view(ViewRequest{});
    // The view during the stroke took the density, so ending the stroke reports it once. Ending it
    // again is no change and gives false.
    EXPECT_TRUE(session.setLiveStroke(false));
    EXPECT_FALSE(session.setLiveStroke(false));
    // The empty pieces and "junk", which has no equals sign, drop out, and the later Atlas
    // replaces the first.
    session.setCardMaps("Atlas=a.json;;Strands=12;junk;Atlas=b.json;");
    EXPECT_EQ(session.cardBake(), (std::map<std::string, std::string>{{"Atlas", "b.json"}, {"Strands", "12"}}));
}

// A session made without any data still has a graph that evaluates without errors, so a host need
// not set one first.
TEST_F(GroomSessionTest, DefaultSessionEvaluatesTheDefaultGraph) {
    GroomSession session;
    EXPECT_TRUE(session.hasGraph());
    EXPECT_FALSE(session.hierarchy());
    const ViewResult& result = session.view(ViewRequest{});
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(session.evaluationGraph()->nodeName(session.evaluationGraph()->output), "output");
}

TEST_F(GroomSessionTest, BadFlowAtConstructionThrowsARuntimeError) {
    GroomData data = chainData();
    data.flowJson = "{";
    // Passes only for std::runtime_error or a type derived from it. The std::invalid_argument that
    // the constructor translates would fail here.
    EXPECT_THROW(GroomSession{std::move(data)}, std::runtime_error);
}

// Unchanged parts must give back the same line object and leave the evaluation version alone.
// Clearing them takes the lines away and moves the version once, so the graph sees that the input
// is gone.
TEST_F(GroomSessionTest, PartLinesAndFlowKeepTheirObjectsWhileUnchanged) {
    const auto scalp = session_testing::sharedFlatGrid(4);
    GroomData data = chainData();
    data.scalp = scalp;
    GroomSession session(std::move(data));
    PartSet parts;
    parts.parts.push_back(Part{"centre", {StrandRoot{0, 0.2f, 0.2f}, StrandRoot{5, 0.2f, 0.2f}}});
    session.setPartsJson(parts.toJson());
    const ViewResult first = session.view(ViewRequest{});
    ASSERT_TRUE(first.partLines);
    // No flow was set, so there is no field at all, not an empty one.
    EXPECT_FALSE(first.flowField);
    const uint64_t version = first.evaluationVersion;
    const ViewResult& second = session.view(ViewRequest{});
    EXPECT_EQ(second.partLines, first.partLines);
    EXPECT_EQ(second.evaluationVersion, version);
    session.setPartsJson("");
    const ViewResult& cleared = session.view(ViewRequest{});
    EXPECT_FALSE(cleared.partLines);
    EXPECT_EQ(cleared.evaluationVersion, version + 1);
}

TEST_F(GroomSessionTest, AFrameExpressionInAParamMakesTheGroomReadTime) {
    GroomSession still(chainData("{\"shift\": 0.5}"));
    EXPECT_FALSE(still.readsTime());
    // This history has no frames, yet having one at all makes the groom depend on time.
    still.setScalpHistory(makeScalpHistory(1.0 / 24.0, {}, {}));
    EXPECT_TRUE(still.readsTime());
    // Here the time comes from the parameter's expression alone, as no history or corrective is
    // set.
    GroomSession moving(chainData("{\"shift\": {\"expression\": \"sin($frame)\"}}"));
    EXPECT_TRUE(moving.readsTime());
}

TEST_F(GroomSessionTest, EvaluateNodeAndRenderStrands) {
    GroomSession session(chainData("{\"shift\": 10.0}"));
    const NodeValue source = session.evaluateNode("src", 1.0f, 0.0);
    ASSERT_TRUE(strandsFromValue(&source));
    EXPECT_EQ(strandsFromValue(&source)->positions()[0].x, 0.0f);
    // An empty name stands for the graph's output, so the first point has moved from 0 to 10,
    // while the node 'src' above gives it unshifted.
    const NodeValue output = session.evaluateNode("", 1.0f, 0.0);
    EXPECT_EQ(strandsFromValue(&output)->positions()[0].x, 10.0f);
    try {
        session.evaluateNode("nowhere", 1.0f, 0.0);
        FAIL() << "no error";
    } catch (const GraphError& error) {
        EXPECT_STREQ(error.what(), "unknown node 'nowhere'");
    }
    const auto render = session.renderStrands(0.0);
    ASSERT_TRUE(render);
    EXPECT_EQ(render->positions()[0].x, 10.0f);
    // Without a graph the two calls differ: renderStrands() returns null, and evaluateNode()
    // throws the stored refusal with its text unchanged.
    session.setRefusedGraph("{", "graph: refused");
    EXPECT_FALSE(session.renderStrands(0.0));
    try {
        session.evaluateNode("", 1.0f, 0.0);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "graph: refused");
    }
}

// The serial moves for a bad text because the correctives did change, to none. The same text a
// second time is no change and leaves it.
TEST_F(GroomSessionTest, BadCorrectivesKeepTheirErrorAndStillMoveTheSerial) {
    GroomSession session(chainData());
    const uint64_t serial = session.correctivesSerial();
    session.setCorrectivesJson("{");
    EXPECT_EQ(session.correctivesSerial(), serial + 1);
    const ViewResult& result = session.view(ViewRequest{});
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].rfind("correctiveData: ", 0), 0u) << result.errors[0];
    session.setCorrectivesJson("{");
    EXPECT_EQ(session.correctivesSerial(), serial + 1);
}

TEST_F(GroomSessionTest, PinnedInstancesTakeTheirRestDistanceFromOneRestEvaluation) {
    GroomData data;
    data.graphJson =
        "{\"version\": 1, \"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"length\": 10.0}},"
        "{\"name\": \"pin\", \"type\": \"TestPin\"}],"
        "\"connections\": [{\"from\": \"src\", \"to\": \"pin\", \"input\": \"strands\"}], \"output\": \"pin\"}";
    GroomSession session(std::move(data));
    // Viewed at two times, but the rest pose is the same for both, so the second view must reuse
    // the first one's rest evaluation and the count below stays at 1.
    for (double time : {0.0, 1.0}) {
        ViewRequest request;
        request.time = time;
        const ViewResult& result = session.view(request);
        ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        ASSERT_TRUE(result.sourceStrands && result.sourceStrands->instances());
        // The source strand is 10 long, and that is the rest distance the pinned instance must get
        // at either time.
        EXPECT_EQ(result.sourceStrands->instances()->instances[0].restDistance, 10.0f);
    }
    EXPECT_EQ(session.restEvaluations(), 1u);
}

// A Compound the session flattens is still the host's to view by its own
// name, and the rest pose is evaluated at the node that name stands for.
TEST_F(GroomSessionTest, AViewedCompoundsPinnedInstancesTakeTheirRestDistance) {
    // The chain is src, then the compound K with the pin inside it, then out, which shifts the
    // strands. The pinned instances therefore come from within the compound.
    const std::string graph =
        "{\"version\": 1, \"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"length\": 10.0}},"
        "{\"name\": \"K\", \"type\": \"Compound\", \"params\": {\"definition\": {"
        "\"inputs\": [{\"name\": \"strands\", \"type\": \"Strands\"}],"
        "\"graph\": {\"output\": \"pin\", \"nodes\": [{\"name\": \"in\", \"type\": \"Input\", \"params\": "
        "{\"name\": \"strands\"}}, {\"name\": \"pin\", \"type\": \"TestPin\"}],"
        "\"connections\": [{\"from\": \"in\", \"to\": \"pin\", \"input\": \"strands\"}]}}}},"
        "{\"name\": \"out\", \"type\": \"TestShape\", \"params\": {\"shift\": 1.0}}],"
        "\"connections\": [{\"from\": \"src\", \"to\": \"K\", \"input\": \"strands\"},"
        "{\"from\": \"K\", \"to\": \"out\", \"input\": \"strands\"}], \"output\": \"out\"}";
    // The three names ask for the output, the compound by its own name and the node inside it by
    // its flattened path.
    for (const std::string& name : {std::string(), std::string("K"), std::string("K/pin")}) {
        SCOPED_TRACE(name);
        GroomData data;
        data.graphJson = graph;
        // A new session for each name keeps the rest evaluation count at 1 for each case and lets
        // no cached result of one help the next.
        GroomSession session(std::move(data));
        ViewRequest request;
        request.viewNode = name;
        const ViewResult& result = session.view(request);
        ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        // The result must repeat the name that was asked for, not the path the compound was
        // flattened to.
        EXPECT_EQ(result.viewedNode, name);
        ASSERT_TRUE(result.sourceStrands && result.sourceStrands->instances());
        EXPECT_EQ(result.sourceStrands->instances()->instances[0].restDistance, 10.0f);
        EXPECT_EQ(session.restEvaluations(), 1u);
    }
}

// Calls the fitting directly with one strand of length 3 and three instances: one that asks for
// nothing, one fitted to strand 8, which does not exist, and one pinned halfway along strand 7.
TEST_F(GroomSessionTest, RestFitLeavesOtherInstancesAndMissingStrandsAlone) {
    auto strands = std::make_shared<StrandSet>();
    strands->addStrand(7, {Vec3f(0, 0, 0), Vec3f(0, 3, 0)});
    auto instances = std::make_shared<InstanceSet>();
    InstanceSet::Instance plain;
    plain.strand = 7;
    InstanceSet::Instance fitted;
    fitted.strand = 8;
    fitted.fitStrand = true;
    fitted.restLength = 5.0f;
    InstanceSet::Instance pinned;
    pinned.strand = 7;
    pinned.pinToRest = true;
    pinned.t = 0.5f;
    instances->instances = {plain, fitted, pinned};
    strands->setInstances(instances);
    const std::shared_ptr<const StrandSet> input = strands;
    // The same strands serve as input and as rest pose, so the expected distances follow from the
    // one strand above.
    const auto result = fitInstancesToRest(input, *input);
    const auto& out = result->instances()->instances;
    EXPECT_EQ(out[0].restDistance, -1.0f);
    // The rest set has no strand 8, so the 5 given before is replaced by -1 instead of staying as
    // if it had been measured.
    EXPECT_EQ(out[1].restLength, -1.0f);
    // Half of the strand's length of 3, from t = 0.5.
    EXPECT_EQ(out[2].restDistance, 1.5f);
    // Only the instances are replaced: the result shares the input's point array, so fitting does
    // not copy the points.
    EXPECT_EQ(result->positions().data(), input->positions().data());
}

}  // namespace
}  // namespace quorvane
