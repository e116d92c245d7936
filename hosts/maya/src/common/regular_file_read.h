#pragma once

// Whole-file reads of what the plug-in only reads back (a paint file's undo,
// a scene it rewrites, a map's header): a pipe or a device at the name is
// never waited on, and a size is measured before anything is allocated.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::maya {

// The file's whole content, or its first `limit` bytes; none when it is not
// a regular file, cannot be opened or is larger than this process can still
// hold, or when the path holds a NUL (it names no file the text shows).
std::optional<std::string> readRegularFileBytes(const std::string& path, std::size_t limit = SIZE_MAX);

}  // namespace quorvane::maya
