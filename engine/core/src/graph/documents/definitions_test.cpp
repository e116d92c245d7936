/*
 * Pins down what the definition readers accept and the exact text of each error they raise. The
 * tests pass small JSON texts to the readers and compare either the values returned or the string
 * errorOf makes of the outcome. Since messages are compared whole, rewording one in the readers
 * means changing it here too.
 */
#include <quorvane/graph/definitions.h>

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Turns the outcome of a call into one comparable string: the GraphError message, "json error"
// when the JSON library's own exception escapes, or "read" when nothing is thrown. Any other
// exception passes through and fails the test.
std::string errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const GraphError& error) {
        return error.what();
    } catch (const nlohmann::json::exception&) {
        // Kept apart from GraphError so that a reader which lets a library exception out fails the
        // comparison instead of passing as an ordinary refusal.
        return "json error";
    }
    return "read";
}

TEST(Definitions, EveryReaderRefusesWhatIsNoObject) {
    // The four texts cover an empty input, a syntax error, and valid JSON whose top level is an
    // array or a string.
    for (const std::string text : {"", "not json", "[1, 2]", "\"text\""}) {
        SCOPED_TRACE(text);
        const std::string message = "the definition is not a JSON object";
        EXPECT_EQ(errorOf([&] { parseDefinitionObject(text); }), message);
        EXPECT_EQ(errorOf([&] { definitionExpose(text); }), message);
        EXPECT_EQ(errorOf([&] { definitionGraph(text); }), message);
        EXPECT_EQ(errorOf([&] { definitionInputs(text); }), message);
    }
}

TEST(Definitions, AnEmptyDefinitionHasNoExposeNoInputsAndNoGraph) {
    EXPECT_TRUE(definitionExpose("{}").empty());
    EXPECT_TRUE(definitionInputs("{}").empty());
    EXPECT_EQ(errorOf([] { definitionGraph("{}"); }), "the definition has no graph");
    // A graph of the wrong kind is reported just like an absent one.
    EXPECT_EQ(errorOf([] { definitionGraph(R"({"graph": []})"); }), "the definition has no graph");
}

TEST(Definitions, Expose) {
    const auto exposed = definitionExpose(R"({"expose": {"width": "w.width", "amount": "n.amount"}})");
    ASSERT_EQ(exposed.size(), 2u);
    // The map sorts by name, so "amount" comes first although "width" is written first.
    EXPECT_EQ(exposed.begin()->first, "amount");
    EXPECT_EQ(exposed.at("width"), "w.width");
    EXPECT_EQ(definitionExpose(R"({"expose": {"odd": "no point"}})").at("odd"), "no point");
    EXPECT_EQ(errorOf([] { definitionExpose(R"({"expose": ["a"]})"); }),
              "the definition's expose is not an object of name: \"node.param\"");
    // One bad value refuses the whole member, although "a" before it is well formed.
    EXPECT_EQ(errorOf([] { definitionExpose(R"({"expose": {"a": "x.y", "b": 3}})"); }),
              "exposed param 'b' must name node.param");
}

TEST(Definitions, GraphIsCompactWithKeysInOrder) {
    // The dump drops the blanks and sorts the keys: "nodes" comes out before "output" although it
    // was written after it.
    EXPECT_EQ(definitionGraph(R"({"graph": {"output": "o", "nodes": [ ]}, "inputs": []})"),
              R"({"nodes":[],"output":"o"})");
}

TEST(Definitions, Inputs) {
    const std::vector<PortSpec> ports = definitionInputs(R"({"inputs": [
        {"name": "guides", "type": "Guides"}, {"name": "hair"},
        {"name": "amount", "type": "Value", "optional": true, "valueKind": "number"},
        {"name": "mesh", "type": "Mesh", "valueKind": "vec3"}]})");
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].name, "guides");
    EXPECT_EQ(ports[0].type, PortType::Guides);
    EXPECT_FALSE(ports[0].optional);
    EXPECT_EQ(ports[1].type, PortType::Strands);
    EXPECT_EQ(ports[1].valueKind, ValueKind::Any);
    EXPECT_EQ(ports[2].type, PortType::Value);
    EXPECT_TRUE(ports[2].optional);
    EXPECT_EQ(ports[2].valueKind, ValueKind::Number);
    EXPECT_EQ(ports[3].valueKind, ValueKind::Vec3);  // kept though the port is no Value port

    EXPECT_EQ(errorOf([] { definitionInputs(R"({"inputs": {}})"); }), "the definition's inputs are not a list");
    // Port type names are matched with their case, so "strands" is not Strands.
    EXPECT_EQ(errorOf([] { definitionInputs(R"({"inputs": [{"name": "a", "type": "strands"}]})"); }),
              "unknown port type 'strands' (Strands, Guides, Mesh, Field, Curve, Curves or Value)");
    EXPECT_EQ(errorOf([] { definitionInputs(R"({"inputs": [{"name": "a", "valueKind": "float"}]})"); }),
              "unknown value kind 'float' (any, number, integer, bool, vec3, choice or text)");
    // Members of the wrong kind are the area's error, naming the member.
    const struct {
        const char* text;
        const char* error;
    } faults[] = {
        {R"({"inputs": [3]})", "inputs[0]: must be an object ({\"name\", \"type\"})"},
        {R"({"inputs": [{"name": "a"}, {"type": "Mesh"}]})", "inputs[1]: needs a \"name\""},
        {R"({"inputs": [{"name": 1}]})", "inputs[0]: \"name\" must be text"},
        {R"({"inputs": [{"name": "a", "type": 2}]})", "inputs[0]: \"type\" must be text"},
        {R"({"inputs": [{"name": "a", "valueKind": null}]})", "inputs[0]: \"valueKind\" must be text"},
        {R"({"inputs": [{"name": "a", "optional": "yes"}]})", "inputs[0]: \"optional\" must be true or false"},
    };
    // The fault's text is streamed into the failure message, as all the cases share this one line.
    for (const auto& fault : faults) EXPECT_EQ(errorOf([&] { definitionInputs(fault.text); }), fault.error) << fault.text;
}

}  // namespace
}  // namespace quorvane
