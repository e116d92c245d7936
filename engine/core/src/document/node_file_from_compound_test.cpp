/*
 * Checks how a Compound node inside a graph is turned into the text of a node file: which header
 * values win, which fall back, and what error each bad input gives. graphWith wraps a params
 * object in a small graph, errorOf turns a GraphError into a string that can be compared, and
 * kDefinition supplies the subgraph that gets saved. The fixture skips its tests while the
 * registry holds other types under the real names. Version numbers depend on the node files
 * already in the library, so the first test writes files between its calls.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_file_check.h>
#include <quorvane/nodes/node_file_from_compound.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>

#include "nodes/node_folder_fixture.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <string>

namespace quorvane {
namespace {

using nlohmann::ordered_json;

// The other document tests put stand-ins under Input and Compound into this
// process's registry; a node file is checked against the real ones.
bool realNodeTypes() {
    // Only Input is probed, by whether it has a param called "name"; the answer stands in for the
    // other types the tests use.
    for (const ParamSpec& spec : OperatorRegistry::builtin().create("Input")->paramSpecs())
        if (spec.name == "name") return true;
    return false;
}

class NodeFileFromCompoundTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, and gtest then leaves the test body out.
    void SetUp() override {
        if (!realNodeTypes()) GTEST_SKIP() << "stand-ins replace the real node types here; run the test on its own";
    }
};

// The inner width is 0.01 and is exposed as "thick", so a test can tell an untouched value from
// one set on the Compound. The opening brace must stay the first character, because
// ALibraryNodeKeepsItsHeader cuts it off with substr(1) to put header members in front.
const std::string kDefinition = R"({"inputs": [{"name": "strands"}], "graph": {"nodes": [{"name": "in",
    "type": "Input", "params": {"name": "strands"}}, {"name": "w", "type": "Width", "params": {"width": 0.01}}],
    "connections": [{"from": "in", "to": "w", "input": "strands"}], "output": "w"}, "expose": {"thick": "w.width"}})";

// compoundParams is pasted in as raw JSON, so it must be a complete object. The name serves as
// both the node's name and the graph's output. The second node, "other", gives the tests something
// that is not a Compound.
std::string graphWith(const std::string& compoundParams, const std::string& name = "compound1") {
    return R"({"nodes": [{"name": ")" + name + R"(", "type": "Compound", "params": )" + compoundParams +
           R"(}, {"name": "other", "type": "Width"}], "output": ")" + name + R"("})";
}

// Only GraphError is caught, so an exception of another type fails the test by itself. A call that
// succeeds gives "no error", which shows up as a mismatch.
std::string errorOf(const std::string& graph, const std::string& name, const std::string& header = "") {
    try {
        nodeFileFromCompound(graph, name, header);
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

TEST_F(NodeFileFromCompoundTest, AnEmptyHeaderGivesAFileThatChecks) {
    const testing::ShippedNodeFolder folder;
    // Version 1 is expected below, which holds only while no my.compound1 is found; node files in
    // the account's folders could change that.
    if (testing::ShippedNodeFolder::othersHoldNodeFiles()) GTEST_SKIP() << "the account's node folders hold node files";
    const std::string text =
        nodeFileFromCompound(graphWith(R"({"thick": 0.25, "definition": )" + kDefinition + "}"), "compound1", "", 20.0);
    // The text ends without a line break.
    EXPECT_NE(text.back(), '\n');
    // rfind with position 0 works as a starts-with check. It fixes the two-space indent and the
    // order of the first members, which a comparison of parsed JSON would not notice.
    EXPECT_EQ(text.rfind("{\n  \"qvnode\": 1,\n  \"id\": \"my.compound1\",\n  \"version\": 1,\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n  \"size\": 20.0,\n"), std::string::npos);
    EXPECT_NO_THROW(checkNodeFile(text));

    // ordered_json keeps the members as the text has them; plain json would sort the keys and make
    // the order check below meaningless.
    const ordered_json file = ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& member : file.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"qvnode", "id", "version", "label", "category", "description", "size",
                                              "inputs", "output", "params", "graph"}));
    EXPECT_EQ(file["label"], "Compound1");
    EXPECT_EQ(file["category"], "");
    EXPECT_EQ(file["output"].dump(), R"({"name":"out","type":"Strands"})");
    ASSERT_EQ(file["params"].size(), 1u);
    const ordered_json& thick = file["params"][0];
    EXPECT_EQ(thick["name"], "thick");
    EXPECT_EQ(thick["target"], "w.width");
    EXPECT_EQ(thick["default"], 0.25);  // the value set on the Compound, baked in
    EXPECT_FALSE(thick.contains("type"));
    // A node spec ends an exposed param's description with " (exposed node.param)"; that suffix
    // must not be saved into the file.
    EXPECT_EQ(thick["description"].get<std::string>().find(" (exposed "), std::string::npos);
    // nodes[1] is "w". Its 0.01 is replaced as well, so the inner graph and the param's default
    // agree on 0.25.
    EXPECT_EQ(file["graph"]["nodes"][1]["params"]["width"], 0.25);

    // Saved once, the next one of the id is the library's version plus one.
    folder.write("c.qvnode", text);
    EXPECT_EQ(ordered_json::parse(nodeFileFromCompound(graphWith(R"({"definition": )" + kDefinition + "}"),
                                                       "compound1"))["version"],
              2);
    // The largest version has no next one.
    folder.write("c.qvnode", ordered_json::parse(text).dump().replace(
                                 ordered_json::parse(text).dump().find("\"version\":1"), 11,
                                 "\"version\":9223372036854775807"));
    // The stored version is now the top of int64_t, so adding one would overflow; the call throws
    // instead. The 11 characters replaced above are "version":1 as dump writes it without spaces.
    EXPECT_EQ(errorOf(graphWith(R"({"definition": )" + kDefinition + "}"), "compound1"),
              "\"version\" must be a whole number from 1");
}

TEST_F(NodeFileFromCompoundTest, HeaderFieldsParamsAndInfo) {
    // Dumping the string wraps the definition in quotes, so this case covers a definition held as
    // JSON text, where the first test holds it as an object.
    const std::string graph = graphWith(R"({"definition": )" + ordered_json(kDefinition).dump() + "}", "softFrizz");
    const ordered_json file = ordered_json::parse(nodeFileFromCompound(
        graph, "softFrizz",
        R"({"label": "   ", "author": "Hair Team", "version": 2.5, "license": "CC0", "params": ["thick"],
           "paramInfo": {"thick": {"label": "Thickness", "description": "  ", "softMax": 0.5}}})",
        0.0));
    // A label of only spaces counts as none, and the node's name supplies it.
    EXPECT_EQ(file["label"], "Soft Frizz");
    // The author forms the first part of the id and the node's name the second; with no author,
    // the first test got "my." instead.
    EXPECT_EQ(file["id"], "hair_team.soft_frizz");
    // 2.5 is not a whole number, so it is passed over without an error and the version is worked
    // out as if none were given.
    EXPECT_EQ(file["version"], 1);
    EXPECT_EQ(file["author"], "Hair Team");
    EXPECT_EQ(file["license"], "CC0");
    EXPECT_FALSE(file.contains("icon"));
    // A size argument of 0.0 leaves the member out.
    EXPECT_FALSE(file.contains("size"));
    ASSERT_EQ(file["params"].size(), 1u);
    EXPECT_EQ(file["params"][0]["label"], "Thickness");
    EXPECT_EQ(file["params"][0]["softMax"], 0.5);
    // Nothing sets "thick" on this Compound, so the default is the inner node's own 0.01.
    EXPECT_EQ(file["params"][0]["default"], 0.01);

    EXPECT_EQ(errorOf(graph, "softFrizz", R"({"params": ["thick", 3]})"), "'3' is not a param softFrizz exposes");
    // A name listed twice stays twice, and the file fails the check.
    EXPECT_EQ(errorOf(graph, "softFrizz", R"({"params": ["thick", "thick"]})"), "params[1]: two params are named 'thick'");
    EXPECT_EQ(errorOf(graph, "softFrizz", R"({"id": "Bad"})"),
              "the id 'Bad' may hold only a-z, 0-9, _ and - between dots");
    // A blank label falls back, but one of the wrong type is refused.
    EXPECT_EQ(errorOf(graph, "softFrizz", R"({"label": 3})"), "\"label\" must be text");
    EXPECT_EQ(errorOf(graph, "softFrizz", "[]"), "the node's header is not a JSON object");
    EXPECT_EQ(errorOf("nope", "softFrizz"), "the graph is not a JSON object");
    EXPECT_EQ(errorOf(graph, "nobody"), "no node named 'nobody'");
    EXPECT_EQ(errorOf(graph, "other"), "other is not a Compound");
    EXPECT_EQ(errorOf(graphWith(R"({"definition": {"inputs": []}})"), "compound1"),
              "compound1 has no subgraph to save");
    // An empty list exposes nothing, whereas leaving "params" out saved "thick" in the first test.
    EXPECT_EQ(ordered_json::parse(nodeFileFromCompound(graph, "softFrizz", R"({"params": []})"))["params"].dump(), "[]");
}

TEST_F(NodeFileFromCompoundTest, ALibraryNodeKeepsItsHeader) {
    // The header members end in a comma and kDefinition follows without its brace, which joins the
    // two into one object.
    const std::string definition = R"({"qvnode": 1, "id": "me.lw", "version": 4, "label": "LW", "author": "Me",
        "icon": "lw.png", "category": "shape", "description": "Length and width", "size": 10, )" +
                                   kDefinition.substr(1);
    // The header passed in overrides only the version, 4 to 9; the other fields come from the
    // definition, including the size, as no size argument is given.
    const ordered_json file = ordered_json::parse(
        nodeFileFromCompound(graphWith(R"({"definition": )" + definition + "}"), "compound1", R"({"version": 9})"));
    EXPECT_EQ(file["id"], "me.lw");
    EXPECT_EQ(file["version"], 9);
    EXPECT_EQ(file["label"], "LW");
    EXPECT_EQ(file["icon"], "lw.png");
    EXPECT_EQ(file["category"], "shape");
    EXPECT_EQ(file["description"], "Length and width");
    EXPECT_EQ(file["size"], 10);
}

TEST(NodeFileLabels, FromNodeAndParamNames) {
    // Capitals and underscores start a new word, digits do not, and outer underscores leave no
    // empty words. Only the first pair spells out its type, which the list needs to deduce the
    // rest.
    for (const auto& [name, label] : {std::pair<const char*, const char*>{"softFrizz", "Soft Frizz"},
                                      {"soft_frizz", "Soft Frizz"},
                                      {"compound1", "Compound1"},
                                      {"ABC", "A B C"},
                                      {"_x_", "X"}})
        EXPECT_EQ(labelFromNodeName(name), label) << name;
    // Param labels capitalise only the first word, unlike node labels.
    EXPECT_EQ(labelFromParamName("clumpRadius"), "Clump radius");
    EXPECT_EQ(labelFromParamName("tip_width"), "Tip width");
}

}  // namespace
}  // namespace quorvane
