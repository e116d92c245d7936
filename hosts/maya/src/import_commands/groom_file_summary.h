#pragma once

// What a groom file holds and what an import would find, as one compact
// JSON object with its keys in byte order: axes and units, scalp, maps and
// whether their images exist, controls, caches, card bake, slot-bound
// correctives and guides.

#include <quorvane/groom/groom_file.h>

#include <string>

namespace quorvane::maya {

// A file name the groom holds, found as an import finds it: environment
// variables expanded; empty and absolute results kept; else searched in the
// groom file's folder, then its search paths. Given with forward slashes.
std::string resolveGroomFilePath(const GroomFile& file, const std::string& name);

// Whether anything is at the path; the empty text, a text holding a NUL
// (looked at by the text before it, another path) and any error of the
// query count as absent.
bool pathExists(const std::string& path);

// The path text with every backslash made a forward slash.
std::string genericPathText(const std::string& path);

// The summary of a file read for import (already in the scene's up axis and
// in centimetres): storedUpAxis is the axis the file names ("" for none,
// then "Y"), sceneUpAxis the one the groom was converted to.
std::string groomFileSummary(const GroomFile& file, const std::string& storedUpAxis,
                             const std::string& sceneUpAxis);

}  // namespace quorvane::maya
