/*
 * Checks the fitting of presets, node params and the default graph through their JSON text
 * functions, mostly on a ScaleTestMeasuring node authored at size 10 and fitted to 20, a ratio of
 * 2. Many expectations compare dumped text, so number form and member order count as well as
 * values: a scaled 1.5 must print as 3.0. The helpers at the top build such presets and reach into
 * the results.
 */
#include <quorvane/presets/preset_fit.h>

#include <quorvane/graph/graph_json.h>
#include <quorvane/presets/graph_scale.h>

#include "presets/preset_test_types.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using ojson = nlohmann::ordered_json;

// A depth of 3 gives "[[[]]]". The tests use it to go far past the nesting limit or to stay just
// below it.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Only std::runtime_error is turned into text. An exception of another type leaves the helper and
// fails the test, and "no error" stands for a normal return.
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// A preset authored at size 10 holding one measuring node.
std::string measuringPreset(const std::string& params, const std::string& extra = std::string()) {
    return R"({"size": 10, "nodes": [{"name": "m", "type": "ScaleTestMeasuring", "params": )" + params + "}]" + extra +
           "}";
}

ojson fittedParams(const std::string& preset, std::optional<double> size) {
    return ojson::parse(fitPresetJson(preset, size))["nodes"][0]["params"];
}

TEST(PointBounds, LargestSideOfTheBox) {
    // The box spans 0 to 1 in x, -3 to 1 in y and -1 to 2 in z, so its sides are 1, 4 and 3.
    EXPECT_EQ(pointBounds({{0, 0, 0}, {1, -3, 2}, {0.5f, 1, -1}}), 4.0f);
    EXPECT_EQ(pointBounds({{0, 0, 0}, {2, 1, 5}}), 5.0f);
    EXPECT_EQ(pointBounds({}), std::nullopt);
    EXPECT_EQ(pointBounds({{2, 2, 2}}), std::nullopt);
    EXPECT_EQ(pointBounds({{2, 2, 2}, {2, 2, 2}}), std::nullopt);
    // NaN sides fail the test for a positive side, so the result is empty rather than NaN.
    EXPECT_EQ(pointBounds({{NAN, NAN, NAN}, {NAN, NAN, NAN}}), std::nullopt);
}

TEST(FitPreset, MeasuringValuesScaleByTheSizeRatio) {
    const std::string preset = measuringPreset(R"({"length": 1.5, "width": 0.01, "density": 100, "perLength": 4,
                                                  "angle": 30})");
    const ojson fitted = ojson::parse(fitPresetJson(preset, 20.0));
    EXPECT_FALSE(fitted.contains("size"));
    const ojson& params = fitted["nodes"][0]["params"];
    // With the ratio 2 lengths and widths double, density falls by 2 squared from 100 to 25, and
    // perLength halves from 4 to 2. The angle has no factor and keeps its integer form.
    EXPECT_EQ(params["length"].dump(), "3.0");
    EXPECT_EQ(params["width"].dump(), "0.02");
    EXPECT_EQ(params["density"].dump(), "25.0");
    EXPECT_EQ(params["perLength"].dump(), "2.0");
    EXPECT_EQ(params["angle"].dump(), "30");
}

TEST(FitPreset, SizesWithoutEffectOnlyDropSize) {
    const std::string params = R"({"length":1.5})";
    // No defaults are filled in here: when there is no ratio, the fitting returns before it
    // reaches the params.
    const std::string unfitted = R"({"nodes":[{"name":"m","type":"ScaleTestMeasuring","params":{"length":1.5}}]})";
    struct Case {
        std::string preset;
        std::optional<double> size;
    };
    // The factor 1 + 5e-7 lies inside the millionth that fitRatio treats as no change. The last
    // cases put the unusable number on the authored side instead.
    const Case cases[] = {
        {measuringPreset(params), 10.0},
        {measuringPreset(params), 10.0 * (1.0 + 5e-7)},
        {measuringPreset(params), std::nullopt},
        {measuringPreset(params), 0.0},
        {measuringPreset(params), -20.0},
        {measuringPreset(params), std::nan("")},
        {measuringPreset(params), INFINITY},
        {R"({"size": "ten", "nodes": [{"name": "m", "type": "ScaleTestMeasuring", "params": {"length": 1.5}}]})", 20.0},
        {R"({"size": 0, "nodes": [{"name": "m", "type": "ScaleTestMeasuring", "params": {"length": 1.5}}]})", 20.0},
        {R"({"size": -5, "nodes": [{"name": "m", "type": "ScaleTestMeasuring", "params": {"length": 1.5}}]})", 20.0},
        // 20 / 1e-320 is an infinite ratio.
        {R"({"size": 1e-320, "nodes": [{"name": "m", "type": "ScaleTestMeasuring", "params": {"length": 1.5}}]})",
         20.0},
    };
    for (const Case& c : cases) EXPECT_EQ(fitPresetJson(c.preset, c.size), unfitted) << c.preset;

    // Without "size" the preset stays as it is, left-out defaults included.
    EXPECT_EQ(fitPresetJson(R"({"nodes": [{"name": "m", "type": "ScaleTestMeasuring"}]})", 20.0),
              R"({"nodes":[{"name":"m","type":"ScaleTestMeasuring"}]})");
}

TEST(FitPreset, AProductThatOverflowsKeepsItsValue) {
    const ojson params = fittedParams(measuringPreset(R"({"length": 1e308, "width": [1e308, 1.0]})"), 20.0);
    EXPECT_EQ(params["length"].get<double>(), 1e308);
    // An array is judged number by number: 1e308 doubled leaves the range of a double and stays,
    // while its neighbour 1.0 still becomes 2.0.
    EXPECT_EQ(params["width"].dump(), "[1e+308,2.0]");
    // The session's rescale takes the same rule.
    const ojson graph = ojson::parse(
        scaleGraphJson(R"({"nodes":[{"name":"m","type":"ScaleTestMeasuring","params":{"length":1e308}}]})", 2.0));
    EXPECT_EQ(graph["nodes"][0]["params"]["length"].get<double>(), 1e308);
}

TEST(FitPreset, ControlsScaleOnceByTheFirstMeasuringUnit) {
    const std::string preset = R"({"size": 10,
        "nodes": [{"name": "m", "type": "ScaleTestMeasuring",
                   "paramControls": {"angle": "spread", "length": "spread", "width": "thick", "size": "thick",
                                     "density": ["dx", "dy", "dz"]}},
                  {"name": "e", "type": "Expression",
                   "params": {"variables": "{\"a\":{\"value\":1,\"unit\":\"length\",\"control\":\"reach\"}}"}}],
        "controls": {"ctl_spread": 1.5, "ctl_thick": 0.5, "ctl_d": [4, 8, 16], "ctl_reach": 3, "ctl_free": 7,
                     "ctl_flag": true}})";
    // "spread" skips the angle and doubles by the length. "thick" is tied to two params but
    // doubles once, to 1.0 and not 2.0. "dx" less its last character names "ctl_d", whose numbers
    // are divided by 4. "reach" is tied by the Expression's variable, and the two controls that
    // nothing ties stay as they are.
    const ojson controls = ojson::parse(fitPresetJson(preset, 20.0))["controls"];
    EXPECT_EQ(
        controls.dump(),
        R"({"ctl_spread":3.0,"ctl_thick":1.0,"ctl_d":[1.0,2.0,4.0],"ctl_reach":6.0,"ctl_free":7,"ctl_flag":true})");
}

// A measuring node inside compounds Compounds nested one in the other.
std::string nestedPreset(int compounds) {
    ojson graph = ojson::parse(
        R"({"nodes": [{"name": "m", "type": "ScaleTestMeasuring", "params": {"length": 1.0},
                       "paramControls": {"length": "reach"}}]})");
    // Each pass makes the whole graph so far the inner graph of a new Compound, so the measuring
    // node sinks one level.
    for (int i = 0; i < compounds; ++i)
        graph = {{"nodes", {{{"name", "c"}, {"type", "Compound"}, {"params", {{"definition", {{"graph", graph}}}}}}}}};
    // Size and controls are added after the wrapping, because the fitting reads them from the
    // outermost object only.
    graph["size"] = 10.0;
    graph["controls"] = {{"ctl_reach", 1.0}};
    return graph.dump();
}

double innermostLength(const ojson& preset, int compounds) {
    const ojson* graph = &preset;
    // Follows the path that nestedPreset builds, so both must be given the same count of
    // Compounds.
    for (int i = 0; i < compounds; ++i) graph = &(*graph)["nodes"][0]["params"]["definition"]["graph"];
    return (*graph)["nodes"][0]["params"]["length"].get<double>();
}

TEST(FitPreset, ParamsFitSixteenCompoundsDeepAndControlsOneLevelMore) {
    const ojson sixteen = ojson::parse(fitPresetJson(nestedPreset(16), 20.0));
    EXPECT_EQ(innermostLength(sixteen, 16), 2.0);
    EXPECT_EQ(sixteen["controls"]["ctl_reach"].get<double>(), 2.0);
    // At 17 Compounds the param walk has stopped but the control walk, which goes one level
    // further, still meets the node. At 18 neither reaches it.
    const ojson seventeen = ojson::parse(fitPresetJson(nestedPreset(17), 20.0));
    EXPECT_EQ(innermostLength(seventeen, 17), 1.0);
    EXPECT_EQ(seventeen["controls"]["ctl_reach"].get<double>(), 2.0);
    const ojson eighteen = ojson::parse(fitPresetJson(nestedPreset(18), 20.0));
    EXPECT_EQ(eighteen["controls"]["ctl_reach"].get<double>(), 1.0);
}

TEST(FitPreset, OldNodesFitTheirFormerDefault) {
    const auto reach = [](const std::string& version) {
        const std::string preset = R"({"size": 10, "nodes": [{"name": "m", "type": "ScaleTestMeasuring")" + version +
                                   R"(, "params": {"angle": 1}}]})";
        return fittedParams(preset, 20.0)["reach"].get<double>();
    };
    // "reach" is left out, so its default is filled in and doubled: the former default 1 gives 2.0
    // for version 1, the present default 2 gives 4.0. A missing version, or 1.0 written as a
    // float, is taken as the newest.
    EXPECT_EQ(reach(R"(, "version": 1)"), 2.0);
    EXPECT_EQ(reach(R"(, "version": 2)"), 4.0);
    EXPECT_EQ(reach(""), 4.0);
    EXPECT_EQ(reach(R"(, "version": 1.0)"), 4.0);
}

TEST(FitPreset, TextsThatAreNoPresetObjectFail) {
    EXPECT_EQ(errorOf([] { fitPresetJson("[1, 2]", 20.0); }), "the preset is not a JSON object");
    EXPECT_EQ(errorOf([] { fitPresetJson("{", 20.0); }), "the preset is not a JSON object");
    EXPECT_EQ(errorOf([] { fitPresetJson("{\"a\": " + nested(100000) + "}", 20.0); }),
              "the preset nests deeper than 512 levels");
    // The object around the 510 arrays adds one level, which makes 511 and stays within the limit.
    EXPECT_EQ(errorOf([] { fitPresetJson("{\"a\": " + nested(510) + "}", 20.0); }), "no error");
}

TEST(FitNodeParams, LeftOutMeasuringDefaultsAreWrittenFitted) {
    // The defaults belong to size 20, so 40 doubles them. The given length is kept unscaled,
    // left-out measuring params are added behind it with fitted values, and the angle is not
    // written as it does not measure.
    const ojson params = ojson::parse(fitNodeParamsJson("ScaleTestMeasuring", R"({"length": 2.5})", 40.0));
    EXPECT_EQ(params["length"].dump(), "2.5");
    EXPECT_EQ(params["reach"].dump(), "4.0");
    EXPECT_EQ(params["width"].dump(), "0.02");
    EXPECT_FALSE(params.contains("angle"));
    EXPECT_EQ(params.begin().key(), "length");

    // At the defaults' own size, or with none, there is no ratio and so no defaults are written
    // into the params.
    for (const std::optional<double> size : {std::optional<double>(20.0), std::optional<double>()})
        EXPECT_EQ(fitNodeParamsJson("ScaleTestMeasuring", R"({"length": 2.5})", size), R"({"length":2.5})");
    EXPECT_EQ(fitNodeParamsJson("NoSuchType", "", 40.0), "{}");
    for (const std::string& bad : {std::string("[1]"), std::string("{"), std::string("3"), nested(100000)})
        EXPECT_EQ(errorOf([&] { fitNodeParamsJson("ScaleTestMeasuring", bad, 40.0); }),
                  "a node's params are a JSON object")
            << bad.substr(0, 8);
}

TEST(DefaultGraph, UnfittedWithoutASizeAndScaledWithOne) {
    // Parsing and dumping again brings the default text to the compact form the function returns,
    // so only content is compared.
    const std::string unfitted = ojson::parse(defaultGraphJson()).dump();
    EXPECT_EQ(defaultGraphJsonFor(), unfitted);
    EXPECT_EQ(defaultGraphJsonFor(20.0), unfitted);
    EXPECT_EQ(defaultGraphJsonFor(40.0), scaleGraphJson(unfitted, 2.0));
}

TEST(GraphScale, TextsNestedPastTheLimitAreNoGraph) {
    const std::string deep = "{\"nodes\": [], \"deep\": " + nested(100000) + "}";
    // scaleGraphJson reports nothing for a text it cannot take: it hands back the same text, and
    // the factors come out empty.
    EXPECT_EQ(scaleGraphJson(deep, 2.0), deep);
    EXPECT_TRUE(controlScaleFactors(deep, 2.0).empty());
}

}  // namespace
}  // namespace quorvane
