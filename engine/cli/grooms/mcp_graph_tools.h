#pragma once

// Handlers of the graph tools (get_graph, add_node, remove_node, connect,
// disconnect, set_params) and the graph helpers other tools share.

#include "mcp_tools.h"

#include <quorvane/platform/json.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane {
class GraphEdit;
}

namespace quorvane::cli {

// A copy of the first node of that name; ToolError naming get_graph otherwise.
nlohmann::json findGraphNode(const nlohmann::json& graph, const std::string& name);
// What a library node's stored definition holds, in brief.
nlohmann::json definitionSummary(const std::string& type, const nlohmann::json& definition);
// Wires a new node in by "after", "before" or "inputs", else just before the
// output when it fits there; says where it went.
std::string placeNewNode(GraphEdit& document, const std::string& node, const nlohmann::json& arguments);
void insertAfter(GraphEdit& document, const std::string& node, const std::string& target);
void insertBefore(GraphEdit& document, const std::string& node, const std::string& target);
// The first input the node's description lists that is not a param port; empty when none.
std::string mainInput(const GraphEdit& document, const std::string& node);
// "node" or "node.output", cut at the first ".".
std::pair<std::string, std::string> splitSource(const std::string& text);
// The first entry of a node description's "params" with that name; null when none.
nlohmann::json paramSpecEntry(const nlohmann::json& nodeSpec, const std::string& name);

// One param value against the node description's entry: its name, kind,
// choices and range, with set_params' messages.
void checkParam(const std::string& node, const std::string& key, const nlohmann::json& value,
                const nlohmann::json& nodeSpec);

ToolResult getGraphTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult addNodeTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult removeNodeTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult connectTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult disconnectTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult setParamsTool(McpTools& tools, const nlohmann::json& arguments);

}  // namespace quorvane::cli
