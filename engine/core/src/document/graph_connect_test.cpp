/*
 * Checks how links are made, replaced, removed and refused, by running edits on small graphs
 * written as JSON. The tests compare exact error texts and the JSON the edit writes afterwards, so
 * wording, link order and left-out members all count. Where an edit must fail, the graph is
 * usually compared with its state before the call.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/graph_error.h>

#include "edit_test_support.h"
#include "graph_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

namespace quorvane {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::errorOf;
using testing::graphOf;
using testing::nodeOf;

// Within quorvane, a plain testing:: means the project's own namespace, so the GoogleTest base
// needs the leading colons.
class GraphConnectTest : public ::testing::Test {
protected:
    // Runs before each test, since the graphs name types that must be registered by then; repeated
    // calls register nothing new.
    void SetUp() override { testing::registerEditTestTypes(); }
};

// Nodes of every port kind the checks tell apart.
const char* kPorts = R"({"nodes": [
    {"name": "scatter1", "type": "Scatter"}, {"name": "clump1", "type": "Clump"},
    {"name": "guides", "type": "Guides"}, {"name": "curl1", "type": "Curl"}, {"name": "curl2", "type": "Curl"},
    {"name": "field", "type": "FieldSource"}, {"name": "v", "type": "ValueSource"},
    {"name": "b", "type": "ValueSink"}, {"name": "two", "type": "TwoOut"}]})";

TEST_F(GraphConnectTest, RefusalsNameWhatDoesNotFit) {
    GraphEdit edit(kPorts);
    // Taken from toJson rather than from kPorts, because the edit writes its own layout of the
    // text.
    const std::string before = edit.toJson();
    // Each row is one link and the exact message expected. The row from "two" to "c" is the one
    // that succeeds: with no output named, the first one, strands, is used, and a Curves input
    // takes it.
    const struct {
        const char* src;
        const char* dst;
        const char* input;
        const char* output;
        const char* message;
    } cases[] = {
        {"scatter1", "clump1", "centerz", "", "clump1 has no input 'centerz'"},
        {"scatter1", "nope", "x", "", "no node named 'nope'"},
        {"nope", "clump1", "strands", "", "no node named 'nope'"},
        {"scatter1", "clump1", "strands", "guides", "scatter1 has no output 'guides' (out)"},
        {"guides", "b", "s", "", "cannot connect guides (it gives guides) to b.s (it takes strands)"},
        {"field", "b", "x", "",
         "cannot connect field to b.x: it gives a value per strand (a Field), and x takes one value for the whole "
         "node (drive it with a Value node, or an Expression set to give a value)"},
        {"v", "b", "f", "label",
         "cannot connect v.label (it gives a text Value) to b.f (it takes a Field or a number)"},
        {"v", "b", "n", "vector", "cannot connect v.vector (it gives a vec3 Value) to b.n (it takes a number Value)"},
        {"scatter1", "b", "x", "", "cannot connect scatter1 (it gives strands) to b.x (it takes a Value)"},
        {"two", "b", "c", "", "no error"},
        {"curl1", "curl1", "strands", "", "connecting curl1 to curl1 would create a cycle"},
    };
    for (const auto& c : cases) {
        // Each row works on its own copy, so the link that succeeds cannot affect the rows after
        // it.
        GraphEdit trial(edit);
        EXPECT_EQ(errorOf([&] { trial.connect(c.src, c.dst, c.input, c.output); }), c.message) << c.src << " " << c.dst;
        if (std::string(c.message) != "no error") {
            EXPECT_EQ(trial.toJson(), before) << c.message;
        }
    }
    // The v input asks for a vec3 and takes a plain number too. The reverse, a vec3 into the
    // number input n, is refused in the table above.
    for (const char* output : {"value", "vector"})
        EXPECT_EQ(errorOf([&] { GraphEdit(edit).connect("v", "b", "v", output); }), "no error") << output;
    EXPECT_EQ(errorOf([&] { GraphEdit(edit).connect("v", "b", "f"); }), "no error");  // a number into a Field
}

TEST_F(GraphConnectTest, LinksReplaceAndLoopsAreRefused) {
    GraphEdit edit(kPorts);
    edit.connect("scatter1", "curl1", "strands");
    edit.connect("curl1", "curl2", "strands");
    // Names guides because it is TwoOut's second output, so the stored link must carry an "output"
    // member.
    edit.connect("two", "clump1", "centers", "guides");
    // "out" is the first output, so the stored link has no "output" member although one was named
    // here.
    edit.connect("scatter1", "clump1", "strands", "out");
    // curl1 already feeds curl2, so this link would close a loop.
    EXPECT_EQ(errorOf([&] { edit.connect("curl2", "curl1", "strands"); }),
              "connecting curl2 to curl1 would create a cycle");
    edit.connect("two", "curl1", "strands");  // replaces scatter1's link, which ends last
    EXPECT_EQ(graphOf(edit).at("connections"), json::parse(R"([{"from": "curl1", "to": "curl2", "input": "strands"},
                  {"from": "two", "to": "clump1", "input": "centers", "output": "guides"},
                  {"from": "scatter1", "to": "clump1", "input": "strands"},
                  {"from": "two", "to": "curl1", "input": "strands"}])"));
    // The list goes past the direct source to what feeds it, nearest first. scatter1 is absent
    // because its link into curl1 was replaced.
    EXPECT_THAT(edit.upstream("curl2"), ElementsAre("curl1", "two"));
    EXPECT_EQ(errorOf([&] { edit.upstream("nope"); }), "no node named 'nope'");

    // Neither an unknown input nor an unknown node is an error for disconnect; it only finds no
    // link to remove.
    EXPECT_FALSE(edit.disconnect("curl2", "nope"));
    EXPECT_FALSE(edit.disconnect("ghost", "strands"));
    EXPECT_TRUE(edit.disconnect("curl2", "strands"));
    // Four links stood in the list and one was removed.
    EXPECT_EQ(graphOf(edit).at("connections").size(), 3u);
    GraphEdit bare(R"({"nodes": []})");
    EXPECT_FALSE(bare.disconnect("a", "b"));
    // A disconnect that finds nothing must not add an empty "connections" list.
    EXPECT_EQ(bare.toJson(), R"({"nodes":[]})");
    // Both links into a.x go in one call. The middle link has no "input", which reads as empty
    // text, so it neither matches nor throws.
    GraphEdit doubled(R"({"connections": [{"to": "a", "input": "x"}, {"to": "b"}, {"to": "a", "input": "x"}]})");
    EXPECT_TRUE(doubled.disconnect("a", "x"));
    EXPECT_EQ(doubled.toJson(), R"({"connections":[{"to":"b"}]})");
}

TEST_F(GraphConnectTest, CurvesOutputsGiveWhatFeedsThem) {
    // Two separate parts: guides feeds a and a feeds c, while d and e feed each other in a loop.
    GraphEdit edit(R"({"nodes": [{"name": "guides", "type": "Guides"}, {"name": "a", "type": "Curl"},
        {"name": "c", "type": "Curl"}, {"name": "d", "type": "CurvesPass"}, {"name": "e", "type": "CurvesPass"},
        {"name": "b", "type": "ValueSink"}],
        "connections": [{"from": "guides", "to": "a", "input": "strands"}, {"from": "a", "to": "c", "input": "strands"},
                        {"from": "e", "to": "d", "input": "strands"}, {"from": "d", "to": "e", "input": "strands"}]})");
    // The Guides node is two steps up from c, so the answer has to come through a.
    EXPECT_EQ(edit.outputType("c"), "Guides");
    // Nothing but the loop lies above d, so the search ends without guides and the plain Curves
    // type stands.
    EXPECT_EQ(edit.outputType("d"), "Curves");
    EXPECT_EQ(edit.outputType("guides", "guides"), "Guides");
    // The refusal follows from what reaches c, not from its declared port: d's plain Curves output
    // fits the same input.
    EXPECT_EQ(errorOf([&] { edit.connect("c", "b", "s"); }),
              "cannot connect c (it gives guides) to b.s (it takes strands)");
    EXPECT_EQ(errorOf([&] { edit.connect("d", "b", "s"); }), "no error");
    // Only the first Curves input decides.
    edit.connect("guides", "e", "more");
    // e still has d on its first input, so the guides on "more" leave its type as it was.
    EXPECT_EQ(edit.outputType("e"), "Curves");
}

TEST_F(GraphConnectTest, PortTypeWordsAndPhrases) {
    // Matching has a direction: Value goes into Field, but Field does not go into Value. Whole
    // words are compared, so "Curve" does not fit "Curves", and an unknown word such as "Odd" fits
    // only itself.
    const struct {
        const char* out;
        const char* in;
        bool match;
    } cases[] = {{"Value", "Field", true},   {"Field", "Value", false}, {"Curves", "Strands", true},
                 {"Guides", "Curves", true}, {"Mesh", "Curves", false}, {"Curve", "Curves", false},
                 {"Odd", "Odd", true},       {"Odd", "Strands", false}};
    for (const auto& c : cases) EXPECT_EQ(detail::portTypeWordsMatch(c.out, c.in), c.match) << c.out << " " << c.in;
    EXPECT_EQ(detail::portTypePhrase(json::object(), "Value"), "a Value");
    EXPECT_EQ(detail::portTypePhrase(json::parse(R"({"valueKind": "vec3"})"), "Value"), "a vec3 Value");
    EXPECT_EQ(detail::portTypePhrase(json::object(), "Curves"), "strands or guides");
    // A type without a phrase of its own is shown by its plain name.
    EXPECT_EQ(detail::portTypePhrase(json::object(), "Mesh"), "Mesh");
}

TEST_F(GraphConnectTest, HandDrawnLinksSetWhatTheNodeUses) {
    // The clumps differ in what they start with: clump1 and clump4 have no params, clump2 holds
    // the replaceable "pick", and clump3 holds a value that must be kept. loop1 and loop2 feed
    // each other.
    const char* graph = R"({"nodes": [{"name": "guides", "type": "Guides"}, {"name": "curl1", "type": "Curl"},
        {"name": "scatter1", "type": "Scatter"}, {"name": "loop1", "type": "CurvesPass"},
        {"name": "loop2", "type": "CurvesPass"},
        {"name": "clump1", "type": "Clump"}, {"name": "clump2", "type": "Clump", "params": {"centersFrom": "pick"}},
        {"name": "clump3", "type": "Clump", "params": {"centersFrom": "inputPoints"}},
        {"name": "clump4", "type": "Clump"}, {"name": "cards1", "type": "Cards"},
        {"name": "cards2", "type": "Cards", "params": {"cardsFrom": "guides"}}, {"name": "curl2", "type": "Curl"}],
        "connections": [{"from": "guides", "to": "curl1", "input": "strands"},
                        {"from": "loop1", "to": "loop2", "input": "strands"},
                        {"from": "loop2", "to": "loop1", "input": "strands"}]})";
    GraphEdit edit(graph);
    // The source is itself a Guides node, and the missing "params" object is created to hold the
    // result.
    EXPECT_TRUE(edit.connectByHand("guides", "clump1", "centers", "guides"));
    EXPECT_EQ(nodeOf(edit, "clump1").at("params").at("centersFrom"), "inputCurves");
    // Here the Guides node is one step further up, behind curl1, and "pick" gives way.
    EXPECT_TRUE(edit.connectByHand("curl1", "clump2", "centers"));
    EXPECT_EQ(nodeOf(edit, "clump2").at("params").at("centersFrom"), "inputCurves");
    // False reports that the param was kept; the link itself is still made.
    EXPECT_FALSE(edit.connectByHand("scatter1", "clump3", "centers"));
    EXPECT_EQ(nodeOf(edit, "clump3").at("params").at("centersFrom"), "inputPoints");
    // The walk up from loop1 comes back to loop1 and must stop there, which counts as no guides.
    EXPECT_TRUE(edit.connectByHand("loop1", "clump4", "centers"));
    EXPECT_EQ(nodeOf(edit, "clump4").at("params").at("centersFrom"), "inputPoints");
    EXPECT_TRUE(edit.connectByHand("guides", "cards1", "guides"));
    EXPECT_EQ(nodeOf(edit, "cards1").at("params").at("cardsFrom"), "guides");
    // cards2 already says "guides", which is not the replaceable "strands", so nothing is written
    // and the answer is false.
    EXPECT_FALSE(edit.connectByHand("guides", "cards2", "guides"));
    // No rule covers an input named strands, so this is a plain link.
    EXPECT_FALSE(edit.connectByHand("scatter1", "curl2", "strands"));
    // Three links from the start plus seven drawn by hand, among them the three whose calls
    // returned false.
    EXPECT_EQ(graphOf(edit).at("connections").size(), 10u);

    const std::string before = edit.toJson();
    // This fails inside connect, so clump1 keeps both its link from guides and its param.
    EXPECT_EQ(errorOf([&] { edit.connectByHand("clump1", "clump1", "centers"); }),
              "connecting clump1 to clump1 would create a cycle");
    EXPECT_EQ(edit.toJson(), before);
}

TEST_F(GraphConnectTest, AHandDrawnLinkWhoseChainFailsIsTakenBack) {
    // clump1's centers names a node the graph lacks: the walk up from clump1 fails.
    const char* graph = R"({"nodes": [{"name": "clump1", "type": "Clump"}, {"name": "clump2", "type": "Clump"}],
        "connections": [{"from": "ghost", "to": "clump1", "input": "centers"}]})";
    GraphEdit edit(graph);
    const std::string before = edit.toJson();
    EXPECT_EQ(errorOf([&] { edit.connectByHand("clump1", "clump2", "centers"); }), "no node named 'ghost'");
    // The whole graph is compared, so clump2 must have gained neither a link nor a "params"
    // member.
    EXPECT_EQ(edit.toJson(), before);
}

TEST_F(GraphConnectTest, CheckConnectionsRewritesOrPutsTheListBack) {
    GraphEdit edit(R"({"nodes": [{"name": "a", "type": "Scatter"}, {"name": "b", "type": "Curl"},
        {"name": "c", "type": "Scatter"}],
        "connections": [{"from": "a", "to": "b", "input": "strands", "output": "out", "note": 1},
                        {"from": "c", "to": "b", "input": "strands"}]})");
    edit.checkConnections();
    // Both links feed b.strands, so the replay drops the one from a, and its "note" goes with it.
    EXPECT_EQ(graphOf(edit).at("connections"), json::parse(R"([{"from": "c", "to": "b", "input": "strands"}])"));

    // The first link is good and would be rewritten without its "output"; the second one fails,
    // and the third is not reached.
    const char* bad = R"({"nodes": [{"name": "a", "type": "Scatter"}, {"name": "b", "type": "Curl"}],
        "connections": [{"from": "a", "to": "b", "input": "strands", "output": "out"},
                        {"from": "a", "to": "b", "input": "nope"}, {"from": "b", "to": "a", "input": "x"}]})";
    GraphEdit refused(bad);
    EXPECT_EQ(errorOf([&] { refused.checkConnections(); }), "b has no input 'nope'");
    // The first link must show its "output" again, which proves that the former list came back
    // rather than a partly rewritten one.
    EXPECT_EQ(refused.toJson(), GraphEdit(bad).toJson());

    GraphEdit bare(R"({"nodes": []})");
    bare.checkConnections();
    // Unlike disconnect, a recheck leaves an empty list where there was none. It comes first
    // because the JSON library sorts object keys.
    EXPECT_EQ(bare.toJson(), R"({"connections":[],"nodes":[]})");
}

}  // namespace
}  // namespace quorvane
