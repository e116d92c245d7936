#include "plugin/development_save.h"
#include "common/regular_file_read.h"

#include <quorvane/foundation/file_replace.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <system_error>

namespace quorvane::maya {

namespace {

// The file the scene's name leads to: a link's target, so that a rewrite
// keeps the link and changes the scene it points at. Empty for a name that
// leads to no regular file.
std::filesystem::path sceneFile(const std::string& scenePath) {
    const std::filesystem::path given = std::filesystem::u8path(scenePath);
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(given, error);
    if (error || !std::filesystem::is_regular_file(std::filesystem::status(file, error)) || error) return {};
    return file;
}

bool readWhole(const std::filesystem::path& path, std::string& text) {
    std::optional<std::string> bytes = readRegularFileBytes(path.u8string());
    if (!bytes) return false;
    text = std::move(*bytes);
    return true;
}

}  // namespace

std::string rewriteDevelopmentSave(const std::string& scenePath, const std::string& loadedName) {
    if (scenePath.size() <= 2) return "";
    const std::string tail = scenePath.substr(scenePath.size() - 3);
    if (tail == ".mb" || tail == ".MB")
        return "Quorvane: this scene requires the plugin as \"" + loadedName +
               "\" (a development build): save it as Maya ASCII, or with Quorvane.mll loaded, for it to open "
               "anywhere";

    const std::filesystem::path file = sceneFile(scenePath);
    std::string text;
    if (file.empty() || !readWhole(file, text)) return "";
    const std::size_t firstNode = text.find("\ncreateNode ");
    const std::string quoted = "\"" + loadedName + "\"";
    const std::size_t at = text.find(quoted);
    if (at == std::string::npos || (firstNode != std::string::npos && at > firstNode)) return "";
    text.replace(at, quoted.size(), "\"Quorvane\"");

    // Through a temporary file: a failed write must not cost the user the
    // scene just saved. Errors are dropped, as the save itself succeeded.
    try {
        ReplacingWrite write(file);
        write.open().write(text.data(), static_cast<std::streamsize>(text.size()));
        write.commit();
    } catch (...) {
    }
    return "";
}

std::string selectionKey(std::vector<std::string> uuids) {
    std::sort(uuids.begin(), uuids.end());
    uuids.erase(std::unique(uuids.begin(), uuids.end()), uuids.end());
    std::string key;
    for (const std::string& uuid : uuids) {
        if (!key.empty()) key += ' ';
        key += uuid;
    }
    return key;
}

}  // namespace quorvane::maya
