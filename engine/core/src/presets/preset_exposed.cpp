/*
 * Decides which node params a preset offers to its user, and under which names. A preset's own
 * "exposed" array settles the matter, even when empty; otherwise up to six params are chosen, one
 * a node, with the priority types first. Both ways draw names from one set of taken names, which
 * grows with each result, so the order of the results decides who keeps a short name.
 */
#include <quorvane/presets/preset_exposed.h>
#include <quorvane/foundation/built_once.h>

#include "presets/preset_json.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Bounds the automatic choice only; a preset's own list may be longer. It counts params found, so
// nodes without a suitable one use up no place.
constexpr std::size_t kAutomaticExposeLimit = 6;

// A present member that is not a text stops the insertion, naming where it is.
std::string strictText(const PresetJson& object, const char* key, const char* list, std::size_t index) {
    const PresetJson* value = jsonMember(object, key);
    // An absent member reads as empty text, whereas a null is present and throws.
    if (!value) return std::string();
    if (!value->is_string())
        throw std::runtime_error(std::string(list) + "[" + std::to_string(index) + "]: \"" + key + "\" must be text");
    return value->get_ref<const std::string&>();
}

// Every node's name and type, where present, is a text.
void checkNodeTexts(const PresetJson& nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Skipped elements still count, so the index in a message is the position in the array.
        if (!nodes[i].is_object()) continue;
        strictText(nodes[i], "name", "nodes", i);
        strictText(nodes[i], "type", "nodes", i);
    }
}

bool isPriorityType(const std::string& type) {
    const std::vector<std::string>& types = exposePriorityTypes();
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The first param of the node's type that a user would reach for: a plain
// number, not advanced, not fed by an input nor driven by a control.
const PresetJson* firstExposableParam(const PresetJson& node, const PresetJson& typeSpec) {
    const PresetJson* specs = jsonMember(typeSpec, "params");
    if (!specs || !specs->is_array()) return nullptr;
    const PresetJson* params = jsonMember(node, "params");
    const PresetJson* inputs = jsonMember(node, "paramInputs");
    const PresetJson* controls = jsonMember(node, "paramControls");
    for (const PresetJson& spec : *specs) {
        const std::string kind = jsonText(spec, "kind");
        if (kind != "float" && kind != "int") continue;
        const PresetJson* advanced = jsonMember(spec, "advanced");
        if ((advanced && advanced->get<bool>()) || jsonText(spec, "group") == "Advanced") continue;
        const std::string name = jsonText(spec, "name");
        const PresetJson* value = params && params->is_object() ? jsonMember(*params, name.c_str()) : nullptr;
        // A param the node does not set can still be exposed; one set to something else than a
        // number, such as true, cannot.
        if (value && !value->is_number()) continue;
        if (inputs && inputs->is_array() &&
            std::find(inputs->begin(), inputs->end(), PresetJson(name)) != inputs->end())
            continue;
        if (controls && controls->is_object() && controls->contains(name)) continue;
        // Points into the type's spec, not into the node.
        return &spec;
    }
    return nullptr;
}

std::vector<ExposedParam> listedParams(const PresetJson& listed, const PresetJson& nodes,
                                       std::set<std::string>& taken) {
    std::vector<ExposedParam> result;
    std::set<std::string> used;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const PresetJson& element = listed[i];
        if (!element.is_object()) continue;
        // Both texts are checked before the node is looked up, so a wrong kind throws even where
        // the entry would have been dropped.
        const std::string node = strictText(element, "node", "exposed", i);
        const std::string param = strictText(element, "param", "exposed", i);
        const PresetJson* found = findLookNode(nodes, node);
        if (!found || !builtinParamSpec(jsonText(*found, "type"), param)) continue;
        // Of two entries for the same node and param the first wins, and the second uses up no
        // name.
        if (!used.insert(node + "." + param).second) continue;
        const PresetJson* name = jsonMember(element, "name");
        // A name that is no text gives way to the param's name. An empty text is passed on, which
        // makes uniqueExposedName build one from node and param.
        const std::string text = name && name->is_string() ? name->get<std::string>() : param;
        result.push_back({uniqueExposedName(text, node, param, taken), node, param});
    }
    return result;
}

std::vector<ExposedParam> chosenParams(const PresetJson& nodes, std::set<std::string>& taken) {
    // Gathered in two passes: priority types in the order of their list, then the rest in node
    // order. Nodes Length, Noise, Clump are thus tried as Clump, Noise, Length.
    std::vector<const PresetJson*> candidates;
    if (nodes.is_array()) {
        for (const std::string& type : exposePriorityTypes())
            for (const PresetJson& node : nodes)
                if (node.is_object() && jsonText(node, "type") == type) candidates.push_back(&node);
        for (const PresetJson& node : nodes) {
            if (!node.is_object()) continue;
            const std::string type = jsonText(node, "type");
            // Priority types were gathered above; without this test their nodes would be tried
            // twice.
            if (type == "Input" || type == "Compound" || isPriorityType(type)) continue;
            const std::string role = nodeRole(type);
            if (role == "field" || role == "utility") continue;
            candidates.push_back(&node);
        }
    }
    std::vector<ExposedParam> result;
    for (const PresetJson* node : candidates) {
        if (result.size() >= kAutomaticExposeLimit) break;
        const PresetJson* nodeSpec = typeSpec(jsonText(*node, "type"));
        if (!nodeSpec) continue;
        const PresetJson* spec = firstExposableParam(*node, *nodeSpec);
        if (!spec) continue;
        const std::string name = jsonText(*node, "name");
        const std::string param = jsonText(*spec, "name");
        result.push_back({uniqueExposedName(param, name, param, taken), name, param});
    }
    return result;
}

}  // namespace

// Returns the text itself if it is free, else node plus capitalised param, else that with the
// first free number from 2. With "width", "kWidth" and "kWidth2" taken, width of node k becomes
// "kWidth3". The result joins the taken set, so a repeated call gives another name.
std::string uniqueExposedName(const std::string& text, const std::string& node, const std::string& param,
                              std::set<std::string>& taken) {
    std::string name = text;
    if (name.empty() || taken.count(name)) {
        std::string base = node;
        if (!param.empty()) {
            base += param;
            // Indexing by the node's length finds the param's first letter; the test above ensures
            // there is one.
            char& first = base[node.size()];
            if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
        }
        name = base;
        for (int n = 2; taken.count(name); ++n) name = base + std::to_string(n);
    }
    taken.insert(name);
    return name;
}

const std::vector<std::string>& exposePriorityTypes() {
    static BuiltOnce<const std::vector<std::string>> types;
    return types.get([] {
        return std::vector<std::string>{"Clump",   "Wet",     "Curl", "Noise",  "Braid",     "Tangle",
                                        "Flyaway", "Gravity", "Bend", "Length", "HairColor", "Width"};
    });
}

const PresetJson* findLookNode(const PresetJson& nodes, const std::string& name) {
    if (!nodes.is_array()) return nullptr;
    // The first match wins. Input nodes are passed over, so a preset cannot expose their params.
    for (const PresetJson& node : nodes)
        if (node.is_object() && jsonText(node, "name") == name && jsonText(node, "type") != "Input") return &node;
    return nullptr;
}

// The taken set comes by value: names added here do not reach the caller's set. Node texts are
// checked first, so their errors come before those of the "exposed" list.
std::vector<ExposedParam> presetExposedParams(const PresetJson& preset, const PresetJson& nodes,
                                              std::set<std::string> taken) {
    if (nodes.is_array()) checkNodeTexts(nodes);
    const PresetJson* listed = jsonMember(preset, "exposed");
    if (listed && listed->is_array()) return listedParams(*listed, nodes, taken);
    return chosenParams(nodes, taken);
}

}  // namespace quorvane
