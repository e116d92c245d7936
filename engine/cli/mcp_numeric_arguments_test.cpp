// Every numeric argument takes values far outside 32 bits without undefined
// behaviour (the sanitizer build checks the conversions) and without a
// huge count wrapping into range.

#include "mcp_test_support.h"
#include "open_grooms.h"

#include <functional>

namespace quorvane::cli {
namespace {

using nlohmann::json;

// Gives each test a groom with a scattered density of 2 and one guide of two points, so the tools
// have something to work on, plus a documentation page that the get_docs case asks for as topic
// "a".
class NumericArguments : public testing::ToolScratch {
protected:
    void SetUp() override {
        ToolScratch::SetUp();
        newGroom();
        call("set_params", {{"node", "scatter"}, {"params", {{"density", 2}}}});
        call("add_guides", {{"guides", {{{0, 20, 0}, {0, 21, 0}}}}});
        writeText(path("docs/pages/a.mdx"), "text");
    }
};

// Runs every case with every value on the same groom, so whatever one call stores is still there
// for the next. The JSON library writes a non-finite number as null, which is why the last check
// searches the hierarchy's text for that word.
TEST_F(NumericArguments, HugeValuesAreRefusedOrClamped) {
    // The arguments are a function of the value because it sits at a different depth in each
    // tool's JSON, from a plain key to a coordinate inside a guide.
    struct Case {
        std::string tool;
        std::function<json(const json&)> arguments;
    };
    const std::vector<Case> cases{
        {"undo", [](const json& v) { return json{{"steps", v}}; }},
        {"sample_scalp", [](const json& v) { return json{{"count", v}}; }},
        {"sample_scalp", [](const json& v) { return json{{"min_up", v}}; }},
        {"get_guides", [](const json& v) { return json{{"limit", v}}; }},
        {"add_guides", [](const json& v) { return json{{"guides", {{{"root", {0, 12, 0}}, {"length", 1}, {"segments", v}}}}}; }},
        {"add_guides", [](const json& v) { return json{{"guides", {{{"root", {0, 12, 0}}, {"length", v}}}}}; }},
        {"add_guides", [](const json& v) { return json{{"guides", {{{"root", {0, 12, 0}}, {"length", 1}, {"droop", v}}}}}; }},
        {"add_guides", [](const json& v) { return json{{"guides", {{{0, v, 0}, {0, 21, 0}}}}}; }},
        {"set_tube", [](const json& v) { return json{{"width", v}}; }},
        {"set_tube", [](const json& v) { return json{{"twist_degrees", v}}; }},
        {"set_tube", [](const json& v) { return json{{"guides", {v}}, {"aspect", 1}}; }},
        {"render_preview", [](const json& v) { return json{{"size", v}}; }},
        {"render_preview", [](const json& v) { return json{{"size", 64}, {"max_strands", v}}; }},
        {"render_preview", [](const json& v) { return json{{"size", 64}, {"density", v}}; }},
        {"evaluate", [](const json& v) { return json{{"density", v}}; }},
        {"evaluate", [](const json& v) { return json{{"frame", v}}; }},
        {"render_preview", [](const json& v) { return json{{"size", 64}, {"frame", v}}; }},
        {"export", [](const json& v) { return json{{"path", "a.abc"}, {"step", v}}; }},
        {"export", [](const json& v) { return json{{"path", "a.abc"}, {"density", v}}; }},
        {"export", [](const json& v) { return json{{"path", "a.abc"}, {"frames", v}, {"step", v}}; }},
        {"get_docs", [](const json& v) { return json{{"topic", "a"}, {"max_chars", v}}; }},
        {"set_params", [](const json& v) { return json{{"node", "noise"}, {"params", {{"octaves", v}}}}; }},
    };
    // 4294967297 is 2^32 + 1, whose low 32 bits are 1. It comes both as a double and as an
    // integer, since the JSON library stores these as different kinds; 1e300 and its negative lie
    // beyond 64-bit integers as well.
    for (const Case& c : cases)
        for (const json& value : {json(4294967297.0), json(4294967297), json(1e300), json(-1e300)}) {
            // Refusing and clamping both pass here; the exact outcomes are pinned after the loop.
            const ToolResult result = tools_->call(c.tool, c.arguments(value));
            const std::string text = json::parse(result.contentJson).back()["text"].get<std::string>();
            // A count beyond 32 bits must not come out as a small one.
            EXPECT_EQ(text.find("\"undone\""), std::string::npos) << c.tool << " " << value << " " << text;
        }
    // Cut to 32 bits these counts would be acceptable: 4294967297 becomes 1 step and 4294967304
    // becomes 8 segments. The range message shows that the full value was judged.
    EXPECT_EQ(error("undo", {{"steps", 4294967297.0}}), "steps must be 1 to 64");
    EXPECT_EQ(error("add_guides", {{"guides", {{{"root", {0, 12, 0}}, {"length", 1}, {"segments", 4294967304.0}}}}}),
              "guides[0].segments must be 1 to 64");
    // 2^32 + 64 would wrap to 64, the smallest size allowed.
    EXPECT_EQ(error("render_preview", {{"size", 4294967360.0}}), "size must be between 64 and 1024 pixels");
    // This count is clamped, not refused: it yields as many points as asking for 500, where a
    // wrapped count would ask for one.
    EXPECT_EQ(call("sample_scalp", {{"count", 4294967297.0}})["points"].size(),
              call("sample_scalp", {{"count", 500}})["points"].size());
    // 1e300 is finite as a double but far above the largest float, about 3.4e38, so it is refused
    // with the message for a length that is not positive.
    EXPECT_EQ(error("add_guides", {{"guides", {{{"root", {0, 12, 0}}, {"length", 1e300}}}}}),
              "guides[0] needs a positive \"length\" (scene units)");
    // Every guide stored has finite points.
    EXPECT_EQ(hierarchyJsonOf(groom()).find("null"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::cli
