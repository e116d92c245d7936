/*
 * Pins down the version check from outside: the numeric value and name of each kind, the versions
 * accepted, and the exact wording of the refusals. Two helpers turn a thrown SchemaError into its
 * message, so that cases can be compared as plain strings. Documents are built in memory for most
 * cases, and the last test goes through the text parser, taking its expected wording from the JSON
 * library itself.
 */
#include <quorvane/foundation/schema.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace quorvane {
namespace {

using nlohmann::json;

// Gives "no error" when nothing is thrown, so a document wrongly accepted shows up as a plain
// string mismatch. Only SchemaError is caught: an exception of another type escapes and fails the
// test.
std::string failureOf(SchemaKind kind, const json& document) {
    try {
        checkSchemaVersion(kind, document);
    } catch (const SchemaError& e) {
        return e.what();
    }
    return "no error";
}

// The same for text, where a parser exception that was not turned into a SchemaError would escape.
std::string failureOfText(SchemaKind kind, const std::string& text) {
    try {
        schemaVersionOfText(kind, text);
    } catch (const SchemaError& e) {
        return e.what();
    }
    return "no error";
}

TEST(SchemaCheck, TableOfForms) {
    // Lets callers that catch std::runtime_error catch a SchemaError too.
    static_assert(std::is_base_of_v<std::runtime_error, SchemaError>);
    // The numbers matter because the schema table is indexed by them: reordering the enumerators
    // would pair a kind with another's name and version.
    EXPECT_EQ(static_cast<int>(SchemaKind::Graph), 0);
    EXPECT_EQ(static_cast<int>(SchemaKind::GuideData), 1);
    EXPECT_EQ(static_cast<int>(SchemaKind::GroomFile), 2);
    EXPECT_EQ(schemaKindName(SchemaKind::Graph), "graph");
    EXPECT_EQ(schemaKindName(SchemaKind::GuideData), "guide data");
    EXPECT_EQ(schemaKindName(SchemaKind::GroomFile), "groom file");
    for (SchemaKind kind : {SchemaKind::Graph, SchemaKind::GuideData, SchemaKind::GroomFile})
        EXPECT_EQ(schemaVersion(kind), 1);
}

TEST(SchemaCheck, CurrentOrMissingVersionReadsAsOne) {
    for (SchemaKind kind : {SchemaKind::Graph, SchemaKind::GuideData, SchemaKind::GroomFile}) {
        EXPECT_EQ(checkSchemaVersion(kind, json::object()), 1);
        // The library stores 1 as a signed and 1u as an unsigned integer, so this line and the
        // next take different branches of the conversion to int64_t.
        EXPECT_EQ(checkSchemaVersion(kind, json{{"version", 1}}), 1);
        EXPECT_EQ(checkSchemaVersion(kind, json{{"version", 1u}}), 1);
        // Members other than "version" play no part in the check.
        EXPECT_EQ(checkSchemaVersion(kind, json{{"nodes", json::array()}}), 1);
    }
}

TEST(SchemaCheck, Messages) {
    // `want` is the whole message, compared for equality, so a change of wording in the check must
    // be made here too.
    struct Case {
        SchemaKind kind;
        json document;
        const char* want;
    };
    // The rows go from versions too new, through those below 1 and those around 2^63, to members
    // of the wrong type and roots that are not objects. 9000000000 does not fit 32 bits, so it
    // would come out wrong if the version were narrowed before it was compared.
    // 9223372036854775807 is the largest value that still takes the signed path, and one more
    // takes the unsigned one.
    const Case cases[] = {
        {SchemaKind::Graph, json{{"version", 2}},
         "graph version 2 is newer than this Quorvane supports (1); update Quorvane to open it"},
        {SchemaKind::GroomFile, json{{"version", 9000000000LL}},
         "groom file version 9000000000 is newer than this Quorvane supports (1); update Quorvane to open it"},
        {SchemaKind::GuideData, json{{"version", 0}}, "guide data version 0 is not valid"},
        {SchemaKind::GuideData, json{{"version", -3}}, "guide data version -3 is not valid"},
        // Versions of 2^63 and more are newer, written as stored.
        {SchemaKind::GuideData, json{{"version", 18446744073709551615ull}},
         "guide data version 18446744073709551615 is newer than this Quorvane supports (1); update Quorvane to open "
         "it"},
        {SchemaKind::GuideData, json{{"version", 9223372036854775808ull}},
         "guide data version 9223372036854775808 is newer than this Quorvane supports (1); update Quorvane to open it"},
        {SchemaKind::GuideData, json{{"version", 9223372036854775807ull}},
         "guide data version 9223372036854775807 is newer than this Quorvane supports (1); update Quorvane to open it"},
        {SchemaKind::GroomFile, json{{"version", 1.0}}, "groom file version 1.0 is not a whole number"},
        {SchemaKind::GroomFile, json{{"version", nullptr}}, "groom file version null is not a whole number"},
        {SchemaKind::GroomFile, json{{"version", "1"}}, "groom file version \"1\" is not a whole number"},
        {SchemaKind::Graph, json{{"version", true}}, "graph version true is not a whole number"},
        {SchemaKind::Graph, json{{"version", json::array({1, 2})}}, "graph version [1,2] is not a whole number"},
        {SchemaKind::Graph, json{{"version", json{{"major", 1}}}}, "graph version {\"major\":1} is not a whole number"},
        {SchemaKind::Graph, json{{"version", "\xc3\xa9"}}, "graph version \"\xc3\xa9\" is not a whole number"},
        {SchemaKind::Graph, json::array({1}), "graph must be a JSON object"},
        {SchemaKind::GuideData, json(1), "guide data must be a JSON object"},
        {SchemaKind::GroomFile, json(), "groom file must be a JSON object"},
        {SchemaKind::GroomFile, json("{}"), "groom file must be a JSON object"},
    };
    // The dumped document tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.kind, c.document), c.want) << c.document.dump();
}

TEST(SchemaCheck, BadUtf8InAHandBuiltVersionIsStillASchemaError) {
    // The byte 0xff cannot occur in UTF-8, and a strict dump of it would throw the library's own
    // type_error instead of a SchemaError.
    const std::string message = failureOf(SchemaKind::Graph, json{{"version", std::string("\xff")}});
    // rfind from position 0 can match only at the start, so 0 means the message has this prefix.
    // How the bad byte is written in between is left open.
    EXPECT_EQ(message.rfind("graph version \"", 0), 0u) << message;
    EXPECT_NE(message.find("is not a whole number"), std::string::npos) << message;
}

TEST(SchemaCheck, FromText) {
    EXPECT_EQ(schemaVersionOfText(SchemaKind::Graph, R"({"version": 1, "nodes": []})"), 1);
    // White space around the object is accepted, and the missing version reads as 1.
    EXPECT_EQ(schemaVersionOfText(SchemaKind::GroomFile, " {} "), 1);
    EXPECT_EQ(failureOfText(SchemaKind::Graph, R"({"version": 2})"),
              "graph version 2 is newer than this Quorvane supports (1); update Quorvane to open it");
    // An array is valid JSON, so the refusal comes from the version check and lacks the words
    // "invalid JSON".
    EXPECT_EQ(failureOfText(SchemaKind::GroomFile, "[1]"), "groom file must be a JSON object");

    // Parse failures carry the kind's name and the parser's own message.
    const auto parserMessage = [](const std::string& text) {
        // Parses with comments refused, as schemaVersionOfText does, so the expected words follow
        // the library instead of being copied here.
        try {
            const json parsed = json::parse(text, nullptr, true, false);
            (void)parsed;
        } catch (const json::exception& e) {
            return std::string(e.what());
        }
        return std::string("parsed");
    };
    // An empty text, an unclosed object, both comment styles and a trailing comma.
    for (const std::string text : {"", "{", "{\"version\": 1} // note", "/* c */ {}", "{\"a\":1,}"}) {
        const std::string expected = parserMessage(text);
        // Stops the test if the library accepts the text, since there would be no parser message
        // to compare with.
        ASSERT_NE(expected, "parsed") << text;
        EXPECT_EQ(failureOfText(SchemaKind::GuideData, text), "guide data: invalid JSON: " + expected) << text;
    }
}

}  // namespace
}  // namespace quorvane
