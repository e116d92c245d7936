/*
 * Works out what a Compound node looks like from outside: its inputs, its output type and the
 * inner params it exposes. The inputs come first, because the type of the first one stands in when
 * the output type cannot be found. The output type is found by following the inner graph's output
 * node, down through nested Compounds. Exposed params are copied from the specs of the inner
 * operators and then adjusted to the outer names. Library definitions are treated more leniently,
 * so a node whose body cannot be resolved here can still be shown and connected.
 */
#include "compound_spec.h"

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/library_info.h>
#include <quorvane/nodes/node_spec_from_json.h>

#include "document_json.h"

#include <map>
#include <string>
#include <vector>

namespace quorvane {

using nlohmann::json;

namespace {

// Definitions nested deeper than this answer with the Compound type's own
// output, so a definition nested without end still has an output type.
constexpr int kCompoundDepthLimit = 16;

// Entries that are not objects are skipped, and one without a type counts as "Strands". Every
// returned input has a "type", which compoundSpec reads with at(). A value kind is written for
// "Value" inputs alone, with "any" where none is declared.
json definitionInputs(const json& definition, bool library) {
    json inputs = json::array();
    const json declared = definition.value("inputs", json::array());
    for (const json& entry : declared) {
        if (!entry.is_object()) continue;
        json input = json::object();
        input["name"] = detail::textOr(entry, "name", "");
        input["type"] = detail::textOr(entry, "type", "Strands");
        input["optional"] = entry.value("optional", false);
        if (input["type"] == "Value") input["valueKind"] = detail::textOr(entry, "valueKind", "any");
        inputs.push_back(std::move(input));
    }
    // A placeholder for a node the library lacks still takes strands.
    if (inputs.empty() && library && !definition.contains("graph")) {
        json input = json::object();
        input["name"] = "strands";
        input["type"] = "Strands";
        input["optional"] = false;
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// The value kind for an exposed param's port, from the param's kind. A "string" with a non-empty
// choices array is a "choice", otherwise "text". An empty result means the kind has no value port,
// and the caller then removes the port.
std::string exposedValueKind(const json& param) {
    const std::string kind = detail::textOr(param, "kind", "");
    if (kind == "float") return "number";
    if (kind == "int") return "integer";
    if (kind == "bool") return "bool";
    if (kind == "vec3") return "vec3";
    if (kind == "string") {
        const auto choices = param.find("choices");
        return choices != param.end() && choices->is_array() && !choices->empty() ? "choice" : "text";
    }
    return "";
}

// Turns the expose map around and walks the inner nodes, so the params come out in the order of
// the nodes and of their operators' specs, not of the expose map. With "amp" exposing
// "noise.amount", the key "noise.amount" leads to "amp", and the spec of Noise's "amount" is
// appended under that name.
void addExposedParams(const json& definition, bool library, json& spec) {
    const json graph = definition.value("graph", json::object());
    const json expose = definition.value("expose", json::object());

    // The library's own texts and limits by exposed name; the last entry of a name wins. It stays
    // empty for other definitions, so their params keep what the inner spec says.
    std::map<std::string, json> infos;
    if (library) {
        const json declared = definition.value("params", json::array());
        for (const json& entry : declared) {
            if (!entry.is_object()) continue;
            const auto name = entry.find("name");
            if (name != entry.end() && name->is_string()) infos[name->get<std::string>()] = entry;
        }
    }

    // Inner "node.param" to the names it is exposed under, in key order.
    std::map<std::string, std::vector<std::string>> exposure;
    // One inner param may be exposed under several names, and each gets its own copy of the spec.
    if (expose.is_object())
        for (const auto& member : expose.items())
            if (member.value().is_string()) exposure[member.value().get<std::string>()].push_back(member.key());
    if (exposure.empty()) return;

    // Reached when something is exposed, so a spec with nothing to add keeps its "params" as they
    // were.
    json& params = spec["params"];
    if (!params.is_array()) params = json::array();
    // Holding the shared pointer keeps the table alive while iterators into it are in use below.
    const std::shared_ptr<const NodeTypeTable> table = operatorSpecTable();
    const json nodes = graph.value("nodes", json::array());
    for (const json& node : nodes) {
        if (!node.is_object()) break;
        const std::string nodeName = detail::textOr(node, "name", "");
        const auto type = table->find(detail::textOr(node, "type", ""));
        if (type == table->end()) continue;
        const json nodeParams = node.value("params", json::object());
        const json innerParams = type->second.value("params", json::array());
        for (const json& inner : innerParams) {
            const std::string innerName = detail::textOr(inner, "name", "");
            const std::string key = nodeName + "." + innerName;
            const auto names = exposure.find(key);
            if (names == exposure.end()) continue;
            for (const std::string& exposed : names->second) {
                // Starts as a full copy of the inner spec; the steps below replace what differs
                // from outside.
                json param = inner;
                param["name"] = exposed;
                param["description"] = detail::textOr(inner, "description", "") + " (exposed " + key + ")";
                // The value held by the inner node becomes the default, so the Compound shows what
                // it does when left alone. If the operator's default is 1 and the node holds 2.5,
                // the default is 2.5.
                if (nodeParams.is_object() && nodeParams.contains(innerName))
                    param["default"] = nodeParams.at(innerName);
                const auto info = infos.find(exposed);
                if (info != infos.end()) {
                    // An empty or non-text entry does not override, so the description with its
                    // "(exposed ...)" note stays where the library offers nothing better.
                    for (const char* text : {"label", "description"}) {
                        const auto value = info->second.find(text);
                        if (value != info->second.end() && value->is_string() && !value->get<std::string>().empty())
                            param[text] = *value;
                    }
                    for (const char* number : {"min", "max", "softMin", "softMax"}) {
                        const auto value = info->second.find(number);
                        if (value != info->second.end() && value->is_number()) param[number] = *value;
                    }
                }
                // The port is rebuilt as a "Value" port of the matching kind, dropping whatever
                // else the inner port said.
                if (param.contains("port")) {
                    const std::string kind = exposedValueKind(param);
                    if (kind.empty()) {
                        param.erase("port");
                    } else {
                        json port = json::object();
                        port["type"] = "Value";
                        port["valueKind"] = kind;
                        param["port"] = std::move(port);
                    }
                }
                // The condition names a param of the inner node, which the outside knows by
                // another name, if at all. If "noise.mode" is exposed as "style", a condition on
                // "mode" becomes one on "style"; with several names the first is used. When the
                // controlling param is not exposed the condition goes, since nothing outside could
                // meet it.
                if (param.contains("showWhen")) {
                    const std::string controlling = nodeName + "." + detail::textOr(param.at("showWhen"), "param", "");
                    const auto shown = exposure.find(controlling);
                    if (shown != exposure.end())
                        param["showWhen"]["param"] = shown->second.front();
                    else
                        param.erase("showWhen");
                }
                params.push_back(std::move(param));
            }
        }
    }
}

}  // namespace

// The type by declaration alone: it does not look at what feeds the Compound. An Input node
// answers with its own declared type, other nodes with their operator's first output. "Strands" is
// the answer when no node has the output's name.
std::string definitionOutputType(const json& definition, int depth) {
    const json graph = definition.value("graph", json::object());
    const std::string output = detail::textOr(graph, "output", "");
    const json nodes = graph.value("nodes", json::array());
    for (const json& node : nodes) {
        if (!node.is_object() || detail::textOr(node, "name", "") != output) continue;
        const std::string type = detail::textOr(node, "type", "");
        if (type == "Input") return detail::textOr(node.value("params", json::object()), "type", "Strands");
        // The first call has depth 0, so calls at depths 0 to 15 may go further down. At depth 16
        // a Compound falls through to operatorSpec and answers as a plain operator does, which
        // ends the recursion.
        if (type == "Compound" && depth < kCompoundDepthLimit)
            return definitionOutputType(nodeDefinition(node), depth + 1);
        const json spec = operatorSpec(type);
        const auto outputs = spec.find("outputs");
        if (outputs != spec.end() && outputs->is_array() && !outputs->empty())
            return detail::textOr(outputs->front(), "type", "Strands");
        return detail::textOr(spec.value("output", json::object()), "type", "Strands");
    }
    return "Strands";
}

namespace detail {

// Fills in a spec that already holds the Compound type's own entries, overwriting inputs, output
// and outputs and appending to params. For a definition that is not from the library, a GraphError
// from resolving the output type reaches the caller.
void compoundSpec(const json& node, json& spec) {
    const json definition = nodeDefinition(node);
    const bool library = isLibraryDefinition(definition);

    json inputs = definitionInputs(definition, library);
    const std::string firstInputType =
        inputs.empty() ? std::string("Strands") : inputs.front().at("type").get<std::string>();
    spec["inputs"] = inputs;

    json& output = spec["output"];
    // With no body to follow, the placeholder is taken to hand on its first input's type.
    if (library && !definition.contains("graph")) {
        output["type"] = firstInputType;
    } else {
        try {
            output["type"] = definitionOutputType(definition, 0);
        } catch (const GraphError&) {
            // A library node whose body names a type this host lacks stays
            // connectable by its declared inputs.
            if (!library) throw;
            output["type"] = firstInputType;
        }
    }
    resetPortValueKind(output);
    // This stores a copy of output, so its type and value kind must be settled before this line.
    spec["outputs"] = json::array({output});

    addExposedParams(definition, library, spec);
    if (library) addLibraryInfo(spec, definition);
}

}  // namespace detail
}  // namespace quorvane
