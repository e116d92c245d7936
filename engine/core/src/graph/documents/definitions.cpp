/*
 * Reads the parts of a definition held as JSON text. Every reader parses the text anew through
 * parseDefinitionObject, which returns an object or throws GraphError, and then looks up its own
 * member. Nothing is kept between calls, so the readers can run in any order. An absent "expose"
 * or "inputs" gives an empty result, while an absent "graph" is an error.
 */
#include <quorvane/graph/definitions.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

namespace quorvane {

using nlohmann::json;

json parseDefinitionObject(const std::string& definition) {
    // The depth is checked on the raw text, before the parser sees it, and a text nested too deep
    // gets the same message as any other non-object.
    if (!detail::jsonNestsWithin(definition)) throw GraphError("the definition is not a JSON object");
    json parsed = quorvane::platform::parseJsonC<json>(definition, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw GraphError("the definition is not a JSON object");
    return parsed;
}

std::map<std::string, std::string> definitionExpose(const std::string& definition) {
    const json object = parseDefinitionObject(definition);
    std::map<std::string, std::string> exposed;
    const auto found = object.find("expose");
    if (found == object.end()) return exposed;
    if (!found->is_object()) throw GraphError("the definition's expose is not an object of name: \"node.param\"");
    for (const auto& member : found->items()) {
        if (!member.value().is_string()) throw GraphError("exposed param '" + member.key() + "' must name node.param");
        // Only the kind of the value is checked: a text without a dot is kept as it stands.
        exposed.emplace(member.key(), member.value().get<std::string>());
    }
    return exposed;
}

std::string definitionGraph(const std::string& definition) {
    const json object = parseDefinitionObject(definition);
    const auto found = object.find("graph");
    if (found == object.end() || !found->is_object()) throw GraphError("the definition has no graph");
    return found->dump();
}

namespace {

// The member of input `index` as a text, or `fallback` when it is absent.
std::string inputText(const json& input, std::size_t index, const char* key, const char* fallback) {
    const auto found = input.find(key);
    // Only an absent member takes the fallback. One that is present but null is not a string, so
    // it throws.
    if (found == input.end()) return fallback;
    if (!found->is_string()) throw GraphError("inputs[" + std::to_string(index) + "]: \"" + key + "\" must be text");
    return found->get<std::string>();
}

}  // namespace

std::vector<PortSpec> definitionInputs(const std::string& definition) {
    const json object = parseDefinitionObject(definition);
    std::vector<PortSpec> ports;
    const auto found = object.find("inputs");
    if (found == object.end()) return ports;
    if (!found->is_array()) throw GraphError("the definition's inputs are not a list");
    for (std::size_t i = 0; i < found->size(); ++i) {
        const json& input = (*found)[i];
        const std::string where = "inputs[" + std::to_string(i) + "]: ";
        if (!input.is_object()) throw GraphError(where + "must be an object ({\"name\", \"type\"})");
        if (!input.contains("name")) throw GraphError(where + "needs a \"name\"");
        PortSpec port;
        port.name = inputText(input, i, "name", "");
        port.type = portTypeFromName(inputText(input, i, "type", "Strands"));
        const auto optional = input.find("optional");
        if (optional != input.end() && !optional->is_boolean())
            throw GraphError(where + "\"optional\" must be true or false");
        port.optional = optional != input.end() && optional->get<bool>();
        // The member is known to be there when inputText runs, so its empty fallback is not used;
        // an absent one means Any.
        port.valueKind =
            input.contains("valueKind") ? valueKindFromName(inputText(input, i, "valueKind", "")) : ValueKind::Any;
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<PortSpec> nodeFileInputs(const std::string& definition) {
    try {
        return definitionInputs(definition);
    } catch (const GraphError& error) {
        const std::string what = error.what();
        // A message that starts with "inputs[" already tells its place and passes unchanged.
        // Others gain the prefix, as in "inputs: unknown port type 'strands' ...".
        if (what.compare(0, 7, "inputs[") == 0) throw;
        throw GraphError("inputs: " + what);
    }
}

}  // namespace quorvane
