#include "presets/preset_json.h"

#include <quorvane/node_spec_json.h>
#include <quorvane/preset_exposed.h>

namespace quorvane {
namespace {

const PresetJson& nullJson() {
    static const PresetJson value;
    return value;
}

const PresetJson* definitionOf(const PresetJson& node) {
    const PresetJson* params = jsonMember(node, "params");
    const PresetJson* definition = params ? jsonMember(*params, "definition") : nullptr;
    return definition && definition->is_object() ? definition : nullptr;
}

const PresetJson* paramInList(const PresetJson* params, const std::string& param) {
    if (!params || !params->is_array()) return nullptr;
    for (const PresetJson& entry : *params)
        if (entry.is_object() && jsonText(entry, "name") == param) return &entry;
    return nullptr;
}

// The inner node a Compound exposes param from, with the inner param's name;
// null when the Compound does not expose it. Without a "." the whole text
// names the node unless needDot.
const PresetJson* exposedInner(const PresetJson& node, const std::string& param, std::string& innerParam,
                               bool needDot) {
    if (jsonText(node, "type") != "Compound") return nullptr;
    const PresetJson* definition = definitionOf(node);
    const PresetJson* expose = definition ? jsonMember(*definition, "expose") : nullptr;
    const PresetJson* target = expose ? jsonMember(*expose, param.c_str()) : nullptr;
    if (!target || !target->is_string()) return nullptr;
    const std::string text = target->get<std::string>();
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos && needDot) return nullptr;
    innerParam = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    const PresetJson* graph = jsonMember(*definition, "graph");
    return graph ? nodeByName(*graph, text.substr(0, dot)) : nullptr;
}

}  // namespace

const PresetJson& specCatalog() {
    static const PresetJson catalog = [] {
        PresetJson byType = PresetJson::object();
        const PresetJson types = PresetJson::parse(nodeSpecJson(), nullptr, false);
        if (types.is_array()) {
            for (const PresetJson& spec : types) {
                if (!spec.is_object()) continue;
                byType[jsonText(spec, "type")] = spec;
            }
        }
        return byType;
    }();
    return catalog;
}

const PresetJson* nodeByName(const PresetJson& graph, const std::string& name) {
    const PresetJson* nodes = jsonMember(graph, "nodes");
    if (!nodes || !nodes->is_array()) return nullptr;
    for (const PresetJson& node : *nodes)
        if (node.is_object() && jsonText(node, "name") == name) return &node;
    return nullptr;
}

const PresetJson* builtinParamSpec(const std::string& type, const std::string& param) {
    const PresetJson* spec = jsonMember(specCatalog(), type.c_str());
    return spec ? paramInList(jsonMember(*spec, "params"), param) : nullptr;
}

const PresetJson* scriptParamSpec(const PresetJson& node, const std::string& param) {
    if (jsonText(node, "type") != "Script") return nullptr;
    const PresetJson* definition = definitionOf(node);
    return definition ? paramInList(jsonMember(*definition, "params"), param) : nullptr;
}

const PresetJson* findParamSpec(const PresetJson& node, const std::string& param, int depth) {
    if (const PresetJson* spec = builtinParamSpec(jsonText(node, "type"), param)) return spec;
    if (const PresetJson* spec = scriptParamSpec(node, param)) return spec;
    if (depth > kPresetGraphDepth) return nullptr;
    std::string inner;
    const PresetJson* innerNode = exposedInner(node, param, inner, false);
    return innerNode ? findParamSpec(*innerNode, inner, depth + 1) : nullptr;
}

std::string paramKind(const PresetJson& node, const std::string& param) {
    const PresetJson* spec = findParamSpec(node, param, 0);
    return spec ? jsonText(*spec, "kind") : std::string();
}

const PresetJson& paramValueOrDefault(const PresetJson& node, const std::string& param) {
    const PresetJson* params = jsonMember(node, "params");
    if (const PresetJson* value = params ? jsonMember(*params, param.c_str()) : nullptr) return *value;
    const PresetJson* spec = findParamSpec(node, param, 0);
    const PresetJson* value = spec ? jsonMember(*spec, "default") : nullptr;
    return value ? *value : nullJson();
}

bool unitWhenHolds(const PresetJson& node, const PresetJson* unitWhen) {
    if (!unitWhen || !unitWhen->is_object()) return true;
    const std::string param = jsonText(*unitWhen, "param");
    if (param.empty()) return true;
    const PresetJson& value = paramValueOrDefault(node, param);
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    const PresetJson* in = jsonMember(*unitWhen, "in");
    if (!in || !in->is_array()) return false;
    for (const PresetJson& entry : *in)
        if (entry.is_string() && entry.get<std::string>() == text) return true;
    return false;
}

std::string paramUnit(const PresetJson& node, const std::string& param, int depth) {
    if (depth > kPresetGraphDepth) return std::string();
    if (const PresetJson* spec = builtinParamSpec(jsonText(node, "type"), param))
        return unitWhenHolds(node, jsonMember(*spec, "unitWhen")) ? jsonText(*spec, "unit") : std::string();
    if (const PresetJson* spec = scriptParamSpec(node, param)) {
        const std::string type = jsonMember(*spec, "type") ? jsonText(*spec, "type") : std::string("number");
        if (type == "length") return "length";
        if (type == "number") return jsonText(*spec, "unit");
        return std::string();
    }
    std::string inner;
    const PresetJson* innerNode = exposedInner(node, param, inner, true);
    return innerNode ? paramUnit(*innerNode, inner, depth + 1) : std::string();
}

std::string nodeRole(const std::string& type) {
    const PresetJson* spec = jsonMember(specCatalog(), type.c_str());
    return spec ? jsonText(*spec, "role") : std::string();
}

}  // namespace quorvane
