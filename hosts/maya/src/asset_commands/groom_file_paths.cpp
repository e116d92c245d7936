#include "groom_file_paths.h"

#include "common/file_copies.h"
#include "common/map_files.h"
#include "node_plugs.h"
#include "scene_folders.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>

#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/cardmaps/card_preview.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/paths.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quorvane::maya {

namespace fs = std::filesystem;

std::string pathFromGroomFolder(const std::string& path, const std::string& folder) {
    return portablePath(path, {folder}, true);
}

namespace {

// The bake's files are one set beside the groom file too: never new maps of
// one bake beside old ones of another.
void copyBakeFiles(const std::string& from, const std::string& to) {
    std::vector<std::string> sources, targets;
    for (const std::string& suffix : *cardBakeSuffixes()) {
        const std::string source = from + suffix;
        const std::string target = to + suffix;
        std::error_code error;
        if (samePath(source, target) || !fs::exists(fs::u8path(source), error)) continue;
        sources.push_back(source);
        targets.push_back(target);
    }
    const std::string failure = copyFilesAsSet(sources, targets);
    if (!failure.empty()) throw std::runtime_error("could not copy the bake: " + failure);
}

}  // namespace

CardBakeRef cardBakeForGroomFile(const MString& command, const MObject& node, const std::string& groomFile) {
    const std::string cardMaps = plugText(MFnDependencyNode(node), "cardMaps");
    const std::string prefix = cardMapsPrefix(cardMaps);
    if (prefix.empty()) return {};
    const std::string source = resolveCardBakePrefix(node, prefix);
    std::error_code missing;
    if (!fs::exists(fs::u8path(cardAtlasFile(source)), missing)) {
        MGlobal::displayWarning(command + ": the card bake " + source.c_str() +
                                "* is not there; the groom file names no bake");
        return {};
    }
    const std::string destination = groomFileCardBakePath(groomFile);
    std::error_code ignored;
    fs::create_directories(fs::u8path(destination).parent_path(), ignored);
    try {
        copyBakeFiles(source, destination);
        writeCardPreview(destination);
    } catch (const std::exception& e) {
        MGlobal::displayWarning(command + ": the card bake was not written beside the groom file (" + e.what() + ")");
        return {};
    }
    CardBakeRef ref;
    ref.prefix = groomFileCardBakePrefix(fs::u8path(groomFile).stem().u8string());
    const auto items = parseCardBakeRef(cardMaps);
    const auto strands = items.find("Strands");
    if (strands != items.end()) ref.strands = strands->second;
    return ref;
}

}  // namespace quorvane::maya
