#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/session/groom_session.h>

#include "foundation/text/path_text.h"

#include <algorithm>
#include <filesystem>

namespace quorvane {

namespace {

std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

std::shared_ptr<const std::vector<std::string>> cardMapNames() {
    static BuiltOnce<const std::shared_ptr<const std::vector<std::string>>> names;
    return names.get([] {
        return std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"Depth", "Coverage", "Tangent", "Attribute", "Color", "AO", "Normal"});
    });
}

std::shared_ptr<const std::vector<std::string>> cardBakeSuffixes() {
    static BuiltOnce<const std::shared_ptr<const std::vector<std::string>>> suffixes;
    return suffixes.get([] {
        std::vector<std::string> list;
        for (const std::string& map : *cardMapNames()) list.push_back(map + ".tga");
        list.push_back("Atlas.json");
        return std::make_shared<const std::vector<std::string>>(std::move(list));
    });
}

std::vector<std::string> cardBakeFiles(const std::string& prefix) {
    std::vector<std::string> files;
    for (const std::string& suffix : *cardBakeSuffixes()) files.push_back(prefix + suffix);
    return files;
}

std::string cardMapFile(const std::string& prefix, const std::string& map) { return prefix + map + ".tga"; }

std::vector<std::string> cardMapFiles(const std::string& prefix) {
    std::vector<std::string> files;
    for (const std::string& map : *cardMapNames()) files.push_back(cardMapFile(prefix, map));
    return files;
}

std::string cardAtlasFile(const std::string& prefix) { return prefix + "Atlas.json"; }
std::string cardPreviewFile(const std::string& prefix) { return prefix + "Preview.png"; }

std::string groomFileCardBakePrefix(const std::string& stem) { return stem + "_cards/" + stem + "_"; }

std::string groomFileCardBakePath(const std::string& groomFile) {
    const std::filesystem::path path = detail::toPlatformPath(groomFile);
    const std::string stem = detail::toSlashText(path.stem());
    const std::filesystem::path joined = path.parent_path() / detail::toPlatformPath(groomFileCardBakePrefix(stem));
    return slashes(detail::toSlashText(joined));
}

std::string cardBakePrefix(const std::string& folder, const std::string& name) {
    std::string out = slashes(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    return out + name + "_";
}

bool cardBakeExists(const std::string& prefix) {
    if (prefix.empty() || holdsNul(prefix)) return false;
    std::error_code error;
    if (!std::filesystem::exists(detail::toPlatformPath(cardAtlasFile(prefix)), error)) return false;
    return std::filesystem::exists(detail::toPlatformPath(cardMapFile(prefix, "Color")), error);
}

std::string formatCardMaps(const std::string& prefix, const std::string& stamp, int32_t bake) {
    std::string out = "Color=" + prefix + "Color.tga;Coverage=" + prefix + "Coverage.tga;AO=" + prefix +
                      "AO.tga;Atlas=" + prefix + "Atlas.json";
    if (!stamp.empty()) out += ";Strands=" + stamp;
    return out + ";Bake=" + std::to_string(bake);
}

std::string cardMapsPrefix(const std::string& text) {
    const std::map<std::string, std::string> items = parseCardBakeRef(text);
    const auto color = items.find("Color");
    if (color == items.end()) return std::string();
    const std::string& value = color->second;
    const std::string ending = "Color.tga";
    if (value.size() < ending.size() || value.compare(value.size() - ending.size(), ending.size(), ending) != 0)
        return std::string();
    return value.substr(0, value.size() - ending.size());
}

std::string withCardMapsPrefix(const std::string& text, const std::string& prefix) {
    const std::string old = cardMapsPrefix(text);
    if (old.empty()) return text;
    const std::string from = slashes(old);
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        const std::size_t equals = item.find('=');
        if (equals != std::string::npos) {
            const std::string key = item.substr(0, equals);
            if (key == "Color" || key == "Coverage" || key == "AO" || key == "Atlas") {
                const std::string value = slashes(item.substr(equals + 1));
                if (value.compare(0, from.size(), from) == 0) item = key + "=" + prefix + value.substr(from.size());
            }
        }
        if (!item.empty()) {
            if (!out.empty()) out += ';';
            out += item;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace quorvane
