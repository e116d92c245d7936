#include <quorvane/graph_scale.h>

#include <quorvane/graph_json.h>
#include <quorvane/node_spec_json.h>
#include <quorvane/white_space.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

namespace quorvane {
namespace {

using ojson = nlohmann::ordered_json;
using Factors = std::map<std::string, double>;

// Graphs nested deeper than this are not walked: a stored graph cannot make
// the fitting recurse without end.
constexpr int kMaxDepth = 16;

const ojson& nullJson() {
    static const ojson value;
    return value;
}

// Node type to its spec, from the node specs of the built-in registry,
// built once.
const ojson& specCatalog() {
    static const ojson catalog = [] {
        ojson byType = ojson::object();
        const ojson types = ojson::parse(nodeSpecJson(), nullptr, false);
        if (types.is_array()) {
            for (const ojson& spec : types) {
                if (!spec.is_object()) continue;
                const ojson& type = spec.contains("type") ? spec["type"] : nullJson();
                byType[type.is_string() ? type.get<std::string>() : std::string()] = spec;
            }
        }
        return byType;
    }();
    return catalog;
}

Factors unitFactors(double ratio) {
    return {{"length", ratio}, {"width", ratio}, {"density", 1.0 / (ratio * ratio)}, {"perLength", 1.0 / ratio}};
}

bool scaleHasEffect(double scale) { return std::isfinite(scale) && scale > 0.0 && std::fabs(scale - 1.0) > 1e-9; }

std::string textOf(const ojson& object, const char* key) {
    if (!object.is_object()) return std::string();
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

const ojson* member(const ojson& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const ojson* nodeByName(const ojson& graph, const std::string& name) {
    const ojson* nodes = member(graph, "nodes");
    if (!nodes || !nodes->is_array()) return nullptr;
    for (const ojson& node : *nodes)
        if (node.is_object() && textOf(node, "name") == name) return &node;
    return nullptr;
}

const ojson* builtinParamSpec(const std::string& type, const std::string& param) {
    const ojson* spec = member(specCatalog(), type.c_str());
    const ojson* params = spec ? member(*spec, "params") : nullptr;
    if (!params || !params->is_array()) return nullptr;
    for (const ojson& entry : *params)
        if (entry.is_object() && textOf(entry, "name") == param) return &entry;
    return nullptr;
}

const ojson* definitionOf(const ojson& node) {
    const ojson* params = member(node, "params");
    const ojson* definition = params ? member(*params, "definition") : nullptr;
    return definition && definition->is_object() ? definition : nullptr;
}

const ojson* scriptParamSpec(const ojson& node, const std::string& param) {
    if (textOf(node, "type") != "Script") return nullptr;
    const ojson* definition = definitionOf(node);
    const ojson* params = definition ? member(*definition, "params") : nullptr;
    if (!params || !params->is_array()) return nullptr;
    for (const ojson& entry : *params)
        if (entry.is_object() && textOf(entry, "name") == param) return &entry;
    return nullptr;
}

// The exposed param's inner node and param, or null.
const ojson* exposedInner(const ojson& node, const std::string& param, std::string& innerParam, bool needDot) {
    if (textOf(node, "type") != "Compound") return nullptr;
    const ojson* definition = definitionOf(node);
    const ojson* expose = definition ? member(*definition, "expose") : nullptr;
    const ojson* target = expose ? member(*expose, param.c_str()) : nullptr;
    if (!target || !target->is_string()) return nullptr;
    const std::string text = target->get<std::string>();
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos && needDot) return nullptr;
    innerParam = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    const ojson* graph = member(*definition, "graph");
    return graph ? nodeByName(*graph, text.substr(0, dot)) : nullptr;
}

const ojson* findParamSpec(const ojson& node, const std::string& param, int depth) {
    if (const ojson* spec = builtinParamSpec(textOf(node, "type"), param)) return spec;
    if (const ojson* spec = scriptParamSpec(node, param)) return spec;
    if (depth > kMaxDepth) return nullptr;
    std::string inner;
    const ojson* innerNode = exposedInner(node, param, inner, false);
    return innerNode ? findParamSpec(*innerNode, inner, depth + 1) : nullptr;
}

const ojson& paramValueOrDefault(const ojson& node, const std::string& param) {
    const ojson* params = member(node, "params");
    if (params && params->is_object() && params->contains(param)) return (*params)[param];
    const ojson* spec = findParamSpec(node, param, 0);
    const ojson* value = spec ? member(*spec, "default") : nullptr;
    return value ? *value : nullJson();
}

bool unitWhenHolds(const ojson& node, const ojson* unitWhen) {
    if (!unitWhen || !unitWhen->is_object()) return true;
    const std::string param = textOf(*unitWhen, "param");
    if (param.empty()) return true;
    const ojson& value = paramValueOrDefault(node, param);
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    const ojson* in = member(*unitWhen, "in");
    if (!in || !in->is_array()) return false;
    for (const ojson& entry : *in)
        if (entry.is_string() && entry.get<std::string>() == text) return true;
    return false;
}

std::string paramUnit(const ojson& node, const std::string& param, int depth) {
    if (depth > kMaxDepth) return std::string();
    if (const ojson* spec = builtinParamSpec(textOf(node, "type"), param))
        return unitWhenHolds(node, member(*spec, "unitWhen")) ? textOf(*spec, "unit") : std::string();
    if (const ojson* spec = scriptParamSpec(node, param)) {
        const std::string type = spec->contains("type") ? textOf(*spec, "type") : std::string("number");
        if (type == "length") return "length";
        if (type == "number") return textOf(*spec, "unit");
        return std::string();
    }
    std::string inner;
    const ojson* innerNode = exposedInner(node, param, inner, true);
    return innerNode ? paramUnit(*innerNode, inner, depth + 1) : std::string();
}

std::string paramKind(const ojson& node, const std::string& param) {
    const ojson* spec = findParamSpec(node, param, 0);
    return spec ? textOf(*spec, "kind") : std::string();
}

ojson scaleNumber(const ojson& value, double factor) { return ojson(value.get<double>() * factor); }

ojson scaleParamValue(const ojson& value, const std::string& kind, const std::string& unit, const Factors& factors) {
    const auto found = factors.find(unit);
    if (found == factors.end()) return value;
    const double f = found->second;
    if (value.is_number()) return scaleNumber(value, f);
    if (value.is_array()) {
        ojson out = value;
        for (ojson& element : out)
            if (element.is_number()) element = scaleNumber(element, f);
        return out;
    }
    if (value.is_object()) {
        if (kind == "vec3") return value;
        // A map reference: its painted range scales.
        ojson out = value;
        for (const char* key : {"min", "max"})
            if (out.contains(key) && out[key].is_number()) out[key] = scaleNumber(out[key], f);
        if (!out.contains("max")) out["max"] = f;
        return out;
    }
    return value;
}

ojson scaleExpressionVariables(const ojson& value, const Factors& factors) {
    if (!value.is_string()) return value;
    ojson variables = ojson::parse(value.get<std::string>(), nullptr, false);
    if (!variables.is_object()) return value;
    bool changed = false;
    for (auto& entry : variables.items()) {
        ojson& variable = entry.value();
        if (!variable.is_object()) continue;
        const auto factor = factors.find(textOf(variable, "unit"));
        if (factor == factors.end() || !variable.contains("value") || !variable["value"].is_number()) continue;
        variable["value"] = scaleNumber(variable["value"], factor->second);
        changed = true;
    }
    return changed ? ojson(variables.dump()) : value;
}

void fitDefaultParams(ojson& node, const Factors& factors) {
    const ojson* spec = member(specCatalog(), textOf(node, "type").c_str());
    const ojson* specs = spec ? member(*spec, "params") : nullptr;
    if (!specs || !specs->is_array()) return;
    if (node.contains("params") && !node["params"].is_object()) return;
    for (const ojson& paramSpec : *specs) {
        if (!paramSpec.is_object()) continue;
        const std::string name = textOf(paramSpec, "name");
        const ojson* defaultValue = member(paramSpec, "default");
        if (name.empty() || !defaultValue) continue;
        bool qualifies = defaultValue->is_number();
        if (defaultValue->is_array())
            for (const ojson& element : *defaultValue)
                if (element.is_number() && !(element.get<double>() == 0.0)) qualifies = true;
        if (!qualifies) continue;
        if (node.contains("params") && node["params"].contains(name)) continue;
        const std::string unit = paramUnit(node, name, 0);
        if (factors.find(unit) == factors.end()) continue;
        node["params"][name] = scaleParamValue(*defaultValue, textOf(paramSpec, "kind"), unit, factors);
    }
}

void fitGraphParams(ojson& graph, const Factors& factors, int depth) {
    if (!graph.is_object() || !graph.contains("nodes") || !graph["nodes"].is_array()) return;
    for (ojson& node : graph["nodes"]) {
        if (!node.is_object()) continue;
        if (!node.contains("params")) {
            fitDefaultParams(node, factors);
            continue;
        }
        if (!node["params"].is_object()) continue;
        // Units are read from the node as it was, so a unit condition sees
        // the values from before this node was fitted.
        const ojson snapshot = node;
        const std::string type = textOf(snapshot, "type");
        for (auto& entry : node["params"].items()) {
            if (type == "Compound" && entry.key() == "definition") continue;
            if (type == "Expression" && entry.key() == "variables") {
                entry.value() = scaleExpressionVariables(entry.value(), factors);
                continue;
            }
            entry.value() = scaleParamValue(entry.value(), paramKind(snapshot, entry.key()),
                                            paramUnit(snapshot, entry.key(), 0), factors);
        }
        if (type == "Compound" && depth < kMaxDepth) {
            ojson& params = node["params"];
            if (params.contains("definition") && params["definition"].is_object() &&
                params["definition"].contains("graph"))
                fitGraphParams(params["definition"]["graph"], factors, depth + 1);
        }
        fitDefaultParams(node, factors);
    }
}

void forEachGraphNode(const ojson& graph, const std::function<void(const ojson&)>& visit, int depth) {
    const ojson* nodes = member(graph, "nodes");
    if (!nodes || !nodes->is_array()) return;
    for (const ojson& node : *nodes) {
        if (!node.is_object()) continue;
        visit(node);
        if (textOf(node, "type") != "Compound" || depth > kMaxDepth) continue;
        const ojson* definition = definitionOf(node);
        const ojson* inner = definition ? member(*definition, "graph") : nullptr;
        if (inner) forEachGraphNode(*inner, visit, depth + 1);
    }
}

ojson graphJsonOrDefault(const std::string& text) {
    ojson graph = ojson::parse(isBlankText(text) ? defaultGraphJson() : text, nullptr, false);
    if (graph.is_object() && graph.empty()) return ojson::parse(defaultGraphJson(), nullptr, false);
    return graph.is_object() ? graph : ojson();
}

}  // namespace

std::optional<double> unitFactor(const std::string& unit, double ratio) {
    const Factors factors = unitFactors(ratio);
    const auto found = factors.find(unit);
    if (found == factors.end()) return std::nullopt;
    return found->second;
}

std::string scaleGraphJson(const std::string& graphText, double scale) {
    if (!scaleHasEffect(scale)) return graphText;
    ojson graph = graphJsonOrDefault(graphText);
    if (!graph.is_object()) return graphText;
    fitGraphParams(graph, unitFactors(scale), 0);
    return graph.dump();
}

std::map<std::string, double> controlScaleFactors(const std::string& graphText, double scale) {
    std::map<std::string, double> result;
    if (!scaleHasEffect(scale)) return result;
    const ojson graph = graphJsonOrDefault(graphText);
    if (!graph.is_object()) return result;
    const Factors factors = unitFactors(scale);
    const auto record = [&](const std::string& name, const std::string& unit) {
        const auto factor = factors.find(unit);
        if (factor == factors.end() || name.empty() || result.count(name)) return;
        result[name] = factor->second;
    };
    forEachGraphNode(
        graph,
        [&](const ojson& node) {
            const ojson* params = member(node, "params");
            if (textOf(node, "type") == "Expression" && params) {
                const ojson* text = member(*params, "variables");
                if (text && text->is_string()) {
                    const ojson variables = ojson::parse(text->get<std::string>(), nullptr, false);
                    if (variables.is_object())
                        for (const auto& entry : variables.items())
                            if (entry.value().is_object() && member(entry.value(), "control") &&
                                (*member(entry.value(), "control")).is_string() && member(entry.value(), "unit") &&
                                (*member(entry.value(), "unit")).is_string())
                                record(textOf(entry.value(), "control"), textOf(entry.value(), "unit"));
                }
            }
            const ojson* controls = member(node, "paramControls");
            if (!controls || !controls->is_object()) return;
            for (const auto& entry : controls->items()) {
                const std::string unit = paramUnit(node, entry.key(), 0);
                if (entry.value().is_string()) {
                    record(entry.value().get<std::string>(), unit);
                } else if (entry.value().is_array()) {
                    for (const ojson& item : entry.value())
                        if (item.is_string()) record(item.get<std::string>(), unit);
                }
            }
        },
        0);
    return result;
}

}  // namespace quorvane
