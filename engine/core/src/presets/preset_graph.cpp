/*
 * Splits a preset's text into the graph, without the preset-only fields, and the control values.
 * Each function parses and fits the text anew, so the two results match only when both calls get
 * the same size.
 */
#include <quorvane/presets/preset_apply.h>

#include <quorvane/presets/preset_library.h>

#include "presets/preset_json.h"

namespace quorvane {

std::string presetGraphJson(const std::string& presetText, std::optional<double> size) {
    PresetJson preset = parsePresetJson(presetText);
    fitPresetObject(preset, size);
    PresetJson kept = PresetJson::array();
    if (const PresetJson* backdrops = jsonMember(preset, "backdrops"); backdrops && backdrops->is_array())
        for (const PresetJson& backdrop : *backdrops)
            if (backdrop.is_object()) kept.push_back(backdrop);
    // "backdrops" is itself one of these fields, so its object entries are copied out before the
    // erasing and put back after it.
    for (const std::string& field : presetFields()) preset.erase(field);
    if (!kept.empty()) preset["backdrops"] = std::move(kept);
    return preset.dump();
}

std::string presetControlsJson(const std::string& presetText, std::optional<double> size) {
    PresetJson preset = parsePresetJson(presetText);
    fitPresetObject(preset, size);
    const PresetJson* controls = jsonMember(preset, "controls");
    // Missing controls and controls of another type both give an empty object, so callers can
    // parse the result without a special case.
    return controls && controls->is_object() ? controls->dump() : std::string("{}");
}

}  // namespace quorvane
