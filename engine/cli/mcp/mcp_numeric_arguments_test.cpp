// Every numeric argument takes values far outside 32 bits without undefined
// behaviour (the sanitizer build checks the conversions) and without a
// huge count wrapping into range.

#include "mcp_test_support.h"
#include "open_grooms.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvane::cli {
namespace {

using nlohmann::json;

// Gives each test a groom with a low scatter density, one two-point guide and one documentation
// page, so the tools tried below have something to read and change.
class NumericArguments : public testing::ToolScratch {
protected:
    // The base class sets up first, since the calls after it work through the members it provides.
    void SetUp() override {
        ToolScratch::SetUp();
        newGroom();
        call("set_params", {{"node", "scatter"}, {"params", {{"density", 2}}}});
        call("add_guides", {{"guides", {{{0, 20, 0}, {0, 21, 0}}}}});
        // The page behind the get_docs case, whose topic is "a".
        writeText(path("docs/pages/a.mdx"), "text");
    }
};

// Tries 22 argument patterns with four values each, 88 calls on one groom whose state carries over
// from call to call. The loop accepts a refusal or a clamped result alike; the checks after it pin
// down which of the two some arguments get.
TEST_F(NumericArguments, HugeValuesAreRefusedOrClamped) {
    // Each call's arguments with V standing for the value tried.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"undo", R"({"steps":V})"},
        {"sample_scalp", R"({"count":V})"},
        {"sample_scalp", R"({"min_up":V})"},
        {"get_guides", R"({"limit":V})"},
        {"add_guides", R"({"guides":[{"root":[0,12,0],"length":1,"segments":V}]})"},
        {"add_guides", R"({"guides":[{"root":[0,12,0],"length":V}]})"},
        {"add_guides", R"({"guides":[{"root":[0,12,0],"length":1,"droop":V}]})"},
        {"add_guides", R"({"guides":[[[0,V,0],[0,21,0]]]})"},
        {"set_tube", R"({"width":V})"},
        {"set_tube", R"({"twist_degrees":V})"},
        {"set_tube", R"({"guides":[V],"aspect":1})"},
        {"render_preview", R"({"size":V})"},
        {"render_preview", R"({"size":64,"max_strands":V})"},
        {"render_preview", R"({"size":64,"density":V})"},
        {"render_preview", R"({"size":64,"frame":V})"},
        {"evaluate", R"({"density":V})"},
        {"evaluate", R"({"frame":V})"},
        {"export", R"({"path":"a.abc","step":V})"},
        {"export", R"({"path":"a.abc","density":V})"},
        {"export", R"({"path":"a.abc","frames":V,"step":V})"},
        {"get_docs", R"({"topic":"a","max_chars":V})"},
        {"set_params", R"({"node":"noise","params":{"octaves":V}})"},
    };
    for (const auto& [tool, pattern] : cases)
        for (const char* value : {"4294967297.0", "4294967297", "1e300", "-1e300"}) {
            // The pattern stays text until V is filled in, because the spelling decides the JSON
            // type: 4294967297.0 parses as a float and 4294967297 as an integer. Both are 2^32 +
            // 1, which cut to 32 bits would be 1.
            std::string arguments = pattern;
            // Replaces each V, so the export case gets the value for both "frames" and "step". The
            // search restarts from the front and ends because no value holds a capital V; a
            // pattern with another capital V would be spoiled.
            for (size_t at; (at = arguments.find('V')) != std::string::npos;) arguments.replace(at, 1, value);
            const ToolResult result = tools_->call(tool, json::parse(arguments));
            const std::string text = json::parse(result.contentJson).back()["text"].get<std::string>();
            // A count beyond 32 bits must not come out as a small one.
            EXPECT_EQ(text.find("\"undone\""), std::string::npos) << tool << " " << arguments << " " << text;
        }
    // Wrapped to 32 bits this would be 1, inside the accepted range, so only the message shows
    // that the full value was judged.
    EXPECT_EQ(error("undo", {{"steps", 4294967297.0}}), "steps must be 1 to 64");
    // 2^32 + 8, which would wrap to an acceptable 8 segments.
    EXPECT_EQ(error("add_guides", {{"guides", {{{"root", {0, 12, 0}}, {"length", 1}, {"segments", 4294967304.0}}}}}),
              "guides[0].segments must be 1 to 64");
    // 2^32 + 64, which would wrap to 64, the smallest size allowed.
    EXPECT_EQ(error("render_preview", {{"size", 4294967360.0}}), "size must be between 64 and 1024 pixels");
    // The count is clamped here, not refused: it must give as many points as 500 does, where a
    // wrapped one would ask for a single point.
    EXPECT_EQ(call("sample_scalp", {{"count", 4294967297.0}})["points"].size(),
              call("sample_scalp", {{"count", 500}})["points"].size());
    // 1e300 is positive, yet it gets the same message as a length that is not.
    EXPECT_EQ(error("add_guides", {{"guides", {{{"root", {0, 12, 0}}, {"length", 1e300}}}}}),
              "guides[0] needs a positive \"length\" (scene units)");
    // Every guide stored has finite points.
    EXPECT_EQ(hierarchyJsonOf(groom()).find("null"), std::string::npos);
}

// A number kept as a float is refused beyond float's range (converting it
// would be undefined), naming the argument.
TEST_F(NumericArguments, NumbersBeyondFloatRangeAreRefusedByName) {
    // The messages are compared whole, so each row also fixes how the argument is named, down to
    // the guide's index.
    const struct {
        const char* tool;
        const char* arguments;  // V stands for the value tried
        const char* message;
    } cases[] = {
        {"sample_scalp", R"({"min_up":V})", "min_up must be finite"},
        {"sample_scalp", R"({"box_min":[0,V,0]})", "box_min must be finite"},
        {"add_guides", R"({"guides":[{"root":[0,V,0],"length":1}]})", "guides[0].root must be finite"},
        {"add_guides", R"({"guides":[{"root":[0,12,0],"direction":[0,0,V],"length":1}]})",
         "guides[0].direction must be finite"},
        {"add_guides", R"({"guides":[{"root":[0,12,0],"length":V}]})",
         "guides[0] needs a positive \"length\" (scene units)"},
        {"export", R"({"path":"a.abc","density":V})", "density must be finite"},
    };
    // 1e39 is an ordinary double but lies past the largest float, about 3.4e38, so parsing
    // succeeds and the refusal has to come from the tool. Both signs must give the same message,
    // also for "length".
    for (const auto& c : cases)
        for (const char* value : {"1e39", "-1e39"}) {
            std::string arguments = c.arguments;
            for (size_t at; (at = arguments.find('V')) != std::string::npos;) arguments.replace(at, 1, value);
            EXPECT_EQ(error(c.tool, json::parse(arguments)), c.message) << c.tool << " " << arguments;
        }
    // The JSON library writes a non-finite number as null, so finding that word would mean a
    // refused guide had still been stored.
    EXPECT_EQ(hierarchyJsonOf(groom()).find("null"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::cli
