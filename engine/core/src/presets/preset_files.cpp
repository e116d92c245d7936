#include <quorvane/preset_library.h>

#include "foundation/path_text.h"
#include "presets/preset_json.h"

#include <quorvane/paths.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace quorvane {
namespace fs = std::filesystem;
namespace {

// The user's profile folder: USERPROFILE on Windows, HOME elsewhere.
std::optional<std::string> profileFolder() {
#ifdef _WIN32
    return environmentVariable("USERPROFILE");
#else
    return environmentVariable("HOME");
#endif
}

std::string withSlashes(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error));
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

std::vector<PresetInfo> listPresets(const std::vector<std::string>& folders) {
    std::map<std::string, std::string> paths;
    for (const std::string& folder : folders) {
        const fs::path dir = detail::toPlatformPath(folder);
        std::error_code error;
        if (!fs::is_directory(dir, error)) continue;
        fs::directory_iterator entries(dir, error);
        if (error) continue;
        // A failure between entries of an opened folder is reported.
        for (; entries != fs::directory_iterator(); ++entries) {
            const fs::path& path = entries->path();
            if (path.extension() != ".json" || !isRegularFile(path)) continue;
            std::string name = detail::toSlashText(path.stem());
            if (paths.count(name)) continue;
            paths.emplace(std::move(name), withSlashes(detail::toSlashText(path)));
        }
    }
    std::vector<PresetInfo> presets;
    presets.reserve(paths.size());
    for (const auto& [name, path] : paths) presets.push_back(readPresetInfo(name, path));
    return presets;
}

PresetInfo readPresetInfo(const std::string& name, const std::string& path) {
    PresetInfo info{name, presetTitle(name), std::string(), std::string(), path};
    PresetJson preset;
    try {
        preset = parsePresetJson(readTextFile(path));
    } catch (const std::exception& error) {
        info.description = std::string("Cannot be read: ") + error.what();
        return info;
    }
    const PresetJson* about = jsonMember(preset, "about");
    if (!about || !about->is_object()) return info;
    const auto take = [&](const char* key, std::string& field) {
        const std::string text = trimText(jsonText(*about, key));
        if (!text.empty()) field = text;
    };
    take("title", info.title);
    take("description", info.description);
    take("category", info.category);
    return info;
}

std::string findPresetFile(const std::string& name, const std::vector<std::string>& folders) {
    if (!isPlainPresetName(name)) return std::string();
    for (const std::string& folder : folders) {
        const fs::path path = detail::toPlatformPath(folder) / detail::toPlatformPath(name + ".json");
        if (isRegularFile(path)) return withSlashes(detail::toSlashText(path));
    }
    return std::string();
}

std::string readTextFile(const std::string& path) {
    std::ifstream in(detail::toPlatformPath(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quorvane
