/*
 * Checks loading and writing of graph JSON: exact error messages, a stable written form, versioned
 * defaults, library nodes, editor data, and very deep or long input. The fixture registers small
 * test operators in the shared built-in registry and clears the library resolver before each test,
 * then installs the node library again afterwards. Most tests build a text, load it with
 * loadGraphJson, and inspect the document or the text writeGraphJson gives back. Comparisons
 * through parsed JSON ignore key order and spacing, so separate tests compare raw text where those
 * matter.
 */
#include <quorvane/graph/graph_json.h>

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/definitions.h>
#include <quorvane/graph/graph_json_library.h>
#include <quorvane/graph/param_json.h>

#include "graph_json_test_operators.h"
#include "small_stack_thread.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using nlohmann::json;
using testing::port;
using testing::registerTestType;
using testing::strandsType;
using testing::TestType;

// Gives the outcome as text, so a table can compare it with one string. An exception that is not a
// GraphError gets a prefix and so cannot pass for an expected message; a load without error gives
// "loaded".
std::string loadError(const std::string& text) {
    try {
        loadGraphJson(text);
    } catch (const GraphError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("not a GraphError: ") + error.what();
    }
    return "loaded";
}

// One node of the given type named "n", plus anything the node object adds.
std::string oneNode(const std::string& nodeMembers, const std::string& type = "Length") {
    // The members go straight after the closing quote of the type, so a non-empty nodeMembers must
    // start with its own comma, as in `, "version": 0`.
    return R"({"nodes": [{"name": "n", "type": ")" + type + "\"" + nodeMembers + R"(}], "output": "n"})";
}

class GraphJsonTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::registerDefaultGraphTypes();

        // The param "mode" defaults to "new" from version 2 on and to "old" for nodes saved before
        // it, while "count" has the same default in both versions. That lets tests tell a
        // versioned default from a plain one.
        TestType versioned = strandsType(
            "Versioned",
            {ParamSpec("mode", ParamValue(std::string("new"))).changedSince(2, ParamValue(std::string("old"))),
             ParamSpec("count", ParamValue(int64_t(4)))});
        versioned.version = 2;
        registerTestType(versioned);

        // One param each of number, vector and integer kind, since controls, conversions and
        // exposed inputs depend on the kind.
        TestType keyed =
            strandsType("Keyed", {ParamSpec("amount", ParamValue(0.5)), ParamSpec("offset", ParamValue(Vec3f{0, 0, 0})),
                                  ParamSpec("seed", ParamValue(int64_t(1)))});
        registerTestType(keyed);

        // Two outputs let a connection name one that is not the first.
        TestType split;
        split.type = "Split2";
        split.inputs = {port("strands")};
        split.outputs = {port("left"), port("right")};
        registerTestType(split);

        TestType merge;
        merge.type = "Merge2";
        // The second input is optional, and its slot comes after "a", which the order of written
        // connections relies on.
        merge.inputs = {port("a"), port("b", PortType::Strands, true)};
        registerTestType(merge);

        TestType number;
        number.type = "Number";
        number.outputs = {port("value", PortType::Value, false, ValueKind::Number)};
        registerTestType(number);

        // placeholderLibraryNode answers with one of these two type names, so both must be
        // registered before a library node can load.
        registerTestType(strandsType("Compound", {ParamSpec("definition", ParamValue(std::string("{}")))}));
        registerTestType(strandsType("Script", {ParamSpec("definition", ParamValue(std::string("{}")))}));
        // With no resolver, library nodes get the placeholder, so results do not depend on an
        // installed node library. A test that needs a resolver sets its own.
        setLibraryNodeResolver(nullptr);
    }
    // The rest of the program reads library nodes through the node library.
    void TearDown() override { installNodeLibrary(); }
};

TEST_F(GraphJsonTest, BlankTextsAndAnEmptyObjectLoadTheDefaultGraph) {
    // Pins the length of the built-in text, so any edit that changes its size has to be made here
    // too.
    EXPECT_EQ(defaultGraphJson().size(), 1173u);
    // Equal addresses show that each call returns the same stored string and not a new one.
    EXPECT_EQ(&defaultGraphJson(), &defaultGraphJson());
    for (const std::string text : {"", "  \t\r\n ", "{}", " \n{}\t "}) {
        SCOPED_TRACE(text);
        const GraphDocument document = loadGraphJson(text);
        // Ten nodes, matching the ten types registerDefaultGraphTypes registers.
        EXPECT_EQ(document.names.size(), 10u);
        EXPECT_EQ(document.nodeName(document.output), "output");
        const Operator& length = document.graph.operatorOf(document.nodeId("length"));
        // Length is registered with defaults 0.8 and 0.0, so 1.0 and 0.2 can only come from the
        // params in the loaded text.
        EXPECT_EQ(length.params().getNumber("fraction", 0), 1.0);
        EXPECT_EQ(length.params().getNumber("randomness", 0), 0.2);
        uint32_t source = 0;
        // Slot 2 of Interpolate is its optional scalp port, after strands and guides.
        EXPECT_TRUE(document.graph.inputSource(document.nodeId("interpolate"), 2, &source));
        EXPECT_EQ(source, document.nodeId("scalp"));
    }
}

// Messages are compared whole, so a change of wording must be made here as well. Each text is
// meant to break one rule only, since the load reports the first fault it meets.
TEST_F(GraphJsonTest, RefusesWhatIsNoGraphWithItsMessage) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Some rows sit right at a boundary. Version 1.0 is refused because it is written as a
    // fraction, though its value is whole. Version 3 is too new for Length, whose test type has
    // version 1. The count 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer.
    const std::vector<Case> cases = {
        {"[]", "graph JSON must be an object"},
        {"3", "graph JSON must be an object"},
        {R"({"version": 1.0, "output": "x"})", "graph version 1.0 is not a whole number"},
        {R"({"version": 2, "output": "x"})",
         "graph version 2 is newer than this Quorvane supports (1); update Quorvane to open it"},
        {R"({"version": 0, "output": "x"})", "graph version 0 is not valid"},
        {oneNode(R"(, "version": 2.0)"), "node 'n': version 2.0 is not a whole number from 1"},
        {oneNode(R"(, "version": 0)"), "node 'n': version 0 is not a whole number from 1"},
        {oneNode(R"(, "version": "1")"), "node 'n': version \"1\" is not a whole number from 1"},
        {oneNode(R"(, "version": 3)"),
         "node 'n' is a Length of version 3, newer than this Quorvane's (1); update Quorvane to open it"},
        {R"({"nodes": [{"name": "n", "type": "Length"}, {"name": "n", "type": "Noise"}], "output": "n"})",
         "duplicate node name 'n'"},
        {oneNode("", "Nope"), "unknown operator type 'Nope'"},
        {oneNode(R"(, "params": {"fraction": null})"), "unsupported value for param 'fraction'"},
        {oneNode(R"(, "params": {"fraction": {"texture": "a", "guide": "b"}})"),
         "map for param 'fraction' needs exactly one of texture, colorSet, attribute, expression, guide"},
        {oneNode(R"(, "paramControls": ["x"])"), "node 'n': paramControls must map params to controls"},
        {oneNode(R"(, "paramControls": {"amount": 5})", "Keyed"),
         "node 'n': param 'amount' must name its control (or three for a vector)"},
        {oneNode(R"(, "paramControls": {"amount": ["a", 5]})", "Keyed"),
         "node 'n': param 'amount' must name its control (or three for a vector)"},
        {oneNode(R"(, "paramControls": {"amount": []})", "Keyed"),
         "node 'n': Keyed param 'amount' is keyed by one control"},
        {oneNode(R"(, "evaluation": 1)"), "node 'n': evaluation is always, viewportOnly or renderOnly"},
        {oneNode(R"(, "evaluation": "sometimes")"),
         "node 'n': unknown evaluation 'sometimes' (always, viewportOnly or renderOnly)"},
        {oneNode(R"(, "paramInputs": ["nothing"])"), "Length has no param 'nothing' to expose"},
        {R"({"nodes": [{"name": "n", "type": "Length"}], "connections": [{"from": "m", "to": "n", "input": "strands"}],
            "output": "n"})",
         "unknown node 'm'"},
        {R"({"nodes": [{"name": "a", "type": "Length"}, {"name": "b", "type": "Length"}],
            "connections": [{"from": "a", "to": "b", "input": "hair"}], "output": "b"})",
         "Length has no input 'hair'"},
        {R"({"nodes": [{"name": "a", "type": "Split2"}, {"name": "b", "type": "Length"}],
            "connections": [{"from": "a", "to": "b", "input": "strands", "output": "middle"}], "output": "b"})",
         "Split2 has no output 'middle' (left, right)"},
        {R"({"nodes": [{"name": "a", "type": "Length"}, {"name": "b", "type": "Length"}],
            "connections": [{"from": "a", "to": "b", "input": "strands"}, {"from": "b", "to": "a", "input": "strands"}],
            "output": "b"})",
         "connection would create a cycle"},
        {R"({"nodes": [{"name": "a", "type": "Length"}], "output": "b"})", "unknown node 'b'"},
        {oneNode(R"(, "params": {"count": 18446744073709551615})", "Versioned"),
         "param 'count': 18446744073709551615 is out of range for an integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(loadError(c.text), c.message);
    }
}

// A document with no output node is written with the empty name; an edit
// that removed the output leaves the member out. Both open as no output, and
// what is written again is what was read.
TEST_F(GraphJsonTest, AGraphSavedWithoutItsOutputReadsBackWithNone) {
    // The closing brace is left off on purpose, so each use below can end the object with or
    // without an output member.
    const std::string nodes = R"({"nodes": [{"name": "a", "type": "Length"}, {"name": "b", "type": "Length"}],
        "connections": [{"from": "a", "to": "b", "input": "strands"}])";
    for (const std::string& text : {nodes + "}", nodes + R"(, "output": ""})"}) {
        SCOPED_TRACE(text);
        const GraphDocument document = loadGraphJson(text);
        // Id 0 stands for no output.
        EXPECT_EQ(document.output, 0u);
        EXPECT_EQ(document.names.size(), 2u);
        const std::string written = writeGraphJson(document);
        // at() throws when the key is missing, so this also proves the member is written even when
        // there is no output.
        EXPECT_EQ(json::parse(written).at("output"), "");
        const GraphDocument again = loadGraphJson(written);
        EXPECT_EQ(again.output, 0u);
        // Writing again must give the same text, or each save of an untouched graph would change
        // its file.
        EXPECT_EQ(writeGraphJson(again), written);
    }

    // An output id no name carries is written as the empty name too.
    GraphDocument unnamed = loadGraphJson(nodes + R"(, "output": "b"})");
    unnamed.output = 12345;
    EXPECT_EQ(loadGraphJson(writeGraphJson(unnamed)).output, 0u);

    // A node that carries the empty name is still the one the empty name gives.
    const GraphDocument blank = loadGraphJson(R"({"nodes": [{"name": "", "type": "Length"}], "output": ""})");
    // An empty output name is first looked up like any other. Only when no node carries it does it
    // mean no output, hence the check against 0 below.
    EXPECT_EQ(blank.output, blank.nodeId(""));
    EXPECT_NE(blank.output, 0u);
    EXPECT_EQ(blank.outputNode(), blank.output);

    try {
        (void)loadGraphJson(nodes + "}").outputNode();
        // Reached only if outputNode() returns instead of throwing for a document whose output is
        // 0.
        ADD_FAILURE() << "no error";
    } catch (const GraphError& error) {
        EXPECT_STREQ(error.what(), "the document has no output node");
    }
}

// Only the first text fails to parse. The others are valid JSON with a member missing or of the
// wrong kind, such as a number for "bypass" or an object for "nodes". All must still surface as a
// GraphError.
TEST_F(GraphJsonTest, JsonLibraryErrorsBecomeInvalidGraphJson) {
    for (const std::string& text :
         {std::string("{"), oneNode(R"(, "bypass": 1)"),
          std::string(R"({"nodes": [{"type": "Length"}], "output": "n"})"),
          oneNode(R"(, "params": {"fraction": {"texture": "a", "min": "low"}})"),
          std::string(R"({"nodes": [{"name": "n", "type": "Length"}], "output": 7})"), oneNode(R"(, "params": [1])"),
          std::string(R"({"nodes": {}, "output": "n"})"), oneNode(R"(, "paramInputs": "amount")", "Keyed")}) {
        SCOPED_TRACE(text);
        // rfind with position 0 matches only at the start, so this is a prefix test. The rest of
        // the message is not pinned.
        EXPECT_EQ(loadError(text).rfind("invalid graph JSON: ", 0), 0u) << loadError(text);
    }
}

// The text mixes node order, number forms and optional members so that one load has to normalise
// all of them.
TEST_F(GraphJsonTest, LoadSaveLoadGivesTheSameTextByteForByte) {
    const std::string text = R"({
      "version": 1,
      "backdrops": [{"title": "roots", "nodes": ["b"]}],
      "pins": {"a": true},
      "nodes": [
        {"name": "a", "type": "Split2", "ui": {"x": 10.5, "y": -3}},
        {"name": "B", "type": "Keyed", "params": {"amount": 0.3, "offset": [0.1, 2, 3], "seed": 2.7,
                                                  "extra": {"attribute": "clumpId"}},
         "paramControls": {"amount": "ctl", "offset": ["x", "y", "z"]}, "bypass": true, "evaluation": "renderOnly"},
        {"name": "m", "type": "Merge2", "evaluation": "viewportOnly"},
        {"name": "v", "type": "Versioned", "version": 1},
        {"name": "ramp", "type": "Keyed", "params": {"shape": {"keys": [[1, 0], [0, 1]], "linear": true}},
         "paramInputs": ["amount"]}
      ],
      "connections": [
        {"from": "a", "to": "m", "input": "b", "output": "right"},
        {"from": "a", "to": "m", "input": "a"},
        {"from": "m", "to": "B", "input": "strands"},
        {"from": "B", "to": "v", "input": "strands"}
      ],
      "output": "v"
    })";
    // The first written text may differ from the input, because loading converts values and
    // writing sorts. It is the second pass that must change nothing.
    const std::string first = writeGraphJson(loadGraphJson(text));
    const std::string second = writeGraphJson(loadGraphJson(first));
    EXPECT_EQ(first, second);

    const json written = json::parse(first);
    EXPECT_EQ(written["nodes"][0]["name"], "B");  // byte order: capitals first
    EXPECT_EQ(written["nodes"][0]["paramControls"], json::parse(R"({"amount": "ctl", "offset": ["x", "y", "z"]})"));
    EXPECT_EQ(written["nodes"][0]["params"]["seed"], json(2));  // cut toward zero for an integer param
    // The equality above would also hold for 2.0, as the JSON library compares numbers by value,
    // so the stored kind is checked on its own.
    EXPECT_TRUE(written["nodes"][0]["params"]["seed"].is_number_integer());
    // Vector components are held as floats. 0.1 rounds to the nearest float, and widening that to
    // double gives 0.10000000149011612.
    EXPECT_EQ(written["nodes"][0]["params"]["offset"][0], json(0.10000000149011612));
    EXPECT_EQ(written["nodes"][0]["evaluation"], "renderOnly");
    // By name the order is B, a, m, ramp, v, so index 1 is "a", index 3 is "ramp" and index 4 is
    // "v".
    EXPECT_EQ(written["nodes"][1]["ui"], json::parse(R"({"x": 10.5, "y": -3.0})"));
    // Ramp keys come back sorted by position: [1, 0], [0, 1] was read and [0, 1], [1, 0] is
    // written.
    EXPECT_EQ(written["nodes"][3]["params"]["shape"],
              json::parse(R"({"keys": [[0.0, 1.0], [1.0, 0.0]], "linear": true})"));
    // This node was saved at version 1 without params. Its old default for "mode" is written out,
    // but "count", whose default never changed, is not.
    EXPECT_EQ(written["nodes"][4]["params"], json::parse(R"({"mode": "old"})"));
    EXPECT_EQ(written["nodes"][4]["version"], 1);
    EXPECT_EQ(written["backdrops"], json::parse(R"([{"nodes": ["b"], "title": "roots"}])"));
    // Connections follow the target's name, then its slots.
    EXPECT_EQ(written["connections"], json::parse(R"([
        {"from": "m", "input": "strands", "to": "B"},
        {"from": "a", "input": "a", "to": "m"},
        {"from": "a", "input": "b", "output": "right", "to": "m"},
        {"from": "B", "input": "strands", "to": "v"}])"));
}

// Compares raw text, because parsing would hide indentation, key order and the difference between
// 3 and 3.0. The fraction is read as 3 and written as 3.0, since the param holds a double.
TEST_F(GraphJsonTest, WritesTheDocumentInKeyOrderWithTwoSpaces) {
    const GraphDocument document =
        loadGraphJson(R"({"nodes": [{"name": "n", "type": "Length", "params": {"fraction": 3}}], "output": "n"})");
    EXPECT_EQ(writeGraphJson(document), R"({
  "connections": [],
  "nodes": [
    {
      "name": "n",
      "params": {
        "fraction": 3.0
      },
      "type": "Length",
      "version": 1
    }
  ],
  "output": "n",
  "version": 1
})");
}

// Leaving a member out, giving it empty and giving its default must all end in the same node.
// "params" and "version" are written even so.
TEST_F(GraphJsonTest, DefaultsAndFlagsThatSayNothingAreNotWritten) {
    for (const std::string& members :
         {std::string(), std::string(R"(, "params": {})"),
          std::string(R"(, "bypass": false, "evaluation": "always", "paramInputs": [])")}) {
        SCOPED_TRACE(members);
        const json node = json::parse(writeGraphJson(loadGraphJson(oneNode(members))))["nodes"][0];
        EXPECT_EQ(node, json::parse(R"({"name": "n", "params": {}, "type": "Length", "version": 1})"));
    }
}

TEST_F(GraphJsonTest, OlderNodesKeepTheDefaultsTheyWereSavedWith) {
    // Without a "mode" of its own, a version 1 node takes the value that held before version 2.
    const GraphDocument older = loadGraphJson(oneNode(R"(, "version": 1)", "Versioned"));
    const Operator& old = older.graph.operatorOf(older.nodeId("n"));
    EXPECT_EQ(old.params().getText("mode", ""), "old");
    EXPECT_EQ(old.effectiveVersion(), 1);

    // A value given in the text wins over the versioned default, even when it equals the newer
    // one.
    const GraphDocument told = loadGraphJson(oneNode(R"(, "version": 1, "params": {"mode": "new"})", "Versioned"));
    EXPECT_EQ(told.graph.operatorOf(told.nodeId("n")).params().getText("mode", ""), "new");

    // A node with no version counts as current, so it takes "new" and is written with version 2.
    const GraphDocument current = loadGraphJson(oneNode("", "Versioned"));
    const Operator& now = current.graph.operatorOf(current.nodeId("n"));
    EXPECT_EQ(now.params().getText("mode", ""), "new");
    EXPECT_EQ(now.effectiveVersion(), 2);
    EXPECT_EQ(json::parse(writeGraphJson(current))["nodes"][0]["version"], 2);
}

// The param holds text either way. An object is stored as compact JSON and written back as an
// object; text that does not parse is stored and written as the same string.
TEST_F(GraphJsonTest, DefinitionsAreEmbeddedObjectsOrKeptText) {
    const GraphDocument document = loadGraphJson(R"({"nodes": [
        {"name": "c", "type": "Compound", "params": {"definition": {"graph": {"output": "x"}, "inputs": []}}},
        {"name": "t", "type": "Compound", "params": {"definition": "not json"}}], "output": "c"})");
    EXPECT_EQ(document.graph.operatorOf(document.nodeId("c")).params().getText("definition", ""),
              R"({"graph":{"output":"x"},"inputs":[]})");
    const json written = json::parse(writeGraphJson(document));
    EXPECT_EQ(written["nodes"][0]["params"]["definition"], json::parse(R"({"graph": {"output": "x"}, "inputs": []})"));
    EXPECT_EQ(written["nodes"][1]["params"]["definition"], "not json");
}

TEST_F(GraphJsonTest, LibraryNodesBecomeCompoundsOrScripts) {
    // The part after "node:" is the library id, so this asks for "fur/curly". The resolver is null
    // here, and the placeholder supplies the definition.
    const json placeholder = json::parse(writeGraphJson(loadGraphJson(oneNode("", "node:fur/curly"))))["nodes"][0];
    EXPECT_EQ(placeholder["type"], "Compound");
    EXPECT_EQ(placeholder["params"]["definition"],
              json::parse(R"({"qvnode": 1, "id": "fur/curly", "inputs": [{"name": "strands", "type": "Strands"}]})"));

    // The node brings its own definition, which the placeholder leaves alone; its "script" key
    // turns the type into Script.
    const json own = json::parse(writeGraphJson(
        loadGraphJson(oneNode(R"(, "params": {"definition": {"script": "width = 1"}})", "node:mine"))))["nodes"][0];
    EXPECT_EQ(own["type"], "Script");
    EXPECT_EQ(own["params"]["definition"], json::parse(R"({"script": "width = 1"})"));

    std::string askedFor;
    // The resolver keeps references to locals of this test, so it must not be called once the test
    // body has returned.
    setLibraryNodeResolver([&](const std::string& id, const std::string& params, std::string& type) {
        askedFor = id + " " + params;
        type = "Script";
        return std::string(R"({"definition": {"script": "x"}, "extra": 2})");
    });
    const GraphDocument resolved = loadGraphJson(oneNode(R"(, "params": {"a": 1})", "node:lib"));
    // The resolver receives the id without its prefix and the params as compact JSON text.
    EXPECT_EQ(askedFor, R"(lib {"a":1})");
    EXPECT_EQ(resolved.graph.operatorOf(resolved.nodeId("n")).typeName(), "Script");
    // The definition comes from the text the resolver returned, and its object is stored in
    // compact form.
    EXPECT_EQ(resolved.graph.operatorOf(resolved.nodeId("n")).params().getText("definition", ""), R"({"script":"x"})");
}

TEST_F(GraphJsonTest, EditorDataIsKeptOnlyWhenItHoldsSomething) {
    struct Case {
        std::string members;
        std::string backdrops;
        std::string pins;
    };
    // Backdrops must be an array and pins an object. The first row has the right kinds but empty,
    // the second has the kinds swapped, and both leave the fields blank. The third shows that the
    // contents themselves are not checked.
    for (const Case& c : std::vector<Case>{{R"("backdrops": [], "pins": {})", "", ""},
                                           {R"("backdrops": {"a": 1}, "pins": [1])", "", ""},
                                           {R"("backdrops": [1], "pins": {"a": [2]})", "[1]", R"({"a":[2]})"}}) {
        SCOPED_TRACE(c.members);
        const GraphDocument document =
            loadGraphJson(R"({"nodes": [{"name": "n", "type": "Length"}], "output": "n", )" + c.members + "}");
        EXPECT_EQ(document.backdrops, c.backdrops);
        EXPECT_EQ(document.pins, c.pins);
        const json written = json::parse(writeGraphJson(document));
        EXPECT_EQ(written.contains("backdrops"), !c.backdrops.empty());
        EXPECT_EQ(written.contains("pins"), !c.pins.empty());
    }
    GraphDocument broken = loadGraphJson(oneNode(""));
    // These fields can also be set directly, past the checks made on loading. The writer drops
    // text that does not parse and text of the wrong kind instead of failing the save.
    broken.backdrops = "[unclosed";
    broken.pins = "[1]";
    const json written = json::parse(writeGraphJson(broken));
    EXPECT_FALSE(written.contains("backdrops"));
    EXPECT_FALSE(written.contains("pins"));
}

TEST_F(GraphJsonTest, EditorPositions) {
    const GraphDocument document = loadGraphJson(R"({"nodes": [
        {"name": "a", "type": "Length", "ui": {"x": 4}}, {"name": "b", "type": "Length", "ui": 5},
        {"name": "c", "type": "Length"}], "output": "a"})");
    // Only "a" gets a position: "b" has a number where an object belongs, and "c" has no "ui" at
    // all. A missing coordinate reads as 0.
    ASSERT_EQ(document.positions.size(), 1u);
    EXPECT_EQ(document.positions.at("a").x, 4.0);
    EXPECT_EQ(document.positions.at("a").y, 0.0);
    const json written = json::parse(writeGraphJson(document));
    EXPECT_EQ(written["nodes"][0]["ui"], json::parse(R"({"x": 4.0, "y": 0.0})"));
    EXPECT_FALSE(written["nodes"][1].contains("ui"));
    EXPECT_FALSE(written["nodes"][2].contains("ui"));
}

TEST_F(GraphJsonTest, ConnectionsReachParamInputsAndALaterOneReplacesAnEarlier) {
    // The connections come before the nodes in the text, so loading cannot depend on the order of
    // the members.
    const GraphDocument document = loadGraphJson(R"({
        "connections": [{"from": "num", "to": "k", "input": "amount"},
                        {"from": "a", "to": "k", "input": "strands"}, {"from": "b", "to": "k", "input": "strands"}],
        "nodes": [{"name": "k", "type": "Keyed", "paramInputs": ["amount"]},
                  {"name": "a", "type": "Length"}, {"name": "b", "type": "Length"}, {"name": "num", "type": "Number"}],
        "output": "k"})");
    const uint32_t k = document.nodeId("k");
    // Exposed params follow the declared inputs. Keyed has one input, strands at 0, so "amount"
    // becomes slot 1.
    EXPECT_EQ(inputIndex(document.graph, k, "amount"), 1u);
    uint32_t source = 0;
    ASSERT_TRUE(document.graph.inputSource(k, 0, &source));
    // Both "a" and "b" feed slot 0, and the connection listed last is the one kept.
    EXPECT_EQ(source, document.nodeId("b"));
    ASSERT_TRUE(document.graph.inputSource(k, 1, &source));
    EXPECT_EQ(source, document.nodeId("num"));
}

TEST_F(GraphJsonTest, NamesAndIds) {
    GraphDocument document = loadGraphJson(oneNode(""));
    const uint32_t id = document.nodeId("n");
    // The id now has two names, "n" and "alias".
    document.names.set("alias", id);
    EXPECT_EQ(document.nodeName(id), "alias");
    // The two lookups fail differently: an unknown id gives an empty name, while an unknown name
    // throws.
    EXPECT_EQ(document.nodeName(999), "");
    try {
        document.nodeId("missing");
        FAIL();
    } catch (const GraphError& error) {
        EXPECT_STREQ(error.what(), "unknown node 'missing'");
    }
    const GraphDocument copy = document;
    EXPECT_EQ(writeGraphJson(copy), writeGraphJson(document));
}

TEST_F(GraphJsonTest, ApplyParamsJsonSkipsWhatItCannotRead) {
    // Works on a bare operator, outside any document. The "tag" map names two sources, which
    // loadGraphJson refuses with an error but applyParamsJson passes over.
    std::unique_ptr<Operator> op = OperatorRegistry::builtin().create("Keyed");
    applyParamsJson(*op, "Keyed",
                    R"({"amount": 2, "seed": null, "offset": [1, 2, 3], "tag": {"texture": "a", "guide": "b"}})");
    // std::get throws if the variant holds another type, so this also shows that the integer 2 was
    // stored as a double.
    EXPECT_EQ(std::get<double>(op->params().value("amount")), 2.0);
    // The fallback is -1, so 1 must be the param's own default, left in place by the null.
    EXPECT_EQ(op->params().getInt("seed", -1), 1);
    EXPECT_EQ(op->params().getVec3("offset", Vec3f{}).z, 3.0f);
    EXPECT_FALSE(op->params().has("tag"));
    // Text that is empty, does not parse or is not an object must leave earlier values as they
    // were.
    for (const std::string text : {"", "not json", "[1]"}) applyParamsJson(*op, "Keyed", text);
    EXPECT_EQ(std::get<double>(op->params().value("amount")), 2.0);

    std::unique_ptr<Operator> compound = OperatorRegistry::builtin().create("Compound");
    applyParamsJson(*compound, "Compound", R"({"definition": {"graph": {}}})");
    EXPECT_EQ(compound->params().getText("definition", ""), R"({"graph":{}})");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Hostile nesting must end in an error or a load, never in a blown stack.
TEST_F(GraphJsonTest, DeeplyNestedValuesDoNotOverflowTheStack) {
    // Far above the limit of 512 levels named in the message, and deep enough that a reader
    // recursing once per level would risk running out of stack.
    const int depth = 200000;
    std::string keys;
    // Builds {"keys": {"keys": ... 1}}, the nested form of a ramp value, with one closing brace
    // for each level.
    for (int i = 0; i < depth; ++i) keys += R"({"keys": )";
    keys += "1" + std::string(depth, '}');
    const std::string message = "invalid graph JSON: it nests deeper than 512 levels";
    EXPECT_EQ(loadError(oneNode(R"(, "params": {"fraction": )" + keys + "}")), message);
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(
        loadError(R"({"backdrops": )" + arrays + R"(, "nodes": [{"name": "n", "type": "Length"}], "output": "n"})"),
        message);
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ(loadError(oneNode(R"(, "params": {"label": ")" + std::string(depth, '[') + R"(\\\"")" + "}")), "loaded");

    // A deep definition held as text stays text when written.
    GraphDocument document = loadGraphJson(oneNode(R"(, "params": {"definition": ")" + arrays + R"("})", "Compound"));
    // Loading succeeds because the brackets sit inside a string. The writer must then keep that
    // string rather than parse it into an object.
    EXPECT_NE(writeGraphJson(document).find(R"("definition": "[[[)"), std::string::npos);
    // Called directly, the parsers have no document check in front of them, so they must refuse
    // the depth themselves.
    EXPECT_THROW(parseDefinitionObject(arrays), GraphError);
    EXPECT_THROW(parseRamp(arrays), GraphError);
    std::unique_ptr<Operator> length = OperatorRegistry::builtin().create("Length");
    applyParamsJson(*length, "Length", R"({"fraction": )" + keys + "}");
    // Text nested too deep is ignored as a whole, which leaves the registered default of 0.8.
    EXPECT_EQ(length->params().getNumber("fraction", 0), 0.8);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A stored chain of Length nodes, each fed by the one before.
std::string chainJson(int count) {
    // For a count of 3 this gives nodes n0, n1, n2, links n0 to n1 and n1 to n2, and output n2.
    // The count must be at least 1, or the output would name a node that is not there.
    std::string nodes, connections;
    for (int i = 0; i < count; ++i) {
        const std::string name = "n" + std::to_string(i);
        nodes += std::string(i ? "," : "") + R"({"name": ")" + name + R"(", "type": "Length"})";
        // The first node has nothing before it, so links start at i = 1 and their separating
        // commas at i = 2.
        if (i)
            connections += std::string(i > 1 ? "," : "") + R"({"from": "n)" + std::to_string(i - 1) + R"(", "to": ")" +
                           name + R"(", "input": "strands"})";
    }
    return R"({"nodes": [)" + nodes + R"(], "connections": [)" + connections + R"(], "output": "n)" +
           std::to_string(count - 1) + "\"}";
}

// A stored chain far longer than a small stack could recurse through loads,
// evaluates and is written on one: depth costs heap, not stack.
TEST_F(GraphJsonTest, AStoredLongChainEvaluatesOnASmallStack) {
    EvalContext ctx;
    const std::string text = chainJson(2000);
    coretest::runOnSmallStack([&] {
        GraphDocument chain = loadGraphJson(text);
        EXPECT_NO_THROW(chain.graph.evaluate(chain.output, ctx));
        // As many evaluations as nodes: each link of the chain is computed once.
        EXPECT_EQ(chain.graph.evaluationCount(), 2000u);
        const std::string written = writeGraphJson(chain);
        // Loading and writing again also run inside the small stack, so they are held to the same
        // limit as evaluation.
        EXPECT_EQ(writeGraphJson(loadGraphJson(written)), written);
    });
}

// Reading a chain listed from its source end used to walk every node
// upstream of each new link: a stored graph of 100,000 nodes never loaded.
TEST_F(GraphJsonTest, AVeryLongStoredChainLoads) {
    const GraphDocument chain = loadGraphJson(chainJson(100000));
    EXPECT_EQ(chain.graph.nodeIds().size(), 100000u);
    // The label of the output is its name in the text, and the last of 100,000 nodes counted from
    // 0 is n99999.
    EXPECT_EQ(chain.graph.label(chain.output), "n99999");
    uint32_t source = 0;
    ASSERT_TRUE(chain.graph.inputSource(chain.output, 0, &source));
    EXPECT_EQ(chain.graph.label(source), "n99998");
    EXPECT_FALSE(chain.graph.hasCycle());
}

}  // namespace
}  // namespace quorvane
