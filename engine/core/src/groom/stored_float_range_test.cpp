// Every reader that keeps a stored or given number as a float refuses one
// beyond float's range with its own error: converted, it would become an
// infinity that no writer stores, so the data would load and never save.
#include <quorvane/expr/expression.h>
#include <quorvane/session/flow.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/graph/param_json.h>
#include <quorvane/session/parts.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/nodes/script_node.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/scalp/transfer_markers.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// The message of an E thrown by read, else what else happened.
template <class E>
std::function<std::string(const std::string&)> errorOf(std::function<void(const std::string&)> read) {
    // The lambda holds its own copy of `read`, so the function handed back stays usable after
    // errorOf has returned.
    return [read](const std::string& text) -> std::string {
        try {
            read(text);
        } catch (const E& e) {
            // The handler for E stands before the general one because handlers are tried in order.
            // When E derives from std::exception, the other order would report the expected error
            // as another one. A type derived from E counts as E here.
            return e.what();
        } catch (const std::exception& e) {
            // The prefix keeps a wrong exception type from passing as the right one, even when its
            // text matches. The JSON library's own exceptions derive straight from std::exception,
            // so one that leaves a reader unwrapped lands here when E is std::runtime_error or
            // std::invalid_argument.
            return std::string("another error: ") + e.what();
        }
        // This text equals none of the expected messages, so a reader that accepts a number beyond
        // the range fails the equality check. It also lacks the words "out of range", so a clean
        // read passes the check on the largest float.
        return "no error";
    };
}

// Fills every '%' of a template with `number`: "[0, %, 0]" and "1e+39" give "[0, 1e+39, 0]". The
// text is taken by value, so a row's template stays whole for the next number, and a text without
// '%' comes back as it was.
std::string replaced(std::string text, const std::string& number) {
    // The search goes on after the inserted number, so what was put in is never searched again and
    // the loop ends whatever `number` holds.
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + number.size()))
        text.replace(at, 1, number);
    return text;
}

// The parse itself accepts 1e39, which fits a double, so the refusal has to come from
// parseParamValue. The name "w" is the one the expected messages quote.
void readParam(const std::string& text) { parseParamValue(nlohmann::json::parse(text), nullptr, "w"); }

TEST(StoredFloatRange, NumbersBeyondFloatRangeAreRefusedByEveryReader) {
    struct Row {
        const char* reader;
        std::string text;     // '%' stands for the number
        std::string message;  // the whole message, '%' for the number as the library writes it
        std::function<std::string(const std::string&)> error;
    };
    // Each reader is paired with the exception type its callers are to see, so the rows check the
    // type along with the message. What the readers return is dropped, since only the error
    // matters here.
    const auto parts = errorOf<std::runtime_error>([](const std::string& t) { PartSet::fromJson(t); });
    const auto flow = errorOf<std::invalid_argument>([](const std::string& t) { FlowSet::fromJson(t); });
    const auto sculpt = errorOf<std::invalid_argument>([](const std::string& t) { SculptEdits::fromJson(t); });
    const auto maps = errorOf<std::runtime_error>([](const std::string& t) { parseScalpMaps(t); });
    const auto markers = errorOf<std::invalid_argument>([](const std::string& t) { transferMarkersFromJson(t); });
    const auto variables = errorOf<ExpressionError>([](const std::string& t) { parseExpressionVariables(t); });
    const auto param = errorOf<GraphError>(readParam);
    const auto script = errorOf<GraphError>([](const std::string& t) { readScriptNode(t); });
    const auto groom = errorOf<GroomFileError>([](const std::string& t) { groomFileFromJson(t, ""); });
    // Ends in an open quote: a row adds the key, the closing quote and the rest, as in "u' is out
    // of range". For sculpt rows the key is the guide's id, 7.
    const std::string range406 = "[json.exception.out_of_range.406] the number in '";
    // Every row puts the number in one place and keeps its other numbers small, so the message can
    // only be about that place. A reader that checks several fields needs a row for each of them.
    const Row rows[] = {
        {"parts", R"({"parts": [{"name": "a", "points": [[0, %, 0.5]]}]})",
         "invalid part data: " + range406 + "u' is out of range", parts},
        {"parts", R"({"parts": [{"name": "a", "points": [[0, 0.5, %]]}]})",
         "invalid part data: " + range406 + "v' is out of range", parts},
        {"flow", R"({"pins": [{"face": 0, "u": %, "v": 0, "dir": [1, 0, 0]}]})",
         "flow: " + range406 + "u' is out of range", flow},
        {"flow", R"({"sinks": [{"face": 0, "u": 0, "v": %}]})", "flow: " + range406 + "v' is out of range", flow},
        {"flow", R"({"pins": [{"face": 0, "u": 0, "v": 0, "dir": [1, %, 0]}]})",
         "flow: " + range406 + "dir' is out of range", flow},
        {"flow", R"({"sinks": [{"face": 0, "u": 0, "v": 0, "angle": %}]})",
         "flow: " + range406 + "angle' is out of range", flow},
        {"flow", R"({"sinks": [{"face": 0, "u": 0, "v": 0, "radius": %}]})",
         "flow: " + range406 + "radius' is out of range", flow},
        {"sculpt", R"({"S": {"guides": {"7": [%, 0, 0, 1]}}})", "sculptData: " + range406 + "7' is out of range",
         sculpt},
        {"sculpt", R"({"S": {"guides": {"7": [0, 0, 0, 1, 0.5, %, 0, 1]}}})",
         "sculptData: " + range406 + "7' is out of range", sculpt},
        {"sculpt", R"({"S": {"guides": {"7": [0, 0, 0, %]}}})", "sculptData: " + range406 + "7' is out of range",
         sculpt},
        {"scalp maps", R"({"m": {"values": [0, %]}})",
         "scalpMaps: map 'm' has a value in 'values' that is out of range", maps},
        {"transfer markers", R"([{"old": {"point": [0, %, 0]}, "new": {"face": 1}}])",
         "transfer markers: marker point '%' is out of range", markers},
        {"transfer markers", R"([{"old": {"face": 1, "u": %}, "new": {"face": 1}}])",
         "transfer markers: marker u '%' is out of range", markers},
        {"transfer markers", R"([{"old": {"face": 1}, "new": {"face": 1, "v": %}}])",
         "transfer markers: marker v '%' is out of range", markers},
        {"expression variables", R"({"a": %})", "$a is out of range", variables},
        {"expression variables", R"({"a": {"value": %}})", "$a is out of range", variables},
        {"expression variables", R"({"c": [0, 0, %]})", "$c is out of range", variables},
        {"param", "[0, %, 0]", "param 'w': % is out of range for a float", param},
        {"param", "[[0, 0], [%, 1]]", "ramp for param 'w': % is out of range for a float", param},
        {"param", "[[0, 0], [1, %]]", "ramp for param 'w': % is out of range for a float", param},
        {"param", R"({"texture": "t", "min": %})", "map for param 'w': min % is out of range for a float", param},
        {"param", R"({"texture": "t", "max": %})", "map for param 'w': max % is out of range for a float", param},
        {"script node",
         R"({"script": "per point { }", "params": [{"name": "tint", "type": "color", "default": [1, %, 0]}]})",
         "params[0]: \"default\" [1,%,0] is not a color [r, g, b] within float's range", script},
        {"groom file", R"({"format": "quorvane.groom", "guides": [{"id": 1, "points": [0, 0, %], "root": [0, 0, 0]}]})",
         "groom file: 'guides.points' holds a number out of range (%)", groom},
        {"groom file", R"({"format": "quorvane.groom", "guides": [{"id": 1, "points": [], "root": [0, %, 0]}]})",
         "groom file: 'guides.root' holds a number out of range (%)", groom},
        {"groom file", R"({"format": "quorvane.groom", "scalp": {"points": [%, 0, 0]}})",
         "groom file: 'scalp.points' holds a number out of range (%)", groom},
        {"groom file", R"({"format": "quorvane.groom", "controls": {"density": %}})",
         "groom file: 'controls.density' holds a number out of range (%)", groom},
    };
    // Widening a float to double is exact, so this is the float limit itself and not a rounded
    // neighbour.
    const double largest = std::numeric_limits<float>::max();
    for (const Row& row : rows) {
        // Both signs are tried, so a reader that tests only the upper bound fails. 1e39 is past
        // float's limit of about 3.4e38 but far inside double's.
        for (const double number : {1e39, -1e39}) {
            // The library writes 1e39 as "1e+39". Using its spelling for the input and the
            // expected message alike lets the two be compared character by character.
            const std::string written = nlohmann::json(number).dump();
            EXPECT_EQ(row.error(replaced(row.text, written)), replaced(row.message, written))
                << row.reader << ": " << replaced(row.text, written);
        }
        // The largest float is still a float, also in its shortest decimal
        // form (just past it): whatever else the reader says of it, it is
        // not refused as out of range.
        for (const std::string& number : {nlohmann::json(largest).dump(), std::string("-3.4028235e+38")}) {
            // As a double, -3.4028235e+38 lies slightly beyond the float limit, yet it rounds to
            // that limit and not to infinity. Comparing the double with the limit before
            // converting would refuse it.
            const std::string text = replaced(row.text, number);
            // Only the phrase is looked for, because a row's text may be read without error or be
            // refused on other grounds, and both are fine here.
            EXPECT_EQ(row.error(text).find("out of range"), std::string::npos) << row.reader << ": " << text;
        }
    }
}

// The largest float reads as itself, not rounded or refused.
TEST(StoredFloatRange, TheLargestFloatReadsExactly) {
    const float largest = std::numeric_limits<float>::max();
    const std::string number = nlohmann::json(static_cast<double>(largest)).dump();
    // The number is the second entry of the point, which is read as u; the third is v.
    const PartSet parts = PartSet::fromJson(R"({"parts": [{"name": "a", "points": [[0, )" + number + ", 0]]}]}");
    // The comparison is exact on purpose: a tolerance would let the next smaller float through.
    // `at` throws on an empty list, so a dropped part or point fails the test instead of reading
    // past the end.
    EXPECT_EQ(parts.parts.at(0).points.at(0).u, largest);
    const PartSet shortest = PartSet::fromJson(R"({"parts": [{"name": "a", "points": [[0, 0, 3.4028235e+38]]}]})");
    EXPECT_EQ(shortest.parts.at(0).points.at(0).v, largest);
    // The minus sign is part of the JSON text, so the negative limit is read too.
    const FlowSet flow = FlowSet::fromJson(R"({"sinks": [{"face": 0, "u": 0, "v": 0, "angle": -)" + number + "}]}");
    EXPECT_EQ(flow.sinks.at(0).angle, -largest);
    const std::vector<ExpressionVariable> variables = parseExpressionVariables(R"({"a": )" + number + "}");
    EXPECT_EQ(variables.at(0).value, largest);
    // An array of three plain numbers is read as a Vec3f. Were another alternative held, std::get
    // would throw and fail the test.
    const ParamValue vector = parseParamValue(nlohmann::json::parse("[0, " + number + ", 0]"), nullptr, "w");
    EXPECT_EQ(std::get<Vec3f>(vector).y, largest);
}

}  // namespace
}  // namespace quorvane
