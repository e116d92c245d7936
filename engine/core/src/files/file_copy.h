#pragma once

// Copying a file's bytes into a file created afresh (never through a link),
// for the moves and keep-asides of file replacement that a rename or a hard
// link cannot do.

#include <filesystem>

namespace quorvane::detail {

// Copies the bytes of the regular file `from` into `to`, created by
// createExclusiveFile (EBUSY at once when this thread still writes a file at
// that name), with the permission bits and group of `from` (see
// copyOwnersMode); 0 or the errno of the failing step. `from` is opened
// without following a link and without waiting, and anything but a regular
// file there is refused (EINVAL), so that a pipe swapped in after the caller
// looked neither hangs the copy nor copies as empty. A partial `to` is left
// for the caller to remove.
int copyFileBytes(const std::filesystem::path& from, const std::filesystem::path& to);

// The same from a regular file the caller holds open (read from its start,
// whatever the descriptor's offset); the descriptor stays open.
int copyOpenedFileBytes(int from, const std::filesystem::path& to);

// Writes every byte of `from` (from its start) to `to` where `to` stands;
// 0 or the errno of the failing step.
int copyDescriptorBytes(int from, int to);

}  // namespace quorvane::detail
