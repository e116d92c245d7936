/*
 * Writes control values into the nodes of a graph, changing the parsed JSON in place and returning
 * it as compact text. The controls are indexed once, then each visited node is offered them in
 * turn for its own value, its expression variables and the params its "paramControls" name. A
 * control that is absent or has the wrong shape is passed over, but a node type or Control name
 * that is not text throws.
 */
#include <quorvane/presets/preset_apply.h>

#include "presets/preset_json.h"

namespace quorvane {
namespace {

bool isSwitchOrNumber(const PresetJson& value) { return value.is_boolean() || value.is_number(); }

// Expression variables hold keyable entries {"value", "control"}; only a
// number goes into one. False when the variables text is no JSON object, which
// leaves the whole node as it is.
bool applyToVariables(PresetControls& controls, PresetJson& params) {
    const auto text = params.find("variables");
    // Missing variables are no failure: true lets the caller go on to the node's paramControls.
    if (text == params.end() || !text->is_string()) return true;
    PresetJson variables = parseJsonQuietly(text->get<std::string>());
    if (!variables.is_object()) return false;
    bool changed = false;
    for (auto& entry : variables.items()) {
        PresetJson& variable = entry.value();
        const PresetJson* control = jsonMember(variable, "control");
        if (!control || !control->is_string()) continue;
        const PresetJson* value = findControlValue(controls, control->get<std::string>());
        if (!value || !value->is_number()) continue;
        // Only "value" is set; other members, such as "unit", stay.
        variable["value"] = *value;
        changed = true;
    }
    // An untouched text keeps its formatting.
    if (changed) *text = variables.dump();
    return true;
}

}  // namespace

const PresetJson* findControlValue(PresetControls& controls, const std::string& name) {
    return controls.find("ctl_" + name);
}

void applyControlsToNode(PresetControls& controls, PresetJson& node) {
    const auto typeMember = node.find("type");
    const std::string type = typeMember != node.end() ? typeMember->get<std::string>() : std::string();
    auto params = node.find("params");
    if (params == node.end() || !params->is_object()) {
        if (type != "Control") return;
        node["params"] = PresetJson::object();
        // Adding the member may invalidate the iterator, and an end() iterator would not lead to
        // the new object, so it is looked up again.
        params = node.find("params");
    }
    if (type == "Control") {
        const auto nameMember = params->find("name");
        const std::string name = nameMember != params->end() ? nameMember->get<std::string>() : "control";
        const PresetJson* value = findControlValue(controls, name);
        if (value && isSwitchOrNumber(*value)) (*params)["value"] = *value;
    } else if (type == "Expression" && !applyToVariables(controls, *params)) {
        return;
    }
    // Fetched only now because adding "params" above may move the node's other members.
    const PresetJson* paramControls = jsonMember(node, "paramControls");
    if (!paramControls || !paramControls->is_object()) return;
    platform::OrderedMembers<PresetJson> members(*params);
    for (const auto& entry : paramControls->items()) {
        const PresetJson* value = findControlValue(controls, paramControlName(entry.value()));
        if (!value) continue;
        // An entry listing several names needs exactly three values: [0, 1, 0] fits, [0, 1] does
        // not. A single name takes a number or a switch.
        const bool fits = entry.value().is_array() ? value->is_array() && value->size() == 3 : isSwitchOrNumber(*value);
        if (fits) members[entry.key()] = *value;
    }
}

std::string applyPresetControlsToGraph(const std::string& graphText, const std::string& controlsText) {
    PresetJson graph = parsePresetJson(graphText);
    // Text that does not parse to an object with members applies nothing, yet the graph is still
    // parsed and written out.
    const PresetJson controls = parseJsonQuietly(controlsText.empty() ? std::string("{}") : controlsText);
    if (controls.is_object() && !controls.empty()) {
        PresetControls indexed(controls);
        forEachGraphNode(
            graph, [&](PresetJson& node) { applyControlsToNode(indexed, node); }, 0);
    }
    return graph.dump();
}

}  // namespace quorvane
