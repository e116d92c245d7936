#include <quorvane/graph/param_text_use.h>
#include <quorvane/foundation/built_once.h>

#include <quorvane/foundation/paths.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/image/texture.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace quorvane {

namespace {

using TypeAndKey = std::pair<std::string, std::string>;

// The params whose text the node hands to the path resolver as it is.
const std::set<TypeAndKey>& fileParams() {
    static BuiltOnce<const std::set<TypeAndKey>> params;
    return params.get([] {
        return std::set<TypeAndKey>{{"Reference", "path"},
                                    {"ImportCurves", "path"},
                                    {"FeatherColor", "texture"},
                                    {"FeatherColor", "textureRight"}};
    });
}

// The params read as a map of that name first, and as an image file only
// when no map has the name and the text ends as an image does.
const std::set<TypeAndKey>& mapOrImageParams() {
    static BuiltOnce<const std::set<TypeAndKey>> params;
    return params.get([] {
        return std::set<TypeAndKey>{{"HairColor", "map"}, {"Interpolate", "regionMap"}, {"Map", "name"}};
    });
}

// Whether the registered type declares the param; the names are made once
// per type, once it is registered (a type registered later is asked again).
bool declares(const std::string& type, const std::string& key) {
    static std::mutex mutex;
    static BuiltOnce<std::map<std::string, std::set<std::string>>> byType;
    std::map<std::string, std::set<std::string>>& declared =
        byType.get([] { return std::map<std::string, std::set<std::string>>(); });
    std::lock_guard<std::mutex> lock(mutex);
    auto found = declared.find(type);
    if (found == declared.end()) {
        const OperatorRegistry& registry = OperatorRegistry::builtin();
        if (!registry.contains(type)) return false;
        std::set<std::string> names;
        for (const ParamSpec& param : registry.create(type)->allParamSpecs()) names.insert(param.name);
        found = declared.emplace(type, std::move(names)).first;
    }
    return found->second.count(key) > 0;
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool holdsSlashOrExtension(const std::string& text) {
    return text.find_first_of("/\\") != std::string::npos || endsInFileExtension(text);
}

}  // namespace

bool endsInFileExtension(const std::string& text) {
    static constexpr std::string_view kExtensions[] = {".png",  ".jpg",     ".jpeg", ".tif",  ".tiff",  ".exr",
                                                       ".tx",   ".tga",     ".hdr",  ".abc",  ".usd",   ".usda",
                                                       ".usdc", ".vrscene", ".obj",  ".json", ".groom", ".ptx"};
    const std::string extension = lowered(std::filesystem::u8path(text).extension().u8string());
    return std::find(std::begin(kExtensions), std::end(kExtensions), extension) != std::end(kExtensions);
}

bool looksLikeFileText(const std::string& text) {
    // Long texts count too: a length must not open a way out.
    if (text.empty()) return false;
    return holdsSlashOrExtension(text) || holdsSlashOrExtension(expandEnvironment(text));
}

ParamTextUse paramTextUse(const std::string& type, const std::string& key) {
    const TypeAndKey param{type, key};
    if (fileParams().count(param)) return ParamTextUse::File;
    if (mapOrImageParams().count(param)) return ParamTextUse::MapOrImage;
    // Their params come from a definition: what reads them is inside it.
    if (type.empty() || type == "Compound" || type == "Script" || type.compare(0, 5, "node:") == 0)
        return ParamTextUse::Unknown;
    return declares(type, key) ? ParamTextUse::Name : ParamTextUse::Unknown;
}

bool opensAsFile(ParamTextUse use, const std::string& text) {
    switch (use) {
        case ParamTextUse::File:
            return true;
        case ParamTextUse::MapOrImage:
            return isTexturePath(text);
        case ParamTextUse::Name:
            return false;
        case ParamTextUse::Unknown:
            break;
    }
    return false;
}

}  // namespace quorvane
