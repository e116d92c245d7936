#pragma once

// The file operations the scalp-maps command does, undoes and redoes with
// texture map images: PNG names, copies, moves, and a groom's own copy of an
// image it is about to paint over.

#include <maya/MDagPath.h>

#include <filesystem>
#include <string>

namespace quorvane::maya {

// The extension, lower-cased, is exactly ".png".
bool isPngPath(const std::string& path);

// Nothing for an empty target; an empty source removes the target (failures
// unreported); else copies source onto target, warning "<label>: could not
// copy <source> to <target>" when that fails.
void copyMapFile(const std::string& source, const std::string& target, const std::string& label);
// Nothing when either path is empty; else renames, warning "<label>: could not
// move <source> to <target>" when that fails.
void moveMapFile(const std::string& source, const std::string& target, const std::string& label);
// Moves a file without replacing anything at the target (a file, a folder,
// a pipe the user put there): 0, or errno, EEXIST when something stands there.
int moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// The groom's own copy of a map's image under the scene's masks folder, at
// masks/<owner>/<map>.png or the first free numbered name beside it. Throws
// std::runtime_error when the name is no map name (it becomes a file name)
// or when the copy fails.
std::string copyOnPaint(const MDagPath& groom, const std::string& mapName, const std::string& currentFile);

}  // namespace quorvane::maya
