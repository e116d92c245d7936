#pragma once

// Moving the finished temporaries of a set of files (a bake's maps, a glTF
// with its buffer and images) onto their targets so that a reader finds the
// whole old set or the whole new one, never a mix.

#include <quorvane/foundation/file_replace.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::detail {

// Commits every write in order. A set that names one target twice (two of
// its files would be one file) is refused before anything is kept aside or
// moved, as "cannot replace '<target>': two files of the set have this
// name", with the index of the second in `failed`. A note of the set is
// made beside every target first, in one order whatever the set's: another
// set of any of these targets still moving is waited for (as a live writer
// of a temporary is), and one a killed process left part moved is put back
// (see restoreKilledSet). Then each existing target is kept aside (a hard
// link, or a copy where the file system refuses one or where the link could
// not be removed again; a link as the link itself), the whole set is
// written into every note, and the moves run; when a move fails, the
// targets already moved, and the failing one if its move went through, get
// their old files back (or are removed when they had none), the kept copies
// and the notes go, and the failing commit's std::runtime_error is thrown
// again, with its index in `failed` when given. A target that cannot be
// kept aside, or whose note cannot be made, fails the set before anything
// moves, as "cannot replace '<target>': <reason>".
void commitAllOrNone(const std::vector<ReplacingWrite*>& writes, std::size_t* failed = nullptr);

// What two targets that name one file have in common however they are
// spelled (relative or whole, with "." or "..", through a linked or twice
// mounted folder): the folder that holds the target, as the system finds
// it, with the target's own name. A set compares these before it makes
// anything: two of its files at one name would also share one note, and
// the set would wait on itself.
std::string targetKey(const std::filesystem::path& target);

// Whether a folder stands at `path`, or a link that names one.
bool namesFolder(const std::filesystem::path& path);

// Puts back the set that a process killed in the middle of its moves left at
// `target` (and at every other target of that set): each target that holds
// that set's new file, or nothing it did not have before, gets its kept old
// file back or is removed when it had none; a target written by anyone else
// since keeps what it holds. Nothing happens while the set's writer is still
// alive, or when no set was left there. Never throws; a step that fails is
// tried again by the next write (every ReplacingWrite of a target tries it
// first, and a set refuses to go on while it fails).
void restoreKilledSet(const std::filesystem::path& target);

// Called after each move of a set with the number of files moved so far, so
// that tests can end a process between two moves; null calls nothing.
void setSetMoveHook(void (*hook)(std::size_t moved));

// Whether this thread is moving a set's files into place (each move may
// still be put back); the set counts as one write done once all are in.
bool movingASet() noexcept;
void countSetDone() noexcept;

}  // namespace quorvane::detail
