#pragma once

// A document keeps the permission bits and the group its owner gave it when
// a writer replaces it: the new file is made private, then gets the old
// file's bits just before the move, so that a private groom never turns
// readable by others, even for a moment, and a shared one stays shared.

#include <filesystem>

namespace quorvane::detail {

// Gives the open file `fd` the permission bits (read, write and run for
// owner, group and others; never set-user or set-group) of the file now at
// `target`, through a link the file it points to, and its group where the
// process may change to it (a failure to, as for a group the user is not
// in, leaves the group the file was made with). Nothing changes when no
// such file is there: a new document keeps the mode it was created with.
void giveOwnersMode(int fd, const std::filesystem::path& target);

// Gives `to` the permission bits and group of the open file `from`: a copy
// made for the move reads as the file it copies.
void copyOwnersMode(int from, int to);

}  // namespace quorvane::detail
