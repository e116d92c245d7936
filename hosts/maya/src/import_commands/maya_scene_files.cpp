/*
 * Adapts the free functions for paths, file reads and map sharing to the interface an import's
 * copy plan calls. The calls forward straight through; the object itself keeps just the groom's
 * node, used for the sharing test, and its folder name, worked out once at construction.
 */
#include "maya_scene_files.h"

#include "map_file_sharing.h"
#include "common/map_files.h"
#include "scene_data_folders.h"
#include "scene_file_io.h"
#include "scene_folders.h"

namespace quorvane::maya {

MayaSceneFiles::MayaSceneFiles(const MDagPath& groom) : node_(groom.node()), folderName_(mapOwnerName(groom)) {}

// The maya:: is needed: unqualified, the name would find this member and call itself without end.
bool MayaSceneFiles::samePath(const std::string& a, const std::string& b) const { return maya::samePath(a, b); }

std::string MayaSceneFiles::uniquePath(const std::string& path) const { return uniqueFilePath(path); }

std::optional<std::string> MayaSceneFiles::readFileBytes(const std::string& path) const {
    // An empty file is a file with no bytes; one that cannot be opened has none.
    return readRegularFileBytes(path);
}

bool MayaSceneFiles::isMapFileShared(const std::string& prefix) const { return isCardPrefixShared(node_, prefix); }

std::string MayaSceneFiles::sceneDataFolder(const std::string& subFolder) const { return paintedMapsFolder(subFolder); }

std::string MayaSceneFiles::resolveScenePath(const std::string& path) const { return storedScenePath(path); }

}  // namespace quorvane::maya
