#pragma once

// Writing node files into a node folder: checked first, named by their id,
// written through a temporary file so that a failed write keeps the file
// that was there, and the library marked stale so the next look shows them.

#include <string>

namespace quorvane {

// Writes the text (plus a final line feed when it lacks one) as
// <dir>/<id>.qvnode, dir defaulting to the user's node folder; returns the
// path with forward slashes. GraphError: the check's message, "no folder to
// save the node in (set QUORVANE_USER_NODES)", "cannot write " + the path.
std::string saveNodeFile(const std::string& text, const std::string& dir = std::string());

// Copies the node file at the path into the folder under its own id;
// GraphError "<file name>: " + the check's message for a file that fails.
std::string importNodeFile(const std::string& path, const std::string& dir = std::string());

}  // namespace quorvane
