/*
 * Runs checkNodeFile on small files written as text and compares either the returned JSON or the
 * exact error message. Most cases sit in tables of text and expected error, read through errorOf,
 * which gives "no error" when the check passes. The builders supply a header and body that pass,
 * so the part a row adds is the part that fails. The remaining tests look at what a passing file
 * gains and in which order.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_file_check.h>

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <string>

namespace quorvane {
namespace {

using nlohmann::ordered_json;

// Turns the throw into a value, so passing and failing files fit in one table. Other exception
// types are not caught and fail the test.
std::string errorOf(const std::string& text) {
    try {
        checkNodeFile(text);
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

// Members without the braces, for a builder to put other members after. It passes checkHeader as
// it stands, so a test using it reaches the checks behind.
const std::string kHeader = R"("qvnode": 1, "id": "me.node", "version": 1, "label": "Node")";

// more follows the last member directly and has to start with a comma.
std::string scriptFile(const std::string& more = std::string()) {
    return "{" + kHeader + R"(, "writes": ["P"], "script": "per point { P += N * t; }")" + more + "}";
}

// One Input node named strands of the type, as the output; then the params.
std::string compoundFile(const std::string& more, const std::string& inputType = "Strands") {
    // The type goes in twice, for the listed input and for the Input node that stands for it. "w"
    // sits at place 1 of the nodes and starts with a width of 2, and more starts with a comma here
    // too.
    return "{" + kHeader + R"(, "inputs": [{"name": "strands", "type": ")" + inputType +
           R"("}], "graph": {"nodes": [{"name": "in", "type": "Input", "params": {"name": "strands", "type": ")" +
           inputType + R"("}}, {"name": "w", "type": "Width", "params": {"width": 2}}], "connections": [{"from": "in",
           "to": "w", "input": "strands"}], "output": "w"})" + more + "}";
}

// Parsed as ordered_json, as plain json would sort the keys and hide the order under test.
std::vector<std::string> keysOf(const std::string& definition) {
    const ordered_json parsed = ordered_json::parse(definition);
    std::vector<std::string> keys;
    for (const auto& member : parsed.items()) keys.push_back(member.key());
    return keys;
}

TEST(NodeFileCheck, TheSmallestFilesGainTheirDefaultsInOrder) {
    const std::string script = checkNodeFile("{" + kHeader + R"(, "script": "per point { }"})");
    // The four missing members come after those of the file, in the order in which checkScriptFile
    // adds them.
    EXPECT_EQ(keysOf(script), (std::vector<std::string>{"qvnode", "id", "version", "label", "script", "inputs",
                                                         "output", "params", "writes"}));
    // The whole text is pinned once, so a change of spacing or of a default port shows here.
    EXPECT_EQ(script, R"({"qvnode":1,"id":"me.node","version":1,"label":"Node","script":"per point { }",)"
                      R"("inputs":[{"name":"strands","type":"Strands"}],"output":{"name":"out","type":"Strands"},)"
                      R"("params":[],"writes":[]})");
    // A file that has all four keeps its own order, compacted.
    const std::string full = "{" + kHeader +
                             R"(, "writes": ["P"], "params": [], "output": {"name": "o"}, "inputs": [{"name": "s"}],
                             "script": "per point { P = P; }"})";
    // Nothing is added, not even a type to the output, which gives just a name.
    EXPECT_EQ(keysOf(checkNodeFile(full)), (std::vector<std::string>{"qvnode", "id", "version", "label", "writes",
                                                                      "params", "output", "inputs", "script"}));

    // No inputs are given and the Width node has nothing connected, which passes: the check does
    // not ask for connections.
    const std::string compound =
        checkNodeFile("{" + kHeader + R"(, "graph": {"nodes": [{"name": "w", "type": "Width"}], "output": "w"}})");
    // "output" comes after "params" because it is not filled in until the graph has been loaded.
    EXPECT_EQ(keysOf(compound),
              (std::vector<std::string>{"qvnode", "id", "version", "label", "graph", "inputs", "params", "output",
                                        "expose"}));
    const ordered_json parsed = ordered_json::parse(compound);
    // The type is that of the graph's output node, here a Width node that gives Strands.
    EXPECT_EQ(parsed["output"].dump(), R"({"name":"out","type":"Strands"})");
    // With no params there is nothing to expose, but the member is still written.
    EXPECT_EQ(parsed["expose"].dump(), "{}");
}

// Each row passes the checks before the one it names, so the table also fixes their order. The row
// with format 3 has a bad id too and must still be told to update.
TEST(NodeFileCheck, HeaderFaultsInTheirOrder) {
    const std::string format1 = "\"qvnode\" must be a whole number from 1";
    // The struct is local, and the same text is used for the compare and for naming the failing
    // row.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "the node file is not valid JSON"},
        {"{} {}", "the node file is not valid JSON"},
        {"{/* no */}", "the node file is not valid JSON"},
        {"{\"a\": \"\xff\"}", "the node file is not valid JSON"},
        {"[1]", "the node file is not a JSON object"},
        {"{}", "not a node file: it has no \"qvnode\" format number"},
        {R"({"qvnode": 1.0})", format1},
        {R"({"qvnode": "1"})", format1},
        {R"({"qvnode": 0})", format1},
        {R"({"qvnode": -1})", format1},
        {R"({"qvnode": 1.5})", format1},
        {R"({"qvnode": 3, "id": 1})",
         "the node file is of format 3, newer than this Quorvane reads (1): update Quorvane to use it"},
        {R"({"qvnode": 1})", "the node file needs an \"id\" (text)"},
        {R"({"qvnode": 1, "id": "x"})",
         "the id 'x' needs two parts or more joined by dots (like \"yourname.soft_frizz\")"},
        {R"({"qvnode": 1, "id": "a.b"})", "\"version\" must be a whole number from 1"},
        {R"({"qvnode": 1, "id": "a.b", "version": 0})", "\"version\" must be a whole number from 1"},
        {R"({"qvnode": 1, "id": "a.b", "version": 2.0})", "\"version\" must be a whole number from 1"},
        // Past the signed 64-bit range a version reads as negative.
        {R"({"qvnode": 1, "id": "a.b", "version": 9223372036854775808})", "\"version\" must be a whole number from 1"},
        {R"({"qvnode": 1, "id": "a.b", "version": 1, "label": " \t"})",
         "the node file needs a \"label\" (the name the menus show)"},
        {R"({"qvnode": 1, "id": "a.b", "version": 1, "label": null})",
         "the node file needs a \"label\" (the name the menus show)"},
        {R"({"qvnode": 1, "id": "a.b", "version": 1, "label": 3})", "\"label\" must be text"},
        {R"({"qvnode": 1, "id": "a.b", "version": 1, "label": "L", "author": true})", "\"author\" must be text"},
        {R"({"qvnode": 1, "id": "a.b", "version": 1, "label": "L", "size": "big"})", "\"size\" must be a number"},
        {R"({"qvnode": 1, "id": "a.b", "version": 1, "label": "L", "size": 0})", "\"size\" must be above 0"},
        {R"({"qvnode": 1, "id": "a.b", "version": 1, "label": "L", "script": "x", "graph": {}})",
         "a node file holds a \"graph\" (a compound node) or a \"script\" (a script node), not both"},
    };
    // The text is printed with a failure, as the line number is the same for the whole table.
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;

    // Null stands for a missing member in the optional header keys.
    EXPECT_EQ(errorOf(scriptFile(R"(, "description": null, "size": null)")), "no error");
    // 2^63 - 1, the largest version allowed; one more is the refused row in the table above.
    EXPECT_EQ(errorOf(R"({"qvnode": 1, "id": "a.b", "version": 9223372036854775807, "label": "L", "script": "per point { }"})"),
              "no error");
}

TEST(NodeFileCheck, DeepTextIsRefusedBeforeItIsWalked) {
    // The brackets are balanced, so this is valid JSON and depth alone can refuse it. At 100000
    // levels a recursive reader could run out of stack, which would end the test run instead of
    // failing one test.
    const std::string deep = "{\"qvnode\": 1, \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(errorOf(deep), "the node file nests deeper than 512 levels");
}

TEST(NodeFileCheck, ScriptFaultsNameTheirPart) {
    // An empty list that is present is not filled in with the default; only a missing one is.
    EXPECT_EQ(errorOf(scriptFile(R"(, "inputs": [])")),
              R"(inputs: a script node takes strands first ({"name": "strands", "type": "Strands"}))");
    // A script of blanks counts as none, and the message shows the form expected.
    EXPECT_EQ(errorOf("{" + kHeader + R"(, "script": "  "})"),
              "the node file needs a \"script\" (text): per point { ... }");
    const std::string fault = errorOf("{" + kHeader + R"(, "script": "per point {\n  P += ;\n}"})");
    // rfind from position 0 asks whether the text starts so. Just the prefix and the line are
    // pinned, which leaves the wording and the column to the script parser.
    EXPECT_EQ(fault.rfind("script: ", 0), 0u) << fault;
    EXPECT_NE(fault.find("(line 2, column "), std::string::npos) << fault;
}

// Rows come from three stages. Faults in an entry itself are found from the JSON, unknown params
// and unfit defaults after the graph has loaded, and a wrong output type after that. The rows with
// faulty inputs can have an empty graph, since the inputs are read first.
TEST(NodeFileCheck, CompoundParamsInputsAndOutput) {
    // Most rows have a single param, so the prefix is that of place 0; the row with two named 'a'
    // is reported at the second, as params[1].
    const std::string p0 = "params[0]: ";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {compoundFile(R"(, "params": 3)"), "\"params\" must be a list"},
        {compoundFile(R"(, "params": [3])"), p0 + "must be an object"},
        {compoundFile(R"(, "params": [{"name": "9x"}])"), p0 + "\"name\" must be a word of letters, digits and _ ('9x')"},
        {compoundFile(R"(, "params": [{"name": "repeat"}])"),
         p0 + "the name 'repeat' is taken (by the node itself or an input)"},
        {compoundFile(R"(, "params": [{"name": "strands"}])"),
         p0 + "the name 'strands' is taken (by the node itself or an input)"},
        {compoundFile(R"(, "params": [{"name": "a", "target": "w.width"}, {"name": "a", "target": "w.width"}])"),
         "params[1]: two params are named 'a'"},
        {compoundFile(R"(, "params": [{"name": "a", "target": "wwidth"}])"),
         p0 + "\"target\" must name an inner node's param as node.param ('wwidth')"},
        {compoundFile(R"(, "params": [{"name": "a", "target": ".width"}])"),
         p0 + "\"target\" must name an inner node's param as node.param ('.width')"},
        {compoundFile(R"(, "params": [{"name": "a", "target": "w."}])"),
         p0 + "\"target\" must name an inner node's param as node.param ('w.')"},
        {compoundFile(R"(, "params": [{"name": "a", "target": "q.width"}])"), p0 + "the graph has no node 'q'"},
        {compoundFile(R"(, "params": [{"name": "a", "target": "w.width", "mappable": 1}])"),
         p0 + "\"mappable\" must be true or false"},
        {compoundFile(R"(, "params": [{"name": "a", "target": "w.nope"}])"), p0 + "Width node 'w' has no param 'nope'"},
        {compoundFile(R"(, "params": [{"name": "a", "target": "w.width.x"}])"),
         p0 + "Width node 'w' has no param 'width.x'"},
        {compoundFile(R"(, "params": [{"name": "a", "target": "w.width", "default": "wide"}])"),
         p0 + "\"default\" \"wide\" does not fit w.width"},
        {compoundFile(R"(, "output": 1)"), "\"output\" must be an object ({\"name\", \"type\"})"},
        {compoundFile(R"(, "output": {"type": "Mesh"})"), "\"output\" says Mesh but the graph's output node gives Strands"},
        {compoundFile(R"(, "output": {"type": 3})"), "output: \"type\" must be text"},
        {"{" + kHeader + R"(, "inputs": [{"name": "a"}, {"name": "a"}], "graph": {"nodes": []}})",
         "inputs: two are named 'a'"},
        {"{" + kHeader + R"(, "inputs": [{"name": "a", "type": "Hair"}], "graph": {"nodes": []}})",
         "inputs: unknown port type 'Hair' (Strands, Guides, Mesh, Field, Curve, Curves or Value)"},
        {"{" + kHeader + R"(, "inputs": [{"type": "Guides"}], "graph": {"nodes": []}})", "inputs[0]: needs a \"name\""},
        {"{" + kHeader + R"(, "inputs": [{"name": "a"}, 3], "graph": {"nodes": []}})",
         "inputs[1]: must be an object ({\"name\", \"type\"})"},
        {"{" + kHeader + R"(, "inputs": [{"name": 1}], "graph": {"nodes": []}})", "inputs[0]: \"name\" must be text"},
        {"{" + kHeader + R"(, "inputs": [{"name": "a", "type": 2}], "graph": {"nodes": []}})",
         "inputs[0]: \"type\" must be text"},
        {"{" + kHeader + R"(, "inputs": [{"name": "a", "optional": 1}], "graph": {"nodes": []}})",
         "inputs[0]: \"optional\" must be true or false"},
        {"{" + kHeader + R"(, "inputs": [{"name": "a", "valueKind": []}], "graph": {"nodes": []}})",
         "inputs[0]: \"valueKind\" must be text"},
        {"{" + kHeader + R"(})", "the node file needs a \"graph\" (an object)"},
        {"{" + kHeader + R"(, "graph": {"nodes": 1}})", "graph: needs \"nodes\" (a list)"},
        {"{" + kHeader + R"(, "graph": {"nodes": [{"name": "w", "type": "Nope"}], "output": "w"}})",
         "graph: unknown operator type 'Nope'"},
        {"{" + kHeader + R"(, "graph": {"nodes": [{"name": "i", "type": "Input"}], "output": "i"}})",
         "graph: Input node 'i' stands for input 'strands', which \"inputs\" does not list"},
    };
    // The messages are compared whole, so rewording one in the checker means changing its row
    // here.
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

// Also shows that an "expose" of the file's own does not survive: "old" is gone and the two
// checked params take its place.
TEST(NodeFileCheck, CompoundDefaultsLandInTheInnerParamsAndExposeIsRewritten) {
    // Two params with one target are allowed. Just the first has a default, so the second leaves
    // the value alone.
    const ordered_json definition = ordered_json::parse(checkNodeFile(compoundFile(
        R"(, "expose": {"old": "x.y"}, "params": [{"name": "thick", "target": "w.width", "default": 0.5},
        {"name": "_t2", "target": "w.width"}])")));
    // nodes[1] is "w", whose width was 2 before the default of 0.5 was written over it.
    EXPECT_EQ(definition["graph"]["nodes"][1]["params"]["width"], 0.5);
    // The order follows "params", not the alphabet.
    EXPECT_EQ(definition["expose"].dump(), R"({"thick":"w.width","_t2":"w.width"})");
    std::vector<std::string> keys;
    for (const auto& member : definition.items()) keys.push_back(member.key());
    // "expose" stays before "params", where the file had it, though its value is new; "output" was
    // missing and so goes to the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"qvnode", "id", "version", "label", "inputs", "graph", "expose",
                                              "params", "output"}));
    // A compound without inputs may name a param after any word but its own.
    EXPECT_EQ(errorOf("{" + kHeader + R"(, "graph": {"nodes": [{"name": "w", "type": "Width"}], "output": "w"},
        "params": [{"name": "strands", "target": "w.width"}]})"),
              "no error");
}

TEST(NodeFileCheck, ACurvesOutputStandsForStrandsAndGuides) {
    // The one Input node is the graph's output as well, so the graph gives exactly the type the
    // input has: Curves.
    const auto curves = [](const std::string& more) {
        return "{" + kHeader + R"(, "inputs": [{"name": "c", "type": "Curves"}], "graph": {"nodes": [{"name": "in",
            "type": "Input", "params": {"name": "c", "type": "Curves"}}], "output": "in"})" + more + "}";
    };
    // The empty type stands for an output that does not say what it is, which is not held against
    // the graph.
    for (const char* type : {"Curves", "Strands", "Guides", ""})
        EXPECT_EQ(errorOf(curves(std::string(R"(, "output": {"type": ")") + type + "\"}")), "no error") << type;
    // Mesh shows that the allowance covers just the two types and is no general pass for Curves.
    EXPECT_EQ(errorOf(curves(R"(, "output": {"type": "Mesh"})")),
              "\"output\" says Mesh but the graph's output node gives Curves");
    // A missing output gains the graph's real type, not Strands as in a script file.
    EXPECT_EQ(ordered_json::parse(checkNodeFile(curves("")))["output"]["type"], "Curves");
}

// Each exposed param finds its node as a walk of the nodes list from its
// start would: the first node of the name, and a name that is not text met
// on the way (not one past the node) stops it.
TEST(NodeFileCheck, AnExposedParamFindsTheFirstNodeOfItsName) {
    // The given nodes go in after "in", so the first of them has place 1. The connection and the
    // output both need a node "w", which the rows supply.
    const auto withNodes = [](const std::string& nodes, const std::string& params) {
        return "{" + kHeader + R"(, "inputs": [{"name": "strands"}], "graph": {"nodes": [{"name": "in", "type": "Input",
            "params": {"name": "strands"}}, )" +
               nodes + R"(], "connections": [{"from": "in", "to": "w", "input":
            "strands"}], "output": "w"}, "params": )" +
               params + "}";
    };
    // With a default the lookup also writes into the node it finds, before the graph is loaded.
    const std::string exposed = R"([{"name": "a", "target": "w.width", "default": 0.5}])";
    // Which message comes shows how far the check got. With the number name before "w" the lookup
    // itself stops; with it after "w", or with no exposed params, the lookup raises nothing and
    // the graph loader refuses the name. A null name and an entry that is no object are passed
    // over by the lookup and also left to the loader. Of two nodes named "w" the lookup takes the
    // first, and the loader then refuses the double.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {withNodes(R"({"name": 3, "type": "Width"}, {"name": "w", "type": "Width"})", exposed),
         "graph: \"name\" must be text"},
        {withNodes(R"({"name": 3, "type": "Width"}, {"name": "w", "type": "Width"})", "[]"),
         "graph: invalid graph JSON: [json.exception.type_error.302] type must be string, but is number"},
        {withNodes(R"({"name": "w", "type": "Width"}, {"name": 3, "type": "Width"})", exposed),
         "graph: invalid graph JSON: [json.exception.type_error.302] type must be string, but is number"},
        {withNodes(R"({"name": null, "type": "Width"}, {"name": "w", "type": "Width"})", exposed),
         "graph: invalid graph JSON: [json.exception.type_error.302] type must be string, but is null"},
        {withNodes(R"({"name": "w", "type": "Length"}, {"name": "w", "type": "Width"})", exposed),
         "graph: duplicate node name 'w'"},
        {withNodes(R"(3, {"name": "w", "type": "Width"})", exposed),
         "graph: invalid graph JSON: [json.exception.type_error.302] type must be object, but is number"},
    };
    // No row here passes: what the lookup lets through, the loader still turns down.
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace quorvane
