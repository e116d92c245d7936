/*
 * Answers what a node's param is: its spec, kind, value and the unit it measures in. The built-in
 * specs are parsed once into a catalog, and a second table with direct pointers into that catalog
 * is built once on top of it. Lookups try the built-in table first, then a Script node's own param
 * list, then follow a Compound's exposed param to the inner node. Absence is reported as a null
 * pointer, empty text or a JSON null, so callers must handle those and need not catch anything for
 * an unknown name.
 */
#include "presets/preset_json.h"
#include <quorvane/foundation/built_once.h>

#include <quorvane/graph/node_spec_json.h>
#include <quorvane/platform/json_parse.h>
#include <quorvane/presets/preset_exposed.h>

namespace quorvane {
namespace {

// A null that lives for the whole program, so paramValueOrDefault can return a reference even when
// there is no value.
const PresetJson& nullJson() {
    static BuiltOnce<const PresetJson> value;
    return value.get([] { return PresetJson(); });
}

const PresetJson* definitionOf(const PresetJson& node) {
    const PresetJson* params = jsonMember(node, "params");
    const PresetJson* definition = params ? jsonMember(*params, "definition") : nullptr;
    return definition && definition->is_object() ? definition : nullptr;
}

// The first entry with the name wins when a list repeats it.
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
    // Splits at the first dot: "width.width" is the param width of the node width, and "a.b.c" is
    // the param "b.c" of the node a.
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos && needDot) return nullptr;
    innerParam = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    const PresetJson* graph = jsonMember(*definition, "graph");
    // The node is looked for in this Compound's own graph, so one call goes one level down; deeper
    // levels are reached by the callers' recursion.
    return graph ? nodeByName(*graph, text.substr(0, dot)) : nullptr;
}

}  // namespace

// Keys the specs by type name. If the text does not parse to an array the catalog stays empty and
// lookups find nothing. A type listed twice keeps its later spec.
const PresetJson& specCatalog() {
    static BuiltOnce<const PresetJson> catalog;
    return catalog.get([] {
        PresetJson byType = PresetJson::object();
        platform::OrderedMembers<PresetJson> types(byType);
        const PresetJson specs = platform::parseJsonC<PresetJson>(nodeSpecJson(), nullptr, false);
        if (specs.is_array()) {
            for (const PresetJson& spec : specs) {
                if (!spec.is_object()) continue;
                types[jsonText(spec, "type")] = spec;
            }
        }
        return byType;
    });
}

namespace {

// Fractions, text and missing members all give the fallback.
int64_t integerOr(const PresetJson* value, int64_t fallback) {
    return value && value->is_number_integer() ? value->get<int64_t>() : fallback;
}

// Stores pointers into the spec instead of copies, so the spec must outlive the result. It does
// here, because the specs belong to the static catalog.
BuiltinParam builtinParamOf(const PresetJson& spec) {
    BuiltinParam param;
    param.spec = &spec;
    param.name = jsonText(spec, "name");
    param.kind = jsonText(spec, "kind");
    param.unit = jsonText(spec, "unit");
    param.defaultValue = jsonMember(spec, "default");
    const PresetJson* former = jsonMember(spec, "formerDefault");
    if (former && former->is_object()) {
        param.formerValue = jsonMember(*former, "value");
        param.formerSince = integerOr(jsonMember(*former, "since"), 0);
    }
    param.unitWhen = jsonMember(spec, "unitWhen");
    return param;
}

// The catalog's types with their params' members looked up once, so the
// fitting does not walk every type and every spec's keys per param.
const std::unordered_map<std::string, BuiltinType>& builtinTypes() {
    static BuiltOnce<const std::unordered_map<std::string, BuiltinType>> types;
    return types.get([] {
        std::unordered_map<std::string, BuiltinType> built;
        for (const auto& entry : specCatalog().items()) {
            BuiltinType& type = built[entry.key()];
            type.spec = &entry.value();
            // A spec without an integer version counts as version 1.
            type.version = integerOr(jsonMember(entry.value(), "version"), 1);
            const PresetJson* params = jsonMember(entry.value(), "params");
            if (!params || !params->is_array()) continue;
            for (const PresetJson& param : *params) {
                if (!param.is_object()) continue;
                type.params.push_back(builtinParamOf(param));
                // The index counts stored params, not positions in the JSON list, because entries
                // that are not objects were skipped. An index also stays right when the vector
                // grows and moves its elements, which a pointer would not. For a repeated name
                // emplace keeps the first.
                type.byName.emplace(type.params.back().name, type.params.size() - 1);
            }
        }
        return built;
    });
}

}  // namespace

// The pointer leads into the static table, so callers may keep it; null means the type is not
// built in.
const BuiltinType* builtinType(const std::string& type) {
    const auto& types = builtinTypes();
    const auto found = types.find(type);
    return found == types.end() ? nullptr : &found->second;
}

const BuiltinParam* builtinParam(const std::string& type, const std::string& param) {
    const BuiltinType* spec = builtinType(type);
    if (!spec) return nullptr;
    const auto found = spec->byName.find(param);
    return found == spec->byName.end() ? nullptr : &spec->params[found->second];
}

const PresetJson* typeSpec(const std::string& type) {
    const BuiltinType* spec = builtinType(type);
    return spec ? spec->spec : nullptr;
}

// Searches this graph's own nodes without entering Compounds, and returns the first match.
const PresetJson* nodeByName(const PresetJson& graph, const std::string& name) {
    const PresetJson* nodes = jsonMember(graph, "nodes");
    if (!nodes || !nodes->is_array()) return nullptr;
    for (const PresetJson& node : *nodes)
        if (node.is_object() && jsonText(node, "name") == name) return &node;
    return nullptr;
}

const PresetJson* builtinParamSpec(const std::string& type, const std::string& param) {
    const BuiltinParam* spec = builtinParam(type, param);
    return spec ? spec->spec : nullptr;
}

// A Script node carries its param list in its own definition, so the node itself is needed and the
// type name is not enough.
const PresetJson* scriptParamSpec(const PresetJson& node, const std::string& param) {
    if (jsonText(node, "type") != "Script") return nullptr;
    const PresetJson* definition = definitionOf(node);
    return definition ? paramInList(jsonMember(*definition, "params"), param) : nullptr;
}

// The order decides: a built-in param hides a Script or exposed one of the same name. The depth
// check ends the search in Compounds nested too far.
const PresetJson* findParamSpec(const PresetJson& node, const std::string& param, int depth) {
    if (const PresetJson* spec = builtinParamSpec(jsonText(node, "type"), param)) return spec;
    if (const PresetJson* spec = scriptParamSpec(node, param)) return spec;
    if (depth > kPresetGraphDepth) return nullptr;
    std::string inner;
    // Accepts an exposed target without a dot, in which case the inner param name passed on is
    // empty.
    const PresetJson* innerNode = exposedInner(node, param, inner, false);
    return innerNode ? findParamSpec(*innerNode, inner, depth + 1) : nullptr;
}

std::string paramKind(const PresetJson& node, const std::string& param) {
    // Takes the kind read when the table was built and falls back to the full search for other
    // params.
    if (const BuiltinParam* builtin = builtinParam(jsonText(node, "type"), param)) return builtin->kind;
    const PresetJson* spec = findParamSpec(node, param, 0);
    return spec ? jsonText(*spec, "kind") : std::string();
}

// The reference points into the node, into a spec or to the shared null. It must not be kept after
// the node is changed or gone.
const PresetJson& paramValueOrDefault(const PresetJson& node, const std::string& param) {
    const PresetJson* params = jsonMember(node, "params");
    if (const PresetJson* value = params ? jsonMember(*params, param.c_str()) : nullptr) return *value;
    const PresetJson* spec = findParamSpec(node, param, 0);
    const PresetJson* value = spec ? jsonMember(*spec, "default") : nullptr;
    return value ? *value : nullJson();
}

// Without a condition, or with one that names no param, the unit applies. A condition that lacks
// its "in" list never holds.
bool unitWhenHolds(const PresetJson& node, const PresetJson* unitWhen) {
    if (!unitWhen || !unitWhen->is_object()) return true;
    const std::string param = jsonText(*unitWhen, "param");
    if (param.empty()) return true;
    const PresetJson& value = paramValueOrDefault(node, param);
    // The list holds text, so other values are compared by their JSON form: true matches "true"
    // and 2 matches "2". A param with neither value nor default compares as "null".
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    const PresetJson* in = jsonMember(*unitWhen, "in");
    if (!in || !in->is_array()) return false;
    for (const PresetJson& entry : *in)
        if (entry.is_string() && entry.get<std::string>() == text) return true;
    return false;
}

// Empty text means that the param has no unit, which the fitting code takes as leave it unscaled.
std::string paramUnit(const PresetJson& node, const std::string& param, int depth) {
    if (depth > kPresetGraphDepth) return std::string();
    // A built-in param settles the answer even when its condition fails; the search does not go on
    // to the other sources.
    if (const BuiltinParam* spec = builtinParam(jsonText(node, "type"), param))
        return unitWhenHolds(node, spec->unitWhen) ? spec->unit : std::string();
    if (const PresetJson* spec = scriptParamSpec(node, param)) {
        // A script param without a type counts as a number. The type length implies its unit, a
        // number may state one, and other types have none.
        const std::string type = jsonMember(*spec, "type") ? jsonText(*spec, "type") : std::string("number");
        if (type == "length") return "length";
        if (type == "number") return jsonText(*spec, "unit");
        return std::string();
    }
    std::string inner;
    // Requires a dot, since a unit belongs to a param and a target naming just a node has none to
    // offer.
    const PresetJson* innerNode = exposedInner(node, param, inner, true);
    // Any unit condition is then judged by the inner node's own values, not by those set on the
    // Compound.
    return innerNode ? paramUnit(*innerNode, inner, depth + 1) : std::string();
}

// Types outside the catalog give empty text, the same as a spec that states no role.
std::string nodeRole(const std::string& type) {
    const PresetJson* spec = typeSpec(type);
    return spec ? jsonText(*spec, "role") : std::string();
}

}  // namespace quorvane
