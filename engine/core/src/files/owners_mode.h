#pragma once

// A document keeps the permission bits, the access list and the owner and
// group its owner gave it when a writer replaces it: the new file is made
// private, then gets the old file's before the move, so that a private
// groom never turns readable by others, even for a moment, a shared one
// stays shared, and one the superuser saves stays its owner's.

#include <filesystem>

namespace quorvane::detail {

// Gives the open file `fd` the permission bits (read, write and run for
// owner, group and others; never set-user or set-group) and the access
// list (POSIX ACL) of the file now at `target`, through a link those of the
// file it points to, and its owner and group where the process may (the
// owner only for a file at the target itself; a group the user is not in is
// refused and leaves the group the file was made with). Where the new file
// cannot hold the list, its group bits are what the list let the owning
// group do. Nothing changes when no such file is there: a new document
// keeps the mode it was created with.
void giveOwnersMode(int fd, const std::filesystem::path& target);

// Gives `to` the permission bits, access list, owner and group of the open
// file `from`: a copy made for the move reads as the file it copies.
void copyOwnersMode(int from, int to);

}  // namespace quorvane::detail
