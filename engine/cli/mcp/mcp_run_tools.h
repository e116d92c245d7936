#pragma once

// Handlers that run a groom's graph: evaluate, export and render_preview.

#include "mcp_tools.h"

#include <quorvane/platform/json.h>

#include <string>

namespace quorvane::cli {

// A frame ("12") or a range ("1-24") of finite decimals; ToolError with the
// frames message otherwise (no "nan", "inf" or hex).
void parseFrames(const std::string& text, double* first, double* last);

ToolResult evaluateTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult exportTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult renderPreviewTool(McpTools& tools, const nlohmann::json& arguments);

}  // namespace quorvane::cli
