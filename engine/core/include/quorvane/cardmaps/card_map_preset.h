#pragma once

// Card map presets: which image files a card bake is packed into, their
// channels, format, bit depth, normal convention and colour space.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct CardMapFile {
    std::string map;
    std::vector<std::string> channels;  // R, G, B, A
    std::string colorSpace = "auto";
};

struct CardMapPreset {
    std::string name;
    std::string description;
    std::string format = "tga";
    int32_t bitDepth = 8;
    std::string normal = "opengl";
    std::vector<CardMapFile> files;
    bool builtin = false;
    std::string path;
};

// "tga", "png", "tiff" or "exr"; empty for any other text.
std::string normalizeCardMapFormat(const std::string& format);
// Ascending; empty for an unknown format.
std::vector<int32_t> cardMapBitDepths(const std::string& format);

// Reads and checks a preset; throws std::runtime_error with the first
// problem. The result has builtin false and no path.
CardMapPreset parseCardMapPreset(const std::string& text);
// Keys in byte order, two-space indent; builtin and path are not written.
std::string cardMapPresetToJson(const CardMapPreset& preset);
// Empty when valid, else the first problem.
std::string checkCardMapPreset(const CardMapPreset& preset);

bool isFileNamePart(const std::string& text);
// The template (default "{name}_{map}") with {name}, {map} and {res}
// replaced in that order; no extension.
std::string cardMapFileName(const std::string& pattern, const std::string& name, const std::string& map,
                            int resolution);
// resolution / 256 rounded, at least 8.
int cardMapAutoPadding(int resolution);

// The four presets every installation has.
std::shared_ptr<const std::vector<CardMapPreset>> builtinCardMapPresets();
// Sources, channel names and formats as compact JSON for scripts.
std::string cardMapSourcesJson();

// The library: built-ins, then the JSON files of QUORVANE_CARD_PRESET_PATH's
// folders and the user folder, read again at every call.
std::string cardMapPresetUserDir();
std::vector<std::string> cardMapPresetFolders();
std::vector<std::string> splitPathList(const std::string& list);
std::vector<CardMapPreset> cardMapPresets();

// A JSON file of the folders that holds no preset (a FIFO, a broken or
// invalid preset): its name without ".json", its path ("/" separators) and
// why ("Cannot be read: ..."). Sorted by path.
struct UnreadableCardMapPreset {
    std::string name;
    std::string path;
    std::string reason;
};
std::vector<UnreadableCardMapPreset> unreadableCardMapPresets();

// Every preset, then every unreadable file as an entry with no files, its
// reason as the description.
std::string cardMapPresetsJson();
std::optional<CardMapPreset> findCardMapPreset(const std::string& name);
std::string cardMapPresetFileName(const std::string& name);
// Writes the user folder's file (through a temporary, replacing the old one
// only when complete), then removes other user files of the same name.
std::string saveCardMapPreset(const CardMapPreset& preset);
bool deleteCardMapPreset(const std::string& name);

}  // namespace quorvane
