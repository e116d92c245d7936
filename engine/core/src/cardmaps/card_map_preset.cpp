/*
 * Turns card map presets, which say which texture files to write and which channels each one
 * packs, from JSON text into checked structs and back, and keeps them as files in preset folders.
 * Text passes through parseCardMapPreset, which runs checkCardMapPreset on the result;
 * saveCardMapPreset runs the same check before it writes. A listing starts from the built-in
 * presets and then scans the folders afresh on each call, comparing names without case and letting
 * the first holder of a name win. Lookup and deletion work on that listing, while saving and
 * deleting touch the user folder only. A file that fails to parse becomes an entry with a reason,
 * so it does not stop the scan.
 */
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_map_sources.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/image/png.h>
#include <quorvane/nodes/script_node.h>

#include "foundation/text/json_nesting.h"
#include "foundation/text/path_text.h"
#include "foundation/text/regular_file.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace quorvane {

using nlohmann::json;

// Gives the one spelling the rest of the code compares against, or an empty string for a format it
// doesn't know. " .TIF" is trimmed and lowered to ".tif", loses its dot and comes back as "tiff".
std::string normalizeCardMapFormat(const std::string& format) {
    std::string f = asciiLower(trimSpace(format));
    if (!f.empty() && f[0] == '.') f.erase(0, 1);
    if (f == "tga" || f == "png" || f == "exr") return f;
    if (f == "tif" || f == "tiff") return "tiff";
    return std::string();
}

// An unknown format gives an empty list, so looking up a depth in it simply fails. A format added
// to normalizeCardMapFormat needs its depths here too, or checkCardMapPreset refuses it at every
// depth.
std::vector<int32_t> cardMapBitDepths(const std::string& format) {
    const std::string f = normalizeCardMapFormat(format);
    if (f == "tga") return {8};
    if (f == "png") return {8, 16};
    if (f == "tiff") return {8, 16, 32};
    if (f == "exr") return {16, 32};
    return {};
}

namespace {

// Accepts loose input: null gives no channels, a single value gives one, and an object gives its
// values with the keys dropped. Anything that is not a string is kept as its JSON text, so [0,
// "ao"] becomes "0" and "ao". Whether the channels make sense is left to checkCardMapPreset.
std::vector<std::string> readChannels(const json& value) {
    std::vector<std::string> out;
    auto one = [&](const json& v) { out.push_back(v.is_string() ? v.get<std::string>() : v.dump()); };
    if (value.is_null()) return out;
    if (value.is_array() || value.is_object()) {
        for (const json& v : value) one(v);
        return out;
    }
    one(value);
    return out;
}

// Reads through double and drops the fraction, so 16.0 and 16.7 both give 16. The lower bound is
// one below the smallest int32_t because -2147483648.5 still truncates to a value that fits.
// Whether the format has that depth is checked later.
int32_t readBitDepth(const json& value) {
    const double number = value.get<double>();  // a type error for anything but a number
    // A depth outside 32 bits has no meaning, and casting it would be undefined.
    if (!std::isfinite(number) || number <= -2147483649.0 || number >= 2147483648.0)
        throw std::runtime_error("not a card map preset: \"bitDepth\" " + value.dump() + " is out of range");
    return static_cast<int32_t>(number);
}

}  // namespace

// Throws std::runtime_error for bad content and returns only presets that passed
// checkCardMapPreset. The nesting limit is tested on the raw text, before the parser builds
// anything from it.
CardMapPreset parseCardMapPreset(const std::string& text) {
    if (!detail::jsonNestsWithin(text))
        throw std::runtime_error("not JSON: nested deeper than " + std::to_string(detail::kJsonNestingLimit) +
                                 " levels");
    json root;
    try {
        root = quorvane::platform::parseJsonC<json>(text);
    } catch (const json::exception& error) {
        throw std::runtime_error(std::string("not JSON: ") + error.what());
    }
    if (!root.is_object()) throw std::runtime_error("a card map preset is a JSON object");
    CardMapPreset preset;
    // Keeps the format as the file spelled it: normalizing an unknown one leaves an empty string,
    // which would tell the user nothing in the error.
    std::string formatWritten;
    // Library errors from here on, such as a name that is a number, are rethrown with a common
    // prefix. The runtime_errors thrown inside the block are not json::exception, so they pass
    // through with their own text. A key that is absent leaves the struct's default in place.
    try {
        if (root.contains("name")) preset.name = root.at("name").get<std::string>();
        if (root.contains("description")) preset.description = root.at("description").get<std::string>();
        if (root.contains("format")) {
            formatWritten = root.at("format").get<std::string>();
            preset.format = normalizeCardMapFormat(formatWritten);
        }
        if (root.contains("bitDepth")) preset.bitDepth = readBitDepth(root.at("bitDepth"));
        if (root.contains("normal")) preset.normal = asciiLower(root.at("normal").get<std::string>());
        // The one key that must be present, and it must be an array; an empty array gets past here
        // and is refused by checkCardMapPreset.
        const auto files = root.find("files");
        if (files == root.end() || !files->is_array()) throw std::runtime_error("no \"files\" list");
        for (const json& element : *files) {
            // Needs its own test because contains() is false on a value that is not an object:
            // without it, a bare string in the list would quietly become an entry made of
            // defaults. Throwing the library's type gives it the same prefix as the other type
            // errors.
            if (!element.is_object())
                throw json::type_error::create(302, "a \"files\" element must be an object", &element);
            CardMapFile file;
            if (element.contains("map")) file.map = element.at("map").get<std::string>();
            if (element.contains("colorSpace"))
                file.colorSpace = asciiLower(element.at("colorSpace").get<std::string>());
            if (element.contains("channels")) file.channels = readChannels(element.at("channels"));
            preset.files.push_back(std::move(file));
        }
    } catch (const json::exception& error) {
        throw std::runtime_error(std::string("not a card map preset: ") + error.what());
    }
    // Comes before the general check, which would report the emptied format instead of the written
    // one.
    if (preset.format.empty()) throw std::runtime_error("unknown format " + formatWritten);
    const std::string problem = checkCardMapPreset(preset);
    if (!problem.empty()) throw std::runtime_error(problem);
    return preset;
}

// Writes what parseCardMapPreset reads back. An empty description and the color space "auto" are
// left out, and path and builtin are not written because they describe where a preset came from,
// not what it holds. Bytes that are not valid UTF-8 are replaced in the dump, where the default
// handler would throw.
std::string cardMapPresetToJson(const CardMapPreset& preset) {
    json out = json::object();
    out["name"] = preset.name;
    if (!preset.description.empty()) out["description"] = preset.description;
    out["format"] = preset.format;
    out["bitDepth"] = preset.bitDepth;
    out["normal"] = preset.normal;
    json files = json::array();
    for (const CardMapFile& file : preset.files) {
        json f = json::object();
        f["map"] = file.map;
        f["channels"] = file.channels;
        if (file.colorSpace != "auto") f["colorSpace"] = file.colorSpace;
        files.push_back(std::move(f));
    }
    out["files"] = std::move(files);
    return out.dump(2, ' ', false, json::error_handler_t::replace);
}

// Returns the first problem as text for the user, or an empty string when the preset can be used.
// It changes nothing, so a caller that wants a trimmed name or lower-case values must set them
// beforehand: "DirectX" fails here, though parseCardMapPreset accepts it by lowering it first.
std::string checkCardMapPreset(const CardMapPreset& preset) {
    if (trimSpace(preset.name).empty()) return "the preset has no name";
    if (preset.files.empty()) return "the preset writes no files";
    if (normalizeCardMapFormat(preset.format).empty()) return "unknown format '" + preset.format + "'";
    const std::vector<int32_t> depths = cardMapBitDepths(preset.format);
    if (std::find(depths.begin(), depths.end(), preset.bitDepth) == depths.end())
        return preset.format + " has no " + std::to_string(preset.bitDepth) + "-bit form";
    if (preset.normal != "opengl" && preset.normal != "directx")
        return "the normal is opengl or directx, not '" + preset.normal + "'";
    // Map names are compared in lower case because "Depth" and "depth" would be the same file on a
    // file system that ignores case.
    std::set<std::string> seen;
    for (const CardMapFile& file : preset.files) {
        const std::string& map = file.map;
        if (!isFileNamePart(map)) return quotedPath(map) + " can't be in a file name";
        if (!seen.insert(asciiLower(map)).second) return "two files named " + map;
        if (file.channels.empty() || file.channels.size() > 4)
            return map + ": 1 to 4 channels, not " + std::to_string(file.channels.size());
        if (file.colorSpace != "auto" && file.colorSpace != "srgb" && file.colorSpace != "linear")
            return map + ": the color space is auto, srgb or linear, not '" + file.colorSpace + "'";
        // Optional channels may only follow the required ones, so leaving one out never moves
        // another channel. {"color.r", "color.g", "color.b", "iridescence?"} passes;
        // {"iridescence?", "ao"} is refused at "ao". Several optional ones in a row at the end are
        // fine.
        bool optionalSeen = false;
        for (const std::string& channel : file.channels) {
            ChannelSpec entry;
            // readChannelSpec reports a bad channel by throwing; the message is joined to the
            // map's name so that this function still answers with text.
            try {
                entry = readChannelSpec(channel);
            } catch (const std::invalid_argument& error) {
                return map + ": " + error.what();
            }
            if (optionalSeen && !entry.optional)
                return map + ": a channel only there when the groom has it ('?') comes last";
            optionalSeen = optionalSeen || entry.optional;
        }
    }
    return std::string();
}

// Refuses empty text, control characters, both path separators and the other characters Windows
// bars from file names. Other bytes pass, including those of UTF-8 letters.
bool isFileNamePart(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would count as
        // control characters without this cast.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20) return false;
        if (std::string("/\\:*?\"<>|").find(c) != std::string::npos) return false;
    }
    return true;
}

namespace {

// Replaces from left to right and continues after the inserted value, so a value that contains the
// key is not expanded again and the loop ends. The key must not be empty, since find would then
// match at every position.
std::string replaceAll(std::string text, const std::string& key, const std::string& value) {
    std::size_t at = 0;
    while ((at = text.find(key, at)) != std::string::npos) {
        text.replace(at, key.size(), value);
        at += value.size();
    }
    return text;
}

}  // namespace

// An empty pattern means "{name}_{map}". With "{name}_{map}_{res}", the name "Bob", the map
// "Depth" and 2048, the result is "Bob_Depth_2048". No extension is added, and a placeholder the
// pattern lacks is simply not used.
std::string cardMapFileName(const std::string& pattern, const std::string& name, const std::string& map,
                            int resolution) {
    std::string out = pattern.empty() ? "{name}_{map}" : pattern;
    out = replaceAll(out, "{name}", name);
    out = replaceAll(out, "{map}", map);
    return replaceAll(out, "{res}", std::to_string(resolution));
}

// Scales with the texture from 8 at a resolution of 2048, and never goes below 8: 4096 gives 16,
// 3000 gives 11.72 and so 12, while 1024 would give 4 and is raised to 8.
int cardMapAutoPadding(int resolution) {
    const long padding = std::lround(static_cast<double>(resolution) * 8.0 / 2048.0);
    return static_cast<int>(std::max(8L, padding));
}

// Callers share one const list, so they must copy a preset before changing it, as
// saveCardMapPreset does with its argument. The order here is the order in which listings show the
// built-in presets.
std::shared_ptr<const std::vector<CardMapPreset>> builtinCardMapPresets() {
    static BuiltOnce<const std::shared_ptr<const std::vector<CardMapPreset>>> presets;
    return presets.get([] {
        // Marks each preset as built in, which is what keeps deleteCardMapPreset off it, and
        // leaves the bit depth at the struct's default. Nothing here runs checkCardMapPreset, so a
        // new entry has to keep its rules by hand: 1 to 4 channels, distinct map names, optional
        // channels last.
        auto preset = [](std::string name, std::string format, std::string normal, std::string description,
                         std::vector<std::pair<std::string, std::vector<std::string>>> files) {
            CardMapPreset p;
            p.name = std::move(name);
            p.format = std::move(format);
            p.normal = std::move(normal);
            p.description = std::move(description);
            p.builtin = true;
            for (auto& f : files) p.files.push_back(CardMapFile{f.first, f.second, "auto"});
            return p;
        };
        std::vector<CardMapPreset> list;
        list.push_back(preset(
            "Unreal Hair Cards", "tga", "directx",
            "Unreal's hair card textures, as Bake Maps writes them: Depth, Coverage, Tangent, Attribute (root U, root "
            "V, seed, root to tip), Color (with the iridescence in alpha when the groom has any), AO and Normal "
            "(DirectX)",
            {{"Depth", {"depth"}},
             {"Coverage", {"coverage"}},
             {"Tangent", {"tangent.x", "tangent.y", "tangent.z"}},
             {"Attribute", {"rootuv.u", "rootuv.v", "seed", "root"}},
             {"Color", {"color.r", "color.g", "color.b", "iridescence?"}},
             {"AO", {"ao"}},
             {"Normal", {"normal.x", "normal.y", "normal.z"}}}));
        list.push_back(preset("Unreal (packed)", "tga", "directx",
                              "Four textures for an Unreal hair card material of your own: Color (RGB) + AO (A), Data "
                              "(depth, root to tip, seed, coverage: R G B A, sRGB off), Tangent and Normal (DirectX)",
                              {{"Color", {"color.r", "color.g", "color.b", "ao"}},
                               {"Data", {"depth", "root", "seed", "coverage"}},
                               {"Tangent", {"tangent.x", "tangent.y", "tangent.z"}},
                               {"Normal", {"normal.x", "normal.y", "normal.z"}}}));
        // The "0" that opens Mask fills the red channel, which keeps AO in green, root in blue and
        // specular in alpha.
        list.push_back(preset("Unity HDRP Hair", "png", "opengl",
                              "Unity HDRP Hair: BaseColor (RGB, alpha coverage), Normal (OpenGL), Mask (0, AO, root to "
                              "tip, smoothness from the specular), Tangent (the strand direction) and Data (depth, "
                              "clump ID, translucency as thickness)",
                              {{"BaseColor", {"color.r", "color.g", "color.b", "coverage"}},
                               {"Normal", {"normal.x", "normal.y", "normal.z"}},
                               {"Mask", {"0", "ao", "root", "specular"}},
                               {"Tangent", {"tangent.x", "tangent.y", "tangent.z"}},
                               {"Data", {"depth", "id", "translucency"}}}));
        // Iridescence consists of a single optional channel. The check allows that, since it only
        // asks that no required channel follows an optional one.
        list.push_back(preset("Separate maps (all)", "png", "opengl",
                              "Every map its own file: Albedo, Alpha, Depth, Direction (flow), Tangent, Normal, Root, "
                              "ID, Seed, AO, Specular, Translucency and Root UV (Iridescence when the groom has any)",
                              {{"Albedo", {"color.r", "color.g", "color.b"}},
                               {"Alpha", {"coverage"}},
                               {"Depth", {"depth"}},
                               {"Direction", {"flow.x", "flow.y"}},
                               {"Tangent", {"tangent.x", "tangent.y", "tangent.z"}},
                               {"Normal", {"normal.x", "normal.y", "normal.z"}},
                               {"Root", {"root"}},
                               {"ID", {"id"}},
                               {"Seed", {"seed"}},
                               {"AO", {"ao"}},
                               {"Specular", {"specular"}},
                               {"Translucency", {"translucency"}},
                               {"RootUV", {"rootuv.u", "rootuv.v"}},
                               {"Iridescence", {"iridescence?"}}}));
        return std::make_shared<const std::vector<CardMapPreset>>(std::move(list));
    });
}

// Describes the available sources, channel names and formats as compact JSON. The depths come from
// cardMapBitDepths, so what a reader is offered matches what checkCardMapPreset accepts.
std::string cardMapSourcesJson() {
    json out = json::object();
    json sources = json::array();
    for (const CardMapSource& s : *cardMapSources()) {
        // The library turns a braced list of pairs that each start with a string into an object,
        // so every source becomes an object with these keys.
        sources.push_back({{"name", s.name},
                           {"label", s.label},
                           {"channels", s.channels},
                           {"channelNames", s.channelNames},
                           {"color", s.color},
                           {"description", s.description}});
    }
    out["sources"] = std::move(sources);
    out["channels"] = cardMapChannelNames();
    json formats = json::array();
    for (const char* f : {"tga", "png", "tiff", "exr"})
        formats.push_back({{"name", f}, {"bitDepths", cardMapBitDepths(f)}});
    out["formats"] = std::move(formats);
    return out.dump();
}

// ---- the library ---------------------------------------------------------

namespace {

// A variable that is unset and one that is set to nothing look the same to the callers.
std::string variable(const char* name) { return environmentVariable(name).value_or(std::string()); }

// The folder part of a path text, elements compared with either separator
// and runs of separators as one.
std::vector<std::string> pathElements(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// True only for a file directly in the folder: "/u/p/a.json" is in "/u/p/", but "/u/p/sub/a.json"
// is not. pathElements drops a leading separator, so the first characters are compared as well;
// otherwise "u/p/a.json" would count as being in "/u/p". Case matters in the comparison.
bool inFolder(const std::string& file, const std::string& folder) {
    std::vector<std::string> elements = pathElements(file);
    if (elements.empty()) return false;
    elements.pop_back();
    return elements == pathElements(folder) &&
           (file.empty() || folder.empty() || (file[0] == '/') == (folder[0] == '/'));
}

// The folder's files with the extension ".json" (any case), sorted; a
// listing error keeps what was read before it.
std::vector<std::filesystem::path> presetFilesIn(const std::string& folder) {
    std::vector<std::filesystem::path> paths;
    const std::filesystem::path listed = detail::toPlatformPath(folder);
    std::vector<std::string> names;
    listFolder(listed.string(), names);
    for (const std::string& name : names) {
        std::filesystem::path path = listed / name;
        if (asciiLower(detail::toSlashText(path.extension())) == ".json") paths.push_back(std::move(path));
    }
    // The first file with a given preset name wins in the listing, so a fixed order makes the same
    // file win every time.
    std::sort(paths.begin(), paths.end(),
              [](const auto& a, const auto& b) { return detail::toSlashText(a) < detail::toSlashText(b); });
    return paths;
}

// Far past any preset, which lists a few files of a few channels each.
constexpr uint64_t kMaxPresetFileBytes = 16u << 20;

std::string slashPath(const std::filesystem::path& path) {
    std::string text = detail::toSlashText(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The text for a missing file falls under the default case as well, but the listing drops such
// files before it would be shown.
std::string readFaultText(detail::FileReadFault fault, const std::string& path) {
    switch (fault) {
        case detail::FileReadFault::NotRegular:
            return "cannot read '" + path + "': not a regular file";
        case detail::FileReadFault::TooLarge:
            return "cannot read '" + path + "': larger than " + std::to_string(kMaxPresetFileBytes) + " bytes";
        case detail::FileReadFault::Changing:
            return "cannot read '" + path + "': " + detail::changingWhileReadText();
        default:
            return "cannot read '" + path + "'";
    }
}

// The preset a file holds, or why it holds none. A FIFO or device named
// *.json is never opened to wait on: it would block the listing or never end it.
struct PresetFileRead {
    // Set exactly when the read and the parse both succeeded; otherwise problem says why not.
    std::optional<CardMapPreset> preset;
    std::string problem;
    bool gone = false;  // deleted since its folder was listed: no preset, and nothing wrong with it
};

// Turns every standard exception into text, so one broken file can't end a scan of the folders.
// The parser's messages arrive in problem unchanged.
PresetFileRead readPresetFile(const std::filesystem::path& path) {
    try {
        std::vector<uint8_t> bytes;
        const detail::FileReadFault fault = detail::readRegularFile(path, kMaxPresetFileBytes, bytes);
        if (fault != detail::FileReadFault::None) {
            // Nothing stood there as it was read: gone, whatever stands there by now.
            const bool gone = fault == detail::FileReadFault::Missing;
            return {std::nullopt, readFaultText(fault, slashPath(path)), gone};
        }
        return {parseCardMapPreset(std::string(bytes.begin(), bytes.end())), std::string()};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

}  // namespace

// The variable, when set, is returned just as written; otherwise the folder lies under the home
// folder's Documents. An empty result means there is no home folder: saving then throws, and
// deleting reports false. The folder is not created here.
std::string cardMapPresetUserDir() {
    const std::string user = variable("QUORVANE_USER_CARD_PRESETS");
    if (!user.empty()) return user;
    // The profile folder: USERPROFILE on Windows, HOME elsewhere.
    const std::string home = profileFolder().value_or(std::string());
    if (home.empty()) return std::string();
    const std::filesystem::path folder = detail::toPlatformPath(home) / "Documents" / "Quorvane" / "card_presets";
    std::string text = detail::toSlashText(folder);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Splits at semicolons on every platform, trims each item and drops the blank ones: "a; ;b" gives
// "a" and "b".
std::vector<std::string> splitPathList(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The last item ends at list.size(), which sets start one past it and stops the loop. An empty
    // list takes one pass and yields nothing.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = trimSpace(list.substr(start, end - start));
        if (!item.empty()) out.push_back(item);
        start = end + 1;
    }
    return out;
}

// The order decides who wins a name: folders from the variable come first, in the order written,
// and the user folder comes last. A preset in a listed folder therefore hides one of the same name
// in the user folder.
std::vector<std::string> cardMapPresetFolders() {
    std::vector<std::string> folders = splitPathList(variable("QUORVANE_CARD_PRESET_PATH"));
    const std::string user = cardMapPresetUserDir();
    if (!user.empty()) folders.push_back(user);
    return folders;
}

namespace {

// One scan of the preset folders, each file read once: a listing that
// scanned twice, once for presets and once for the unreadable, listed a
// preset another process saved in between both whole and as unreadable.
struct PresetListing {
    std::vector<CardMapPreset> presets;  // the built-in ones, then the folders' by name
    std::vector<UnreadableCardMapPreset> unreadable;
};

PresetListing listCardMapPresets() {
    PresetListing listing;
    listing.presets.assign(builtinCardMapPresets()->begin(), builtinCardMapPresets()->end());
    std::set<std::string> seen;
    // The built-in names are taken first, so no file can replace a built-in preset, whatever case
    // it writes the name in.
    for (const CardMapPreset& p : listing.presets) seen.insert(asciiLower(p.name));
    std::vector<CardMapPreset> user;
    for (const std::string& folder : cardMapPresetFolders()) {
        for (const std::filesystem::path& path : presetFilesIn(folder)) {
            PresetFileRead read = readPresetFile(path);
            // A file deleted between the listing of its folder and its reading is neither a preset
            // nor a problem to show.
            if (read.gone) continue;
            if (!read.preset) {
                // Named as shown: a file name that is not UTF-8 is listed, and
                // the listing's JSON and Python readers take it.
                listing.unreadable.push_back({shownName(detail::toSlashText(path.stem())), shownName(slashPath(path)),
                                              "Cannot be read: " + shownName(read.problem)});
                continue;
            }
            CardMapPreset preset = std::move(*read.preset);
            // A preset whose name is already taken is skipped without a notice, and does not count
            // as unreadable.
            if (!seen.insert(asciiLower(preset.name)).second) continue;
            // The path is set only on presets read from a folder; deleteCardMapPreset needs it to
            // know which file to remove.
            preset.path = slashPath(path);
            user.push_back(std::move(preset));
        }
    }
    // Only the folders' presets are sorted, so the built-in ones keep their own order at the top.
    std::stable_sort(user.begin(), user.end(), [](const CardMapPreset& a, const CardMapPreset& b) {
        return asciiLower(a.name) < asciiLower(b.name);
    });
    listing.presets.insert(listing.presets.end(), std::make_move_iterator(user.begin()),
                           std::make_move_iterator(user.end()));
    std::stable_sort(listing.unreadable.begin(), listing.unreadable.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    return listing;
}

}  // namespace

// Scans the folders again on each call. Code that needs presets and unreadable files to agree has
// to take both from a single listCardMapPresets, as cardMapPresetsJson does.
std::vector<CardMapPreset> cardMapPresets() { return listCardMapPresets().presets; }

std::vector<UnreadableCardMapPreset> unreadableCardMapPresets() { return listCardMapPresets().unreadable; }

// Gives every entry the same shape, so a reader needs no special case: fields that the saved form
// leaves out are filled in here. Unreadable files follow the presets.
std::string cardMapPresetsJson() {
    const PresetListing listing = listCardMapPresets();
    json out = json::array();
    for (const CardMapPreset& preset : listing.presets) {
        // Goes through the saved form to share its field names, then adds what that form omits.
        // That dump has already replaced any bytes that are not valid UTF-8, so they can't make
        // this parse fail.
        json p = quorvane::platform::parseJsonC<json>(cardMapPresetToJson(preset));
        p["description"] = preset.description;
        p["builtin"] = preset.builtin;
        // Shown, as the unreadable ones are: the listing's readers take JSON.
        p["path"] = shownName(preset.path);
        for (json& f : p["files"])
            if (!f.contains("colorSpace")) f["colorSpace"] = "auto";
        out.push_back(std::move(p));
    }
    for (const UnreadableCardMapPreset& unreadable : listing.unreadable) {
        // An unreadable file is shown as a preset with default settings and no files, with the
        // reason in place of its description.
        CardMapPreset empty;
        empty.name = unreadable.name;
        json p = quorvane::platform::parseJsonC<json>(cardMapPresetToJson(empty));
        p["description"] = unreadable.reason;
        p["builtin"] = false;
        p["path"] = unreadable.path;
        out.push_back(std::move(p));
    }
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Prefers an exact match and then falls back to one without case or outer spaces, so " unity hdrp
// hair " finds "Unity HDRP Hair". The exact pass must stay: a file may hold a name with a space at
// its end, and the trimmed text of the second pass would never equal it.
std::optional<CardMapPreset> findCardMapPreset(const std::string& name) {
    const std::vector<CardMapPreset> presets = cardMapPresets();
    for (const CardMapPreset& p : presets)
        if (p.name == name) return p;
    const std::string wanted = asciiLower(trimSpace(name));
    for (const CardMapPreset& p : presets)
        if (asciiLower(p.name) == wanted) return p;
    return std::nullopt;
}

// Keeps ASCII letters and digits, spaces, parentheses, hyphens, underscores and all non-ASCII
// bytes, and turns the rest into underscores. Dots go too, so "v1.5" becomes "v1_5.json" and the
// only dot is that of the extension.
std::string cardMapPresetFileName(const std::string& name) {
    std::string out = trimSpace(name);
    for (char& c : out) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x80) continue;
        const bool kept = std::isalnum(b) || c == ' ' || c == '(' || c == ')' || c == '-' || c == '_';
        if (!kept) c = '_';
    }
    return out + ".json";
}

// Returns the path written, with forward slashes, and throws when the preset can't be saved. The
// refusals all come before the disk is touched. The argument stays as it is: the trimmed name and
// the cleared builtin flag go into a copy.
std::string saveCardMapPreset(const CardMapPreset& preset) {
    CardMapPreset copy = preset;
    copy.name = trimSpace(copy.name);
    copy.builtin = false;
    const std::string lower = asciiLower(copy.name);
    // A file under a built-in name would be written but never listed, because the listing takes
    // the built-in names first.
    for (const CardMapPreset& b : *builtinCardMapPresets())
        if (asciiLower(b.name) == lower)
            throw std::runtime_error(quotedPath(copy.name) + " is a built-in preset: save it under another name");
    if (lower == "custom") throw std::runtime_error("'Custom' is the panel's own: save the preset under another name");
    const std::string problem = checkCardMapPreset(copy);
    if (!problem.empty()) throw std::runtime_error(problem);
    const std::string folder = cardMapPresetUserDir();
    if (folder.empty()) throw std::runtime_error("no user folder to save card presets in (no home folder)");
    // With an error code this call does not throw, so a folder that can't be made does not stop
    // the save at this point.
    std::error_code ignored;
    std::filesystem::create_directories(detail::toPlatformPath(folder), ignored);

    std::string target = detail::toSlashText(detail::toPlatformPath(folder) / cardMapPresetFileName(copy.name));
    std::replace(target.begin(), target.end(), '\\', '/');
    const std::string text = cardMapPresetToJson(copy) + "\n";
    // The user folder is read directly, before the write: the file written
    // may then hide an older one of the same name from the listing, and
    // what follows the write allocates nothing, so that a shortage never
    // fails a save whose file is in place.
    const std::filesystem::path written = detail::toPlatformPath(target);
    std::vector<std::filesystem::path> sameName;
    for (std::filesystem::path& path : presetFilesIn(folder)) {
        const std::optional<CardMapPreset> old = readPresetFile(path).preset;
        // Unreadable files and those holding other names are left alone. When a preset is saved
        // over itself, its own file lands in this list, which is why the loop after the write
        // compares files before removing.
        if (old && asciiLower(old->name) == lower) sameName.push_back(std::move(path));
    }
    // Written first and moved into place whole: a failed save keeps the old
    // preset. Only then are other files of the same name removed, never the
    // one just written (names differing in case may be one file).
    writeBinaryFile(target, std::vector<uint8_t>(text.begin(), text.end()));
    for (const std::filesystem::path& path : sameName) {
        std::error_code error;
        // Saving "FOO" where "foo.json" holds "foo" shows both outcomes: if the file system
        // ignores case, the two paths are one file, which is kept; if not, the old file is removed
        // and only "FOO.json" remains. Errors are dropped because the save has already succeeded.
        if (!std::filesystem::equivalent(path, written, error)) std::filesystem::remove(path, error);
    }
    return target;
}

// Removes presets by name, ignoring case and the outer spaces of the argument, and returns true
// only if a file was really removed. It works from the listing, so a preset the listing does not
// show can't match.
bool deleteCardMapPreset(const std::string& name) {
    const std::string folder = cardMapPresetUserDir();
    if (folder.empty()) return false;
    const std::string wanted = asciiLower(trimSpace(name));
    bool deleted = false;
    for (const CardMapPreset& p : cardMapPresets()) {
        // The folder test spares presets that come from the folders in QUORVANE_CARD_PRESET_PATH:
        // they can be listed and used, but not deleted from here.
        if (p.builtin || asciiLower(p.name) != wanted || !inFolder(p.path, folder)) continue;
        std::error_code error;
        if (std::filesystem::remove(detail::toPlatformPath(p.path), error)) deleted = true;
    }
    return deleted;
}

}  // namespace quorvane
