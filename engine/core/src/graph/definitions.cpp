/*
 * Reads the parts of a node definition, held as JSON text, that the graph needs: its exposed
 * params, inner graph and input ports. Each reader parses the text afresh through the same check
 * and keeps no state, so they can be called in any order. A definition that is not a JSON object
 * is refused with a GraphError.
 */
#include <quorvane/definitions.h>

#include "foundation/json_nesting.h"

#include <nlohmann/json.hpp>

namespace quorvane {

using nlohmann::json;

json parseDefinitionObject(const std::string& definition) {
    // Nesting is checked on the raw text, before the parser builds anything from it.
    if (!detail::jsonNestsWithin(definition)) throw GraphError("the definition is not a JSON object");
    json parsed = json::parse(definition, nullptr, false);
    // Valid JSON of another kind, such as [1], is refused with the same message as broken text.
    if (parsed.is_discarded() || !parsed.is_object()) throw GraphError("the definition is not a JSON object");
    return parsed;
}

std::map<std::string, std::string> definitionExpose(const std::string& definition) {
    const json object = parseDefinitionObject(definition);
    std::map<std::string, std::string> exposed;
    const auto found = object.find("expose");
    // No "expose" means nothing is exposed; one of the wrong kind is an error.
    if (found == object.end()) return exposed;
    if (!found->is_object()) throw GraphError("the definition's expose is not an object of name: \"node.param\"");
    for (const auto& member : found->items()) {
        if (!member.value().is_string()) throw GraphError("exposed param '" + member.key() + "' must name node.param");
        exposed.emplace(member.key(), member.value().get<std::string>());
    }
    return exposed;
}

std::string definitionGraph(const std::string& definition) {
    const json object = parseDefinitionObject(definition);
    const auto found = object.find("graph");
    if (found == object.end() || !found->is_object()) throw GraphError("the definition has no graph");
    // Written anew from the parsed value, so spacing and key order may differ from the
    // definition's text.
    return found->dump();
}

std::vector<PortSpec> definitionInputs(const std::string& definition) {
    const json object = parseDefinitionObject(definition);
    std::vector<PortSpec> ports;
    const auto found = object.find("inputs");
    if (found == object.end()) return ports;
    if (!found->is_array()) throw GraphError("the definition's inputs are not a list");
    for (const json& input : *found) {
        // Only "name" is required: {"name": "in"} gives a Strands port that is not optional and
        // takes any value kind. Ports keep the order of the list.
        PortSpec port;
        port.name = input.at("name").get<std::string>();
        port.type = portTypeFromName(input.contains("type") ? input.at("type").get<std::string>() : "Strands");
        port.optional = input.contains("optional") ? input.at("optional").get<bool>() : false;
        port.valueKind =
            input.contains("valueKind") ? valueKindFromName(input.at("valueKind").get<std::string>()) : ValueKind::Any;
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace quorvane
