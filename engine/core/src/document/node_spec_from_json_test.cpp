/*
 * Checks the spec that a node's JSON produces: its version, ports, exposed params, script params
 * and library details. specOf goes through the text entry point, with its depth and shape checks,
 * while compoundWith builds a Compound that most cases pass straight to nodeSpecFromJson.
 * exposedParams then cuts off the params belonging to the Compound type itself. The cases rest on
 * registered test types whose params and versions are fixed, and the library case also writes node
 * files to a folder before it asks for specs.
 */
#include <quorvane/nodes/node_spec_from_json.h>

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_error.h>

#include "document_test_types.h"
#include "nodes/node_folder_fixture.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <string>

namespace quorvane {
namespace {

using nlohmann::json;

class NodeSpecTest : public ::testing::Test {
protected:
    // gtest calls SetUp before each test, so the registration must stand being repeated within one
    // process.
    void SetUp() override { testing::registerDocumentTestTypes(); }
};

json specOf(const std::string& nodeText) { return json::parse(nodeSpecJsonFromNode(nodeText)); }

// The definition may be an object or a string holding JSON text; both are stored as given.
// Indexing through "params" creates that object on the way.
json compoundWith(const json& definition) {
    json node = json::object();
    node["type"] = "Compound";
    node["params"]["definition"] = definition;
    return node;
}

// The params a Compound adds after the Compound type's own two.
json exposedParams(const json& spec) {
    // This relies on the Compound type having exactly two params of its own, listed first. If the
    // type gains one, the 2 must change with it, and the list must hold at least two entries.
    json params = spec["params"];
    params.erase(params.begin(), params.begin() + 2);
    return params;
}

TEST_F(NodeSpecTest, VersionAndOutdated) {
    // With no version written, the node takes the type's own, 2, and so is not outdated.
    const json newest = specOf(R"({"type": "TestClump"})");
    EXPECT_EQ(newest["nodeVersion"], 2);
    EXPECT_EQ(newest["outdated"], false);
    const json old = specOf(R"({"type": "TestClump", "version": 1})");
    EXPECT_EQ(old["nodeVersion"], 1);
    EXPECT_EQ(old["outdated"], true);
}

TEST_F(NodeSpecTest, RefusesWhatIsNotANodeOfAKnownType) {
    // Only GraphError is turned into text; an exception of another type leaves the lambda and
    // fails the test.
    const auto message = [](const std::string& text) {
        try {
            nodeSpecJsonFromNode(text);
        } catch (const GraphError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // The first text parses but is an array, the second does not parse at all, and both get the
    // same message.
    EXPECT_EQ(message("[1]"), "a node is a JSON object");
    EXPECT_EQ(message("{"), "a node is a JSON object");
    EXPECT_EQ(message(R"({"type": "Nope"})"), "unknown operator type 'Nope'");
    // The brackets balance, so this is valid JSON and only the depth limit can refuse it: 1000
    // arrays inside an object against 512 levels.
    EXPECT_EQ(message("{\"type\":" + std::string(1000, '[') + std::string(1000, ']') + "}"),
              "the node nests deeper than 512 levels");
}

TEST_F(NodeSpecTest, InputAndValueOutputsFollowTheirParams) {
    // An Input without params keeps Strands, and its output carries no valueKind.
    const json plain = specOf(R"({"type": "Input"})");
    EXPECT_EQ(plain["output"], json::parse(R"({"name": "out", "type": "Strands"})"));
    const json value = specOf(R"({"type": "Input", "params": {"type": "Value"}})");
    EXPECT_EQ(value["output"], json::parse(R"({"name": "out", "type": "Value", "valueKind": "any"})"));
    EXPECT_EQ(value["outputs"], json::array({value["output"]}));
    // An array in place of the params object surfaces as the JSON library's type error, not as a
    // GraphError.
    EXPECT_THROW(specOf(R"({"type": "Input", "params": [1]})"), json::type_error);

    const json vector = specOf(R"({"type": "Value", "params": {"kind": "vec3"}})");
    EXPECT_EQ(vector["output"], json::parse(R"({"name": "value", "type": "Value", "valueKind": "vec3"})"));
    EXPECT_EQ(vector["outputs"], json::array({vector["output"]}));
}

TEST_F(NodeSpecTest, ParamInputsAddPorts) {
    // TestCurl has one input of its own. The three names add a port each and the number 3 is
    // skipped, which makes four.
    const json described = specOf(R"({"type": "TestCurl", "paramInputs": ["radius", "tint", "nothing", 3]})");
    const json& inputs = described["inputs"];
    ASSERT_EQ(inputs.size(), 4u);
    // The type and kind are copied from the port that the param describes.
    EXPECT_EQ(inputs[1], json::parse(R"({"name": "radius", "type": "Value", "valueKind": "number", "optional": true,
                                         "param": true})"));
    // The vec3 on a Field port comes from the param being marked as a colour, not from a Value
    // port.
    EXPECT_EQ(inputs[2], json::parse(R"({"name": "tint", "type": "Field", "valueKind": "vec3", "optional": true,
                                         "param": true})"));
    // A name that matches no param still becomes a plain Field port, without a kind.
    EXPECT_EQ(inputs[3], json::parse(R"({"name": "nothing", "type": "Field", "optional": true, "param": true})"));
    // An empty list, a list that is not an array and entries that are not text each leave just the
    // type's own input.
    for (const char* node :
         {R"({"type": "TestCurl", "paramInputs": []})", R"({"type": "TestCurl", "paramInputs": "radius"})",
          R"({"type": "TestCurl", "paramInputs": [1, null]})"})
        EXPECT_EQ(specOf(node)["inputs"].size(), 1u) << node;
}

TEST_F(NodeSpecTest, CompoundPortsComeFromTheDefinition) {
    // "hair" has no type and becomes a required Strands port, and the 5 is skipped. The output
    // type is found through the graph's "output" name, which leads to an Input of type Guides.
    const json definition = json::parse(R"({
        "inputs": [{"name": "hair"}, {"name": "amount", "type": "Value", "optional": true}, 5],
        "graph": {"output": "in2", "nodes": [{"name": "in2", "type": "Input", "params": {"type": "Guides"}}]}})");
    const json spec = nodeSpecFromJson(compoundWith(definition));
    EXPECT_EQ(spec["inputs"], json::parse(R"([{"name": "hair", "type": "Strands", "optional": false},
        {"name": "amount", "type": "Value", "optional": true, "valueKind": "any"}])"));
    // The port is called "result" whatever the inner node is named.
    EXPECT_EQ(spec["output"], json::parse(R"({"name": "result", "type": "Guides"})"));
    EXPECT_EQ(spec["outputs"], json::array({spec["output"]}));
    // The definition as JSON text gives the same node spec.
    EXPECT_EQ(nodeSpecFromJson(compoundWith(definition.dump())), spec);

    const auto outputOf = [](const std::string& graph) {
        return nodeSpecFromJson(compoundWith(json::parse(graph)))["output"];
    };
    EXPECT_EQ(outputOf(R"({"graph": {"output": "v", "nodes": [{"name": "v", "type": "Input",
                          "params": {"type": "Value"}}]}})"),
              json::parse(R"({"name": "result", "type": "Value", "valueKind": "any"})"));
    // For an inner node that is not an Input, its type's own output decides.
    EXPECT_EQ(outputOf(R"({"graph": {"output": "g", "nodes": [{"name": "g", "type": "GuideSource"}]}})")["type"],
              "Guides");
    // An output name that matches no node falls back to Strands instead of throwing.
    EXPECT_EQ(outputOf(R"({"graph": {"output": "missing", "nodes": []}})")["type"], "Strands");
}

TEST_F(NodeSpecTest, UnknownInnerTypesFailPlainDefinitionsOnly) {
    // "Gone" is not registered, and it is the node the output type has to be read from.
    const json broken = json::parse(R"({"graph": {"output": "g", "nodes": [{"name": "g", "type": "Gone"}]}})");
    EXPECT_THROW(nodeSpecFromJson(compoundWith(broken)), GraphError);

    // With "qvnode" and an id this becomes a library definition, which must still get a spec when
    // an inner type is unknown. Guides appears only on its input, so the output type follows that.
    json library = broken;
    library["qvnode"] = 1;
    library["id"] = "me.gone";
    library["inputs"] = json::parse(R"([{"name": "g", "type": "Guides"}])");
    EXPECT_EQ(nodeSpecFromJson(compoundWith(library))["output"]["type"], "Guides");
}

TEST_F(NodeSpecTest, NestedCompoundsAnswerFromTheTypePastSixteen) {
    // Wraps a GuideSource in depth Compounds, and the last call adds one more around them:
    // nested(16) has 17 in all, 16 of them inside the outermost.
    const auto nested = [](int depth) {
        json definition = json::parse(R"({"graph": {"output": "g", "nodes": [{"name": "g", "type": "GuideSource"}]}})");
        for (int i = 0; i < depth; ++i) {
            json outer = json::object();
            outer["graph"]["output"] = "c";
            // Each level is stored as text, so the quotes inside are escaped again every time and
            // their length doubles. After 17 dumps one innermost quote takes 65536 characters, so
            // keep the depths small.
            json node = compoundWith(definition.dump());
            node["name"] = "c";
            outer["graph"]["nodes"] = json::array({node});
            definition = std::move(outer);
        }
        return nodeSpecFromJson(compoundWith(definition))["output"]["type"];
    };
    // Sixteen inner Compounds are still followed down to the GuideSource; one more and the search
    // gives up without an error.
    EXPECT_EQ(nested(16), "Guides");
    EXPECT_EQ(nested(17), "Strands");  // the Compound type's own output
}

TEST_F(NodeSpecTest, PlaceholderLibraryNodesStayConnectable) {
    // The definition has an id but no graph, inputs or version, and its label and category are
    // unusable.
    const json placeholder = json::parse(R"({"qvnode": 1, "id": "me.frizz", "label": "", "category": 7})");
    const json spec = nodeSpecFromJson(compoundWith(placeholder));
    // One Strands input is supplied so that connections to the node still have a port to meet.
    EXPECT_EQ(spec["inputs"], json::parse(R"([{"name": "strands", "type": "Strands", "optional": false}])"));
    EXPECT_EQ(spec["output"]["type"], "Strands");
    // The empty label gives way to the id.
    EXPECT_EQ(spec["label"], "me.frizz");
    // A missing version reads as 0, and latest 0 means that the library has no file of this id. No
    // graph is carried, so embedded is false, and the numeric category becomes empty text.
    EXPECT_EQ(spec["library"], json::parse(R"({"id": "me.frizz", "version": 0, "latest": 0, "updateAvailable": false,
        "embedded": false, "kind": "compound", "category": "", "author": "", "license": "", "icon": ""})"));

    json withInputs = placeholder;
    withInputs["inputs"] = json::parse(R"([{"name": "g", "type": "Guides"}])");
    // When the definition does list an input, the output takes that type in place of Strands.
    EXPECT_EQ(nodeSpecFromJson(compoundWith(withInputs))["output"]["type"], "Guides");
}

TEST_F(NodeSpecTest, LibraryInfoReadsTheLibrary) {
    const testing::ShippedNodeFolder folder;
    // Other node files could change the latest versions expected below.
    if (testing::ShippedNodeFolder::othersHoldNodeFiles()) GTEST_SKIP() << "the account's node folders hold node files";
    // The version is passed as text and pasted in unquoted, so it reaches the file as a JSON
    // number of whatever size.
    const auto scriptFile = [](const std::string& id, const std::string& version) {
        return R"({"qvnode": 1, "id": ")" + id + R"(", "version": )" + version +
               R"(, "label": "L", "script": "per point { }"})";
    };
    folder.write("frizz.qvnode", scriptFile("me.frizz", "3"));
    // Versions past 32 bits keep their value and their order.
    folder.write("big.qvnode", scriptFile("me.big", "3000000000"));

    // The graph has no nodes, yet its presence is enough for embedded to be true.
    const json definition = json::parse(R"({"qvnode": 1, "id": "me.frizz", "version": 2, "label": "Soft Frizz",
        "description": "Frizz, softly", "author": "me", "graph": {"nodes": []}})");
    const json spec = nodeSpecFromJson(compoundWith(definition));
    EXPECT_EQ(spec["label"], "Soft Frizz");
    EXPECT_EQ(spec["description"], "Frizz, softly");
    EXPECT_EQ(spec["library"]["latest"], 3);
    // The node holds version 2 and the folder holds 3.
    EXPECT_EQ(spec["library"]["updateAvailable"], true);
    EXPECT_EQ(spec["library"]["embedded"], true);
    EXPECT_EQ(spec["library"]["author"], "me");

    json big = definition;
    big["id"] = "me.big";
    // 3000000000 cut to 32 signed bits would be -1294967296, so a narrower type anywhere on the
    // way would change the value checked here.
    big["version"] = 2999999999LL;
    EXPECT_EQ(nodeSpecFromJson(compoundWith(big))["library"]["latest"], 3000000000LL);
    EXPECT_EQ(nodeSpecFromJson(compoundWith(big))["library"]["updateAvailable"], true);
    big["version"] = 3000000000LL;
    // The same version as the library's is not an update.
    EXPECT_EQ(nodeSpecFromJson(compoundWith(big))["library"]["updateAvailable"], false);

    json other = definition;
    // No file has this id, so latest is 0 and the node's version 2 is not reported as out of date.
    other["id"] = "me.other";
    EXPECT_EQ(nodeSpecFromJson(compoundWith(other))["library"]["latest"], 0);
    EXPECT_EQ(nodeSpecFromJson(compoundWith(other))["library"]["updateAvailable"], false);
}

TEST_F(NodeSpecTest, ExposedParamsTakeTheInnerParamUnderTheirNames) {
    // Eight names are exposed and five survive: "lone" names a param that curl1 lacks, "ghost" a
    // node that does not exist, and "num" is not text. The node of unknown type after curl1 does
    // not stop curl1's params from being listed.
    const json definition = json::parse(R"({
        "graph": {"nodes": [{"name": "curl1", "type": "TestCurl", "params": {"radius": 4.0}}, {"name": "x", "type": "Gone"}]},
        "expose": {"size": "curl1.radius", "big": "curl1.radius", "bend": "curl1.profile", "style": "curl1.mode",
                   "sharp": "curl1.edge", "lone": "curl1.edgeless", "ghost": "nobody.radius", "num": 3}})");
    const json params = exposedParams(nodeSpecFromJson(compoundWith(definition)));
    ASSERT_EQ(params.size(), 5u);
    // Inner params in their type's order; one inner param's names in key order.
    EXPECT_EQ(params[0]["name"], "big");
    EXPECT_EQ(params[1]["name"], "size");
    // The suffix is added to the inner param's description, which is empty here, hence the leading
    // space.
    EXPECT_EQ(params[1]["description"], " (exposed curl1.radius)");
    // The 4.0 set on the inner node becomes the default; "style" below has no value set and shows
    // its type's "soft".
    EXPECT_EQ(params[1]["default"], 4.0);
    EXPECT_EQ(params[1]["port"], json::parse(R"({"type": "Value", "valueKind": "number"})"));
    EXPECT_EQ(params[2]["name"], "style");
    EXPECT_EQ(params[2]["default"], "soft");
    EXPECT_EQ(params[2]["port"]["valueKind"], "choice");
    EXPECT_EQ(params[3]["name"], "sharp");
    // The condition names the inner param "mode", so it has to be rewritten to the exposed name
    // "style" to work on the outer node.
    EXPECT_EQ(params[3]["showWhen"]["param"], "style");
    EXPECT_EQ(params[3]["showWhen"]["in"], json::array({"hard"}));
    EXPECT_EQ(params[4]["name"], "bend");
    EXPECT_FALSE(params[4].contains("port"));  // a ramp has no value port

    json hidden = definition;
    hidden["expose"] = json::parse(R"({"sharp": "curl1.edge"})");
    // With "mode" not exposed there is no outer param for the condition to refer to, so it is
    // dropped.
    EXPECT_FALSE(exposedParams(nodeSpecFromJson(compoundWith(hidden)))[0].contains("showWhen"));

    json stopped = definition;
    // The 7 is put ahead of curl1 because the position matters: the walk over the nodes ends at an
    // entry that is not an object, and nothing after it is exposed. The unknown type in the case
    // above came after curl1 and had no such effect.
    stopped["graph"]["nodes"].insert(stopped["graph"]["nodes"].begin(), json(7));
    EXPECT_TRUE(exposedParams(nodeSpecFromJson(compoundWith(stopped))).empty());
}

TEST_F(NodeSpecTest, LibraryDefinitionsRestateExposedParams) {
    // Both names expose the same inner param, and the "params" entries are matched by name, so
    // each can be restated by itself.
    const json definition = json::parse(R"({"qvnode": 1, "id": "me.curl",
        "graph": {"output": "curl1", "nodes": [{"name": "curl1", "type": "TestCurl"}]},
        "expose": {"size": "curl1.radius", "tight": "curl1.radius"},
        "params": [{"name": "size", "label": "Size", "description": "How big", "min": 0.5, "max": "ten"},
                   {"name": "tight", "label": "", "softMax": 3}]})");
    const json params = exposedParams(nodeSpecFromJson(compoundWith(definition)));
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0]["label"], "Size");
    EXPECT_EQ(params[0]["description"], "How big");
    EXPECT_EQ(params[0]["min"], 0.5);
    // "ten" is not a number, so that limit is left out while the valid min beside it is kept.
    EXPECT_FALSE(params[0].contains("max"));
    // An empty label is not taken over.
    EXPECT_FALSE(params[1].contains("label"));
    EXPECT_EQ(params[1]["softMax"], 3);
    // "tight" restates no description, so it keeps the one made from the inner param.
    EXPECT_EQ(params[1]["description"], " (exposed curl1.radius)");
}

TEST_F(NodeSpecTest, ScriptNodesShowTheirScriptsPortsAndParams) {
    // Setting "guides" adds a second, optional input next to the required strands.
    const json node = json::parse(R"({"type": "Script", "params": {"definition": {"qvnode": 1, "id": "me.wave",
        "guides": true, "params": [{"name": "gain", "default": 2, "label": "Gain"}, {"name": "bias", "label": ""}]}}})");
    const json spec = nodeSpecFromJson(node);
    EXPECT_EQ(spec["inputs"], json::parse(R"([{"name": "strands", "type": "Strands", "optional": false},
        {"name": "guides", "type": "Guides", "optional": true}])"));
    EXPECT_EQ(spec["scriptNode"], true);
    const json& params = spec["params"];
    // The count is read from the type instead of being written out, so the indexes still fit if
    // Script gains a param.
    const std::size_t own = operatorSpec("Script")["params"].size();
    ASSERT_EQ(params.size(), own + 2);
    EXPECT_EQ(params[own]["name"], "gain");
    EXPECT_EQ(params[own]["label"], "Gain");
    EXPECT_EQ(params[own]["default"], 2.0);
    // An empty label in the definition adds none to the param.
    EXPECT_FALSE(params[own + 1].contains("label"));
    // The kind reads "compound" for a Script node too, so scriptNode is the member that tells them
    // apart.
    EXPECT_EQ(spec["library"]["kind"], "compound");
    // The definition has no label, so the id is shown in its place.
    EXPECT_EQ(spec["label"], "me.wave");
}

}  // namespace
}  // namespace quorvane
