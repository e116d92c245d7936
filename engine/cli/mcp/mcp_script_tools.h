#pragma once

// Handlers of the node-making tools: script nodes written by the assistant
// and node files saved from a groom's graph.

#include "mcp_tools.h"

#include <quorvane/platform/json.h>

namespace quorvane::cli {

ToolResult addScriptNodeTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult saveNodeTool(McpTools& tools, const nlohmann::json& arguments);

}  // namespace quorvane::cli
