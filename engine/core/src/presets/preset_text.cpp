/*
 * Reads what a preset requires of a groom, and writes a preset from a graph's text plus a size,
 * descriptive texts and controls. The readers parse the whole text first, which throws on a broken
 * preset, then pass over unusable entries quietly. The writer moves the graph's members into a new
 * object, keeping the preset's own fields apart from them.
 */
#include <quorvane/presets/preset_library.h>

#include "foundation/text/finite_number.h"
#include "presets/preset_json.h"

#include <quorvane/platform/ordered_json_index.h>

#include <cmath>
#include <stdexcept>

#include <set>

namespace quorvane {
namespace {

// Missing, or of another type than expected, "requires" and its list both give null, which callers
// treat as nothing required. The result points into the preset, which therefore stays in a local
// while the list is walked.
const PresetJson* requiredList(const PresetJson& preset, const char* key) {
    const PresetJson* needs = jsonMember(preset, "requires");
    const PresetJson* list = needs && needs->is_object() ? jsonMember(*needs, key) : nullptr;
    return list && list->is_array() ? list : nullptr;
}

}  // namespace

std::vector<RequiredGroup> presetRequiredGroups(const std::string& presetText) {
    const PresetJson preset = parsePresetJson(presetText);
    std::vector<RequiredGroup> groups;
    const PresetJson* list = requiredList(preset, "groups");
    if (!list) return groups;
    std::set<std::string> seen;
    for (const PresetJson& element : *list) {
        const std::string name = jsonText(element, "name");
        // The first entry of a name wins, even if a later one differs in "draw". An element that
        // is not an object reads as nameless and is skipped.
        if (name.empty() || !seen.insert(name).second) continue;
        const PresetJson* draw = jsonMember(element, "draw");
        groups.push_back({name, draw && draw->is_boolean() && draw->get<bool>()});
    }
    return groups;
}

std::vector<RequiredMap> presetRequiredMaps(const std::string& presetText) {
    const PresetJson preset = parsePresetJson(presetText);
    std::vector<RequiredMap> maps;
    const PresetJson* list = requiredList(preset, "maps");
    if (!list) return maps;
    for (const PresetJson& element : *list) {
        // Unlike groups, maps of the same name are all kept. A member of the wrong type leaves the
        // field as RequiredMap sets it up.
        RequiredMap map;
        map.name = jsonText(element, "name");
        if (map.name.empty()) continue;
        const PresetJson* kind = jsonMember(element, "kind");
        if (kind && kind->is_string()) map.kind = kind->get<std::string>();
        const PresetJson* value = jsonMember(element, "value");
        if (value && value->is_number()) map.value = value->get<double>();
        const PresetJson* color = jsonMember(element, "color");
        if (color && color->is_array())
            for (const PresetJson& channel : *color)
                if (channel.is_number()) map.color.push_back(channel.get<double>());
        maps.push_back(std::move(map));
    }
    return maps;
}

std::string presetJsonFromGraph(const std::string& graphText, std::optional<double> size, const std::string& title,
                                const std::string& description, const std::string& category,
                                const std::string& controlsText) {
    // JSON cannot spell an infinity, and a NaN would fail the > 0.0 test below and vanish
    // unnoticed, so both are refused before any work.
    if (size && !std::isfinite(*size))
        throw std::runtime_error("the groom size must be a finite number, not " + detail::numberText(*size));
    PresetJson graph = parsePresetJson(graphText);
    PresetJson backdrops;
    // Taken out first, because "backdrops" is among the preset fields erased from the graph below.
    if (const auto found = graph.find("backdrops"); found != graph.end()) {
        backdrops = std::move(*found);
        graph.erase(found);
    }
    PresetJson preset = PresetJson::object();
    if (const auto found = graph.find("version"); found != graph.end()) {
        preset["version"] = std::move(*found);
        graph.erase(found);
    }
    // A zero or negative size is left out rather than refused.
    if (size && *size > 0.0) preset["size"] = *size;
    PresetJson about = PresetJson::object();
    const auto put = [&about](const char* key, const std::string& text) {
        const std::string trimmed = trimText(text);
        if (!trimmed.empty()) about[key] = trimmed;
    };
    put("title", title);
    put("description", description);
    put("category", category);
    if (!about.empty()) preset["about"] = std::move(about);
    // Without this, a "size" or "about" in the graph would overwrite the one just set when its
    // members are moved over. The graph's "requires" and "exposed" go too and are not put back.
    for (const std::string& field : presetFields()) graph.erase(field);
    // However many keys the graph has, each is set in about constant time.
    platform::OrderedMembers<PresetJson> members(preset);
    for (auto& entry : graph.items()) members[entry.key()] = std::move(entry.value());
    if (backdrops.is_array() && !backdrops.empty()) preset["backdrops"] = std::move(backdrops);
    if (!controlsText.empty()) {
        // Controls that do not parse to a non-empty object are dropped silently, whereas a bad
        // graph text throws.
        PresetJson controls = parseJsonQuietly(controlsText);
        if (controls.is_object() && !controls.empty()) preset["controls"] = std::move(controls);
    }
    return preset.dump(2, ' ', false);
}

}  // namespace quorvane
