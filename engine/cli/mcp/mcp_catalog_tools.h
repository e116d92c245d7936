#pragma once

// Handlers of the read-only tools: the node type catalog (list_nodes,
// describe_node) and the documentation pages (get_docs).

#include "mcp_tools.h"

#include <quorvane/platform/json.h>

#include <string>
#include <vector>

namespace quorvane::cli {

// Where the documentation lives on the web; page names follow it.
extern const char* const kDocsAddress;

struct DocsPage {
    std::string name;
    std::string title;
    std::string description;
    std::string text;
};

// The page's front matter ("title", "description") and body.
DocsPage parseDocsPage(const std::string& name, const std::string& fileText);
// The .mdx pages right in the docs folder, by name.
std::vector<DocsPage> docsPages(const McpTools::Impl& context);

ToolResult listNodesTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult describeNodeTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult getDocsTool(McpTools& tools, const nlohmann::json& arguments);

}  // namespace quorvane::cli
