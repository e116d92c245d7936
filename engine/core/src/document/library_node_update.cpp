/*
 * Replaces a library node's embedded definition with the library's present one and keeps what was
 * set on the node where it still applies. A fresh node is built aside from the library entry and
 * compared with the one held; then params, param inputs and links are carried over by name. The
 * errors raised here come before the node is changed.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_spec_from_json.h>

#include "document_json.h"
#include "graph_edit_state.h"
#include "graph_queries.h"
#include "library_lookup.h"

#include <set>

namespace quorvane {

using nlohmann::json;

// Gives an object of which the caller reads just the keys: a Compound's "expose" as it stands, or
// for a Script one key for each entry of "params" with a text name.
json exposedParamNames(const json& definition) {
    if (!definition.contains("script")) return definition.value("expose", json::object());
    json names = json::object();
    for (const json& param : detail::arrayMember(definition, "params")) {
        if (!param.is_object()) continue;
        const auto name = param.find("name");
        if (name != param.end() && name->is_string()) names[name->get<std::string>()] = true;
    }
    return names;
}

bool GraphEdit::updateLibraryNode(const std::string& name, std::optional<double> groomSize, const std::string& id) {
    json& graph = state_->graph;
    requireNode(graph, name);
    json& node = *findNode(graph, name);
    const json oldDefinition = nodeDefinition(node);
    const std::string type = detail::textOr(node, "type", "");
    if (type != "Compound" && type != "Script") throw GraphError(name + " is not a Compound or a Script node");
    // Only a definition with "qvnode" has a library id to go by; for another, the caller must pass
    // one.
    const std::string currentId =
        oldDefinition.contains("qvnode") ? detail::textOr(oldDefinition, "id", "") : std::string();
    const std::string wanted = id.empty() ? currentId : id;
    if (wanted.empty()) throw GraphError(name + " is not a library node");
    std::optional<detail::LibraryNodeToAdd> entry = detail::libraryNodeToAdd(wanted, groomSize);
    if (!entry) throw GraphError("no library node " + quoted(wanted) + " in the node folders");

    json fresh = json::object();
    fresh["type"] = entry->type;
    fresh["params"] = {{"definition", std::move(entry->definition)}};
    // Completed as addNode completes a new node, so that the comparison below sets like against
    // like.
    completeNode(fresh, 0);
    const json newDefinition = fresh.at("params").at("definition");
    if (newDefinition == oldDefinition && entry->type == type) return false;

    node["type"] = entry->type;
    const json oldExposed = exposedParamNames(oldDefinition);
    const json newExposed = exposedParamNames(newDefinition);
    json& params = node["params"];
    if (!params.is_object()) params = json::object();
    // Only names the old definition exposed can go: with thick and vary before and thick alone
    // now, vary is erased and thick keeps its value.
    for (const auto& item : oldExposed.items())
        if (!newExposed.contains(item.key())) params.erase(item.key());
    params["definition"] = newDefinition;
    const auto paramInputs = node.find("paramInputs");
    if (paramInputs != node.end() && paramInputs->is_array()) {
        json kept = json::array();
        for (const json& entryName : *paramInputs)
            if (entryName.is_string() && newExposed.contains(entryName.get<std::string>())) kept.push_back(entryName);
        *paramInputs = std::move(kept);
    }

    std::set<std::string> inputs;
    // Read after the type, params and paramInputs are in place, so these are the updated node's
    // inputs. A link into this node by any other input goes; links out of it stay.
    const json spec = nodeSpecFromJson(node);
    for (const json& port : detail::arrayMember(spec, "inputs")) inputs.insert(detail::textOr(port, "name", ""));
    json links = json::array();
    for (const json& link : detail::readConnections(graph))
        if (detail::textOr(link, "to", "") != name || inputs.count(detail::textOr(link, "input", "")))
            links.push_back(link);
    detail::writableConnections(graph) = std::move(links);
    return true;
}

}  // namespace quorvane
