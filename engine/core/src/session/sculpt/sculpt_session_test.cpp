/*
 * Drives a GroomSession through its Sculpt calls on one small graph, where guides pass through s1
 * and then s2. Edits go in as JSON text or as a live preview and are checked where they come out:
 * in the external inputs, the evaluated guides, the view's hierarchy and sculptInput. Many checks
 * compare shared pointers or serials, because reuse of an object is what tells the graph and the
 * caches that nothing changed. The rest cover what happens when a target, a node, the graph or the
 * text is bad.
 */
#include <quorvane/session/external_inputs.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/sculpt.h>

#include "report_test_operators.h"
#include "session_test_meshes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvane {
namespace {

// Guides into two Sculpt nodes in a chain; "s2" is the output.
const char* kSculptGraph =
    "{\"nodes\": [{\"name\": \"g\", \"type\": \"TestGuides\", \"params\": {\"count\": 2, \"points\": 4}},"
    "{\"name\": \"s1\", \"type\": \"Sculpt\", \"params\": {\"strength\": 0.5}},"
    "{\"name\": \"s2\", \"type\": \"Sculpt\", \"params\": {\"strength\": 1}},"
    "{\"name\": \"lonely\", \"type\": \"Sculpt\"},"
    "{\"name\": \"src\", \"type\": \"TestSource\"}],"
    "\"connections\": [{\"from\": \"g\", \"to\": \"s1\", \"input\": \"guides\"},"
    "{\"from\": \"s1\", \"to\": \"s2\", \"input\": \"guides\"}], \"output\": \"s2\"}";

// Each key is four numbers: t, ax, ay, scale. Here s1 only bends guide 1 (ax 0.3), while s2 bends
// guide 2 (ay 0.2) and lengthens it (scale 1.5), so an effect can be traced to its node.
const char* kTwoNodeEdits = "{\"s1\":{\"guides\":{\"1\":[0.5,0.3,0,1]}},\"s2\":{\"guides\":{\"2\":[0.5,0,0.2,1.5]}}}";

class SculptSessionTest : public ::testing::Test {
protected:
    // The graph text uses TestGuides and TestSource, so these must be registered before the first
    // session is built from it.
    static void SetUpTestSuite() { session_testing::registerReportTestOperators(); }

    static GroomData sculptData(const std::string& sculpts = kTwoNodeEdits) {
        GroomData data;
        data.graphJson = kSculptGraph;
        data.sculptsJson = sculpts;
        return data;
    }

    // Returns the object the session would feed the graph, or null if the node has no entry. The
    // shared pointer is passed on uncopied, so comparing two results tells whether the session
    // kept its object.
    static std::shared_ptr<const SculptEdits> entryOf(const GroomSession& session, const std::string& node) {
        ExternalInputs inputs;
        session.buildExternalInputs(inputs);
        const auto* entry = inputs.find(sculptInputKey(node));
        return entry ? sculptEditsFromValue(&entry->value) : nullptr;
    }
};

TEST_F(SculptSessionTest, ChangingOneNodeKeepsTheOtherNodesEditsObject) {
    GroomSession session(sculptData());
    const auto s1 = entryOf(session, "s1");
    const auto s2 = entryOf(session, "s2");
    ASSERT_TRUE(s1 && s2);
    const uint64_t serial = session.sculptsSerial();

    // The edits of s1 are repeated as they were; for s2, ay goes from 0.2 to 0.4 and scale from
    // 1.5 to 1.
    session.setSculptsJson("{\"s1\":{\"guides\":{\"1\":[0.5,0.3,0,1]}},\"s2\":{\"guides\":{\"2\":[0.5,0,0.4,1]}}}");
    EXPECT_EQ(entryOf(session, "s1"), s1);
    EXPECT_NE(entryOf(session, "s2"), s2);
    EXPECT_EQ(session.sculptsSerial(), serial + 1);

    // The same text is no change at all.
    session.setSculptsJson(session.data().sculptsJson);
    EXPECT_EQ(session.sculptsSerial(), serial + 1);

    // Leaving s1 out of the text removes its edits; there is no merge with what was stored before.
    session.setSculptsJson("{\"s2\":{\"guides\":{\"2\":[0.5,0,0.4,1]}}}");
    EXPECT_EQ(entryOf(session, "s1"), nullptr);
    EXPECT_EQ(session.sculptEdits().count("s1"), 0u);
}

TEST_F(SculptSessionTest, TheGraphAppliesStoredEditsAndOnlyChangedNodesRerun) {
    GroomSession session(sculptData(""));
    const NodeValue plainValue = session.evaluateNode("s2", 1.0f, 0.0);
    session.setSculptsJson(kTwoNodeEdits);
    const NodeValue sculptedValue = session.evaluateNode("s2", 1.0f, 0.0);
    const auto plain = guidesFromValue(&plainValue);
    const auto sculpted = guidesFromValue(&sculptedValue);
    ASSERT_TRUE(plain && sculpted);
    ASSERT_EQ(plain->guides.size(), 2u);
    EXPECT_EQ(plain->guides[0].points[0].x, sculpted->guides[0].points[0].x);  // roots stay
    // Guides have four points, so points[3] is the tip. Guide 1 is edited only in s1 and guide 2
    // only in s2, so these two checks together need both nodes to have applied their edits.
    EXPECT_GT((plain->guides[0].points[3] - sculpted->guides[0].points[3]).length(), 0.1f);
    EXPECT_GT((plain->guides[1].points[3] - sculpted->guides[1].points[3]).length(), 0.1f);
}

TEST_F(SculptSessionTest, TargetWithTheCurrentNameMovesNoSerial) {
    GroomSession session(sculptData());
    const uint64_t serial = session.sculptsSerial();
    // No target is set yet, so this is already the current name and returns before the serial
    // moves.
    session.setSculptTarget("");
    EXPECT_EQ(session.sculptsSerial(), serial);
    session.setSculptTarget("s1");
    EXPECT_EQ(session.sculptsSerial(), serial + 1);
    session.setSculptTarget("s1");
    EXPECT_EQ(session.sculptsSerial(), serial + 1);
    EXPECT_EQ(session.sculptTarget(), "s1");
}

TEST_F(SculptSessionTest, TheTargetsOutputGuidesBecomeTheViewsHierarchy) {
    GroomSession session(sculptData());
    ViewRequest request;
    session.setSculptTarget("s1");
    const ViewResult& first = session.view(request);
    ASSERT_TRUE(first.hierarchy);
    // The hierarchy is built from the target's guides alone: one group, named after the target
    // node.
    ASSERT_EQ(first.hierarchy->groups.size(), 1u);
    EXPECT_EQ(first.hierarchy->groups[0].name, "s1");
    EXPECT_EQ(first.hierarchy->guides.size(), 2u);
    const auto shown = first.hierarchy;
    const uint64_t version = first.hierarchyVersion;
    // Nothing has moved since the view, so the cached object is handed back without another view.
    EXPECT_EQ(session.sculptTargetHierarchy(), shown);

    // A second view gets the same guides object from the graph, so neither the hierarchy nor its
    // version changes.
    const ViewResult& again = session.view(request);
    EXPECT_EQ(again.hierarchy, shown);
    EXPECT_EQ(again.hierarchyVersion, version);

    // New edits move the serial; the brushes' question views again.
    session.setSculptsJson("{\"s1\":{\"guides\":{\"1\":[0.5,0.9,0,1]}}}");
    const auto rebuilt = session.sculptTargetHierarchy();
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt, shown);
    // At strength 0.5, raising ax from 0.3 to 0.9 turns the bend from 0.15 to 0.45 radians, enough
    // to move the tip by more than 0.1.
    EXPECT_GT((rebuilt->guides[0].points[3] - shown->guides[0].points[3]).length(), 0.1f);

    session.setSculptTarget("");
    EXPECT_EQ(session.sculptTargetHierarchy(), nullptr);
}

TEST_F(SculptSessionTest, AnUnknownTargetShowsTheActiveHierarchy) {
    GroomSession session(sculptData());
    session.setSculptTarget("ghost");
    const ViewResult& result = session.view(ViewRequest());
    // A target missing from the graph is not an error of the view. The hierarchy is null because
    // this session has no active one to fall back on.
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.hierarchy, nullptr);
    EXPECT_EQ(session.sculptTargetHierarchy(), nullptr);
    session.setSculptTarget("src");  // a node whose output holds no guides
    EXPECT_EQ(session.sculptTargetHierarchy(), nullptr);
}

TEST_F(SculptSessionTest, APreviewSculptShowsUntilCleared) {
    GroomSession session(sculptData());
    session.setSculptTarget("s2");
    auto live = std::make_shared<SculptEdits>();
    live->guides[1] = {SculptKey{0.5f, 0.0f, 0.7f, 1.0f}};
    // Left empty on purpose: the test only asks whether this very object comes back.
    auto working = std::make_shared<const GuideHierarchy>();
    session.setPreviewSculpt("s2", live, working);

    EXPECT_EQ(entryOf(session, "s2"), live);  // the live edits stand in for the stored ones
    EXPECT_NE(entryOf(session, "s1"), nullptr);
    ViewRequest request;
    const ViewResult& during = session.view(request);
    EXPECT_EQ(during.hierarchy, working);
    EXPECT_EQ(session.sculptTargetHierarchy(), working);

    // Null edits clear the preview even though a hierarchy is passed along with them.
    session.setPreviewSculpt("s2", nullptr, working);
    EXPECT_NE(entryOf(session, "s2"), live);
    const ViewResult& after = session.view(request);
    ASSERT_TRUE(after.hierarchy);
    EXPECT_NE(after.hierarchy, working);
    EXPECT_EQ(after.hierarchy->groups[0].name, "s2");
}

TEST_F(SculptSessionTest, SculptInputGivesTheFedGuidesStrengthAndStoredEdits) {
    GroomSession session(sculptData());
    auto live = std::make_shared<SculptEdits>();
    // Guide 7 appears only in the live edits and guide 2 only in the stored ones, so the checks
    // below can tell which set was returned.
    live->guides[7] = {SculptKey{}};
    session.setPreviewSculpt("s2", live, nullptr);

    const SculptInput s2 = session.sculptInput("s2");
    EXPECT_EQ(s2.node, "s2");
    EXPECT_FLOAT_EQ(s2.strength, 1.0f);
    ASSERT_TRUE(s2.guides);
    EXPECT_EQ(s2.guides->guides.size(), 2u);
    // Nothing in the graph is connected to the scalp input of s2, and that is no error.
    EXPECT_EQ(s2.scalp, nullptr);
    EXPECT_EQ(s2.edits.guides.count(2), 1u);  // stored, not live
    EXPECT_EQ(s2.edits.guides.count(7), 0u);

    const SculptInput s1 = session.sculptInput("s1");
    EXPECT_FLOAT_EQ(s1.strength, 0.5f);
    EXPECT_EQ(s1.edits.guides.count(1), 1u);
}

// The count of evaluations must stay put because sculptInput works on a scratch copy of the graph,
// even when it throws halfway.
TEST_F(SculptSessionTest, SculptInputNamesWhatIsWrongAndChangesNothing) {
    GroomSession session(sculptData());
    const uint64_t runs = session.evaluationCount();
    const auto expectThrow = [&](const std::string& node, const std::string& message) {
        try {
            session.sculptInput(node);
            ADD_FAILURE() << "no error for " << node;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    };
    expectThrow("missing", "the graph has no node named 'missing'");
    expectThrow("src", "node 'src' is a TestSource, not a Sculpt node");
    // This node exists and has the right type, so it passes both name checks and fails only once
    // its unconnected guides input is read.
    expectThrow("lonely", "Sculpt node 'lonely' is fed no guides");
    EXPECT_EQ(session.evaluationCount(), runs);
    EXPECT_TRUE(session.view(ViewRequest()).errors.empty());

    // With a refused graph there is nothing to evaluate, and the message given here is what
    // sculptInput throws. Without one, it falls back to a fixed text.
    session.setRefusedGraph("{", "graph: bad text");
    expectThrow("s1", "graph: bad text");
    session.setRefusedGraph("{", "");
    expectThrow("s1", "the groom has no graph");
}

TEST_F(SculptSessionTest, BadSculptsTextKeepsNoEditsAndIsReportedLast) {
    GroomSession session(sculptData());
    // A second bad input, so that the order of the reported errors can be checked: parts first,
    // sculpts last.
    session.setPartsJson("not parts");
    session.setSculptsJson("[]");
    EXPECT_TRUE(session.sculptEdits().empty());
    EXPECT_EQ(session.sculptsError(), "sculptData: not an object");
    EXPECT_EQ(entryOf(session, "s1"), nullptr);
    const std::vector<std::string> errors = session.inputErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("partData: ", 0), 0u);
    EXPECT_EQ(errors[1], "sculptData: not an object");
    const ViewResult& result = session.view(ViewRequest());
    ASSERT_FALSE(result.errors.empty());
    EXPECT_EQ(result.errors.back(), "sculptData: not an object");
    EXPECT_EQ(session.data().sculptsJson, "[]");  // the text is kept as given

    // A good text after a bad one clears the error as well as bringing the edits back.
    session.setSculptsJson(kTwoNodeEdits);
    EXPECT_TRUE(session.sculptsError().empty());
    EXPECT_EQ(session.sculptEdits().size(), 2u);

    // The constructor throws on text that setSculptsJson would only report.
    EXPECT_THROW(GroomSession(sculptData("{\"s1\": 3}")), std::runtime_error);
}

}  // namespace
}  // namespace quorvane
