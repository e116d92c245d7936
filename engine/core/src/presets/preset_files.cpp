#include <quorvane/presets/preset_library.h>

#include "foundation/text/path_text.h"
#include "foundation/text/regular_file.h"
#include "presets/preset_json.h"
#include "presets/text_file_read.h"

#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

namespace quorvane {
namespace fs = std::filesystem;
namespace {

std::string withSlashes(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error));
}

// A pipe, socket or device where a preset is expected: listed and found, so
// that its reader says why it is refused instead of passing over it.
bool isSpecialFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

// A name that could reach outside the folder it is looked up in, or replace
// it (a drive on Windows), finds nothing.
bool isPlainPresetName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

}  // namespace

std::vector<std::string> presetSearchDirs(const std::string& userDir, const std::string& shippedDir) {
    std::vector<std::string> folders;
    if (const std::optional<std::string> path = environmentVariable("QUORVANE_PRESET_PATH")) {
        std::size_t start = 0;
        while (start <= path->size()) {
            const std::size_t end = std::min(path->find(';', start), path->size());
            if (end > start) folders.push_back(path->substr(start, end - start));
            start = end + 1;
        }
    }
    if (!userDir.empty()) folders.push_back(userDir);
    if (!shippedDir.empty()) folders.push_back(shippedDir);
    return folders;
}

std::string presetUserDir() {
    const std::optional<std::string> user = environmentVariable("QUORVANE_USER_PRESETS");
    if (user && !user->empty()) return *user;
    const std::optional<std::string> profile = profileFolder();
    if (!profile || profile->empty()) return std::string();
    const fs::path folder = fs::path(*profile) / "Documents" / "maya" / "quorvane" / "presets";
    return withSlashes(detail::toSlashText(folder));
}

namespace {

enum class PresetRead { Read, Gone };

// Fills the entry's about fields from the file. Gone when nothing stood at
// the path as it was read: deleted or renamed away since its folder was
// listed, whatever stands there by now.
PresetRead readPresetAbout(const std::string& path, PresetInfo& info) {
    // Looked at by name, the file would be the one the bytes before the NUL
    // name.
    if (holdsNul(path)) {
        info.description = "Cannot be read: " + nulInPathMessage(path);
        return PresetRead::Read;
    }
    if (isSpecialFile(detail::toPlatformPath(path))) {
        info.description = "Cannot be read: cannot read '" + path + "': not a regular file";
        return PresetRead::Read;
    }
    PresetJson preset;
    try {
        const std::optional<std::string> text = detail::readTextFileIfThere(path);
        if (!text) {
            // What one preset looked up alone says of it.
            info.description = "Cannot be read: cannot read " + path;
            return PresetRead::Gone;
        }
        preset = parsePresetJson(*text);
    } catch (const std::exception& error) {
        info.description = std::string("Cannot be read: ") + error.what();
        return PresetRead::Read;
    }
    const PresetJson* about = jsonMember(preset, "about");
    if (!about || !about->is_object()) return PresetRead::Read;
    const auto take = [&](const char* key, std::string& field) {
        const std::string text = trimText(jsonText(*about, key));
        if (!text.empty()) field = text;
    };
    info.title = presetTitleOf(jsonText(*about, "title"), info.name);
    take("description", info.description);
    take("category", info.category);
    return PresetRead::Read;
}

}  // namespace

std::vector<PresetInfo> listPresets(const std::vector<std::string>& folders) {
    // Each name's files in folder order: the earliest one still there when
    // it is read is the name's preset.
    std::map<std::string, std::vector<std::string>> paths;
    for (const std::string& folder : folders) {
        // The system would look at the folder the text's bytes before its
        // NUL name, and list another folder than the one shown.
        refuseNulInPath<GraphError>(folder);
        const fs::path dir = detail::toPlatformPath(folder);
        std::error_code error;
        if (!fs::is_directory(dir, error)) continue;
        // A failure between entries of an opened folder is reported.
        for (const std::string& name : namesInFolder(dir.string())) {
            const fs::path path = dir / name;
            // Every path text takes a backslash for a separator: the path a
            // name holding one is listed by leads to another file, and no
            // name finds it.
            if (name.find('\\') != std::string::npos) continue;
            if (path.extension() != ".json" || !(isRegularFile(path) || isSpecialFile(path))) continue;
            // Named as shown: a name that is not UTF-8 would fail a JSON or
            // Python reader of the whole listing (findPresetFile takes it so).
            paths[shownName(detail::toSlashText(path.stem()))].push_back(withSlashes(detail::toSlashText(path)));
        }
    }
    std::vector<PresetInfo> presets;
    presets.reserve(paths.size());
    for (const auto& [name, candidates] : paths) {
        for (const std::string& path : candidates) {
            PresetInfo info{name, presetTitle(name), std::string(), std::string(), path};
            if (readPresetAbout(path, info) == PresetRead::Gone) continue;
            // Why a file cannot be read quotes its path, as it is.
            info.description = shownName(info.description);
            presets.push_back(std::move(info));
            break;
        }
    }
    return presets;
}

PresetInfo readPresetInfo(const std::string& name, const std::string& path) {
    PresetInfo info{name, presetTitle(name), std::string(), std::string(), path};
    readPresetAbout(path, info);
    return info;
}

std::string findPresetFile(const std::string& name, const std::vector<std::string>& folders) {
    const bool plain = isPlainPresetName(name);
    for (const std::string& folder : folders) {
        refuseNulInPath<GraphError>(folder);
        const fs::path dir = detail::toPlatformPath(folder);
        if (plain) {
            const fs::path path = dir / detail::toPlatformPath(name + ".json");
            if (isRegularFile(path) || isSpecialFile(path)) return withSlashes(detail::toSlashText(path));
        }
        // The name listPresets shows for a file name that is not UTF-8 (its
        // escapes hold a backslash): the entry found is one of the folder's
        // own, so this lookup never leaves it either.
        if (name.empty() || holdsNul(name)) continue;
        const std::string listed = nameShownAs(dir.string(), name + ".json");
        if (listed.empty()) continue;
        const fs::path path = dir / listed;
        if (isRegularFile(path) || isSpecialFile(path)) return withSlashes(detail::toSlashText(path));
    }
    return std::string();
}

namespace {

// Node and preset files are a few kilobytes; the bound keeps a stray huge
// file from being read whole while the library's lock is held.
constexpr std::uintmax_t kTextFileLimit = std::uintmax_t(16) << 20;

GraphError tooLarge(const std::string& path) {
    return GraphError("cannot read " + path + ": bigger than " + std::to_string(kTextFileLimit >> 20) + " MB");
}

}  // namespace

namespace detail {

std::optional<std::string> readTextFileIfThere(const std::string& path) {
    refuseNulInPath<GraphError>(path);
    const fs::path file = detail::toPlatformPath(path);
#ifdef _WIN32
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (ec || !fs::is_regular_file(status)) throw GraphError("cannot read " + path);
    const std::uintmax_t bytesOnDisk = fs::file_size(file, ec);
    if (ec) throw GraphError("cannot read " + path);
    if (bytesOnDisk > kTextFileLimit) throw tooLarge(path);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw GraphError("cannot read " + path);
    std::ostringstream bytes;
    bytes.imbue(std::locale::classic());
    bytes << in.rdbuf();
    if (in.bad()) throw GraphError("cannot read " + path);
    return bytes.str();
#else
    // Opened without blocking and tested on the open descriptor: a pipe or
    // device named like a node file must not stall the library's lock; and
    // read again when another program rewrote it meanwhile.
    std::vector<uint8_t> bytes;
    switch (detail::readRegularFile(file, kTextFileLimit, bytes)) {
        case detail::FileReadFault::None:
            return std::string(bytes.begin(), bytes.end());
        case detail::FileReadFault::Missing:
            return std::nullopt;
        case detail::FileReadFault::TooLarge:
            throw tooLarge(path);
        case detail::FileReadFault::Changing:
            throw GraphError("cannot read " + path + ": " + detail::changingWhileReadText());
        default:
            throw GraphError("cannot read " + path);
    }
#endif
}

}  // namespace detail

std::string readTextFile(const std::string& path) {
    std::optional<std::string> text = detail::readTextFileIfThere(path);
    if (!text) throw GraphError("cannot read " + path);
    return std::move(*text);
}

}  // namespace quorvane
