/*
 * Checks the table buildToolTable makes, both as the JSON text a client gets and as the list of
 * handlers behind it. One test compares the whole listing with a stored golden file, another
 * states the rules the schemas share, and the last calls each tool once. A deliberate change to a
 * tool's text or arguments therefore needs the golden file updated, and the counts here when a
 * tool or argument is added.
 */
#include "mcp_tool_table.h"
#include "mcp_tools.h"

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace quorvane::cli {
namespace {

using nlohmann::json;

// tools/list as the assistant reads it, written out from the tool texts.
const std::string kGoldenToolsPath = std::string(QUORVANE_CLI_TESTDATA_DIR) + "/mcp_tools.json";

// Builds a fresh McpTools for each call, so the tests share no state.
json listed() { return json::parse(McpTools("/", "").tools()); }

TEST(ToolTable, ListsTheGoldenTable) {
    const json tools = listed();
    std::ifstream in(kGoldenToolsPath, std::ios::binary);
    // Stops here when the file cannot be opened, before the parser meets an unreadable stream.
    ASSERT_TRUE(in) << kGoldenToolsPath;
    const json golden = json::parse(in);
    // Both sizes are asserted before the loop, which indexes the two arrays side by side and must
    // not run past the end of either.
    ASSERT_EQ(tools.size(), 26u);
    ASSERT_EQ(golden.size(), 26u);
    // Tool by tool first, so a mismatch names the tool.
    for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(tools[i], golden[i]) << golden[i]["name"];
    EXPECT_EQ(tools, golden);
}

TEST(ToolTable, OrderMembersAndSharedArguments) {
    const json tools = listed();
    EXPECT_EQ(tools.front()["name"], "list_nodes");
    EXPECT_EQ(tools.back()["name"], "export");
    std::set<std::string> names;
    int takingGroom = 0;
    for (const json& tool : tools) {
        // Exactly four members, together with the four names looked up next, rules out any extra
        // one.
        ASSERT_EQ(tool.size(), 4u) << tool.dump();
        for (const char* key : {"name", "title", "description", "inputSchema"}) EXPECT_TRUE(tool.contains(key));
        names.insert(tool["name"].get<std::string>());
        const json& schema = tool["inputSchema"];
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        if (schema.contains("required")) {
            EXPECT_FALSE(schema["required"].empty()) << tool["name"];
            for (const json& r : schema["required"]) EXPECT_NE(r, "groom") << tool["name"];
        }
        if (schema["properties"].contains("groom")) ++takingGroom;
        // Defaults and bounds live only in the texts.
        for (const auto& property : schema["properties"].items())
            for (const char* key : {"default", "minimum", "maximum"})
                EXPECT_FALSE(property.value().contains(key)) << tool["name"] << " " << property.key();
    }
    EXPECT_EQ(names.size(), 26u);
    // 26 tools less the seven that need no open groom: the four that list or read reference
    // material, new_groom, open_groom and list_grooms.
    EXPECT_EQ(takingGroom, 19);

    const auto schemaOf = [&tools](const std::string& name) {
        for (const json& tool : tools)
            if (tool["name"] == name) return tool["inputSchema"];
        // An unknown name gives null, so the checks below fail on a comparison.
        return json();
    };
    for (const char* name : {"list_presets", "list_sample_meshes", "list_grooms"})
        EXPECT_EQ(schemaOf(name).dump(), "{\"additionalProperties\":false,\"properties\":{},\"type\":\"object\"}");
    EXPECT_EQ(schemaOf("connect")["required"], json::parse("[\"from\",\"to\",\"input\"]"));
    EXPECT_EQ(schemaOf("add_node")["properties"].size(), 7u);
    EXPECT_EQ(schemaOf("set_tube")["properties"].size(), 7u);
    EXPECT_EQ(schemaOf("add_script_node")["properties"].size(), 13u);
    EXPECT_EQ(schemaOf("add_script_node")["properties"]["inputs"]["type"], "object");
    EXPECT_EQ(schemaOf("render_preview")["properties"]["views"]["items"]["enum"],
              json::parse("[\"front\",\"side\",\"back\",\"three_quarter\",\"top\"]"));
    EXPECT_EQ(schemaOf("add_guides")["properties"]["tube"], objectSchema(tubeProperties(), {}));
}

TEST(ToolTable, EveryToolHasAHandler) {
    McpTools tools("/", "");
    for (const McpTools::Tool& tool : tools.impl().tools) {
        // Empty arguments may well give an error, which is fine: only the placeholder's wording
        // counts as a failure.
        const ToolResult result = tools.call(tool.name, json::object());
        EXPECT_EQ(result.contentJson.find("is not built in this version"), std::string::npos) << tool.name;
    }
}

}  // namespace
}  // namespace quorvane::cli
