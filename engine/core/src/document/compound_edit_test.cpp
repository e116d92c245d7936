/*
 * Tests how GraphEdit groups nodes into a Compound (collapse), puts them back (expand) and
 * dissolves Compounds into nodes with path names (flattenCompounds). Graphs are written as JSON
 * text, edited, and then compared by node names, links, the list of moved nodes and the output.
 * Refusals are checked twice over: the exact message where it is fixed, and that the edit still
 * gives the same JSON as before. The later tests cover nesting, the limit on flattening passes and
 * nodes whose name is empty.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/graph_error.h>

#include "edit_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <functional>

namespace quorvane {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::errorOf;
using testing::graphOf;
using testing::nodeOf;
using ::testing::Pair;

// The graphs below use node types such as Scatter, Clump and ValueSink, so the types are
// registered before each test builds its first GraphEdit.
class CompoundEditTest : public ::testing::Test {
protected:
    void SetUp() override { testing::registerEditTestTypes(); }
};

// guides -> sculpt1 -> clump1.centers, scatter -> clump1 -> width: the output.
const char* kGroomGraph = R"({"nodes": [
    {"name": "scatter", "type": "Scatter", "ui": {"x": 0, "y": 0}},
    {"name": "guides", "type": "Guides", "ui": {"x": 0, "y": 100}},
    {"name": "sculpt1", "type": "Sculpt", "ui": {"x": 240, "y": 100}, "params": {"strength": 0.5}},
    {"name": "clump1", "type": "Clump", "ui": {"x": 480, "y": 20}},
    {"name": "width", "type": "Width", "ui": {"x": 720, "y": 0}}],
    "connections": [{"from": "scatter", "to": "clump1", "input": "strands"},
                    {"from": "guides", "to": "sculpt1", "input": "guides"},
                    {"from": "sculpt1", "to": "clump1", "input": "centers"},
                    {"from": "clump1", "to": "width", "input": "strands"}],
    "output": "width"})";

// Links in an order that does not depend on how the edit arrived at them, since expanding appends
// links where the original had them elsewhere. Sorting by text works because nlohmann::json keeps
// object keys sorted, so equal links dump to equal text.
std::vector<json> sortedLinks(const GraphEdit& edit) {
    const json graph = graphOf(edit);
    std::vector<json> links(graph.at("connections").begin(), graph.at("connections").end());
    std::sort(links.begin(), links.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
    return links;
}

// A round trip: sculpt1 and clump1 go into compound1 and come out again with their names, links,
// places and params.
TEST_F(CompoundEditTest, CollapseHoldsTheNodesAndExpandGivesThemBack) {
    GraphEdit edit(kGroomGraph);
    // A copy that must not follow the later edits; the expanded graph is compared with it at the
    // end.
    const GraphEdit original(edit);
    // The unknown name "nope" is passed over rather than refused, and the call gives back the name
    // the Compound received.
    EXPECT_EQ(edit.collapse({"clump1", "sculpt1", "nope"}, "compound1"), "compound1");
    // The nodes are listed in graph order, sculpt1 first, although the call named clump1 first.
    EXPECT_THAT(edit.movedNodes(),
                ElementsAre(Pair("sculpt1", "compound1/sculpt1"), Pair("clump1", "compound1/clump1")));
    // The Compound is added at the end of the node list; it does not take the place of a node it
    // holds.
    EXPECT_THAT(edit.nodeNames(), ElementsAre("scatter", "guides", "width", "compound1"));

    const json compound = nodeOf(edit, "compound1");
    // The Compound sits at the mean of its nodes' places: x is (240 + 480) / 2 = 360 and y is (100
    // + 20) / 2 = 60.
    EXPECT_EQ(compound.at("ui"), json::parse(R"({"x": 360.0, "y": 60.0})"));
    const json definition = compound.at("params").at("definition");
    // One input for each source outside the group, in the order of the links that crossed its
    // edge, named after the input each link went into: scatter's link first, then that of guides.
    EXPECT_EQ(definition.at("inputs"),
              json::parse(R"([{"name": "strands", "type": "Strands"}, {"name": "guides", "type": "Guides"}])"));
    EXPECT_EQ(definition.at("expose"), json::object());
    // clump1 is the held node that feeds width outside, so it becomes the inner output.
    EXPECT_EQ(definition.at("graph").at("output"), "clump1");
    EXPECT_EQ(definition.at("graph").at("version"), 1);
    // Links between held nodes come first, followed by one from each new Input node, which is
    // named "in_" and the input's name.
    EXPECT_EQ(definition.at("graph").at("connections"),
              json::parse(R"([{"from": "sculpt1", "to": "clump1", "input": "centers"},
                  {"from": "in_strands", "to": "clump1", "input": "strands"},
                  {"from": "in_guides", "to": "sculpt1", "input": "guides"}])"));
    // Completion of the added Compound completes its held nodes too.
    const json input = definition.at("graph").at("nodes").at(2);
    EXPECT_EQ(input.at("name"), "in_strands");
    EXPECT_EQ(input.at("type"), "Input");
    EXPECT_EQ(input.at("params"), json::parse(R"({"name": "strands", "type": "Strands"})"));
    // Outside, the links that crossed the edge now end or start at compound1 and keep their order.
    EXPECT_EQ(graphOf(edit).at("connections"),
              json::parse(R"([{"from": "scatter", "to": "compound1", "input": "strands"},
                  {"from": "guides", "to": "compound1", "input": "guides"},
                  {"from": "compound1", "to": "width", "input": "strands"}])"));

    EXPECT_THAT(edit.expand("compound1"), ElementsAre("sculpt1", "clump1"));
    // The list of moves grows over the life of the edit: expanding adds the way back and does not
    // cancel the earlier pairs.
    EXPECT_THAT(edit.movedNodes(),
                ElementsAre(Pair("sculpt1", "compound1/sculpt1"), Pair("clump1", "compound1/clump1"),
                            Pair("compound1/sculpt1", "sculpt1"), Pair("compound1/clump1", "clump1")));
    EXPECT_EQ(sortedLinks(edit), sortedLinks(original));
    // The held nodes kept their own ui inside the Compound, so they return to exactly where they
    // stood.
    for (const char* name : {"sculpt1", "clump1"})
        EXPECT_EQ(nodeOf(edit, name).at("ui"), nodeOf(original, name).at("ui")) << name;
    EXPECT_EQ(nodeOf(edit, "sculpt1").at("params").at("strength"), 0.5);
    EXPECT_EQ(edit.outputNode(), "width");
}

// Each refusal must come before the graph or the list of moves is touched, because callers keep
// using the same edit afterwards.
TEST_F(CompoundEditTest, CollapseRefusalsLeaveTheEditAsItWas) {
    const char* twoFeeders = R"({"nodes": [{"name": "a", "type": "Scatter"}, {"name": "b", "type": "Scatter"},
        {"name": "c", "type": "Curl"}, {"name": "d", "type": "Curl"}, {"name": "t", "type": "TwoOut"}],
        "connections": [{"from": "a", "to": "c", "input": "strands"}, {"from": "b", "to": "d", "input": "strands"},
                        {"from": "t", "to": "c", "input": "strands", "output": "guides"}]})";
    // An empty compound name leaves the naming to collapse. In the second case the message gives
    // "a, b" although the call said b, a. The c and d case fails because neither feeds anything,
    // which leaves two candidates for the output.
    const struct {
        std::vector<std::string> names;
        const char* compound;
        const char* message;
    } cases[] = {
        {{"x", "y"}, "", "nothing to collapse"},
        {{"b", "a"}, "", "only one of the nodes may feed the rest of the graph (a, b do)"},
        {{"t"},
         "",
         "t feeds the rest of the graph from its output 'guides': a group gives its node's first output only"},
        {{"c", "d"}, "", "the nodes need one output node"},
        {{"a"}, "b", "a node named 'b' exists"},
    };
    for (const auto& c : cases) {
        // A new edit for each case, so that no case can depend on what an earlier one left behind.
        GraphEdit edit(twoFeeders);
        EXPECT_EQ(errorOf([&] { edit.collapse(c.names, c.compound); }), c.message);
        // The comparison is with a newly loaded edit rather than the source text, so changes made
        // by loading itself do not count.
        EXPECT_EQ(edit.toJson(), GraphEdit(twoFeeders).toJson()) << c.message;
        EXPECT_TRUE(edit.movedNodes().empty());
    }
    // A path out of the group and back in closes a loop when relinked.
    GraphEdit loop(
        R"({"nodes": [{"name": "a", "type": "Curl"}, {"name": "x", "type": "Curl"}, {"name": "b", "type": "Curl"}],
        "connections": [{"from": "a", "to": "x", "input": "strands"}, {"from": "x", "to": "b", "input": "strands"}]})");
    const std::string before = loop.toJson();
    // Grouping a and b around x would leave the group feeding x and x feeding the group.
    EXPECT_THAT(errorOf([&] { loop.collapse({"a", "b"}); }), ::testing::HasSubstr("would create a cycle"));
    EXPECT_EQ(loop.toJson(), before);
}

// Inputs are told apart by source node and source output. Here v feeds three held nodes through
// one input, while x needs two, one for its first output and one for its output "vector".
TEST_F(CompoundEditTest, CollapseNamesInputsOncePerSource) {
    // v feeds two inputs; x, a second source into an input named x, falls back to its own name, which the first
    // input took: it is numbered so the definition holds one Input node per name.
    GraphEdit edit(R"({"nodes": [{"name": "v", "type": "ValueSource"}, {"name": "x", "type": "ValueSource"},
        {"name": "s1", "type": "ValueSink"}, {"name": "s2", "type": "ValueSink"}, {"name": "s3", "type": "ValueSink"}],
        "connections": [{"from": "v", "to": "s1", "input": "x"}, {"from": "v", "to": "s2", "input": "n"},
                        {"from": "x", "to": "s2", "input": "x"}, {"from": "x", "to": "s1", "input": "v", "output": "vector"},
                        {"from": "v", "to": "s3", "input": "x"}, {"from": "s1", "to": "s3", "input": "s"},
                        {"from": "s2", "to": "s3", "input": "c"}]})");
    // No held node feeds the rest of this graph, yet the group has an output: s3 is the only one
    // that feeds no other held node.
    const std::string name = edit.collapse({"s1", "s2", "s3"}, "group");
    EXPECT_EQ(name, "group");
    const json definition = nodeOf(edit, "group").at("params").at("definition");
    std::vector<std::string> inputs, inputNodes;
    for (const json& input : definition.at("inputs")) inputs.push_back(input.at("name"));
    for (const json& node : definition.at("graph").at("nodes"))
        if (node.at("type") == "Input") inputNodes.push_back(node.at("name"));
    // Traced by links: v into s1's x gives "x" and is reused for v's other links; x into s2's x
    // finds that name taken twice over and becomes "x1"; the vector output into s1's v gives "v".
    EXPECT_THAT(inputs, ElementsAre("x", "x1", "v"));
    EXPECT_THAT(inputNodes, ElementsAre("in_x", "in_x1", "in_v"));

    EXPECT_THAT(edit.expand("group"), ElementsAre("s1", "s2", "s3"));
    // All seven links return, including the three from v that had been drawn together into one
    // input.
    EXPECT_EQ(graphOf(edit).at("connections").size(), 7u);
    EXPECT_THAT(edit.upstream("s2"), ElementsAre("v", "x"));
}

// Expanding a hand-written definition: a held name already used outside, held nodes without a
// place, exposed params, and entries that lead nowhere.
TEST_F(CompoundEditTest, ExpandNamesAndPlacesHeldNodes) {
    const char* graph = R"({"nodes": [{"name": "clump1", "type": "Clump"},
        {"name": "compound1", "type": "Compound", "ui": {"x": 100, "y": 10},
         "params": {"size": 0.25, "other": 3, "definition": {"expose": {"size": "clump1.strength", "odd": "nodot"},
           "inputs": [{"name": "strands", "type": "Strands"}],
           "graph": {"output": "clump1", "nodes": [
             {"name": "in_strands", "type": "Input", "params": {"name": "strands"}},
             {"name": "a", "type": "Curl"}, {"name": "clump1", "type": "Clump"}],
            "connections": [{"from": "in_strands", "to": "a", "input": "strands"},
                            {"from": "a", "to": "clump1", "input": "strands"},
                            {"from": "stranger", "to": "clump1", "input": "centers"}]}}}},
        {"name": "width", "type": "Width"}, {"name": "length", "type": "Length"}],
        "connections": [{"from": "clump1", "to": "compound1", "input": "strands"},
                        {"from": "compound1", "to": "width", "input": "strands"},
                        {"from": "compound1", "to": "length", "input": "strands"}],
        "output": "compound1"})";
    GraphEdit edit(graph);
    // The outer graph has a clump1 already, so the held one gets a number appended and becomes
    // clump11.
    EXPECT_THAT(edit.expand("compound1"), ElementsAre("a", "clump11"));
    // Held nodes with no ui are set out from the Compound's own place at (100, 10): the first 40
    // further right and down, the next 80.
    EXPECT_EQ(nodeOf(edit, "a").at("ui"), json::parse(R"({"x": 140.0, "y": 50.0})"));
    EXPECT_EQ(nodeOf(edit, "clump11").at("ui"), json::parse(R"({"x": 180.0, "y": 90.0})"));
    // The Compound's size of 0.25 is handed on as strength, through expose. The param "other",
    // which expose does not name, and the entry "nodot", which has no dot, leave no trace.
    EXPECT_EQ(nodeOf(edit, "clump11").at("params"), json::parse(R"({"strength": 0.25})"));
    // The Compound was the graph's output, so the held output node takes over that role under its
    // new name.
    EXPECT_EQ(edit.outputNode(), "clump11");
    // The link from "stranger", which the definition does not hold, is dropped. The Compound's one
    // output link to each of width and length is made again from clump11.
    EXPECT_EQ(graphOf(edit).at("connections"), json::parse(R"([{"from": "clump1", "to": "a", "input": "strands"},
                  {"from": "a", "to": "clump11", "input": "strands"},
                  {"from": "clump11", "to": "width", "input": "strands"},
                  {"from": "clump11", "to": "length", "input": "strands"}])"));
    EXPECT_THAT(edit.movedNodes(), ElementsAre(Pair("compound1/a", "a"), Pair("compound1/clump1", "clump11")));
}

// Expanding refuses a missing node, a node of another type, a definition without an output node, a
// held type that is not known, and a link to a node that is not held.
TEST_F(CompoundEditTest, ExpandRefusals) {
    // The graph text is parsed and dumped before it is spliced in, so a malformed one fails here
    // and not inside the edit. An object comes out as an object, and a quoted string as a string.
    const auto compoundWith = [](const std::string& graph) {
        return R"({"nodes": [{"name": "c", "type": "Compound", "params": {"definition": )" +
               json(json::parse(graph)).dump() + "}}, {\"name\": \"k\", \"type\": \"Clump\"}]}";
    };
    const struct {
        std::string text;
        const char* name;
        const char* message;
    } cases[] = {
        {compoundWith(R"({"graph": {"output": "a", "nodes": [{"name": "a", "type": "Clump"}]}})"), "x",
         "no node named 'x'"},
        {compoundWith(R"({})"), "k", "k is not a Compound"},
        {compoundWith(R"({})"), "c", "c has no output node inside"},
        {compoundWith(R"({"graph": {"output": "a", "nodes": [{"name": "a", "type": "node:x.y"}]}})"), "c",
         "unknown operator type 'node:x.y'"},
        {compoundWith(R"({"graph": {"output": "a", "nodes": [{"name": "a", "type": "Clump"}],
            "connections": [{"from": "a", "to": "b", "input": "strands"}]}})"),
         "c", "c links a to a node it does not hold (b)"},
    };
    for (const auto& c : cases) {
        GraphEdit edit(c.text);
        // The lambda's call must fail with exactly this message; the next line then checks that
        // nothing was changed on the way.
        EXPECT_EQ(errorOf([&] { edit.expand(c.name); }), c.message);
        EXPECT_EQ(edit.toJson(), GraphEdit(c.text).toJson());
    }
    // A definition held as text; nothing fed its input, so the inner link from it goes.
    GraphEdit text(compoundWith(
        json(json::parse(
                 R"({"graph": {"output": "a", "nodes": [{"name": "i", "type": "Input"}, {"name": "a", "type": "Clump"}],
            "connections": [{"from": "i", "to": "a", "input": "strands"}]}})")
                 .dump())
            .dump()));
    // The definition was dumped to text and that text dumped again, so the Compound holds a JSON
    // string that expand has to parse first.
    EXPECT_THAT(text.expand("c"), ElementsAre("a"));
    // This Compound has no ui, so the offset of 40 is counted from zero.
    EXPECT_EQ(nodeOf(text, "a").at("ui"), json::parse(R"({"x": 40.0, "y": 40.0})"));
    EXPECT_EQ(graphOf(text).at("connections"), json::array());
}

// The held links are made together; where that cannot stand for connect's
// one-by-one result (a cycle, a refusal), connect's own result and message.
TEST_F(CompoundEditTest, ExpandLinksAsConnectWouldOneByOne) {
    // Puts the given nodes and links into a Compound c that scatter feeds through the Input node
    // "in"; b is the inner output.
    const auto compoundWith = [](const std::string& nodes, const std::string& links) {
        return R"({"nodes": [{"name": "scatter", "type": "Scatter"}, {"name": "c", "type": "Compound", "params":
            {"definition": {"inputs": [{"name": "strands", "type": "Strands"}], "graph": {"output": "b", "nodes": [
            {"name": "in", "type": "Input", "params": {"name": "strands"}}, )" +
               nodes + R"(], "connections": [)" + links + R"(]}}}}],
            "connections": [{"from": "scatter", "to": "c", "input": "strands"}]})";
    };
    const std::string curls = R"({"name": "a", "type": "Curl"}, {"name": "b", "type": "Curl"})";
    // The first case refuses at its last link, when b to a closes the loop that a to b began; the
    // second is a node linked to itself. The other two name an input or an output that a does not
    // have.
    const struct {
        std::string text;
        const char* message;
    } refusals[] = {
        {compoundWith(curls, R"({"from": "in", "to": "a", "input": "strands"},
            {"from": "a", "to": "b", "input": "strands"}, {"from": "b", "to": "a", "input": "strands"})"),
         "connecting b to a would create a cycle"},
        {compoundWith(curls, R"({"from": "a", "to": "a", "input": "strands"})"), "connecting a to a would create a cycle"},
        {compoundWith(curls, R"({"from": "in", "to": "a", "input": "nope"})"), "a has no input 'nope'"},
        {compoundWith(curls, R"({"from": "a", "to": "b", "input": "strands", "output": "x"})"),
         "a has no output 'x' (out)"},
    };
    for (const auto& c : refusals) {
        GraphEdit edit(c.text);
        EXPECT_EQ(errorOf([&] { edit.expand("c"); }), c.message) << c.text;
        EXPECT_EQ(edit.toJson(), GraphEdit(c.text).toJson());
    }

    // A later link into the same input takes the earlier one's place.
    GraphEdit twice(compoundWith(curls, R"({"from": "in", "to": "b", "input": "strands"},
        {"from": "in", "to": "a", "input": "strands"}, {"from": "a", "to": "b", "input": "strands"})"));
    // The link from scatter to b, made first, gives way to the one from a, so two links remain of
    // three.
    EXPECT_THAT(twice.expand("c"), ElementsAre("a", "b"));
    EXPECT_EQ(graphOf(twice).at("connections"), json::parse(R"([{"from": "scatter", "to": "a", "input": "strands"},
        {"from": "a", "to": "b", "input": "strands"}])"));

    // A path already taken: the renames go one by one, and the first taken one refuses.
    json taken = json::parse(compoundWith(curls, R"({"from": "in", "to": "a", "input": "strands"},
        {"from": "a", "to": "b", "input": "strands"})"));
    // This name is the very path that flattening would give to the held node b.
    taken["nodes"].push_back(json::parse(R"({"name": "c/b", "type": "Curl"})"));
    GraphEdit clash(taken.dump());
    // The error reaches the caller, because flattenCompounds catches only what expand throws, not
    // what the renames after it throw.
    EXPECT_EQ(errorOf([&] { clash.flattenCompounds(); }), "a node named 'c/b' exists");
}

// Makes a Compound in which "in" feeds clump1 and clump1 feeds sculpt1, the output, with clump1's
// strength exposed as size. sculpt1 is listed before clump1 on purpose of no link order: results
// follow the list. The given params are added beside the definition, so a key "definition" would
// replace it.
json flatGroup(const std::string& name, const json& params = json::object()) {
    json node = json::parse(R"({"type": "Compound", "params": {"definition": {"expose": {"size": "clump1.strength"},
        "inputs": [{"name": "strands", "type": "Strands"}],
        "graph": {"output": "sculpt1", "nodes": [
            {"name": "in", "type": "Input", "params": {"name": "strands"}},
            {"name": "sculpt1", "type": "Curl"}, {"name": "clump1", "type": "Clump"}],
          "connections": [{"from": "in", "to": "clump1", "input": "strands"},
                          {"from": "clump1", "to": "sculpt1", "input": "strands"}]}}}})");
    node["name"] = name;
    for (const auto& item : params.items()) node["params"][item.key()] = item.value();
    return node;
}

// Five groups with the same content, of which only compound1 and once may be flattened.
TEST_F(CompoundEditTest, FlatteningGivesHeldNodesPaths) {
    json graph = json::parse(R"({"nodes": [{"name": "scatter", "type": "Scatter"}, {"name": "width", "type": "Width"}],
        "connections": [{"from": "scatter", "to": "compound1", "input": "strands"},
                        {"from": "compound1", "to": "width", "input": "strands"}], "output": "width"})");
    graph["nodes"].push_back(flatGroup("compound1"));
    graph["nodes"].push_back(flatGroup("kept", json::parse(R"({"repeat": 2})")));
    // A repeat of 1.0 is the same as no repeat, so this group is flattened, unlike "kept" with its
    // repeat of 2.
    graph["nodes"].push_back(flatGroup("once", json::parse(R"({"repeat": 1.0})")));
    graph["nodes"].push_back(flatGroup("bypassed"));
    graph["nodes"].back()["bypass"] = true;
    graph["nodes"].push_back(flatGroup("controlled"));
    // Even an empty list keeps the Compound, as the presence of the member is what counts.
    graph["nodes"].back()["paramControls"] = json::array();
    GraphEdit edit(graph.dump());
    const CompoundFlattening flat = edit.flattenCompounds();
    EXPECT_THAT(flat.outputPaths, ElementsAre(Pair("compound1", "compound1/sculpt1"), Pair("once", "once/sculpt1")));
    // The groups that stay hold their places in the list, and the nodes of each flattened one are
    // appended, in the order the definition lists them.
    EXPECT_THAT(edit.nodeNames(), ElementsAre("scatter", "width", "kept", "bypassed", "controlled", "compound1/sculpt1",
                                              "compound1/clump1", "once/sculpt1", "once/clump1"));
    // The outer link goes to clump1, the node that "in" fed, and not to the output sculpt1.
    EXPECT_EQ(graphOf(edit).at("connections").at(0),
              json::parse(R"({"from": "scatter", "to": "compound1/clump1", "input": "strands"})"));
    EXPECT_EQ(flat.exposed.at("compound1").at("size"),
              std::make_pair(std::string("compound1/clump1"), std::string("strength")));
    EXPECT_EQ(flat.resolveExposedParam("compound1", "size"), flat.exposed.at("compound1").at("size"));
    // A param that is not exposed resolves to itself, still on the Compound's name.
    EXPECT_EQ(flat.resolveExposedParam("compound1", "other"),
              std::make_pair(std::string("compound1"), std::string("other")));
    EXPECT_EQ(resolveRenamedNode(flat.outputPaths, "compound1"), "compound1/sculpt1");

    // Without a Compound, flattening gives an empty result and leaves the JSON unchanged.
    GraphEdit plain(R"({"nodes": [{"name": "a", "type": "Clump"}]})");
    EXPECT_TRUE(plain.flattenCompounds().outputPaths.empty());
    EXPECT_EQ(plain.toJson(), GraphEdit(R"({"nodes": [{"name": "a", "type": "Clump"}]})").toJson());
}

// A held Compound becomes a node of the graph only once its holder is flattened, so a later pass
// takes it up under its path: outer, then outer/inner.
TEST_F(CompoundEditTest, NestedCompoundsFlattenOneLevelPerPass) {
    json inner = flatGroup("inner");
    json outer = json::parse(R"({"name": "outer", "type": "Compound", "params": {"definition": {
        "graph": {"output": "inner", "nodes": [], "connections": []}}}})");
    outer["params"]["definition"]["graph"]["nodes"].push_back(inner);
    json library = flatGroup("lib");
    // The second entry of the inner list is sculpt1. Its type is unknown, so expanding lib is
    // refused, and lib must stay while the passes go on to outer/inner.
    library["params"]["definition"]["graph"]["nodes"][1]["type"] = "node:some.id";
    json graph = json::object();
    graph["nodes"] = json::array({outer, library});
    GraphEdit edit(graph.dump());
    const CompoundFlattening flat = edit.flattenCompounds();
    EXPECT_THAT(flat.outputPaths,
                ElementsAre(Pair("outer", "outer/inner"), Pair("outer/inner", "outer/inner/sculpt1")));
    // The lookup follows two entries, from outer to outer/inner and from there to
    // outer/inner/sculpt1.
    EXPECT_EQ(resolveRenamedNode(flat.outputPaths, "outer"), "outer/inner/sculpt1");
    EXPECT_THAT(edit.nodeNames(), ElementsAre("lib", "outer/inner/sculpt1", "outer/inner/clump1"));
    EXPECT_EQ(flat.resolveExposedParam("outer/inner", "size"),
              std::make_pair(std::string("outer/inner/clump1"), std::string("strength")));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Each of these Compounds takes one pass, so 4096 are flattened and 5000 - 4096 = 904 are left,
// with no error.
TEST_F(CompoundEditTest, FlatteningStopsAfterItsPassLimit) {
    constexpr int kCompounds = 5000;
    json graph = json::object();
    graph["nodes"] = json::array();
    for (int i = 0; i < kCompounds; ++i) {
        json node = json::parse(R"({"type": "Compound", "params": {"definition": {
            "graph": {"output": "a", "nodes": [{"name": "a", "type": "Clump"}]}}}})");
        // Distinct names matter, since the results are keyed by the Compound's name; the held node
        // can be called "a" in each because it is renamed to a path before the next pass.
        node["name"] = "g" + std::to_string(i);
        graph["nodes"].push_back(std::move(node));
    }
    GraphEdit edit(graph.dump());
    const CompoundFlattening flat = edit.flattenCompounds();
    EXPECT_EQ(flat.outputPaths.size(), 4096u);
    int compounds = 0;
    const json flatGraph = graphOf(edit);
    for (const json& node : flatGraph.at("nodes")) compounds += node.at("type") == "Compound" ? 1 : 0;
    EXPECT_EQ(compounds, kCompounds - 4096);
}

// A graph with no output node leaves the member out; a node that carries the
// empty name is not the output then, and renaming, grouping or ungrouping it
// leaves the graph with none instead of making that node the output.
TEST_F(CompoundEditTest, ANodeNamedEmptyIsNoOutputOfAGraphWithNone) {
    const json bare = json::parse(R"({"nodes": [
        {"name": "", "type": "Scatter", "ui": {"x": 0, "y": 0}},
        {"name": "width", "type": "Width", "ui": {"x": 240, "y": 0}}],
        "connections": [{"from": "", "to": "width", "input": "strands"}]})");
    struct Case {
        const char* what;
        std::function<void(GraphEdit&)> run;
    };
    const Case cases[] = {
        {"rename", [](GraphEdit& edit) { edit.renameNode("", "scatter"); }},
        {"group", [](GraphEdit& edit) { edit.collapse({""}, "held"); }},
        {"ungroup",
         [](GraphEdit& edit) {
             // The Compound with the empty name is made in steps: group under a normal name in a
             // copy, change the node and its links in the JSON, then load that into the edit under
             // test.
             GraphEdit named(edit);
             named.renameNode("", "scatter");
             named.collapse({"scatter"}, "held");
             json graph = graphOf(named);
             for (json& node : graph.at("nodes"))
                 if (node.at("name") == "held") node["name"] = "";
             for (json& link : graph.at("connections"))
                 if (link.at("from") == "held") link["from"] = "";
             edit = GraphEdit(graph.dump());
             // Makes sure the graph has no output before expand runs, so that one found later can
             // only come from expand.
             ASSERT_FALSE(graphOf(edit).contains("output"));
             edit.expand("");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphEdit edit(bare.dump());
        c.run(edit);
        // outputNode gives an empty string both for no output and for an output with the empty
        // name, so the member itself has to be checked too.
        EXPECT_FALSE(graphOf(edit).contains("output")) << edit.toJson();
        EXPECT_EQ(edit.outputNode(), "");
    }
    // A graph whose output is the node with the empty name still follows it.
    json named = bare;
    // Here the member is present and names the empty node, so renaming that node must change it.
    named["output"] = "";
    GraphEdit edit(named.dump());
    edit.renameNode("", "scatter");
    EXPECT_EQ(edit.outputNode(), "scatter");
}

}  // namespace
}  // namespace quorvane
