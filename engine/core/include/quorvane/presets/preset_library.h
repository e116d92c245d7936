#pragma once

// Preset files: JSON graphs saved as <name>.json directly in a preset folder,
// with fields of their own ("size", "about", "requires", "backdrops",
// "controls", "exposed"). Folders, listing, lookup, reading and writing.

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct PresetInfo {
    std::string name;  // the file name without ".json"
    std::string title;
    std::string description;
    std::string category;
    std::string path;  // "/" separators
};

struct RequiredGroup {
    std::string name;
    bool draw = false;
};

struct RequiredMap {
    std::string name;
    std::string kind = "guides";
    double value = 0.0;
    std::vector<double> color;
};

// QUORVANE_PRESET_PATH's ";"-separated folders (empty pieces left out), then
// the user folder and the shipped folder when not empty. Earlier folders win.
std::vector<std::string> presetSearchDirs(const std::string& userDir, const std::string& shippedDir);

// QUORVANE_USER_PRESETS, else Documents/maya/quorvane/presets in the user's
// profile folder (USERPROFILE on Windows, HOME elsewhere), "/" separators;
// empty when neither is set.
std::string presetUserDir();

// Every preset of the folders, one per name (the earliest folder's), sorted by
// name byte-wise (a file name that is not UTF-8 as shownName shows it). A
// file that cannot be read (a pipe or device among them) stays listed with
// "Cannot be read: " and the reason as its description; one deleted or
// renamed away since its folder was listed is not listed (the next folder's
// of its name is). Missing folders are skipped.
std::vector<PresetInfo> listPresets(const std::vector<std::string>& folders);

// One listing entry; never fails on a bad file.
PresetInfo readPresetInfo(const std::string& name, const std::string& path);

// The path of the first folder's <name>.json ("/" separators), a pipe or
// device of that name too, for its reader to refuse; empty when no folder has
// it, or when the name is empty, "." or "..", or holds "/", "\",
// ":" or NUL (a lookup never leaves its folders); the name listPresets shows
// a file under finds that file.
std::string findPresetFile(const std::string& name, const std::vector<std::string>& folders);

// The whole file as stored, for presets and node files alike; GraphError (a
// std::runtime_error) "cannot read <path>" for a file that cannot be opened
// or is not a regular file (links followed), so a pipe never blocks it.
std::string readTextFile(const std::string& path);

// The preset's "requires" lists; std::runtime_error for a text that is not a
// JSON object.
std::vector<RequiredGroup> presetRequiredGroups(const std::string& presetText);
std::vector<RequiredMap> presetRequiredMaps(const std::string& presetText);

// A preset's text from a graph: "version", "size" (when above 0), "about"
// (the non-blank texts), the graph's own keys, "backdrops" (when not empty),
// "controls" (when a non-empty object); indented by 2.
std::string presetJsonFromGraph(const std::string& graphText, std::optional<double> size, const std::string& title,
                                const std::string& description, const std::string& category,
                                const std::string& controlsText);

// Empty when the name can be a preset's, else why not.
std::string presetNameError(const std::string& name);

// "cards_mid" gives "Cards mid".
std::string presetTitle(const std::string& name);

// The title a preset answers, listed or applied: its "about" "title" text
// trimmed (trimText), or presetTitle of its name where that leaves nothing
// (a title absent, empty or blank).
std::string presetTitleOf(const std::string& aboutTitle, const std::string& name);

// The Compound node name of an inserted look: "cards_mid" gives "cardsMid";
// "look" when nothing is left.
std::string presetNodeName(const std::string& name);

// "size", "about", "requires", "backdrops", "controls", "exposed".
const std::vector<std::string>& presetFields();

// The Presets menu's categories in menu order.
const std::vector<std::string>& presetCategories();

// Without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string trimText(const std::string& text);

}  // namespace quorvane
