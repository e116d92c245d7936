/*
 * Checks the template, the test for script node files and the fault report through their public
 * functions. Most expectations compare whole JSON strings, so key order, wording and number format
 * are part of what is fixed here. The template is also fed back through the report and the general
 * check, which ties the writing side to the reading side.
 */
#include <quorvane/nodes/node_file_check.h>
#include <quorvane/nodes/script_node_file.h>

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <string>

namespace quorvane {
namespace {

using nlohmann::ordered_json;

// Holds members without braces and without a script, so each test can add its own and wrap the
// result. The writes entry lets scripts assign P.
const std::string kHeader = R"("qvnode": 1, "id": "me.node", "version": 1, "label": "Node", "writes": ["P"])";

TEST(ScriptNodeFiles, TheTemplateIsAWorkingNode) {
    const std::string text = scriptNodeTemplate();
    const ordered_json file = ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& member : file.items()) keys.push_back(member.key());
    // Compares names and order together; a member moved in the template fails here. There is no
    // author key, since none was given.
    EXPECT_EQ(keys, (std::vector<std::string>{"qvnode", "id", "version", "label", "category", "description", "size",
                                              "inputs", "output", "params", "writes", "script"}));
    EXPECT_EQ(file["id"], "my.my_script");
    EXPECT_EQ(file["label"], "My Script");
    // Catches any edit to the starter script, so the number has to change along with the text.
    EXPECT_EQ(file["script"].get<std::string>().size(), 253u);
    EXPECT_EQ(file["params"].dump(), R"([{"name":"amount","type":"length","label":"Amount","default":0.5,"min":0,)"
                                     R"("softMax":3,"mappable":true,"description":"How far the tips move out"}])");
    // Searches the raw text, because a parsed number would no longer show whether it was written
    // 20.0 or 20.
    EXPECT_NE(text.find("\n  \"size\": 20.0,\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"writes\": [\n    \"P\"\n  ],\n"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(scriptNodeErrors(text), R"({"errors":[]})");
    EXPECT_TRUE(isScriptNodeFile(text));
    EXPECT_NO_THROW(checkNodeFile(text));

    // The label is trimmed before use, and an author of blanks counts as none: the id falls back
    // to the my. prefix.
    const ordered_json named = ordered_json::parse(scriptNodeTemplate("  Soft Frizz ", "  "));
    EXPECT_EQ(named["label"], "Soft Frizz");
    EXPECT_EQ(named["id"], "my.soft_frizz");
    EXPECT_FALSE(named.contains("author"));
    EXPECT_EQ(ordered_json::parse(scriptNodeTemplate(" ", "")).value("label", ""), "My Script");
    const ordered_json team = ordered_json::parse(scriptNodeTemplate("Soft Frizz", " Hair Team "));
    EXPECT_EQ(team["author"], "Hair Team");
    // The id comes out clean although the author is passed to suggestNodeId with its outer spaces.
    EXPECT_EQ(team["id"], "hair_team.soft_frizz");
}

TEST(ScriptNodeFiles, WhatCountsAsAScriptNodeFile) {
    EXPECT_TRUE(isScriptNodeFile(R"({"script": null})"));
    // The three bytes are a UTF-8 byte order mark, which must not hide the object behind it.
    EXPECT_TRUE(isScriptNodeFile("\xEF\xBB\xBF{\"script\": \"\"}"));
    EXPECT_FALSE(isScriptNodeFile(R"({"graph": {}})"));
    EXPECT_FALSE(isScriptNodeFile("not json"));
    // A script key inside a list element doesn't count; the outermost value has to be the object.
    EXPECT_FALSE(isScriptNodeFile(R"([{"script": 1}])"));
}

TEST(ScriptNodeFiles, TheErrorReportNamesTheFirstFaultAndItsPlace) {
    const std::string notJson = R"({"errors":[{"part":"json","message":"the node file is not valid JSON","line":0,"column":0}]})";
    // Empty text, a list, a number and an unclosed brace share one message, as none of them yields
    // an object.
    for (const std::string text : {"", "[]", "3", "{"}) EXPECT_EQ(scriptNodeErrors(text), notJson) << text;
    EXPECT_EQ(scriptNodeErrors("{" + kHeader + R"(, "script": "  "})"),
              R"({"errors":[{"part":"header","message":"the node file needs a \"script\" (text): per point { ... }",)"
              R"("line":0,"column":0}]})");
    // This script compiles, so the report gets as far as the general check, which refuses the
    // capital letter in the id.
    EXPECT_EQ(scriptNodeErrors(R"({"qvnode": 1, "id": "Bad", "version": 1, "label": "x", "script": "per point { }"})"),
              R"({"errors":[{"part":"header","message":"the id 'Bad' may hold only a-z, 0-9, _ and - between dots",)"
              R"("line":0,"column":0}]})");

    // The message starts with inputs[0] and comes from the shared inputs parser, passed on
    // unchanged as a header fault.
    EXPECT_EQ(scriptNodeErrors("{" + kHeader + R"(, "inputs": [{"name": 5}], "script": "per point { }"})"),
              R"({"errors":[{"part":"header","message":"inputs[0]: \"name\" must be text","line":0,"column":0}]})");

    const std::string faulty = R"("script": "# one\n# two\nper point { P += ; }")";
    // The second header also has a bad id, yet the same script fault is expected, which proves
    // that compiling comes before the general check.
    for (const std::string& header : {kHeader, std::string(R"("id": "Bad", "writes": ["P"])")}) {
        const ordered_json report = ordered_json::parse(scriptNodeErrors("{" + header + ", " + faulty + "}"));
        ASSERT_EQ(report["errors"].size(), 1u) << report.dump();
        const ordered_json& entry = report["errors"][0];
        EXPECT_EQ(entry["part"], "script");
        EXPECT_EQ(entry["line"], 3);
        EXPECT_GT(entry["column"].get<int>(), 1);
        // The position belongs in its own fields, so the message must not repeat it.
        EXPECT_EQ(entry["message"].get<std::string>().find(" (line"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvane
