#pragma once

// Handlers of the tools that manage open grooms, and the helpers the
// handlers share.

#include "mcp_tools.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quorvane::cli {

// The argument's text when present, else the fallback; a value of another
// kind is the JSON library's type error.
std::string stringArgument(const nlohmann::json& arguments, const std::string& key, const std::string& fallback);
// The result with "groom" and the groom's evaluation "summary" (its frame,
// every strand, the output node, no per-node times) set.
nlohmann::json addGroomSummary(Groom& groom, nlohmann::json result);

ToolResult listGroomsTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult undoTool(McpTools& tools, const nlohmann::json& arguments);

}  // namespace quorvane::cli
