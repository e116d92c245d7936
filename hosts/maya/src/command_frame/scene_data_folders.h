#pragma once

// Where a scene keeps the files the plug-in makes for it (painted and copied
// maps, card bakes), and the folder name of one groom inside them.

#include <maya/MDagPath.h>

#include <string>

namespace quorvane::maya {

// The saved scene's folder, "/quorvane/" and the scene file's stem; for an
// untitled scene the workspace root and "/quorvane/untitled"; then "/" and
// the sub-folder when one is given. Asked of Maya on every call; nothing is
// created.
std::string paintedMapsFolder(const std::string& subFolder);

// The file-safe full path name of the groom's transform (a path that ends at
// the shape is moved up to it first): |rig|groom1 gives rig_groom1.
std::string mapOwnerName(const MDagPath& groom);

}  // namespace quorvane::maya
