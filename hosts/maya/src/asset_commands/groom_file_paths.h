#pragma once

// Paths a groom file stores, and the copy of a node's card bake that goes
// beside the file.

#include <maya/MObject.h>
#include <maya/MString.h>

#include <quorvane/groom/groom_file.h>

#include <string>

namespace quorvane::maya {

// Relative to the groom file's folder (with ".." when it lies elsewhere),
// forward slashes; a text naming a variable ('$' or '%') or already relative
// stays as it is.
std::string pathFromGroomFolder(const std::string& path, const std::string& folder);

// The node's card bake copied next to the groom file (every file that is
// there and not already the same file), its preview written again, and the
// reference the file stores. A bake that is not there or cannot be copied
// warns after the command name and gives none.
CardBakeRef cardBakeForGroomFile(const MString& command, const MObject& node, const std::string& groomFile);

}  // namespace quorvane::maya
