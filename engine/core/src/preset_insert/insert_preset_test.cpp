/*
 * Exercises insertPresetJson end to end: a preset's look nodes are wrapped in a Compound and
 * spliced into a host graph, and the JSON that comes back is parsed and queried by node name and
 * link. The tests start from the two shared texts and edit parsed copies of them, so no test
 * changes what another sees. Those edits address nodes and connections by position, so reordering
 * the entries in the texts breaks them. Successful results are also passed to loadGraphJson, which
 * shows that the output is a loadable graph and not merely the expected text.
 */
#include <quorvane/graph/graph_json.h>
#include <quorvane/presets/preset_insert.h>

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <stdexcept>

namespace quorvane {
namespace {

using json = nlohmann::json;

// Scalp, guides and scattered strands grown by Interpolate, cut and widened:
// the look is Length and Width.
const char* kPreset = R"({"version": 1, "size": 10, "about": "short hair",
  "nodes": [{"name": "scalp", "type": "Scalp"}, {"name": "guides", "type": "Guides"},
    {"name": "scatter", "type": "Scatter"}, {"name": "interpolate", "type": "Interpolate"},
    {"name": "length", "type": "Length"}, {"name": "width", "type": "Width", "params": {"width": 0.02}},
    {"name": "out", "type": "Output"}],
  "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
    {"from": "scatter", "to": "interpolate", "input": "strands"},
    {"from": "guides", "to": "interpolate", "input": "guides"},
    {"from": "interpolate", "to": "length", "input": "strands"},
    {"from": "length", "to": "width", "input": "strands"},
    {"from": "width", "to": "out", "input": "strands"}],
  "output": "out", "exposed": [{"node": "width", "param": "width"}]})";

// The host has the same sources as the preset but nothing between Interpolate and its Output, so
// an inserted look has exactly one link to split. The ui positions matter: the layout checks
// expect the look at the Output's 720 and the Output moved on by 240.
const char* kGraph = R"({"version": 1,
  "nodes": [{"name": "scalp", "type": "Scalp", "ui": {"x": 0, "y": 0}},
    {"name": "guides", "type": "Guides", "ui": {"x": 0, "y": 120}},
    {"name": "scatter", "type": "Scatter", "ui": {"x": 240, "y": 0}},
    {"name": "interpolate", "type": "Interpolate", "ui": {"x": 480, "y": 40}},
    {"name": "output", "type": "Output", "ui": {"x": 720, "y": 40}}],
  "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
    {"from": "scatter", "to": "interpolate", "input": "strands"},
    {"from": "guides", "to": "interpolate", "input": "guides"},
    {"from": "interpolate", "to": "output", "input": "strands"}],
  "output": "output"})";

// Returns a reference into the graph passed in, so that graph must outlive the result. A missing
// name throws, which fails the test with the name in the message.
const json& nodeOf(const json& graph, const std::string& name) {
    for (const json& node : graph.at("nodes"))
        if (node.at("name") == name) return node;
    throw std::runtime_error("no node " + name);
}

// Gives the source of the first link into that input, or empty text when nothing feeds it, so a
// lost connection shows up as a failed comparison.
std::string feederOf(const json& graph, const std::string& to, const std::string& input) {
    for (const json& link : graph.at("connections"))
        if (link.at("to") == to && link.value("input", "") == input) return link.at("from");
    return "";
}

TEST(InsertPreset, TheLookGoesBeforeTheOutputAsOneCompound) {
    std::string name;
    const json graph = json::parse(insertPresetJson(kGraph, kPreset, 20.0, "", "", name));
    EXPECT_EQ(name, "look");
    const json& look = nodeOf(graph, "look");
    EXPECT_EQ(look.at("type"), "Compound");
    // The look takes the place the Output had, at 720 and 40, and the Output shifts from 720 to
    // 960 to make room; nodes upstream keep their places.
    EXPECT_EQ(look.at("ui").at("x"), 720.0);
    EXPECT_EQ(look.at("ui").at("y"), 40.0);
    EXPECT_EQ(nodeOf(graph, "output").at("ui").at("x"), 960);  // moved right
    EXPECT_EQ(nodeOf(graph, "interpolate").at("ui").at("x"), 480);
    EXPECT_EQ(feederOf(graph, "output", "strands"), "look");
    EXPECT_EQ(feederOf(graph, "look", "strands"), "interpolate");

    const json& definition = look.at("params").at("definition");
    // The preset's Scalp, Guides, Scatter, Interpolate and Output stay behind. Inside the Compound
    // a node named strands stands where Interpolate fed the look, followed by the two look nodes
    // in their order.
    std::vector<std::string> inner;
    for (const json& node : definition.at("graph").at("nodes")) inner.push_back(node.at("name"));
    EXPECT_EQ(inner, (std::vector<std::string>{"strands", "length", "width"}));
    EXPECT_EQ(definition.at("graph").at("output"), "width");
    EXPECT_EQ(definition.at("expose").at("width"), "width.width");
    // Authored at 0.02 for size 10, inserted at 20.
    EXPECT_DOUBLE_EQ(look.at("params").at("width").get<double>(), 0.04);

    // The result loads, and naming the Output itself inserts before it too.
    EXPECT_NO_THROW(loadGraphJson(graph.dump()));
    std::string second;
    // The second run starts from the first result, so the name look is taken and the new Compound
    // becomes look1, fed by look.
    const json again = json::parse(insertPresetJson(graph.dump(), kPreset, 20.0, "output", "", second));
    EXPECT_EQ(second, "look1");
    EXPECT_EQ(feederOf(again, "look1", "strands"), "look");
}

// The look ends in Noise, whose output is typed Curves: each insertion goes
// after the one before, the Compound's output resolving to strands.
TEST(InsertPreset, ALookEndingInCurvesGoesInAfterItself) {
    json preset = json::parse(kPreset);
    // Entry 5 is the Width node, and connections 4 and 5 are the links into and out of it. Both
    // have to be renamed along with the node, and the exposed list goes because it still names
    // width.
    preset["nodes"][5] = {{"name", "noise"}, {"type", "Noise"}};
    preset["connections"][4]["to"] = "noise";
    preset["connections"][5]["from"] = "noise";
    preset.erase("exposed");
    std::string graph = kGraph;
    const char* names[] = {"look", "look1", "look2"};
    for (int i = 0; i < 3; ++i) {
        std::string name;
        // The result becomes the next input, so the second and third rounds must insert after a
        // Compound whose inner output is Noise.
        graph = insertPresetJson(graph, preset.dump(), 20.0, "", "", name);
        EXPECT_EQ(name, names[i]);
    }
    const json inserted = json::parse(graph);
    EXPECT_EQ(feederOf(inserted, "output", "strands"), "look2");
    EXPECT_EQ(feederOf(inserted, "look2", "strands"), "look1");
    EXPECT_EQ(feederOf(inserted, "look1", "strands"), "look");
    EXPECT_EQ(feederOf(inserted, "look", "strands"), "interpolate");
    EXPECT_NO_THROW(loadGraphJson(graph));
}

TEST(InsertPreset, RefusalsNameWhatStopsThem) {
    std::string name;
    // Turns a refusal into its message so that it can be compared as text. Only std::runtime_error
    // and its subclasses are caught; another kind of exception would escape and fail the test.
    const auto errorOf = [&](const std::string& graph, const std::string& preset, const std::string& after) {
        try {
            insertPresetJson(graph, preset, 20.0, after, "", name);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // Interpolate feeds the Output directly here, so walking back from the Output meets a source
    // before any look node.
    json direct = json::parse(kPreset);
    direct["connections"] = json::parse(R"([{"from": "interpolate", "to": "out", "input": "strands"},
        {"from": "scatter", "to": "interpolate", "input": "strands"}])");
    EXPECT_EQ(errorOf(kGraph, direct.dump(), ""),
              "the preset has no look nodes between its sources and its Output to insert");
    json noOutput = json::parse(kPreset);
    noOutput["output"] = "gone";
    EXPECT_EQ(errorOf(kGraph, noOutput.dump(), ""), "the preset has no Output node");
    // The last connection is the one from width to out; without it the Output exists but has no
    // feeder, a different refusal from a missing Output.
    json unfed = json::parse(kPreset);
    unfed["connections"].erase(unfed["connections"].end() - 1);
    EXPECT_EQ(errorOf(kGraph, unfed.dump(), ""), "nothing feeds the preset's Output");
    EXPECT_EQ(errorOf(kGraph, kPreset, "ghost"), "no node named ghost to insert after");
    EXPECT_EQ(errorOf(kGraph, kPreset, "guides"), "guides gives no strands to insert the look after");
    // The node of type Output is still in the graph; erasing the top-level key alone is enough to
    // be refused when no node to insert after is given.
    json noGraphOutput = json::parse(kGraph);
    noGraphOutput.erase("output");
    EXPECT_EQ(errorOf(noGraphOutput.dump(), kPreset, ""),
              "the graph has no Output to insert before: pick a node to insert after");
    EXPECT_EQ(errorOf("[1]", kPreset, ""), "the preset is not a JSON object");
    json badExposed = json::parse(kPreset);
    badExposed["exposed"] = json::parse(R"([{"node": 1, "param": "width"}])");
    EXPECT_EQ(errorOf(kGraph, badExposed.dump(), ""), "exposed[0]: \"node\" must be text");

    // Renames the Length node and both links that touch it, so the name clash is the sole thing
    // wrong with this preset.
    json strandsNamed = json::parse(kPreset);
    strandsNamed["nodes"][4]["name"] = "strands";
    strandsNamed["connections"][3]["to"] = "strands";
    strandsNamed["connections"][4]["from"] = "strands";
    EXPECT_EQ(errorOf(kGraph, strandsNamed.dump(), ""), "the preset's look has a node named strands, which its input needs");

    // The look reads the preset's scalp; a graph without a Scalp node cannot feed it.
    json readsScalp = json::parse(kPreset);
    // Width now reads the scalp directly, a second outside input besides the strands, which the
    // host graph has to supply from a Scalp node of its own.
    readsScalp["connections"].push_back({{"from", "scalp"}, {"to", "width"}, {"input", "scalp"}});
    json noScalp = json::parse(kGraph);
    // The first node is the scalp and the first connection its link to scatter, so the host loses
    // both and keeps no dangling link.
    noScalp["nodes"].erase(noScalp["nodes"].begin());
    noScalp["connections"].erase(noScalp["connections"].begin());
    EXPECT_EQ(errorOf(noScalp.dump(), readsScalp.dump(), ""),
              "the preset's look reads a Scalp node (scalp) this graph has none of");
}

}  // namespace
}  // namespace quorvane
