/*
 * Exercises writing control values into a graph's JSON text, and fitting a whole preset to a size.
 * Most checks compare the returned text itself, so member order, number form and the absence of
 * spaces count as much as the values. The control tests go from Control nodes to Expression
 * variables, controlled params and nodes inside compounds, each pairing values that fit with
 * values that are passed over. The last test follows one preset through both the graph and the
 * controls output.
 */
#include <quorvane/presets/preset_apply.h>

#include "presets/preset_test_types.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using ojson = nlohmann::ordered_json;

// The wrapper has no spaces, like the output of dump(), so the same helper builds both the input
// and the text expected back.
std::string oneNode(const std::string& node) { return R"({"nodes":[)" + node + "]}"; }

TEST(ApplyControls, ControlNodesTakeSwitchesAndNumbers) {
    const std::string graph = oneNode(R"({"name":"c","type":"Control","params":{"name":"wet"}})");
    const struct {
        const char* controls;
        const char* node;
    } cases[] = {
        {R"({"ctl_wet": 0.3})", R"({"name":"c","type":"Control","params":{"name":"wet","value":0.3}})"},
        {R"({"ctl_wet": true})", R"({"name":"c","type":"Control","params":{"name":"wet","value":true}})"},
        {R"({"ctl_wet": 4})", R"({"name":"c","type":"Control","params":{"name":"wet","value":4}})"},
        {R"({"ctl_wet": [1, 2, 3]})", R"({"name":"c","type":"Control","params":{"name":"wet"}})"},
        {R"({"ctl_dry": 1})", R"({"name":"c","type":"Control","params":{"name":"wet"}})"},
    };
    // A control value is found by the node's params name behind "ctl_": "wet" takes ctl_wet. An
    // array, or a control of another name, leaves the node without "value".
    for (const auto& c : cases) EXPECT_EQ(applyPresetControlsToGraph(graph, c.controls), oneNode(c.node)) << c.controls;

    // A node without params gets an object for them, and without a name it answers to "control",
    // hence ctl_control.
    EXPECT_EQ(applyPresetControlsToGraph(oneNode(R"({"name":"c","type":"Control"})"), R"({"ctl_control": 2})"),
              oneNode(R"({"name":"c","type":"Control","params":{"value":2}})"));
    // Params that are no object are replaced before the control is looked up, so 7 becomes {}
    // although ctl_x matches nothing.
    EXPECT_EQ(applyPresetControlsToGraph(oneNode(R"({"name":"c","type":"Control","params":7})"), R"({"ctl_x": 2})"),
              oneNode(R"({"name":"c","type":"Control","params":{}})"));
}

TEST(ApplyControls, ExpressionVariablesTakeNumbersOnly) {
    // The variables are JSON kept as a text inside the JSON. The spaces are deliberate input: they
    // show whether that text was written anew.
    const std::string variables = R"({"plain": 3, "reach": {"value": 1, "control": "reach", "unit": "length"}})";
    const std::string graph =
        ojson{{"nodes", {{{"name", "e"}, {"type", "Expression"}, {"params", {{"variables", variables}}}}}}}.dump();
    const ojson applied = ojson::parse(applyPresetControlsToGraph(graph, R"({"ctl_reach": 2.5})"));
    EXPECT_EQ(applied["nodes"][0]["params"]["variables"],
              R"({"plain":3,"reach":{"value":2.5,"control":"reach","unit":"length"}})");
    // A switch does not fit a variable, so nothing changes and even the spaces inside the text
    // survive.
    EXPECT_EQ(applyPresetControlsToGraph(graph, R"({"ctl_reach": true})"), graph);

    // Variables that are no object leave the node whole, paramControls too.
    const std::string broken =
        oneNode(R"({"name":"e","type":"Expression","params":{"variables":"{"},"paramControls":{"amount":"a"}})");
    EXPECT_EQ(applyPresetControlsToGraph(broken, R"({"ctl_a": 1})"), broken);
}

TEST(ApplyControls, ControlledParamsTakeValuesOfTheirShape) {
    // The three names dirx, diry and dirz stand for one control, ctl_dir, which has to bring three
    // values at once.
    const std::string graph = oneNode(
        R"({"name":"k","type":"PresetTestKnob","params":{"amount":0.5},"paramControls":{"amount":"a","dir":["dirx","diry","dirz"],"count":"n"}})");
    const auto params = [&](const char* controls) {
        return ojson::parse(applyPresetControlsToGraph(graph, controls))["nodes"][0]["params"].dump();
    };
    EXPECT_EQ(params(R"({"ctl_a": 0.8, "ctl_dir": [0, 1, 0], "ctl_n": 4})"),
              R"({"amount":0.8,"dir":[0,1,0],"count":4})");
    // Nothing fits here: two values are too few for dir, its single components are not looked up,
    // amount refuses an array, and count has no ctl_n.
    EXPECT_EQ(params(R"({"ctl_dir": [0, 1], "ctl_dirx": 1, "ctl_diry": 1, "ctl_dirz": 1, "ctl_a": [1, 2, 3]})"),
              R"({"amount":0.5})");

    // Without "params" only a Control node gets them.
    const std::string bare = oneNode(R"({"name":"k","type":"PresetTestKnob","paramControls":{"amount":"a"}})");
    EXPECT_EQ(applyPresetControlsToGraph(bare, R"({"ctl_a": 1})"), bare);
}

TEST(ApplyControls, CompoundsInnerNodesAndUnusableInput) {
    const std::string graph = R"({"nodes": [{"name": "g", "type": "Compound", "params": {"definition": {"graph":
        {"nodes": [{"name": "c", "type": "Control", "params": {"name": "wet"}}]}}}}]})";
    const ojson applied = ojson::parse(applyPresetControlsToGraph(graph, R"({"ctl_wet": 0.7})"));
    EXPECT_EQ(applied["nodes"][0]["params"]["definition"]["graph"]["nodes"][0]["params"]["value"], 0.7);

    // The graph above is written over two lines, while the function returns compact text even when
    // it applies nothing.
    const std::string compact = ojson::parse(graph).dump();
    for (const char* controls : {"", "{}", "{", "[1]", "3"})
        EXPECT_EQ(applyPresetControlsToGraph(graph, controls), compact) << controls;
    EXPECT_EQ(applyPresetControlsToGraph(R"({"nodes": 3, "a": 1})", R"({"ctl_a": 1})"), R"({"nodes":3,"a":1})");
    EXPECT_THROW(applyPresetControlsToGraph("[]", "{}"), std::runtime_error);
    // The node's name is a number, so reading it as text throws. The controls must not be empty,
    // or the node would not be visited at all.
    EXPECT_THROW(applyPresetControlsToGraph(oneNode(R"({"type":"Control","params":{"name":1}})"), R"({"ctl_a":1})"),
                 ojson::type_error);
}

TEST(PresetGraph, FittedWithoutThePresetsOwnFields) {
    // Size 10 fitted to 20 doubles the length from 2.0 to 4.0. The backdrop 5 is no object and is
    // dropped, and the others move behind "output".
    const std::string preset = R"({"size": 10, "version": 1, "about": {"title": "t"}, "requires": {},
        "backdrops": [{"x": 1}, 5, {"x": 2}], "nodes": [{"name": "m", "type": "ScaleTestMeasuring",
        "params": {"length": 2.0}, "paramControls": {"length": "reach"}}], "controls": {"ctl_reach": 1.5},
        "exposed": [], "output": "m"})";
    EXPECT_EQ(presetGraphJson(preset, 20.0),
              R"({"version":1,"nodes":[{"name":"m","type":"ScaleTestMeasuring","params":{"length":4.0,"width":0.02,)"
              R"("density":25.0,"perLength":2.0,"size":4.0,"reach":4.0},"paramControls":{"length":"reach"}}],)"
              R"("output":"m","backdrops":[{"x":1},{"x":2}]})");
    // The control follows the same factor, 1.5 * 20 / 10 = 3.0; without a target size it stays
    // 1.5.
    EXPECT_EQ(presetControlsJson(preset, 20.0), R"({"ctl_reach":3.0})");
    EXPECT_EQ(presetControlsJson(preset, std::nullopt), R"({"ctl_reach":1.5})");
    EXPECT_EQ(presetControlsJson(R"({"controls": 3})", 20.0), "{}");
    // When no object is left among the backdrops, the member is left out rather than written
    // empty.
    for (const char* backdrops : {"[]", "{}", "[5]"})
        EXPECT_EQ(presetGraphJson(std::string(R"({"nodes":[],"backdrops":)") + backdrops + "}", 20.0),
                  R"({"nodes":[]})");
    EXPECT_THROW(presetGraphJson("[]", 20.0), std::runtime_error);
    EXPECT_THROW(presetControlsJson("{", 20.0), std::runtime_error);
}

}  // namespace
}  // namespace quorvane
