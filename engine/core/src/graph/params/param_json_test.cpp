/*
 * Checks the JSON reading and writing of param values through tables of cases. Each accepted text
 * is read, written and read again, and must settle on one written form; each refused text must
 * give its exact message. Separate tests cover the library's own type errors, the order of names
 * in a whole set, and ramps read from text.
 */
#include <quorvane/graph/param_json.h>

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using nlohmann::json;

// Gives back the GraphError message, or "parsed" when nothing was thrown, so a text wrongly
// accepted shows up as a plain mismatch. A json::type_error is not caught here and would fail the
// test.
std::string parseError(const std::string& text, const ParamValue* specDefault) {
    try {
        parseParamValue(json::parse(text), specDefault, "p");
    } catch (const GraphError& error) {
        return error.what();
    }
    return "parsed";
}

TEST(ParamJson, ReadsEachShapeAndWritesItBack) {
    const ParamValue integerSpec(int64_t(0));
    const ParamValue numberSpec(0.0);
    // kind is the index of the alternative in ParamValue, and written is the compact dump, which
    // differs from text wherever reading normalizes: cut numbers, sorted keys, filled-in map
    // members.
    struct Case {
        std::string text;
        const ParamValue* spec;
        std::size_t kind;
        std::string written;
    };
    // The same 3 appears with and without a spec because only the spec makes it a double. The two
    // rows at the ends of the int64 range take different paths: 9223372036854775807 is read as an
    // integer, which a double could not hold exactly, and -9223372036854775808.0 is read as a
    // double and cast.
    const std::vector<Case> cases = {
        {"2.7", &integerSpec, 1, "2"},
        {"-2.7", &integerSpec, 1, "-2"},
        {"3", &numberSpec, 2, "3.0"},
        {"3", nullptr, 1, "3"},
        {"3.0", nullptr, 2, "3.0"},
        {"true", &integerSpec, 0, "true"},
        {"\"text\"", &numberSpec, 3, "\"text\""},
        {"[1, 2, 3]", nullptr, 4, "[1.0,2.0,3.0]"},
        {"[0.1, 0, 0]", nullptr, 4, "[0.10000000149011612,0.0,0.0]"},
        {"[[0, 1], [1, 0]]", nullptr, 5, "[[0.0,1.0],[1.0,0.0]]"},
        {"[[1, 0], [0, 1]]", nullptr, 5, "[[0.0,1.0],[1.0,0.0]]"},
        {"[[0.5, 1], [0.5, 2], [0, 0]]", nullptr, 5, "[[0.0,0.0],[0.5,1.0],[0.5,2.0]]"},
        {R"({"keys": [[0, 0], [1, 1]], "linear": true})", nullptr, 5,
         R"({"keys":[[0.0,0.0],[1.0,1.0]],"linear":true})"},
        {R"({"keys": [[0, 0], [1, 1]], "linear": false})", nullptr, 5, "[[0.0,0.0],[1.0,1.0]]"},
        {R"({"texture": "a"})", nullptr, 6, R"({"component":"r","max":1.0,"min":0.0,"texture":"a"})"},
        {R"j({"expression": "sin($frame)", "component": "luminance", "min": 2, "max": -1})j", nullptr, 6,
         R"j({"component":"luminance","expression":"sin($frame)","max":-1.0,"min":2.0})j"},
        {R"({"colorSet": "c", "component": "g"})", nullptr, 6,
         R"({"colorSet":"c","component":"g","max":1.0,"min":0.0})"},
        {R"({"guide": "layer", "component": "a"})", nullptr, 6,
         R"({"component":"a","guide":"layer","max":1.0,"min":0.0})"},
        {"9223372036854775807", &integerSpec, 1, "9223372036854775807"},
        {"-9223372036854775808.0", &integerSpec, 1, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParamValue value = parseParamValue(json::parse(c.text), c.spec, "p");
        EXPECT_EQ(value.index(), c.kind);
        EXPECT_EQ(paramValueJson(value).dump(), c.written);
        // The written form must be a fixed point under the same spec: 2.7 is written as 2, and 2
        // must then read and write as 2.
        const ParamValue again = parseParamValue(paramValueJson(value), c.spec, "p");
        EXPECT_EQ(paramValueJson(again).dump(), c.written);
    }
}

TEST(ParamJson, RefusesWhatItCannotRead) {
    const ParamValue integerSpec(int64_t(0));
    struct Case {
        std::string text;
        const ParamValue* spec;
        std::string message;
    };
    // Shared by the rows whose shape fits no kind, null and the empty array among them.
    const std::string unsupported = "unsupported value for param 'p'";
    const std::string oneSource =
        "map for param 'p' needs exactly one of texture, colorSet, attribute, expression, guide";
    // The first four rows reach the integer limit by different routes: a double under an integer
    // spec, 2^63 as a double, an unsigned integer under that spec, and an unsigned integer with no
    // spec at all. The rows with "keys" show that an empty list fails in the inner read, while a
    // vector fails in the check after it.
    const std::vector<Case> cases = {
        {"1e19", &integerSpec, "param 'p': 1e+19 is out of range for an integer"},
        {"9223372036854775808.0", &integerSpec, "param 'p': 9.223372036854776e+18 is out of range for an integer"},
        {"18446744073709551615", &integerSpec, "param 'p': 18446744073709551615 is out of range for an integer"},
        {"9223372036854775808", nullptr, "param 'p': 9223372036854775808 is out of range for an integer"},
        {"[1, 2]", nullptr, unsupported},
        {"[1, 2, 3, 4]", nullptr, unsupported},
        {"[[0, 1, 2]]", nullptr, unsupported},
        {"[[0, 1], 5]", nullptr, unsupported},
        {"[]", nullptr, unsupported},
        {"null", nullptr, unsupported},
        {R"([1, "2", 3])", nullptr, unsupported},
        {R"({"keys": []})", nullptr, unsupported},
        {R"({"keys": [1, 2, 3]})", nullptr, "ramp for param 'p' needs keys [[position, value], ...]"},
        {R"({"texture": "a", "guide": "b"})", nullptr, oneSource},
        {"{}", nullptr, oneSource},
        {R"({"attribute": "x", "component": "R"})", nullptr, "map for param 'p': unknown component 'R'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseError(c.text, c.spec), c.message);
    }
}

TEST(ParamJson, MembersOfTheWrongTypeAreTheLibrarysErrors) {
    // Each text has a valid overall shape and one member of the wrong type, so the failure comes
    // from the library's get() and reaches the caller untranslated.
    for (const std::string text : {R"({"texture": 5})", R"({"texture": "a", "component": 1})",
                                   R"({"texture": "a", "min": "low"})", R"({"keys": [[0, 1]], "linear": 1})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseParamValue(json::parse(text), nullptr, "p"), json::type_error);
    }
}

TEST(ParamJson, ParamValuesJsonIsCompactAndInNameOrder) {
    ParamSet params;
    // Set out of order on purpose. The output is sorted by byte, which puts "B" before "a" and
    // "b".
    params.set("b", ParamValue(true));
    params.set("B", ParamValue(int64_t(2)));
    params.set("a", ParamValue(Vec3f{1, 2, 3}));
    EXPECT_EQ(paramValuesJson(params), R"({"B":2,"a":[1.0,2.0,3.0],"b":true})");
    EXPECT_EQ(paramValuesJson(ParamSet()), "{}");
}

TEST(ParamJson, ParseRamp) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Empty and cut-off text fail as JSON. true and [1, 2, 3] parse to other kinds and fail the
    // ramp check, and null is refused earlier, by the value reader, under the param name "ramp".
    for (const Case& c : std::vector<Case>{{"", "ramp: malformed JSON"},
                                           {"[", "ramp: malformed JSON"},
                                           {"true", "ramp: needs keys [[position, value], ...]"},
                                           {"[1, 2, 3]", "ramp: needs keys [[position, value], ...]"},
                                           {"null", "unsupported value for param 'ramp'"}}) {
        SCOPED_TRACE(c.text);
        try {
            parseRamp(c.text);
            // Records a failure without throwing, so the catch below does not see it and the
            // remaining cases still run.
            ADD_FAILURE() << "parsed";
        } catch (const GraphError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // One key is enough for a ramp. 0.25 is exact in binary, so the comparison with a float can be
    // exact, and the bare array form leaves straight false.
    const Ramp one = parseRamp("[[0.25, 0.5]]");
    ASSERT_EQ(one.keys.size(), 1u);
    EXPECT_EQ(one.keys[0].first, 0.25f);
    EXPECT_FALSE(one.straight);
    EXPECT_TRUE(parseRamp(R"({"keys": [[0, 0], [1, 1]], "linear": true})").straight);
}

}  // namespace
}  // namespace quorvane
