// set_params: every value checked against the node's own description (kind, range, choices) before any is stored.

#include "mcp_graph_tools.h"
#include "mcp_groom_tools.h"
#include "mcp_tool_checks.h"

#include <quorvane/nodes/graph_edit.h>

namespace quorvane::cli {

using nlohmann::json;

namespace {

bool acceptedFor(const std::string& kind, bool mappable, const json& value) {
    if (kind == "bool") return value.is_boolean();
    if (kind == "int") return value.is_number_integer() || (mappable && value.is_object());
    if (kind == "float") return value.is_number() || (mappable && value.is_object());
    if (kind == "string") return value.is_string();
    if (kind == "vec3") return (value.is_array() && value.size() == 3) || value.is_object();
    return kind == "ramp" || kind == "map";
}

}  // namespace

void checkParam(const std::string& node, const std::string& key, const json& value, const json& nodeSpec) {
    if (key == "definition") throw ToolError("change a script node's script with add_script_node and \"node\"");
    const json entry = paramSpecEntry(nodeSpec, key);
    if (entry.is_null()) {
        std::string names;
        for (const json& param : nodeSpec.value("params", json::array())) {
            const std::string name = param.value("name", std::string());
            if (name == "definition") continue;
            names += (names.empty() ? "" : ", ") + name;
        }
        throw ToolError("'" + node + "' has no param '" + key + "' (its params: " + names + ")");
    }
    const std::string kind = entry.value("kind", std::string());
    const bool mappable = entry.value("mappable", false);
    if (!acceptedFor(kind, mappable, value))
        throw ToolError(node + "." + key + " takes a " + kind + (mappable ? " (or a map object)" : "") + ", not " +
                        value.dump());
    if (kind == "string" && entry.contains("choices") && entry["choices"].is_array() && !entry["choices"].empty()) {
        bool found = false;
        for (const json& choice : entry["choices"]) found = found || choice == value;
        if (!found)
            throw ToolError(node + "." + key + " is one of " + entry["choices"].dump() + ", not " + value.dump());
    }
    if (value.is_number()) {
        const double x = value.get<double>();
        const bool low = entry.contains("min") && x < entry["min"].get<double>();
        const bool high = entry.contains("max") && x > entry["max"].get<double>();
        if (low || high)
            throw ToolError(node + "." + key + " must be within [" +
                            (entry.contains("min") ? entry["min"].dump() : std::string("-inf")) + ", " +
                            (entry.contains("max") ? entry["max"].dump() : std::string("inf")) + "], not " +
                            value.dump());
    }
}

ToolResult setParamsTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const std::string name = stringArgument(arguments, "node", "");
    const json& params = arguments.at("params");
    if (params.empty()) throw ToolError("no params given");
    json set = json::array();
    impl.edit(groom, "set " + name, [&](std::string& graphJson, std::string&) {
        set = json::array();
        json graph = json::parse(graphJson);
        json* node = nullptr;
        if (graph.contains("nodes") && graph["nodes"].is_array())
            for (json& candidate : graph["nodes"])
                if (candidate.is_object() && candidate.value("name", std::string()) == name) node = &candidate;
        if (!node) throw ToolError("no node '" + name + "' in the graph (get_graph lists them)");
        checkNodeParamPaths(impl, node->value("type", std::string()), params, groomFolder(groom));
        const json nodeSpec = json::parse(GraphEdit(graphJson).nodeSpecJson(name));
        if (!node->contains("params") || !(*node)["params"].is_object()) (*node)["params"] = json::object();
        for (const auto& [key, value] : params.items()) {
            checkParam(name, key, value, nodeSpec);
            (*node)["params"][key] = value;
            set.push_back(key);
        }
        graphJson = graph.dump();
    });
    return ToolResult::fromJson(addGroomSummary(groom, json{{"node", name}, {"set", set}}));
}

}  // namespace quorvane::cli
