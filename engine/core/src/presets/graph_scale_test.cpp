/*
 * Checks graph scaling through its public functions: text goes in, and the scaled text is parsed
 * again to read single params. Most cases use a factor of 2, which makes the expected values exact
 * doublings, halves and quarters. ScaleTestMeasuring supplies params with and without units, so
 * both kinds can be checked side by side.
 */
#include <quorvane/presets/graph_scale.h>

#include "presets/preset_test_types.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvane {
namespace {

using ojson = nlohmann::ordered_json;

class GraphScaleTest : public ::testing::Test {
protected:
    // Wraps the params in a graph of one node and returns that node's params after scaling,
    // including any defaults the scaling wrote.
    static ojson scaled(const std::string& params, double scale) {
        const std::string text =
            "{\"nodes\":[{\"name\":\"m\",\"type\":\"ScaleTestMeasuring\",\"params\":" + params + "}]}";
        return ojson::parse(scaleGraphJson(text, scale))["nodes"][0]["params"];
    }
};

TEST_F(GraphScaleTest, MeasuringParamsScaleByTheirUnit) {
    const ojson params = scaled(R"({"length": 1.5, "width": 0.01, "density": 100, "perLength": 4, "angle": 30})", 2.0);
    EXPECT_EQ(params["length"].get<double>(), 3.0);
    EXPECT_EQ(params["width"].get<double>(), 0.02);
    EXPECT_EQ(params["density"].get<double>(), 25.0);
    EXPECT_EQ(params["perLength"].get<double>(), 2.0);
    EXPECT_EQ(params["angle"].get<int>(), 30);
    // A param without a unit must not pass through the multiplication at all, or 30 would come
    // back as a floating number.
    EXPECT_TRUE(params["angle"].is_number_integer());
}

TEST_F(GraphScaleTest, IntegersBecomeFloatsAndMapRangesScale) {
    const ojson params = scaled(R"({"length": 3, "width": {"texture": "w.png", "min": 0.1}})", 2.0);
    // Compares the dumped text because 6 and 6.0 are equal as numbers.
    EXPECT_EQ(params["length"].dump(), "6.0");
    EXPECT_EQ(params["width"]["min"].get<double>(), 0.2);
    // The map states no "max", so its implied 1 is written as 2.0.
    EXPECT_EQ(params["width"]["max"].get<double>(), 2.0);
    EXPECT_EQ(params["width"]["texture"], "w.png");
}

TEST_F(GraphScaleTest, LeftOutMeasuringDefaultsAreWrittenScaled) {
    const ojson params = scaled(R"({"angle": 10})", 2.0);
    // Neither length nor size was given; the results imply defaults of 1.5 and 2, doubled.
    EXPECT_EQ(params["length"].get<double>(), 3.0);
    EXPECT_EQ(params["size"].get<double>(), 4.0);
    EXPECT_EQ(params["angle"].dump(), "10");
}

TEST_F(GraphScaleTest, AUnitConditionFollowsTheNodesChoice) {
    EXPECT_EQ(scaled(R"({"mode": "absolute", "size": 2.0})", 2.0)["size"].get<double>(), 4.0);
    // In this mode size has no measuring unit, so the same 2.0 stays.
    EXPECT_EQ(scaled(R"({"mode": "relative", "size": 2.0})", 2.0)["size"].get<double>(), 2.0);
}

TEST_F(GraphScaleTest, ScalesWithoutEffectReturnTheTextAsItIs) {
    const std::string text = R"({"nodes":[{"name":"m","type":"ScaleTestMeasuring","params":{"length":1.5}}]})";
    // 1 + 1e-10 lies within the tolerance around 1; the others are zero, negative or not finite.
    for (double scale : {1.0, 1.0 + 1e-10, 0.0, -2.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_EQ(scaleGraphJson(text, scale), text) << scale;
        EXPECT_TRUE(controlScaleFactors(text, scale).empty()) << scale;
    }
    EXPECT_EQ(scaleGraphJson("[1, 2]", 2.0), "[1, 2]");
    EXPECT_EQ(scaleGraphJson("{", 2.0), "{");
    EXPECT_TRUE(controlScaleFactors("{", 2.0).empty());
}

TEST_F(GraphScaleTest, ControlsTakeTheFactorOfTheFirstMeasuringUnit) {
    const std::string text = R"({"nodes":[
        {"name":"m","type":"ScaleTestMeasuring","paramControls":{"angle":"spread","length":"spread","density":["d1","d2"]}},
        {"name":"e","type":"Expression","params":{"variables":"{\"a\":{\"value\":1,\"unit\":\"width\",\"control\":\"thick\"},\"b\":{\"value\":1,\"unit\":\"angle\",\"control\":\"turn\"}}"}}
    ]})";
    const std::map<std::string, double> factors = controlScaleFactors(text, 2.0);
    // angle names spread first but has no factor, so spread takes 2 from length. Both density
    // controls get 1 / (2 * 2), and turn is absent because its unit is angle.
    EXPECT_EQ(factors, (std::map<std::string, double>{{"d1", 0.25}, {"d2", 0.25}, {"spread", 2.0}, {"thick", 2.0}}));
    const ojson graph = ojson::parse(scaleGraphJson(text, 2.0));
    // The variables are text inside the graph, hence the second parse.
    const ojson variables = ojson::parse(graph["nodes"][1]["params"]["variables"].get<std::string>());
    EXPECT_EQ(variables["a"]["value"].get<double>(), 2.0);
    EXPECT_EQ(variables["b"]["value"].get<int>(), 1);
}

TEST(UnitFactor, KnownWordsOnly) {
    EXPECT_EQ(unitFactor("length", 3.0), 3.0);
    EXPECT_EQ(unitFactor("density", 2.0), 0.25);
    EXPECT_EQ(unitFactor("perLength", 4.0), 0.25);
    EXPECT_FALSE(unitFactor("angle", 2.0).has_value());
    EXPECT_FALSE(unitFactor("", 2.0).has_value());
}

}  // namespace
}  // namespace quorvane
