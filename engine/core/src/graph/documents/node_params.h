#pragma once

// Walking the params of a graph's nodes as the evaluation reads them: a
// Compound's own graph is nodes too, and a Script's definition is code.

#include "foundation/text/json_nesting.h"

#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <string>
#include <type_traits>

namespace quorvane {

// Whether the node reads its "definition" as a graph of nodes: a Compound's,
// and a library node's ("node:<id>") that carries one of its own, which reads
// as a Compound unless the definition is a script.
inline bool holdsGraphDefinition(const nlohmann::json& node) {
    const auto type = node.find("type");
    if (type == node.end() || !type->is_string()) return false;
    const std::string& name = type->get_ref<const std::string&>();
    return name == "Compound" || name.compare(0, 5, "node:") == 0;
}

namespace node_params_detail {

template <typename Json, typename Visit>
void forEachNodeParamIn(Json& nodes, const Visit& visit);

// The nodes of a definition held as an object ({"graph": {"nodes": ...}}).
template <typename Json, typename Visit>
void forEachDefinitionObjectParam(Json& definition, const Visit& visit) {
    if (!definition.is_object() || definition.contains("script")) return;
    const auto graph = definition.find("graph");
    if (graph == definition.end() || !graph->is_object()) return;
    const auto inner = graph->find("nodes");
    if (inner != graph->end()) forEachNodeParamIn(*inner, visit);
}

// A definition held as text is read as the graph reader reads it; one the
// reader refuses (too deep, not JSON) is no graph and has no params. A
// changed value is written back as text, the form it came in; an unchanged
// definition keeps its text as it was.
template <typename Json, typename Visit>
void forEachDefinitionParam(Json& definition, const Visit& visit) {
    using Value = std::remove_const_t<Json>;
    if (!definition.is_string()) {
        forEachDefinitionObjectParam(definition, visit);
        return;
    }
    const std::string& text = definition.template get_ref<const std::string&>();
    if (!quorvane::detail::jsonNestsWithin(text)) return;
    Value parsed = quorvane::platform::parseJsonC<Value>(text, nullptr, false);
    if (!parsed.is_object()) return;
    if constexpr (std::is_const_v<Json>) {
        const Value& read = parsed;
        forEachDefinitionObjectParam(read, visit);
    } else {
        const Value before = parsed;
        forEachDefinitionObjectParam(parsed, visit);
        if (parsed != before) definition = parsed.dump();
    }
}

template <typename Json, typename Visit>
void forEachNodeParamIn(Json& nodes, const Visit& visit) {
    if (!nodes.is_array() && !nodes.is_object()) return;
    for (auto& node : nodes) {
        if (!node.is_object()) continue;
        const auto params = node.find("params");
        if (params == node.end() || !params->is_object()) continue;
        const bool graphDefinition = holdsGraphDefinition(node);
        const auto typeMember = node.find("type");
        const std::string type = typeMember != node.end() && typeMember->is_string()
                                     ? typeMember->template get<std::string>()
                                     : std::string();
        for (auto it = params->begin(); it != params->end(); ++it) {
            if (it.key() != "definition") {
                visit(type, it.key(), it.value());
                continue;
            }
            if (graphDefinition) forEachDefinitionParam(it.value(), visit);
        }
    }
}

// Adapts a visit of (key, value) to one of (type, key, value).
template <typename Visit>
struct KeyValueVisit {
    const Visit& visit;
    template <typename Value>
    void operator()(const std::string&, const std::string& key, Value& value) const {
        visit(key, value);
    }
};

}  // namespace node_params_detail

// Calls visit(key, value) for each param of every node of the list (a JSON
// array or object of nodes), and of the nodes inside each Compound's or
// library node's definition, whether held as an object or as text, at any
// depth; a definition itself is never visited. Json is nlohmann::json or
// const nlohmann::json, so a visit may change the value.
template <typename Json, typename Visit>
void forEachNodeParam(Json& nodes, const Visit& visit) {
    node_params_detail::forEachNodeParamIn(nodes, node_params_detail::KeyValueVisit<Visit>{visit});
}

// As forEachNodeParam, with the type of the node that holds the param:
// visit(type, key, value).
template <typename Json, typename Visit>
void forEachTypedNodeParam(Json& nodes, const Visit& visit) {
    node_params_detail::forEachNodeParamIn(nodes, visit);
}

}  // namespace quorvane
