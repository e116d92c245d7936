/*
 * Completes a node's JSON in place with the version and param values its type's spec declares,
 * keeping param values already there. The version is settled before the params, because a param
 * may have had another default in older versions. Script nodes then gain what their script
 * declares, and Compound nodes have their held nodes completed by the same function, one level
 * deeper.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/nodes/node_spec_from_json.h>
#include <quorvane/graph/node_spec_json.h>

#include "document_json.h"
#include <quorvane/platform/json_parse.h>

#include <exception>

namespace quorvane {

using nlohmann::json;

namespace {

// Compound definitions deeper than this are not entered, so completion ends
// even for definitions nested without end.
constexpr int kCompoundDepthLimit = 16;

// The param values a Script node's script declares, written where the node
// lacks them. A script that does not compile leaves the node as it was.
void completeScriptParams(json& params) {
    try {
        json holder = json::object();
        json node = json::object();
        node["params"] = params;
        holder["definition"] = nodeDefinition(node).dump();
        // The declared params can only be asked of a built operator, so one is made here from the
        // node's present params and dropped at the end of the block.
        const std::unique_ptr<Operator> op = detail::createOperatorFromJson("Script", holder.dump());
        for (const ParamSpec& declared : op->dynamicParamSpecs()) {
            if (params.contains(declared.name)) continue;
            params[declared.name] = quorvane::platform::parseJsonC<json>(paramSpecJson(declared)).at("default");
        }
    } catch (const std::exception&) {
    }
}

void completeCompoundDefinition(json& params, int depth) {
    const auto found = params.find("definition");
    if (found == params.end()) return;
    // The work is done on a copy that goes back in the form it came in: a definition held as text
    // is written as text again.
    const bool asText = found->is_string();
    json definition = asText ? detail::parseQuietly(found->get<std::string>()) : *found;
    if (!definition.is_object()) return;
    const auto graph = definition.find("graph");
    if (graph == definition.end() || !graph->is_object()) return;
    const auto nodes = graph->find("nodes");
    if (nodes != graph->end() && nodes->is_array())
        for (json& inner : *nodes) completeNode(inner, depth + 1);
    params["definition"] = asText ? json(definition.dump()) : std::move(definition);
}

}  // namespace

void completeNode(json& node, int depth) {
    if (!node.is_object()) return;
    const auto typeMember = node.find("type");
    const std::string type =
        typeMember != node.end() && typeMember->is_string() ? typeMember->get<std::string>() : std::string();
    // Holding the pointer keeps the table alive while typeSpec refers into it.
    const std::shared_ptr<const NodeTypeTable> table = operatorSpecTable();
    const auto found = table->find(type);
    if (found == table->end()) return;
    const json& typeSpec = found->second;

    if (!node.contains("version")) {
        const auto newest = typeSpec.find("version");
        node["version"] = newest != typeSpec.end() && newest->is_number_integer() ? newest->get<int64_t>() : 1;
    }
    if (!node.contains("params") || !node.at("params").is_object()) node["params"] = json::object();
    const int64_t version = nodeJsonVersion(node, typeSpec);
    json& params = node["params"];

    const auto specParams = typeSpec.find("params");
    if (specParams != typeSpec.end() && specParams->is_array()) {
        for (const json& param : *specParams) {
            const std::string name = detail::textOr(param, "name", "");
            if (name.empty() || params.contains(name)) continue;
            const auto former = param.find("formerDefault");
            // With since 3, a version 2 node gets the former value and a version 3 node the
            // current default.
            if (former != param.end() && former->is_object() && version < former->value("since", int64_t{0})) {
                params[name] = former->at("value");
            } else {
                // A param whose spec gives no default is still written, as null.
                params[name] = param.value("default", json());
            }
        }
    }

    if (type == "Script") completeScriptParams(params);
    // At depth 16 a Compound still gets its own params, but its held nodes stay as they are.
    if (type == "Compound" && depth < kCompoundDepthLimit) completeCompoundDefinition(params, depth);
}

}  // namespace quorvane
