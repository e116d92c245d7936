/*
 * Drives readScriptNode from both sides: a table of broken files with their exact messages, and
 * one rich file whose spec is checked field by field. The table depends on the order of the
 * reader's checks, since some rows break more than one rule. The last test covers the two text
 * helpers that the reader uses for names and blanks.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/script_node.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// Turns the outcome into text so a whole table can be compared with one line. A file that is
// wrongly accepted yields "no error", which matches no row; exceptions other than GraphError pass
// through and fail the test.
std::string errorOf(const std::string& text) {
    try {
        readScriptNode(text);
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

// A script node file with the given members added after its script.
std::string file(const std::string& members) { return R"({"script": "per point { }")" + members + "}"; }

// Rows follow the reader's order, from the outer object to single defaults. A bool with min 2 and
// max 1 has two faults, and the row expects the one about min above max, so swapping those checks
// in the reader breaks it. The length with a null unit shows that the key's presence alone is
// refused, while an input without a type passes as Strands in the rows that go on to fail at a
// later input.
TEST(ScriptNodeReader, RefusesWithTheFirstBrokenRule) {
    // Each row pairs a complete file text with the full message expected, prefix included. The
    // index in params[1] for the repeated name shows that the second of the two is blamed.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[1]", "the node file is not a JSON object"},
        {"not json", "the node file is not a JSON object"},
        {file(R"(, "inputs": [])"),
         R"(inputs: a script node takes strands first ({"name": "strands", "type": "Strands"}))"},
        {file(R"(, "inputs": [{"name": "s"}, {"name": "s", "type": "Guides"}])"), "inputs: two are named 's'"},
        {file(R"(, "inputs": [{"name": "s"}, {"name": "m", "type": "Mesh"}])"),
         "inputs: 'm': a script node takes strands, then guides (for guidePoint) at most"},
        {file(R"(, "inputs": [{"name": "s"}, {"name": "g", "type": "Guides"}, {"name": "x", "type": "Guides"}])"),
         "inputs: 'x': a script node takes strands, then guides (for guidePoint) at most"},
        {file(R"(, "inputs": 3)"), "inputs: the definition's inputs are not a list"},
        {file(R"(, "output": 1)"), R"("output" must be an object ({"name", "type"}))"},
        {file(R"(, "output": {"type": "Guides"})"), R"("output": a script node gives Strands, not Guides)"},
        {file(R"(, "writes": "P")"), R"("writes" must be a list: "P", "width", "color", "channel.name")"},
        {file(R"(, "writes": ["channel."])"),
         R"(writes: 'channel.' is none of "P", "width", "color", "channel.name" (a channel's name: letters, digits and _))"},
        {file(R"(, "writes": [5])"),
         R"(writes: '5' is none of "P", "width", "color", "channel.name" (a channel's name: letters, digits and _))"},
        {file(R"(, "writes": ["P", "P"])"), "writes: 'P' is listed twice"},
        {R"({"script": " \n\t "})", R"(the node file needs a "script" (text): per point { ... })"},
        {file(R"(, "params": {})"), R"("params" must be a list)"},
        {file(R"(, "params": [3])"), "params[0]: must be an object"},
        {file(R"(, "params": [{"name": "1x"}])"),
         R"(params[0]: "name" must be a word of letters, digits and _ ('1x'))"},
        {file(R"(, "params": [{"name": "P"}])"),
         "params[0]: 'P' is a name scripts read already (a built-in input): name the param otherwise"},
        {file(R"(, "params": [{"name": "guidePoint"}])"),
         "params[0]: 'guidePoint' is a script function's name: name the param otherwise"},
        {file(R"(, "params": [{"name": "affect"}])"),
         "params[0]: the name 'affect' is taken (by the node itself or an input)"},
        {file(R"(, "params": [{"name": "strands"}])"),
         "params[0]: the name 'strands' is taken (by the node itself or an input)"},
        {file(R"(, "params": [{"name": "a"}, {"name": "a"}])"), "params[1]: two params are named 'a'"},
        {file(R"(, "params": [{"name": "a", "type": "vec"}])"),
         "params[0]: \"type\" 'vec' is none of number, length, int, bool, enum, color, ramp"},
        {file(R"(, "params": [{"name": "a", "label": 2}])"), R"(params[0]: "label" must be text)"},
        {file(R"(, "params": [{"name": "a", "min": true}])"), R"(params[0]: "min" must be a number)"},
        {file(R"(, "params": [{"name": "a", "type": "bool", "min": 2, "max": 1}])"),
         R"(params[0]: "min" is above "max")"},
        {file(R"(, "params": [{"name": "a", "type": "bool", "max": 1}])"),
         "params[0]: only number, length and int params have ranges"},
        {file(R"(, "params": [{"name": "a", "mappable": 1}])"), R"(params[0]: "mappable" must be true or false)"},
        {file(R"(, "params": [{"name": "a", "type": "int", "mappable": true}])"),
         "params[0]: only number and length params are mappable"},
        {file(R"(, "params": [{"name": "a", "type": "length", "unit": null}])"),
         R"(params[0]: only a number param takes a "unit" (a length's is length))"},
        {file(R"(, "params": [{"name": "a", "default": "x"}])"), R"(params[0]: "default" "x" is not a number)"},
        {file(R"(, "params": [{"name": "a", "type": "int", "default": 2.5}])"),
         R"(params[0]: "default" 2.5 is not a whole number)"},
        {file(R"(, "params": [{"name": "a", "type": "enum", "choices": []}])"),
         R"(params[0]: an enum param needs "choices" (a list of text))"},
        {file(R"(, "params": [{"name": "a", "type": "enum", "choices": [""]}])"), R"(params[0]: "choices" are text)"},
        {file(R"(, "params": [{"name": "a", "type": "enum", "choices": ["x", "x"]}])"),
         R"(params[0]: "choices" lists 'x' twice)"},
        {file(R"(, "params": [{"name": "a", "type": "enum", "choices": ["x"], "default": "y"}])"),
         R"(params[0]: "default" "y" is not one of the choices)"},
        {file(R"(, "params": [{"name": "a", "type": "color", "default": [1, 2]}])"),
         R"(params[0]: "default" [1,2] is not a color [r, g, b])"},
        {file(R"(, "params": [{"name": "a", "type": "ramp", "default": 4}])"),
         R"(params[0]: "default" 4 is not a ramp [[position, value], ...])"},
    };
    // The text is streamed so that a failure shows which row it was.
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

// One file uses all the param types but plain defaults for most, so it covers the fallbacks as
// well as the values given. Params are looked up by position: 0 raise, 1 count, 2 span, 3 mode, 4
// tint, 5 shape, 6 on. Inserting one in the middle shifts every index after it.
TEST(ScriptNodeReader, ReadsPortsParamsAndWrites) {
    const std::string text = R"({"inputs": [{"name": "hair"}, {"name": "g", "type": "Guides"}],
        "writes": ["P", "channel.tuft", "color"], "script": "  per point { P.y += raise; }\n",
        "params": [{"name": "raise", "mappable": true, "min": 0, "softMax": 2},
                   {"name": "count", "type": "int", "max": 7, "default": 2.0, "label": "  Count "},
                   {"name": "span", "type": "length", "max": 7},
                   {"name": "mode", "type": "enum", "choices": ["a", "b"]},
                   {"name": "tint", "type": "color"},
                   {"name": "shape", "type": "ramp"},
                   {"name": "on", "type": "bool", "default": true}]})";
    const ScriptNodeSpec spec = readScriptNode(text);
    // ASSERT rather than EXPECT, because the next lines index into the list and must not run if it
    // is too short.
    ASSERT_EQ(spec.inputs.size(), 2u);
    EXPECT_EQ(spec.inputs[1].type, PortType::Guides);
    // Order is kept as written in the file, not sorted.
    EXPECT_EQ(spec.writes, (std::vector<std::string>{"P", "channel.tuft", "color"}));
    // Leading blanks and the final newline survive, as the reader trims only a copy for its
    // emptiness test.
    EXPECT_EQ(spec.script, "  per point { P.y += raise; }\n");
    ASSERT_EQ(spec.params.size(), 7u);
    // The file gives no description, so the mark stands alone without a leading space.
    EXPECT_EQ(spec.params[0].description, "(mappable)");
    EXPECT_TRUE(spec.params[0].mappable());
    // The file has the integer 0, which is widened to 0.0. An absent limit would be an empty
    // optional and compare unequal, so this also shows that 0 isn't taken for missing.
    EXPECT_EQ(spec.params[0].min, 0.0);
    EXPECT_EQ(spec.params[0].softMax, 2.0);
    // The default is written 2.0, a float in JSON, and is accepted because it has no fraction.
    // std::get throws if the variant holds a double, so the stored type is checked along with the
    // value.
    EXPECT_EQ(std::get<int64_t>(spec.params[1].defaultValue), 2);
    // labels runs parallel to params, so index 1 is count; its outer blanks are gone.
    EXPECT_EQ(spec.labels[1], "Count");
    EXPECT_EQ(spec.scriptParams[1].kind, ScriptParamKind::Integer);
    // The file's max of 7 is stored for the script together with a flag that tells a real limit
    // from none.
    EXPECT_TRUE(spec.scriptParams[1].hasMax);
    EXPECT_EQ(spec.scriptParams[1].max, 7.0);
    EXPECT_FALSE(spec.scriptParams[2].hasMax);  // only an int's max reaches the script
    // span names no unit in the file; its type supplies it.
    EXPECT_EQ(spec.params[2].unit, "length");
    // Without a default the first of the choices is used.
    EXPECT_EQ(std::get<std::string>(spec.params[3].defaultValue), "a");
    EXPECT_EQ(spec.params[3].choices, (std::vector<std::string>{"a", "b"}));
    // A color without a default is white, so each channel is 1.
    EXPECT_EQ(std::get<Vec3f>(spec.params[4].defaultValue).x, 1.0f);
    EXPECT_EQ(spec.params[4].unit, "color");
    // No default here either: the reader's linear ramp stands in, and only the kind is checked.
    EXPECT_EQ(spec.scriptParams[5].kind, ScriptParamKind::Ramp);
    EXPECT_EQ(std::get<bool>(spec.params[6].defaultValue), true);

    // Without inputs: one Strands input named strands.
    const ScriptNodeSpec plain = readScriptNode(R"({"script": "per point { }"})");
    // The key is missing altogether, which differs from the empty list that the table above
    // expects to be refused.
    ASSERT_EQ(plain.inputs.size(), 1u);
    EXPECT_EQ(plain.inputs[0].name, "strands");
    EXPECT_EQ(plain.inputs[0].type, PortType::Strands);
}

// Fixes the exact character sets of both helpers, so a change to locale-based functions such as
// isspace or isalpha would show up here.
TEST(NodeFileReaders, TrimAndWords) {
    // All four blank characters go from the ends, while the space between b and c stays.
    EXPECT_EQ(trimSpace(" \t\r\nab c\n "), "ab c");
    // A vertical tab isn't one of the four, so trimming stops at once and the space behind it
    // stays too.
    EXPECT_EQ(trimSpace("\v x"), "\v x");
    // Only blanks: the two ends meet and nothing is left.
    EXPECT_EQ(trimSpace("  "), "");
    // A leading underscore counts as a letter, and digits are fine after it.
    EXPECT_TRUE(isWord("_a1"));
    EXPECT_FALSE(isWord("1a"));
    EXPECT_FALSE(isWord(""));
    EXPECT_FALSE(isWord("a-b"));
    // The last two bytes are one accented letter in UTF-8; both lie outside the ASCII ranges.
    EXPECT_FALSE(isWord("caf\xc3\xa9"));
}

}  // namespace
}  // namespace quorvane
