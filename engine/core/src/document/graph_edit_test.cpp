/*
 * Checks how a graph's text becomes a GraphEdit document and how missing params are completed. The
 * first tests cover parsing, copies, library nodes and nesting limits; the later ones call
 * completeNode through the completed helper, on single nodes and on Compounds inside Compounds.
 * Some tests replace the library node resolver, which all edits share, and must install the node
 * library again before they end. The last test covers the operator table itself.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json_library.h>

#include "document_test_types.h"
#include "foundation/text/json_nesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <string>

namespace quorvane {
namespace {

using nlohmann::json;

class GraphEditTest : public ::testing::Test {
protected:
    void SetUp() override { testing::registerDocumentTestTypes(); }
};

// Catches GraphError only, so an exception of another kind escapes and fails the test instead of
// passing as a message.
std::string graphErrorOf(const std::string& text) {
    try {
        GraphEdit edit(text);
    } catch (const GraphError& error) {
        return error.what();
    }
    return "no error";
}

// Takes the node by value because completeNode edits in place; callers can then compare the result
// with their untouched input.
json completed(json node, int depth = 0) {
    completeNode(node, depth);
    return node;
}

TEST(ResolveRenamedNode, FollowsChainsAndStopsCycles) {
    const std::map<std::string, std::string> chain{{"a", "b"}, {"b", "c"}};
    EXPECT_EQ(resolveRenamedNode(chain, "a"), "c");
    EXPECT_EQ(resolveRenamedNode(chain, "b"), "c");
    EXPECT_EQ(resolveRenamedNode(chain, "d"), "d");
    // A cycle stops after 16 lookups: an even count lands back on the start.
    const std::map<std::string, std::string> cycle{{"a", "b"}, {"b", "a"}};
    EXPECT_EQ(resolveRenamedNode(cycle, "a"), "a");
    std::map<std::string, std::string> longChain;
    // Twenty links lead from n0 to n20, more than the step limit allows, so the walk ends early at
    // n16.
    for (int i = 0; i < 20; ++i) longChain["n" + std::to_string(i)] = "n" + std::to_string(i + 1);
    EXPECT_EQ(resolveRenamedNode(longChain, "n0"), "n16");
}

TEST_F(GraphEditTest, BlankTextIsTheEmptyGraphAndOtherTextMustBeAnObject) {
    for (const char* text : {"", " \t\r\n", "{}"}) EXPECT_EQ(GraphEdit(text).toJson(), "{}") << text;
    // Malformed text and valid JSON of another kind give one message. A second value after the
    // object or a comment before it counts as malformed.
    for (const char* text : {"[1]", "null", "3", "{", "{} {}", "/* note */ {}", "\"{}\""})
        EXPECT_EQ(graphErrorOf(text), "the graph is not a JSON object") << text;
}

TEST_F(GraphEditTest, TextFormIsCompactWithSortedKeysAndRawUtf8) {
    const GraphEdit edit(
        R"({"output": "b", "nodes": [ {"type": "TestClump", "name": "h\u00e9"}, 7 ], "connections": []})");
    // The escape in the input comes out as the two raw bytes c3 a9. Object keys are sorted, but
    // the node list keeps its order.
    EXPECT_EQ(edit.toJson(),
              "{\"connections\":[],\"nodes\":[{\"name\":\"h\xc3\xa9\",\"type\":\"TestClump\"},7],\"output\":\"b\"}");
}

TEST_F(GraphEditTest, CopiesAreDeep) {
    GraphEdit first(R"({"nodes": [{"name": "a", "type": "TestClump"}]})");
    const GraphEdit second(first);
    // Completing the first edit after the copy must not reach the second, which would show if both
    // shared one state.
    first.completeParams();
    EXPECT_EQ(second.toJson(), R"({"nodes":[{"name":"a","type":"TestClump"}]})");
    EXPECT_NE(first.toJson(), second.toJson());
}

TEST_F(GraphEditTest, LibraryNodesBecomeCompoundsOrScripts) {
    // Covers a library node with params, one whose own definition is kept, one with no id after
    // the colon, and one whose params are not an object.
    const GraphEdit edit(R"({"nodes": [
        {"name": "a", "type": "node:my.frizz", "params": {"length": 2}},
        {"name": "b", "type": "node:my.script", "params": {"definition": {"script": "per point {}"}}},
        {"name": "c", "type": "node:"},
        {"name": "d", "type": "node:x", "params": 5}]})");
    const json& nodes = readNodes(edit.graph());
    EXPECT_EQ(nodes[0]["type"], "Compound");
    EXPECT_EQ(
        nodes[0]["params"].dump(),
        R"({"definition":{"id":"my.frizz","inputs":[{"name":"strands","type":"Strands"}],"qvnode":1},"length":2})");
    EXPECT_EQ(nodes[1]["type"], "Script");
    EXPECT_EQ(nodes[1]["params"]["definition"]["script"], "per point {}");
    EXPECT_EQ(nodes[2]["type"], "node:");  // no id: left as it is
    EXPECT_FALSE(nodes[2].contains("params"));
    EXPECT_EQ(nodes[3]["type"], "Compound");
    // The number 5 given as params is discarded, and the node gets the resolver's params instead.
    EXPECT_EQ(nodes[3]["params"]["definition"]["id"], "x");
}

TEST_F(GraphEditTest, DeepNestingIsRefusedBeforeParsing) {
    // 100000 open lists would exhaust the stack in a recursive walk, so the refusal has to come
    // from a scan of the text.
    const std::string deep = "{\"nodes\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(graphErrorOf(deep), "the graph nests deeper than 512 levels");
    EXPECT_THROW(normalizeGraphJson(deep), GraphError);

    // A resolver answering with a hostile depth is refused the same way.
    setLibraryNodeResolver([](const std::string&, const std::string&, std::string& type) {
        // 600 lists pass the limit of 512 while the graph's own text is shallow, so only the check
        // on the resolver's answer can catch it.
        type = "Compound";
        return "{\"definition\":" + std::string(600, '[') + std::string(600, ']') + "}";
    });
    EXPECT_EQ(graphErrorOf(R"({"nodes": [{"name": "a", "type": "node:deep"}]})"),
              "library node 'deep' nests deeper than 512 levels");
    // The replaced resolver would otherwise stay in force for the tests that follow.
    installNodeLibrary();
}

// A library node's definition as deep as a reader takes is kept as its text
// where, taken into the graph as an object, it would make a graph no groom
// file holds; a shallower one is taken in as an object.
TEST_F(GraphEditTest, ALibraryDefinitionTooDeepToHoldAsAnObjectIsKeptAsText) {
    // The turning point is 512 - 4 = 508: params of 507 and 508 levels keep the definition as an
    // object, while 511 turns it into text. The two enclosing objects and depth - 2 lists add up
    // to the depth.
    for (const std::size_t depth : {std::size_t(507), std::size_t(508), std::size_t(511)}) {
        // {"definition": {"graph": {}, "notes": [[...]]}}: the params nest `depth` levels.
        const std::string definition =
            "{\"graph\": {}, \"notes\": " + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}";
        setLibraryNodeResolver([definition](const std::string&, const std::string&, std::string& type) {
            type = "Compound";
            return "{\"definition\":" + definition + "}";
        });
        const std::string written = normalizeGraphJson(R"({"nodes": [{"name": "a", "type": "node:deep"}]})");
        const json graph = json::parse(written);
        const json& params = readNodes(graph)[0]["params"];
        EXPECT_EQ(params["definition"].is_string(), depth > 508) << depth;
        // Whichever form was kept, parsing it must give back the same definition.
        EXPECT_EQ(json::parse(params["definition"].is_string() ? params["definition"].get<std::string>()
                                                               : params["definition"].dump()),
                  json::parse(definition))
            << depth;
        // Held in a groom file the graph is one level deeper.
        EXPECT_TRUE(detail::jsonNestsWithin(written, detail::kJsonNestingLimit - 1)) << depth;
    }
    installNodeLibrary();
}

TEST_F(GraphEditTest, CompletionWritesDefaultsOfTheNodesOwnVersion) {
    const json described = operatorSpec("TestClump");
    const json fresh = completed(json::parse(R"({"name": "c", "type": "TestClump"})"));
    EXPECT_EQ(fresh["version"], 2);
    for (const json& param : described["params"])
        EXPECT_EQ(fresh["params"][param["name"].get<std::string>()], param["default"]);
    EXPECT_EQ(fresh["params"]["count"], 5);

    // The written version selects the defaults: count was 3 at version 1 and is 5 at version 2.
    EXPECT_EQ(completed(json::parse(R"({"type": "TestClump", "version": 1})"))["params"]["count"], 3);
    EXPECT_EQ(completed(json::parse(R"({"type": "TestClump", "version": 2})"))["params"]["count"], 5);
    // A version of another type counts as the newest and is kept.
    const json odd = completed(json::parse(R"({"type": "TestClump", "version": "1"})"));
    EXPECT_EQ(odd["version"], "1");
    EXPECT_EQ(odd["params"]["count"], 5);
}

TEST_F(GraphEditTest, CompletionKeepsGivenValuesAndRepairsParams) {
    const json kept = completed(json::parse(R"({"type": "TestClump", "params": {"amount": null, "count": 9}})"));
    // A null counts as a given value, so the default must not replace it.
    EXPECT_TRUE(kept["params"]["amount"].is_null());
    EXPECT_EQ(kept["params"]["count"], 9);
    const json repaired = completed(json::parse(R"({"type": "TestClump", "params": "oops"})"));
    EXPECT_EQ(repaired["params"]["amount"], 0.5);

    // Nodes that completion cannot look up come back unchanged: an unresolved library type, an
    // unregistered type, a missing type, a type that is not text, and a value that is no object.
    // Even the odd params 3 stays.
    for (const char* text : {R"({"type": "node:my.id"})", R"({"type": "Unregistered", "params": 3})",
                             R"({"name": "x"})", R"({"type": 4})", "[1, 2]"}) {
        const json node = json::parse(text);
        EXPECT_EQ(completed(node), node) << text;
    }
}

TEST_F(GraphEditTest, ScriptNodesGetTheirDeclaredParamsUnlessTheScriptFails) {
    const json good = completed(json::parse(
        R"({"type": "Script", "params": {"definition": "{\"params\": [{\"name\": \"gain\", \"default\": 2.5}]}"}})"));
    // gain comes from the params the script declares, read here from a definition held as text;
    // seed belongs to the Script type itself.
    EXPECT_EQ(good["params"]["gain"], 2.5);
    EXPECT_EQ(good["params"]["seed"], 0);

    const json bad = completed(
        json::parse(R"({"type": "Script", "params": {"definition": {"script": "!", "params": [{"name": "gain"}]}}})"));
    // The script "!" fails, so its declared gain is not added, but the Script type's own seed and
    // version still are.
    EXPECT_FALSE(bad["params"].contains("gain"));
    EXPECT_EQ(bad["params"]["seed"], 0);
    EXPECT_EQ(bad["version"], 1);
}

TEST_F(GraphEditTest, CompoundDefinitionsAreCompletedInTheFormTheyCame) {
    const std::string inner = R"({"graph": {"nodes": [{"name": "c", "type": "TestClump"}]}})";
    json asText = json::object();
    asText["type"] = "Compound";
    asText["params"]["definition"] = inner;
    const json fromText = completed(asText);
    // A definition that came as text must go back as text, though it is parsed and completed in
    // between.
    ASSERT_TRUE(fromText["params"]["definition"].is_string());
    const json innerDone = json::parse(fromText["params"]["definition"].get<std::string>());
    EXPECT_EQ(innerDone["graph"]["nodes"][0]["params"]["count"], 5);

    json asObject = asText;
    asObject["params"]["definition"] = json::parse(inner);
    const json fromObject = completed(asObject);
    ASSERT_TRUE(fromObject["params"]["definition"].is_object());
    EXPECT_EQ(fromObject["params"]["definition"], innerDone);

    json noGraph = asText;
    noGraph["params"]["definition"] = R"({"graph": [1], "expose": {}})";
    // With a list where the graph should be there is nothing to complete, and the text is returned
    // with its spacing unchanged.
    EXPECT_EQ(completed(noGraph)["params"]["definition"], R"({"graph": [1], "expose": {}})");
}

TEST_F(GraphEditTest, CompletionStopsAtCompoundsSixteenDeep) {
    // Compound at depth d holds a TestClump and the Compound of depth d + 1.
    json node = json::parse(R"({"name": "leaf", "type": "TestClump"})");
    // Built from the inside out: c20 wraps the leaf first, and c0 ends up outermost.
    for (int depth = 20; depth >= 0; --depth) {
        json compound = json::object();
        compound["name"] = "c" + std::to_string(depth);
        compound["type"] = "Compound";
        compound["params"]["definition"]["graph"]["nodes"] =
            json::array({json::parse(R"({"type": "TestClump"})"), node});
        node = std::move(compound);
    }
    completeNode(node, 0);
    const json* current = &node;
    for (int depth = 0; depth <= 20; ++depth) {
        const json& nodes = (*current)["params"]["definition"]["graph"]["nodes"];
        // The nodes inside the Compound of depth d have depth d + 1.
        EXPECT_EQ(nodes[0].contains("version"), depth < 16) << depth;
        current = &nodes[1];
    }
}

TEST_F(GraphEditTest, NormalizeCompletesAndSorts) {
    // Blank text is read as "{}", and completion then adds the empty node list.
    EXPECT_EQ(normalizeGraphJson(""), R"({"nodes":[]})");
    EXPECT_THROW(normalizeGraphJson("[]"), GraphError);
    const json graph =
        json::parse(normalizeGraphJson(R"({"output": "a", "nodes": [{"type": "TestClump", "name": "a"}]})"));
    EXPECT_EQ(graph["nodes"][0]["version"], 2);
    EXPECT_EQ(graph["nodes"][0]["params"]["amount"], 0.5);
    EXPECT_EQ(graph["output"], "a");
}

TEST_F(GraphEditTest, TableFollowsNewRegistrations) {
    const std::shared_ptr<const NodeTypeTable> before = operatorSpecTable();
    // The type must still be unknown at this point, so no other test may register this name.
    EXPECT_THROW(operatorSpec("LateType"), GraphError);
    try {
        operatorSpec("LateType");
    } catch (const GraphError& error) {
        EXPECT_STREQ(error.what(), "unknown operator type 'LateType'");
    }
    testing::registerTestType(testing::strandsType("LateType", {ParamSpec("late", 1.0)}));
    // A lookup after the registration sees the new type, so the table is not fixed at its first
    // use.
    EXPECT_EQ(operatorSpec("LateType")["params"][0]["name"], "late");
    // A table handed out earlier stays whole.
    EXPECT_EQ(before->count("LateType"), 0u);
    EXPECT_EQ(before->count("TestClump"), 1u);
}

}  // namespace
}  // namespace quorvane
