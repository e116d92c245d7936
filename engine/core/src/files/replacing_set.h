#pragma once

// Moving the finished temporaries of a set of files (a bake's maps, a glTF
// with its buffer and images) onto their targets so that a reader finds the
// whole old set or the whole new one, never a mix.

#include <quorvane/foundation/file_replace.h>

#include <cstddef>
#include <vector>

namespace quorvane::detail {

// Commits every write in order. Before the first move each existing target
// is kept aside (a hard link, or a copy where the file system refuses one or
// where the link could not be removed again; a link as the link itself);
// when a move fails, the targets already moved get their old files back (or
// are removed when they had none), the kept copies go, and the failing
// commit's std::runtime_error is thrown again, with its index in `failed`
// when given. A target that cannot be kept aside fails the set before
// anything moves, as "cannot replace '<target>': <reason>".
void commitAllOrNone(const std::vector<ReplacingWrite*>& writes, std::size_t* failed = nullptr);

}  // namespace quorvane::detail
