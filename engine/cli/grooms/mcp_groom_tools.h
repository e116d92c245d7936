#pragma once

// Handlers of the tools that manage open grooms, and the helpers the
// handlers share.

#include "mcp_tools.h"

#include <quorvane/platform/json.h>

#include <string>
#include <vector>

namespace quorvane::cli {

// The argument's text when present, else the fallback; a value of another
// kind is the JSON library's type error.
std::string stringArgument(const nlohmann::json& arguments, const std::string& key, const std::string& fallback);
// The result with "groom" and the groom's evaluation "summary" (its frame,
// every strand, the output node, no per-node times) set. The tools that call
// it have made their change: an evaluation that runs out of memory is one of
// the summary's errors ("out of memory: <node> (<type>): ..."), as any other
// failure of the evaluation is, not a failed call.
nlohmann::json addGroomSummary(Groom& groom, nlohmann::json result);

struct SampleMesh {
    std::string name;  // the file's stem up to its first "_"
    std::string path;  // full path of the .obj file
};
// The .obj files right in the meshes folder, by name then path; none
// without a folder.
std::vector<SampleMesh> sampleMeshes(const McpTools::Impl& context);

// A sample's name (no slash, no extension) or a mesh file inside the root,
// as a full path; ToolError naming the samples or the file otherwise.
std::string resolveMesh(const McpTools::Impl& context, const std::string& mesh);

ToolResult listSampleMeshesTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult newGroomTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult openGroomTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult saveGroomTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult listGroomsTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult undoTool(McpTools& tools, const nlohmann::json& arguments);

}  // namespace quorvane::cli
