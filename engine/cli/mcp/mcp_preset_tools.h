#pragma once

// Handlers of the preset tools, and the one way a preset reaches an open
// groom (new_groom uses it too).

#include "mcp_tools.h"

#include <quorvane/platform/json.h>

#include <string>
#include <vector>

namespace quorvane::cli {

// The server's preset folders, the first holding a name winning.
std::vector<std::string> presetFolders(const McpTools::Impl& context);

// Replaces the groom's graph with the preset's (mode "replace", with its
// required guide groups made) or inserts its look after a node ("insert");
// one undo step. Returns what was applied.
nlohmann::json applyPreset(McpTools::Impl& context, Groom& groom, const std::string& preset, const std::string& mode,
                           const std::string& after);

ToolResult listPresetsTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult applyPresetTool(McpTools& tools, const nlohmann::json& arguments);

}  // namespace quorvane::cli
