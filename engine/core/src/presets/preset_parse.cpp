/*
 * Turns preset text into JSON and reads members from it without throwing on a missing or wrongly
 * typed one. Parsing comes in two forms: one throws on text that cannot serve as a preset, the
 * other hands back a value the caller has to test. The fixed lists of preset keys and categories
 * and the shared trimming of text are here too.
 */
#include "presets/preset_json.h"
#include <quorvane/foundation/built_once.h>

#include <quorvane/presets/preset_library.h>

#include "foundation/text/json_nesting.h"

#include <quorvane/platform/json_parse.h>

#include <stdexcept>

namespace quorvane {

PresetJson parsePresetJson(const std::string& text) {
    // Walking or writing a deeper text would recurse past the stack.
    if (!detail::jsonNestsWithin(text)) throw std::runtime_error("the preset nests deeper than 512 levels");
    PresetJson value = platform::parseJsonC<PresetJson>(text, nullptr, false, false);
    if (!value.is_object()) throw std::runtime_error("the preset is not a JSON object");
    return value;
}

PresetJson parseJsonQuietly(const std::string& text) {
    // Text nested too deeply gives a discarded value, which fails is_object(), so one type test
    // covers this case as well.
    if (!detail::jsonNestsWithin(text)) return PresetJson(PresetJson::value_t::discarded);
    return platform::parseJsonC<PresetJson>(text, nullptr, false, false);
}

const PresetJson* jsonMember(const PresetJson& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    // The pointer leads into the object passed in, so that object must outlive it. A member
    // holding JSON null is still found.
    return found == object.end() ? nullptr : &*found;
}

std::string jsonText(const PresetJson& object, const char* key) {
    const PresetJson* value = jsonMember(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

const std::vector<std::string>& presetFields() {
    static BuiltOnce<const std::vector<std::string>> fields;
    return fields.get(
        [] { return std::vector<std::string>{"size", "about", "requires", "backdrops", "controls", "exposed"}; });
}

const std::vector<std::string>& presetCategories() {
    static BuiltOnce<const std::vector<std::string>> categories;
    return categories.get([] {
        return std::vector<std::string>{"Hair",   "Fur",        "Feathers", "Scales",
                                        "Motion", "Techniques", "Games",    "Add-ons"};
    });
}

std::string trimText(const std::string& text) {
    const char* blank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return std::string();
    // For "  a b \n" the first kept index is 2 and the last 4, so 4 - 2 + 1 = 3 characters remain.
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

}  // namespace quorvane
