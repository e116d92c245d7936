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

// True when either path is empty; else moves (or, with copy, copies) source
// onto target without replacing anything there, warning "<label>: could not
// move <source> to <target>" (or "copy") and answering false when that fails,
// with ": something else is there now" when something stands at the target.
bool moveMapFile(const std::string& source, const std::string& target, const std::string& label, bool copy = false);
// Copies source onto target without replacing anything at the target: the
// empty string, or the reason ("File exists" when something stands there).
std::string copyWithoutReplacing(const std::string& source, const std::string& target);
// Moves a file without replacing anything at the target (a file, a folder,
// a pipe the user put there): 0, or errno, EEXIST when something stands there.
int moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// The groom's own copy of a map's image under the scene's masks folder, at
// masks/<owner>/<map>.png or the first free numbered name beside it. Throws
// std::runtime_error when the name is no map name (it becomes a file name)
// or when the copy fails.
std::string copyOnPaint(const MDagPath& groom, const std::string& mapName, const std::string& currentFile);

}  // namespace quorvane::maya
