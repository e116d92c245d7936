#pragma once

// The scene folders stored paths resolve from (the open scene's folder, then
// the workspace root), the folder of the referenced file each referenced
// groom node comes from, and Maya times as seconds at the scene's exact
// frame rate. Process-wide, guarded by one mutex; resolvers handed out stay
// valid after a refresh.

#include <maya/MObject.h>
#include <maya/MTime.h>

#include <quorvane/foundation/paths.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya {

using SharedResolver = std::shared_ptr<const PathResolver>;

// Asks Maya for the scene name, the workspace root and the references, then
// replaces the folders, the default resolver and the referenced folders.
void refreshSceneFolders();
std::vector<std::string> sceneFolders();
// Null before the first refresh.
SharedResolver defaultResolver();
// Empty for a node that does not come from a referenced file.
std::string referencedFolder(const MObject& node);
std::vector<std::string> nodeSearchFolders(const MObject& node);
SharedResolver nodeResolver(const MObject& node);
std::string resolveNodePath(const MObject& node, const std::string& path);
std::string resolveDefaultPath(const std::string& path);
// A card bake's prefix, which names no file of its own, resolved through the
// folder that holds the bake's atlas (the first folder's candidate when none
// does), as each of its maps resolves.
std::string resolveCardBakePrefix(const MObject& node, const std::string& prefix);
// An absolute path inside a scene folder relative to the first such folder;
// any other keeps its form with forward slashes; '$' or '%' untouched.
std::string storedScenePath(const std::string& path);

double mayaTimeToSeconds(const MTime& time);
MTime secondsToMayaTime(double seconds);

// The text before the last '/' or '\'; empty without either.
std::string folderOf(const std::string& path);

}  // namespace quorvane::maya
