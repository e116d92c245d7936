/*
 * Drives the MCP server's open grooms from outside and checks how they are found by name, edited,
 * undone and summed up after evaluation. A test puts a scene into the tools' store, passes
 * functions to edit that rewrite the graph and hierarchy texts in place, then compares the groom's
 * undo steps and its session's texts with what went in. The session holds the current texts while
 * the groom holds the way back, so many tests look at both sides. Undo has to run newest step
 * first, because an older hierarchy text is rebuilt from the one after it.
 */
#include "cli_test_support.h"
#include "mcp_tools.h"
#include "open_grooms.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

using testing::sourceGraph;

class OpenGrooms : public testing::CliScratch {
protected:
    void SetUp() override {
        // The base set-up comes first, as the tools take the fixture's folder_ when they are made.
        CliScratch::SetUp();
        tools_ = std::make_unique<McpTools>(folder_.u8string(), "");
    }
    // The counter gives every call its own file (g1.groom, g2.groom and so on), so two scenes in
    // one test never share a file.
    std::unique_ptr<GroomScene> scene(const std::string& graph = sourceGraph(4)) {
        return std::make_unique<GroomScene>(writeGroom("g" + std::to_string(++made_) + ".groom", graph));
    }
    // Turns a failed lookup into its message so that tests can compare the exact words. An
    // exception that is not a ToolError passes through and fails the test.
    std::string lookupError(const std::string& name) {
        try {
            tools_->impl().groom(name);
        } catch (const ToolError& e) {
            return e.what();
        }
        return "(found)";
    }
    // A graph change that appends a TestShape node named after the step.
    static std::function<void(std::string&, std::string&)> addShape(int k) {
        // The step number is captured by value because the function runs after addShape has
        // returned. The unnamed second text is the hierarchy, which stays as it was.
        return [k](std::string& graph, std::string&) {
            nlohmann::json g = nlohmann::json::parse(graph);
            g["nodes"].push_back({{"name", "s" + std::to_string(k)}, {"type", "TestShape"}});
            graph = g.dump();
        };
    }
    std::unique_ptr<McpTools> tools_;
    int made_ = 0;
};

TEST_F(OpenGrooms, LookupsNameTheOpenGroomsInByteOrder) {
    EXPECT_EQ(lookupError(""), "no groom is open: make one with new_groom or open one with open_groom");
    EXPECT_EQ(lookupError("a"), "no groom named 'a' (none is open)");
    McpTools::Impl& impl = tools_->impl();
    impl.putGroom("b", scene());
    // With one groom open an empty name means that groom; comparing addresses shows it is the same
    // object and not an equal one.
    EXPECT_EQ(&impl.groom(""), &impl.groom("b"));
    // Put in after "b", so the "a, b" in the messages below shows sorting by name and not the
    // order of opening.
    impl.putGroom("a", scene());
    EXPECT_EQ(lookupError("c"), "no groom named 'c' (open: a, b)");
    EXPECT_EQ(lookupError("A"), "no groom named 'A' (open: a, b)");
    EXPECT_EQ(lookupError(""), "several grooms are open (a, b): say which with \"groom\"");
    EXPECT_EQ(impl.groom("a").name, "a");
}

TEST_F(OpenGrooms, PuttingUnderAnOpenNameReplacesTheGroom) {
    McpTools::Impl& impl = tools_->impl();
    Groom& first = impl.putGroom("g", scene());
    // The frame, the path and an undo step are moved off their defaults so that anything carried
    // over to the replacement would show. The first reference is not used again once the name has
    // been put a second time.
    first.frame = 7.0;
    first.path = "/x.groom";
    impl.edit(first, "add", addShape(1));
    ASSERT_EQ(first.undo.size(), 1u);
    Groom& second = impl.putGroom("g", scene());
    EXPECT_EQ(impl.grooms.size(), 1u);
    EXPECT_TRUE(second.undo.empty());
    EXPECT_EQ(second.frame, 1.0);
    EXPECT_EQ(second.path, "");
    EXPECT_EQ(second.name, "g");
}

TEST_F(OpenGrooms, AFreshGroomStartsAtItsCachesFirstFrame) {
    {
        // The samples start at 5/24 of a second and lie 1/24 apart, which at 24 frames a second
        // makes the first frame 5, unlike the default of 1.
        AlembicCurvesWriter writer(path("guides.abc"), "guides", 5.0 / 24.0, 1.0 / 24.0);
        StrandSet guides;
        guides.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, {0.1f, 0.1f}, StrandRoot{0, 0.2f, 0.2f});
        for (int i = 0; i < 3; ++i) writer.writeFrame(guides, nullptr);
        // The cache is closed before the groom that refers to it is opened below.
        writer.close();
    }
    GroomFile file = readGroomFile(writeGroom("cached.groom", sourceGraph(2)));
    file.guideCache.file = path("guides.abc");
    writeGroomFile(path("cached.groom"), file);
    Groom& groom = tools_->impl().putGroom("c", std::make_unique<GroomScene>(path("cached.groom")));
    EXPECT_DOUBLE_EQ(groom.frame, 5.0);
}

TEST_F(OpenGrooms, EditsRecordOneStepPerChangeUpToSixtyFour) {
    McpTools::Impl& impl = tools_->impl();
    Groom& groom = impl.putGroom("g", scene());
    // Neither an edit that does nothing nor one that assigns an equal text makes a step: what
    // counts is the content, not the assignment.
    impl.edit(groom, "nothing", [](std::string&, std::string&) {});
    impl.edit(groom, "same text", [](std::string& graph, std::string&) { graph = std::string(graph); });
    EXPECT_TRUE(groom.undo.empty());
    // One edit more than the limit drops the oldest step, so "step 2" becomes the front. The graph
    // still has the source node and all 65 added ones, 66 in total: a dropped step loses the way
    // back, not the change.
    for (int k = 1; k <= 65; ++k) impl.edit(groom, "step " + std::to_string(k), addShape(k));
    ASSERT_EQ(groom.undo.size(), 64u);
    EXPECT_EQ(groom.undo.front().label, "step 2");
    EXPECT_EQ(groom.undo.back().label, "step 65");
    EXPECT_EQ(nlohmann::json::parse(graphJsonOf(groom))["nodes"].size(), 66u);

    // A graph that does not load records nothing and keeps the graph.
    const std::string before = graphJsonOf(groom);
    // The text is valid JSON, but its nodes are a number where a list is needed, so it is the
    // loading that fails, after the edit function has run.
    EXPECT_THROW(impl.edit(groom, "broken", [](std::string& graph, std::string&) { graph = "{\"nodes\": 3}"; }),
                 std::exception);
    EXPECT_EQ(groom.undo.size(), 64u);
    EXPECT_EQ(graphJsonOf(groom), before);
}

TEST_F(OpenGrooms, UndoTakesBackTheNewestStepsFirst) {
    McpTools::Impl& impl = tools_->impl();
    Groom& groom = impl.putGroom("g", scene());
    const std::string original = graphJsonOf(groom);
    impl.edit(groom, "one", addShape(1));
    // Changes both texts in one edit, which makes a single step that undo takes back together. The
    // added space leaves the graph's meaning alone but makes its text differ.
    impl.edit(groom, "two", [](std::string& graph, std::string& hierarchy) {
        hierarchy = "{\"version\": 1, \"groups\": [], \"guides\": []}";
        graph = graph + " ";
    });
    EXPECT_EQ(impl.undo(groom, 0), std::vector<std::string>{});
    // Asking for more steps than there are undoes those there are; the labels come back newest
    // first.
    EXPECT_EQ(impl.undo(groom, 3), (std::vector<std::string>{"two", "one"}));
    EXPECT_TRUE(groom.undo.empty());
    EXPECT_EQ(graphJsonOf(groom), original);
    EXPECT_EQ(hierarchyJsonOf(groom), "");
    EXPECT_EQ(impl.undo(groom, 1), std::vector<std::string>{});
}

// Graph-only edits keep one copy of the hierarchy text between them; undo
// still gives back each step's own texts.
TEST_F(OpenGrooms, StepsShareTheTextsTheyHaveInCommon) {
    McpTools::Impl& impl = tools_->impl();
    Groom& groom = impl.putGroom("g", scene(sourceGraph(2)));
    const std::string original = graphJsonOf(groom);
    const std::string guides = "{\"version\": 1, \"groups\": [], \"guides\": []}";
    impl.edit(groom, "guides", [&](std::string&, std::string& hierarchy) { hierarchy = guides; });
    for (int k = 3; k < 8; ++k)
        impl.edit(groom, "count " + std::to_string(k),
                  [k](std::string& graph, std::string&) { graph = sourceGraph(k); });
    ASSERT_EQ(groom.undo.size(), 6u);
    // The groom began without a hierarchy text, so the first step goes from 0 bytes to the whole
    // of the new text.
    EXPECT_EQ(groom.undo[0].hierarchy.beforeSize, 0u);
    EXPECT_EQ(groom.undo[0].hierarchy.afterSize, guides.size());
    ASSERT_TRUE(groom.hierarchyTip);
    EXPECT_EQ(*groom.hierarchyTip, guides);
    for (std::size_t i = 1; i < 6; ++i) {
        // Graph-only steps change nothing of the hierarchy and keep none of it.
        EXPECT_TRUE(groom.undo[i].hierarchy.hunks.empty()) << i;
        EXPECT_FALSE(groom.undo[i].hierarchyAfter) << i;
        // A step holds the graph from before it: step 1 has the graph of count 2, step 2 that of
        // count 3, and so on. Steps 0 and 1 are left out here because they share theirs.
        if (i > 1) EXPECT_NE(groom.undo[i].graphJson.get(), groom.undo[i - 1].graphJson.get()) << i;
    }
    // The hierarchy edit left the graph as it was: those two steps share it.
    EXPECT_EQ(groom.undo[1].graphJson.get(), groom.undo[0].graphJson.get());
    // A hierarchy-only edit shares the graph text with the step before it.
    impl.edit(groom, "guides again", [&](std::string&, std::string& hierarchy) { hierarchy = guides + " "; });
    impl.edit(groom, "guides once more", [&](std::string&, std::string& hierarchy) { hierarchy = guides; });
    EXPECT_EQ(groom.undo[7].graphJson.get(), groom.undo[6].graphJson.get());
    // A text this short is kept whole, being smaller than its patch.
    ASSERT_TRUE(groom.undo[7].hierarchyBefore);
    EXPECT_EQ(*groom.undo[7].hierarchyBefore, guides + " ");
    // Eight steps less three leaves five, and undoing "count 7" brings back the graph of count 6.
    EXPECT_EQ(impl.undo(groom, 3), (std::vector<std::string>{"guides once more", "guides again", "count 7"}));
    EXPECT_EQ(graphJsonOf(groom), sourceGraph(6));
    EXPECT_EQ(hierarchyJsonOf(groom), guides);
    impl.undo(groom, 5);
    EXPECT_EQ(graphJsonOf(groom), original);
    EXPECT_EQ(hierarchyJsonOf(groom), "");
}

// Sixteen small edits of a large guide text hold its changed runs, not
// sixteen copies; undo gives every text back byte for byte, also across a
// text set on the session between two steps.
TEST_F(OpenGrooms, HierarchyStepsKeepOnlyWhatChanged) {
    McpTools::Impl& impl = tools_->impl();
    Groom& groom = impl.putGroom("g", scene());
    nlohmann::json guides = nlohmann::json::array();
    for (int i = 0; i < 50000; ++i) guides.push_back({{"id", i}, {"width", 0.5}});
    std::vector<std::string> befores;  // each step's text before, oldest first
    // Round -1 writes the whole text where there was none; rounds 0 to 15 change one width each,
    // 2500 guides apart, so the changed runs lie far from one another. That makes 17 steps.
    for (int k = -1; k < 16; ++k) {
        if (k == 9) {
            // Set outside the undo steps: the step before keeps its own end.
            guides[5]["width"] = 9.0;
            // The step of round 8 ended on a text that round 9 does not start from. Undoing round
            // 9 gives the text with width 9.0, so round 8 needs its own end text to be undone
            // from.
            groom.scene->session->setHierarchyJson(guides.dump());
        }
        befores.push_back(hierarchyJsonOf(groom));
        impl.edit(groom, "tube " + std::to_string(k), [&, k](std::string&, std::string& hierarchy) {
            if (k >= 0) guides[static_cast<std::size_t>(k) * 2500]["width"] = 1.0 + k;
            hierarchy = guides.dump();
        });
    }
    const std::size_t size = hierarchyJsonOf(groom).size();
    ASSERT_GT(size, 1000000u);
    ASSERT_EQ(groom.undo.size(), 17u);
    uint64_t kept = 0;
    std::size_t whole = 0;
    for (const UndoStep& step : groom.undo) {
        kept += step.hierarchy.bytes();
        if (step.hierarchyBefore) kept += step.hierarchyBefore->size();
        if (step.hierarchyAfter) kept += step.hierarchyAfter->size(), ++whole;
    }
    // The one whole end text takes about one size, which leaves a quarter of a size for the
    // patches of all 17 steps.
    EXPECT_LT(kept, size + size / 4) << "the steps keep whole guide texts";
    EXPECT_EQ(whole, 1u);

    for (std::size_t i = befores.size(); i-- > 0;) {
        ASSERT_EQ(impl.undo(groom, 1).size(), 1u);
        EXPECT_EQ(hierarchyJsonOf(groom), befores[i]) << i;
    }
    EXPECT_TRUE(groom.undo.empty());
}

TEST_F(OpenGrooms, ABlankGraphIsRecordedAsTheDefaultGraph) {
    EXPECT_TRUE(isBlankGraph(""));
    EXPECT_TRUE(isBlankGraph(" \t\r\n"));
    EXPECT_TRUE(isBlankGraph("{}"));
    EXPECT_TRUE(isBlankGraph("\n { \t } \n"));
    EXPECT_FALSE(isBlankGraph("{\"a\": 1}"));
    EXPECT_FALSE(isBlankGraph("[]"));
    // A second object after an empty one is content, so the text as a whole is not blank.
    EXPECT_FALSE(isBlankGraph("{} {}"));
    EXPECT_FALSE(isBlankGraph("x"));

    McpTools::Impl& impl = tools_->impl();
    Groom& groom = impl.putGroom("g", scene(sourceGraph(2)));
    groom.scene->session->setGraphJson("");
    EXPECT_EQ(graphJsonOf(groom), defaultGraphJson());
    impl.edit(groom, "graph", [](std::string& graph, std::string&) { graph = sourceGraph(3); });
    ASSERT_EQ(groom.undo.size(), 1u);
    EXPECT_EQ(*groom.undo[0].graphJson, defaultGraphJson());
    impl.undo(groom, 1);
    // Undo puts back the text the step recorded, so the session now stores the default graph
    // written out and not the empty text it had before the edit.
    EXPECT_EQ(groom.scene->session->data().graphJson, defaultGraphJson());
}

TEST_F(OpenGrooms, ScalpSizeIsTheLargestSideOfTheScalp) {
    Groom& groom = tools_->impl().putGroom("g", scene());
    ASSERT_TRUE(scalpSize(groom).has_value());
    EXPECT_DOUBLE_EQ(*scalpSize(groom), 1.0);
}

TEST_F(OpenGrooms, SummaryCountsBoundsNotesAndTimes) {
    McpTools::Impl& impl = tools_->impl();
    Groom& groom = impl.putGroom("g", scene(testing::notedGraph(5, "capped")));
    nlohmann::json s = evaluationSummary(groom, 1.0f, "", false);
    EXPECT_EQ(s["strands"], 5);
    EXPECT_EQ(s["points"], 15);
    EXPECT_EQ(s["guides"], 0);
    // Density, node and node times are left out at full density, with no node named and no timings
    // asked for; the second summary below asks for all three.
    EXPECT_FALSE(s.contains("density"));
    EXPECT_FALSE(s.contains("node"));
    EXPECT_FALSE(s.contains("nodeMs"));
    EXPECT_EQ(s["errors"], nlohmann::json::array());
    EXPECT_EQ(s["notes"], (nlohmann::json{{"noted", "capped"}}));
    EXPECT_TRUE(s["ms"].is_number_integer());
    EXPECT_EQ(s["bounds"]["min"], nlohmann::json::parse("[0.0, 0.0, 0.0]"));
    EXPECT_EQ(s["bounds"]["max"], nlohmann::json::parse("[4.0, 2.0, 0.0]"));
    // Keys in byte order, as the server writes them.
    EXPECT_EQ(s.dump().rfind("{\"bounds\":", 0), 0u) << s.dump();

    s = evaluationSummary(groom, 0.25f, "src", true);
    EXPECT_EQ(s["density"], 0.25);
    EXPECT_EQ(s["node"], "src");
    EXPECT_TRUE(s["nodeMs"].is_object());
}

TEST_F(OpenGrooms, SummaryKeepsTheTwelveSlowestNodes) {
    nlohmann::json graph = nlohmann::json::parse(sourceGraph(3));
    std::string previous = "src";
    for (int k = 1; k < 20; ++k) {
        const std::string name = "n" + std::to_string(k);
        graph["nodes"].push_back({{"name", name}, {"type", "TestShape"}});
        // Chaining every new node to the one before, with the last as output, makes the result
        // depend on all 20, so that each is evaluated and timed.
        graph["connections"].push_back({{"from", previous}, {"to", name}, {"input", "strands"}});
        previous = name;
    }
    graph["output"] = previous;
    Groom& groom = tools_->impl().putGroom("g", scene(graph.dump()));
    const nlohmann::json s = evaluationSummary(groom, 1.0f, "", true);
    // Shows that there were more times than the summary keeps; without it, 12 entries could simply
    // be all there were.
    ASSERT_EQ(groom.scene->session->nodeTimes().size(), 20u);
    EXPECT_EQ(s["nodeMs"].size(), 12u);
    for (const auto& item : s["nodeMs"].items()) {
        const double ms = item.value().get<double>();
        // A time already rounded to a tenth of a millisecond is unchanged by rounding again: 1.2
        // stays 1.2, while 1.23 would not.
        EXPECT_DOUBLE_EQ(ms, std::round(ms * 10.0) / 10.0) << item.key();
    }
}

TEST(RoundedVec3, FourDecimalsHalvesAwayFromZero) {
    // 0.03125 is exact in binary, so it is a true half at the fourth decimal: 312.5 goes up to
    // 313, where rounding to even would give 312. The tiny negative value rounds to zero and keeps
    // its sign.
    EXPECT_EQ(roundedVec3Json(Vec3f(1.23456f, -0.00004f, 0.03125f)).dump(), "[1.2346,-0.0,0.0313]");
    EXPECT_EQ(roundedVec3Json(Vec3f(-0.03125f, 2.0f, -7.5f)).dump(), "[-0.0313,2.0,-7.5]");
}

}  // namespace
}  // namespace quorvane::cli
