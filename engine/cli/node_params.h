#pragma once

// Walking the params of a graph's nodes as the evaluation reads them: a
// Compound's own graph is nodes too, and a Script's definition is code.

#include <nlohmann/json.hpp>

#include <string>

namespace quorvane::cli {

// Calls visit(key, value) for each param of every node of the list (a JSON
// array or object of nodes), and of the nodes inside each Compound's
// definition, at any depth; a definition itself is never visited. Json is
// nlohmann::json or const nlohmann::json, so a visit may change the value.
template <typename Json, typename Visit>
void forEachNodeParam(Json& nodes, const Visit& visit) {
    if (!nodes.is_array() && !nodes.is_object()) return;
    for (auto& node : nodes) {
        if (!node.is_object()) continue;
        const auto params = node.find("params");
        if (params == node.end() || !params->is_object()) continue;
        const auto type = node.find("type");
        const bool compound = type != node.end() && type->is_string() && *type == "Compound";
        for (auto it = params->begin(); it != params->end(); ++it) {
            if (it.key() != "definition") {
                visit(it.key(), it.value());
                continue;
            }
            if (!compound || !it.value().is_object()) continue;
            const auto graph = it.value().find("graph");
            if (graph == it.value().end() || !graph->is_object()) continue;
            const auto inner = graph->find("nodes");
            if (inner != graph->end()) forEachNodeParam(*inner, visit);
        }
    }
}

}  // namespace quorvane::cli
