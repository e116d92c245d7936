#pragma once

// The scene's file services an import's copy plan runs on: the open scene's
// data folders, the groom node's folder name, path comparison, free names,
// byte reads and whether another groom shape bakes to a prefix.

#include "import_commands/import_copies.h"

#include <maya/MDagPath.h>
#include <maya/MObject.h>

namespace quorvane::maya {

class MayaSceneFiles : public SceneFiles {
public:
    // The groom shape the import writes into (its path and node).
    explicit MayaSceneFiles(const MDagPath& groom);

    bool samePath(const std::string& a, const std::string& b) const override;
    std::string uniquePath(const std::string& path) const override;
    std::optional<std::string> readFileBytes(const std::string& path) const override;
    bool isMapFileShared(const std::string& prefix) const override;
    std::string sceneDataFolder(const std::string& subFolder) const override;
    std::string nodeFolderName() const override { return folderName_; }
    std::string resolveScenePath(const std::string& path) const override;

private:
    MObject node_;
    std::string folderName_;
};

}  // namespace quorvane::maya
