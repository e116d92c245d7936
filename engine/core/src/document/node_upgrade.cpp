/*
 * Reports the version a graph node was saved at and brings an older node up to its type's newest
 * one, editing the node's JSON in place inside state_. Both methods get the type's spec from
 * operatorSpec, which throws GraphError for a type the table lacks.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/nodes/node_spec_from_json.h>

#include "document_json.h"
#include "graph_edit_state.h"
#include "graph_queries.h"

namespace quorvane {

using nlohmann::json;

int64_t GraphEdit::nodeVersion(const std::string& name) const {
    const json& node = requireNode(state_->graph, name);
    return nodeJsonVersion(node, operatorSpec(detail::textOr(node, "type", "")));
}

bool GraphEdit::upgradeNode(const std::string& name) {
    requireNode(state_->graph, name);
    json& node = *findNode(state_->graph, name);
    const json typeSpec = operatorSpec(detail::textOr(node, "type", ""));
    const int32_t newest = typeSpec.value("version", int32_t{1});
    const int64_t current = nodeJsonVersion(node, typeSpec);
    if (current >= newest) return false;

    const auto params = node.find("params");
    if (params != node.end() && params->is_object()) {
        // A param is moved only when the node is older than the change of default: with since 3, a
        // node at version 2 is looked at and one at version 3 is skipped.
        for (const json& param : detail::arrayMember(typeSpec, "params")) {
            const json former = param.value("formerDefault", json());
            const std::string paramName = detail::textOr(param, "name", "");
            if (!former.is_object() || current >= former.value("since", int64_t{0}) || !params->contains(paramName))
                continue;
            // A stored value other than the former default is the user's choice.
            if ((*params)[paramName] == former.at("value")) (*params)[paramName] = param.value("default", json());
        }
    }
    node["version"] = newest;
    completeNode(node, 0);
    return true;
}

}  // namespace quorvane
