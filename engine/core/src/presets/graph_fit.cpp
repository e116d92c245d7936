/*
 * Refits a node graph to another size by multiplying each measured number by the factor of its
 * unit. unitFactors turns a size ratio into a table, and fitGraphParams takes that table through
 * the nodes and nested Compound graphs, asking paramUnit and paramKind what each value measures.
 * Values a node states are scaled first and measured defaults it leaves out are written
 * afterwards, an order that keeps a default from being scaled twice. Edits are made in place, and
 * a product outside float's range throws, so a caller should work on a copy it can drop. The
 * remaining functions walk nodes and read control names without fitting anything.
 */
#include "presets/preset_json.h"

#include "foundation/float_range.h"
#include "foundation/text/finite_number.h"
#include "foundation/text/json_integer.h"

#include <quorvane/graph/graph_error.h>

#include <quorvane/graph/graph_json.h>
#include <quorvane/foundation/white_space.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace quorvane {
namespace {

// Rejects zero, negative, infinite and NaN factors. A tiny ratio can produce one: 1e-200 squared
// underflows to zero, which makes the density factor infinite, and density values are then left
// alone.
bool usableFactor(double factor) { return std::isfinite(factor) && factor > 0.0; }

// Params are read as floats: fitting never moves a number past float's
// range (nor past double's, which would be written as null). Such a product
// is refused here, naming the param, rather than stored for every evaluation
// to refuse. A number already past the range stays as it was, for its
// reader to refuse in its own words.
PresetJson scaleNumber(const std::string& name, const PresetJson& value, double factor) {
    // Integers are read as doubles too, so a stored 3 at factor 2 comes back as 6.0, a floating
    // number.
    const double number = value.get<double>();
    const double product = number * factor;
    // The product is tested before the number itself, so a number past the range that a small
    // factor brings back inside is stored scaled. It is kept as it was only when the product is
    // out of range as well.
    if (detail::floatInRange(product)) return PresetJson(product);
    if (!detail::floatInRange(number)) return value;
    throw ParamNumberError(name, "fitted to the groom size it would be " + detail::numberText(product) +
                                     ", out of range for a float");
}

// The version a stored node was made with: its integer "version", else the
// type's newest. Only compared, so one past 64 bits counts as the newest of
// all rather than wrapping to an old one.
int64_t nodeVersion(const PresetJson& node, const BuiltinType& type) {
    // A version written as text or as a fraction is treated like a missing one and gives the
    // type's newest.
    const PresetJson* version = jsonMember(node, "version");
    return version && version->is_number_integer() ? detail::jsonComparedInteger(*version) : type.version;
}

// The default a node of that version has: a node older than the param's
// change keeps the former default, so fitting never changes its look.
const PresetJson* defaultFor(const BuiltinParam& param, int64_t version) {
    // The change takes effect at formerSince itself: with formerSince 3, a node of version 2 gets
    // the former value and one of version 3 the current default.
    if (param.formerValue && version < param.formerSince) return param.formerValue;
    return param.defaultValue;
}

// One body serves const and mutable graphs. A node is visited before its inner graph, so the walk
// descends into whatever the visitor left there. Entries of the wrong shape are passed over
// without an error, and the depth limit bounds the recursion. A visitor must not add or remove
// entries of the node array being walked, since that would invalidate the loop's iterators.
template <typename Json, typename Visit>
void walkGraph(Json& graph, const Visit& visit, int depth) {
    if (!graph.is_object()) return;
    const auto nodes = graph.find("nodes");
    if (nodes == graph.end() || !nodes->is_array()) return;
    for (auto& node : *nodes) {
        if (!node.is_object()) continue;
        visit(node);
        if (jsonText(node, "type") != "Compound" || depth > kPresetGraphDepth) continue;
        const auto params = node.find("params");
        if (params == node.end() || !params->is_object()) continue;
        const auto definition = params->find("definition");
        if (definition == params->end() || !definition->is_object()) continue;
        const auto inner = definition->find("graph");
        if (inner != definition->end()) walkGraph(*inner, visit, depth + 1);
    }
}

}  // namespace

// A ratio of 2 gives 2 for length and width, 0.25 for density and 0.5 for perLength, so density
// times a squared length stays constant. Units absent from this table are what the callers take as
// not measuring, and their values stay unscaled.
UnitFactors unitFactors(double ratio) {
    return {{"length", ratio}, {"width", ratio}, {"density", 1.0 / (ratio * ratio)}, {"perLength", 1.0 / ratio}};
}

// Works on a copy and returns it, so the caller decides where the result goes. An unknown unit or
// an unusable factor gives the value back unchanged, as do text, booleans and null.
PresetJson scaleParamValue(const std::string& name, const PresetJson& value, const std::string& kind,
                           const std::string& unit, const UnitFactors& factors) {
    const auto found = factors.find(unit);
    if (found == factors.end() || !usableFactor(found->second)) return value;
    const double f = found->second;
    if (value.is_number()) return scaleNumber(name, value, f);
    if (value.is_array()) {
        PresetJson out = value;
        // Elements are scaled one by one, and those that are not numbers keep their place.
        for (PresetJson& element : out)
            if (element.is_number()) element = scaleNumber(name, element, f);
        return out;
    }
    if (value.is_object()) {
        // Leaving here keeps a vec3 written as an object from being taken for a map reference and
        // gaining a "max" below.
        if (kind == "vec3") return value;
        // A map reference: its painted range scales.
        PresetJson out = value;
        for (const char* key : {"min", "max"})
            if (out.contains(key) && out[key].is_number()) out[key] = scaleNumber(name, out[key], f);
        // A map without "max" is treated as reaching 1, so the scaled end has to be written out:
        // at factor 2 a map with just "min" 0.1 becomes 0.2 to 2.0. A missing "min" is not added.
        if (!out.contains("max")) out["max"] = scaleNumber(name, PresetJson(1.0), f);
        return out;
    }
    return value;
}

// The variables are a JSON object stored as text inside the param, so they are parsed, scaled by
// the unit each one states, and written back as text. An overflow is reported under the variable's
// name.
PresetJson scaleExpressionVariables(const PresetJson& value, const UnitFactors& factors) {
    if (!value.is_string()) return value;
    PresetJson variables = parseJsonQuietly(value.get<std::string>());
    if (!variables.is_object()) return value;
    bool changed = false;
    for (auto& entry : variables.items()) {
        PresetJson& variable = entry.value();
        if (!variable.is_object()) continue;
        const auto factor = factors.find(jsonText(variable, "unit"));
        if (factor == factors.end() || !usableFactor(factor->second)) continue;
        const auto number = variable.find("value");
        if (number == variable.end() || !number->is_number()) continue;
        *number = scaleNumber(entry.key(), *number, factor->second);
        changed = true;
    }
    // With nothing scaled the stored text is returned as it was, which keeps its spacing and
    // number spelling.
    return changed ? PresetJson(variables.dump()) : value;
}

// Writes out the measured params a node leaves to their defaults, since a default kept implicit
// would stay at its unscaled size. Types outside the catalog are left alone, and so is a node
// whose "params" is something other than an object.
void fitDefaultParams(PresetJson& node, const UnitFactors& factors) {
    const BuiltinType* type = builtinType(jsonText(node, "type"));
    if (!type || !type->spec->contains("params") || !(*type->spec)["params"].is_array()) return;
    if (node.contains("params") && !node["params"].is_object()) return;
    const int64_t version = nodeVersion(node, *type);
    // The node's params found by key through an index, made when first
    // needed: a node may hold thousands.
    std::optional<platform::OrderedMembers<PresetJson>> params;
    // The first call creates "params" on a node that has none. That is why the check below tests
    // node.contains first: a node with nothing to fit must not gain an empty entry.
    const auto paramsOf = [&]() -> platform::OrderedMembers<PresetJson>& {
        if (!params) params.emplace(node["params"]);
        return *params;
    };
    for (const BuiltinParam& param : type->params) {
        const PresetJson* defaultValue = defaultFor(param, version);
        if (param.name.empty() || !defaultValue) continue;
        // A plain number qualifies even at zero, while an array needs at least one nonzero number,
        // because zeros scale to themselves. Defaults of other shapes are not written.
        bool qualifies = defaultValue->is_number();
        if (defaultValue->is_array())
            for (const PresetJson& element : *defaultValue)
                if (element.is_number() && !(element.get<double>() == 0.0)) qualifies = true;
        if (!qualifies) continue;
        if (node.contains("params") && paramsOf().contains(param.name)) continue;
        const std::string unit = paramUnit(node, param.name, 0);
        // A param without a unit, or whose unit condition fails, yields empty text here, which is
        // not in the table, so its default stays implicit.
        if (factors.find(unit) == factors.end()) continue;
        paramsOf()[param.name] = scaleParamValue(param.name, *defaultValue, param.kind, unit, factors);
    }
}

// Fits one graph in place and recurses into Compound definitions. If a number cannot be fitted the
// exception leaves the earlier nodes already scaled.
void fitGraphParams(PresetJson& graph, const UnitFactors& factors, int depth) {
    if (!graph.is_object() || !graph.contains("nodes") || !graph["nodes"].is_array()) return;
    for (PresetJson& node : graph["nodes"]) {
        if (!node.is_object()) continue;
        if (!node.contains("params")) {
            fitDefaultParams(node, factors);
            continue;
        }
        if (!node["params"].is_object()) continue;
        // Units are read from the node as it was, so a unit condition sees
        // the values from before this node was fitted.
        const PresetJson snapshot = node;
        const std::string type = jsonText(snapshot, "type");
        // Values are replaced under keys that exist and no key is added, so the iteration stays
        // valid.
        for (auto& entry : node["params"].items()) {
            // The definition holds a whole graph, not a measured value; it is fitted by the
            // recursion below.
            if (type == "Compound" && entry.key() == "definition") continue;
            if (type == "Expression" && entry.key() == "variables") {
                entry.value() = scaleExpressionVariables(entry.value(), factors);
                continue;
            }
            entry.value() = scaleParamValue(entry.key(), entry.value(), paramKind(snapshot, entry.key()),
                                            paramUnit(snapshot, entry.key(), 0), factors);
        }
        if (type == "Compound" && depth < kPresetGraphDepth) {
            PresetJson& params = node["params"];
            if (params.contains("definition") && params["definition"].is_object() &&
                params["definition"].contains("graph"))
                fitGraphParams(params["definition"]["graph"], factors, depth + 1);
        }
        // Has to come after the loop above: a default of 1.5 at ratio 2 is written as 3.0, and the
        // loop would scale it again to 6.0.
        fitDefaultParams(node, factors);
    }
}

// Calls visit with the control name and the unit of each variable that states both as text. Other
// nodes, and variables that do not parse to an object, cause no calls.
void forEachExpressionControl(const PresetJson& node,
                              const std::function<void(const std::string&, const std::string&)>& visit) {
    const PresetJson* params = jsonMember(node, "params");
    const PresetJson* text = params ? jsonMember(*params, "variables") : nullptr;
    if (jsonText(node, "type") != "Expression" || !text || !text->is_string()) return;
    const PresetJson variables = parseJsonQuietly(text->get<std::string>());
    if (!variables.is_object()) return;
    for (const auto& entry : variables.items()) {
        const PresetJson* control = jsonMember(entry.value(), "control");
        const PresetJson* unit = jsonMember(entry.value(), "unit");
        if (control && control->is_string() && unit && unit->is_string()) {
            visit(control->get<std::string>(), unit->get<std::string>());
        }
    }
}

void forEachGraphNode(const PresetJson& graph, const std::function<void(const PresetJson&)>& visit, int depth) {
    walkGraph(graph, visit, depth);
}

// The mutable counterpart, for visitors that edit nodes in place.
void forEachGraphNode(PresetJson& graph, const std::function<void(PresetJson&)>& visit, int depth) {
    walkGraph(graph, visit, depth);
}

// A control entry is one name or a list of names. For a list the shared stem is taken from the
// first name by dropping its last character, so ["d1", "d2"] gives "d"; an empty result means
// there is no usable name.
std::string paramControlName(const PresetJson& entry) {
    if (entry.is_string()) return entry.get<std::string>();
    if (entry.is_array() && !entry.empty() && entry.front().is_string()) {
        std::string first = entry.front().get<std::string>();
        if (!first.empty()) first.pop_back();
        return first;
    }
    return std::string();
}

// Blank text and an empty object both stand for the default graph. Text that is not a JSON object
// gives null, so callers test is_object() before going on.
PresetJson graphJsonOrDefault(const std::string& text) {
    PresetJson graph = parseJsonQuietly(isBlankText(text) ? defaultGraphJson() : text);
    if (graph.is_object() && graph.empty()) return parseJsonQuietly(defaultGraphJson());
    return graph.is_object() ? graph : PresetJson();
}

}  // namespace quorvane
