#pragma once

// Who made a writer's note, so that a later writer can tell a writer that
// is gone from one that lives. A lock cannot tell them apart everywhere:
// where each client of a file system keeps its locks to itself (NFS mounted
// nolock or local_lock, many FUSE mounts) a live writer's lock looks free
// from every other machine. A mark names the machine, its boot and the
// process, and only this machine can say that one of its processes is gone.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::detail {

// Room for a mark and its terminating zero.
constexpr std::size_t kWriterMarkBytes = 128;

// This process's mark into `out` (kWriterMarkBytes): the machine, its boot,
// the process's pid namespace, its pid and when it started, each without a
// '-' and joined by '-'. Allocates nothing (a forked child names itself
// afresh). False when the process cannot name itself (no /proc): it then
// makes no note, and nothing of its is ever taken for a dead writer's.
bool thisWritersMark(char* out) noexcept;

enum class WriterLife { Alive, Gone, Unknown };

// What became of the writer `mark` names, as this machine can tell: Gone
// only when it ran in this boot and pid namespace and no process of its pid
// and start lives (a zombie is gone: it holds nothing), or when it ran on
// this machine before the machine last started. A writer of another
// machine, of another pid namespace, or of a mark this cannot read is
// Unknown, and its files are never taken.
WriterLife lifeOfWriter(const std::string& mark) noexcept;

// A mark hashed into the 64 bits a writer's own file names carry (see
// ownFileName and sideFileName): writers of different processes, on other
// machines too, never make the same names. A sweep hashes a dead writer's
// mark to know the names only it could have made.
uint64_t writerMarkHash(const char* mark) noexcept;

}  // namespace quorvane::detail
