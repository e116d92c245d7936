#pragma once

// The order-keeping JSON building blocks of the presets: parsing, the spec
// catalog and param units, fitting by unit factors, the graph walk, exposed
// params and control carriers. Other areas fit graphs through these.

#include <quorvane/presets/preset_exposed.h>

#include <quorvane/platform/json.h>
#include <quorvane/platform/ordered_json_index.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

namespace quorvane {

using PresetJson = nlohmann::ordered_json;
using UnitFactors = std::map<std::string, double>;

// Graphs nested deeper than this many Compounds are not walked.
constexpr int kPresetGraphDepth = 16;

// The text as one JSON object; std::runtime_error "the preset is not a JSON
// object" for anything else, "the preset nests deeper than 512 levels" for a
// text the walks and the writer would recurse through without end.
PresetJson parsePresetJson(const std::string& text);

// The text parsed without exceptions; the discarded value for bad JSON or a
// text nested past the JSON nesting limit.
PresetJson parseJsonQuietly(const std::string& text);

// A blank text or "{}" is the default graph; anything but a non-empty object
// (bad JSON, an array, too deep) gives null.
PresetJson graphJsonOrDefault(const std::string& text);

// Node type to its spec, from the built-in registry's node specs, built once.
const PresetJson& specCatalog();
// The catalog's spec of the type; null when it has none.
const PresetJson* typeSpec(const std::string& type);

// The members of a built-in param spec the fitting reads, looked up once.
struct BuiltinParam {
    const PresetJson* spec = nullptr;
    std::string name;  // empty when missing
    std::string kind;
    std::string unit;
    const PresetJson* defaultValue = nullptr;  // null when missing
    const PresetJson* formerValue = nullptr;   // "formerDefault"'s "value"
    int64_t formerSince = 0;
    const PresetJson* unitWhen = nullptr;
};

struct BuiltinType {
    const PresetJson* spec = nullptr;
    int64_t version = 1;                                  // the type's newest
    std::vector<BuiltinParam> params;                     // the spec's param objects in order
    std::unordered_map<std::string, std::size_t> byName;  // the first of a name
};

const BuiltinType* builtinType(const std::string& type);
const BuiltinParam* builtinParam(const std::string& type, const std::string& param);

// The member, or null when the value is no object or lacks it.
const PresetJson* jsonMember(const PresetJson& object, const char* key);
// The member's text; empty when missing or not a text.
std::string jsonText(const PresetJson& object, const char* key);

const PresetJson* nodeByName(const PresetJson& graph, const std::string& name);
const PresetJson* builtinParamSpec(const std::string& type, const std::string& param);
const PresetJson* scriptParamSpec(const PresetJson& node, const std::string& param);
const PresetJson* findParamSpec(const PresetJson& node, const std::string& param, int depth);
std::string paramKind(const PresetJson& node, const std::string& param);
const PresetJson& paramValueOrDefault(const PresetJson& node, const std::string& param);
bool unitWhenHolds(const PresetJson& node, const PresetJson* unitWhen);
// The param's unit word; empty when it has none.
std::string paramUnit(const PresetJson& node, const std::string& param, int depth);

// "length" and "width" r, "density" 1 / r^2, "perLength" 1 / r.
UnitFactors unitFactors(double ratio);

// The value scaled by its unit's factor. ParamNumberError naming the param
// (`name`) for a product past float's range.
PresetJson scaleParamValue(const std::string& name, const PresetJson& value, const std::string& kind,
                           const std::string& unit, const UnitFactors& factors);
PresetJson scaleExpressionVariables(const PresetJson& value, const UnitFactors& factors);
void fitDefaultParams(PresetJson& node, const UnitFactors& factors);
void fitGraphParams(PresetJson& graph, const UnitFactors& factors, int depth);

// Every node object in order, a Compound's inner nodes right after it, down
// to kPresetGraphDepth + 1 levels.
void forEachGraphNode(const PresetJson& graph, const std::function<void(const PresetJson&)>& visit, int depth);
void forEachGraphNode(PresetJson& graph, const std::function<void(PresetJson&)>& visit, int depth);

// Each (control, unit) pair an Expression node's "variables" text ties to a
// control, in the text's order; other nodes and unreadable texts give none.
void forEachExpressionControl(const PresetJson& node,
                              const std::function<void(const std::string&, const std::string&)>& visit);

// The control a "paramControls" entry names: the text itself, or for three
// component names the first less its last character.
std::string paramControlName(const PresetJson& entry);

// Fits the preset's measured values and controls from its "size" to size and
// drops "size"; a preset without "size" stays as it is.
PresetJson& fitPresetObject(PresetJson& preset, std::optional<double> size);

// The first node of that name that is not an Input; null when none.
const PresetJson* findLookNode(const PresetJson& nodes, const std::string& name);

// The params the inserted look's Compound exposes: the preset's "exposed"
// list, or up to six chosen by node type priority.
std::vector<ExposedParam> presetExposedParams(const PresetJson& preset, const PresetJson& nodes,
                                              std::set<std::string> taken);

// A preset's "controls" object, found by key through an index: a graph
// may tie thousands of params to controls.
using PresetControls = platform::OrderedMembers<const PresetJson>;

// The value stored under "ctl_" + name; null when there is none.
const PresetJson* findControlValue(PresetControls& controls, const std::string& name);
// Writes the controls' values into one node's carriers.
void applyControlsToNode(PresetControls& controls, PresetJson& node);

}  // namespace quorvane
