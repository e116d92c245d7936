#pragma once

// The byte-level file operations behind the commands' undo and redo of map
// images and card bakes: whole-file reads, whole-file writes that create
// their folders and count as map-file writes, and free names beside a file.

#include "common/regular_file_read.h"

#include <string>
#include <vector>

namespace quorvane::maya {

// readRegularFileBytes, empty when the file cannot be read.
std::string readFileBytes(const std::string& path);

// Creates the missing parent folders, counts a map-file write (also when the
// write then fails) and replaces the file with the bytes: a link at the path
// is replaced itself, never followed. When the file cannot be written, warns
// "<label>: " + the reason and answers false, the reason (also given in
// failure) being "'<path>' is not a file" for a pipe, device or socket there
// and "can't write <path>" otherwise; it never throws for file problems.
bool writeFileBytes(const std::string& path, const std::string& bytes, const std::string& label,
                    std::string* failure = nullptr);

// The files as one set (path i takes bytes i), all or none, with their
// missing folders made and a map-file write counted for each: when one
// cannot be written none is, and the reason (naming that file) is warned as
// writeFileBytes warns, given in failure and answered false. A path given
// twice takes its last bytes, as writing them in turn would.
bool writeFileSetBytes(const std::vector<std::string>& paths, const std::vector<std::string>& contents,
                       const std::string& label, std::string* failure = nullptr);

// For a redo writing again files of its own that its undo took away: false,
// warning "<label>: can't write <path>: something else is there now" for
// the first of the paths at which anything stands (the user's since), true
// when all are free.
bool namesStillFree(const std::vector<std::string>& paths, const std::string& label);

// The path itself when nothing is there; else the first of stem + "_" + 2,
// 3, ... + extension in the same folder that is free, with forward slashes.
std::string uniqueFilePath(const std::string& path);

}  // namespace quorvane::maya
