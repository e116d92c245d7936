#pragma once

// The one gate every large block of the process passes as it is taken: the
// program's operator new (gated_new_operators.cpp, linked into the console
// program, the Python module and the procedurals) sends each block of
// kGatedBlockBytes or more here. A step's early ask counts what it means to
// take; the gate counts what is really taken, at the moment it is taken:
// the room its memory group leaves (cgroup v1 or v2, and every group above
// it), the machine's MemAvailable and the address space left, read afresh.
// A block that does not fit lets the idle array pools go, and the named
// caches whose lock is free at once (the thread asking for a block may hold
// a cache's: a busy one is passed over, never awaited), and the room is read
// again (parked work's results go by the steps' asks, outside every lock);
// one that still does not fit is refused as a failed allocation is (the
// caller's new handler, then std::bad_alloc), which the graph and the
// writers say with the node or the work that ran short.
//
// A block the gate grants is touched, every page of it, before the gate is
// let go of, so that the group's use shows it to the next block asked for:
// an untouched block is not charged to the group, and two blocks granted on
// one reading would both count the same room. Jobs of this program sharing
// one group take the gate in turn too, through a lock file keyed by the
// group (flock), so they never both take the same room.

#include <cstddef>
#include <cstdint>

namespace quorvane {

// Blocks from this size on pass the gate. Those from kMidBlockBytes up to it
// are counted, and every kMidBlocksBetweenReads of them the process takes
// read the room once; smaller ones are taken as they are, at no cost.
inline constexpr std::size_t kGatedBlockBytes = std::size_t(1) << 20;
inline constexpr std::size_t kMidBlockBytes = std::size_t(64) << 10;
inline constexpr uint64_t kMidBlocksBetweenReads = uint64_t(8) << 20;

// What the gate keeps free beside every block it grants: the small blocks
// taken between two readings, the kernel's own pages for the process, the
// error answers of a refusal.
inline constexpr uint64_t kGateSlackBytes = uint64_t(16) << 20;

// Takes a block of `bytes` through `take` (which allocates it, or gives null,
// or throws as an operator new does), the gate held, when the room fits it;
// null when it does not (lastGateRefusal then says what), or when `take`
// gave null. A block under kGatedBlockBytes is taken without the records
// read, but for the once every kMidBlocksBetweenReads. Allocates nothing
// itself and keeps no thread-local state; a block the taking asks for
// within (a new handler's) passes.
void* gatedBlock(std::size_t bytes, void* (*take)(std::size_t bytes, std::size_t alignment), std::size_t alignment);

// The last block the gate refused and the room it found, once: false when
// none was refused since the last block it granted, or since the last ask.
// Blocks of C code's (the entries below) are neither said nor cleared here.
bool lastGateRefusal(uint64_t& bytes, uint64_t& room) noexcept;

// The last block of C code's the gate refused on the calling thread, and
// the room it found, once: false when none was refused on this thread since
// its last such block was granted, or since the last ask. Another thread's
// blocks, refused or granted, leave it as it is.
bool lastCBlockRefusal(uint64_t& bytes, uint64_t& room) noexcept;

namespace detail {

// The lock file's name for the group whose path is `group`: in `out`, under
// /dev/shm (or /tmp where that is no folder), keyed by the user and the
// group; with `fallback`, the name under /tmp, which the gate takes where
// /dev/shm gives it no file (read-only, or the name not this user's file).
// False when it does not fit.
bool gateLockName(const char* group, char* out, std::size_t size, bool fallback = false) noexcept;

}  // namespace detail

}  // namespace quorvane

// C code's allocator through the gate, for the C libraries the engine builds
// in (a decoder's STBI_MALLOC, an inflater's zalloc): as malloc, calloc,
// realloc and free are, and their blocks are malloc's own, which free and
// realloc take too, in a program with the gated operator new or without.
// A block of kGatedBlockBytes or more (a realloc's new size, where it grows)
// is read against the room as gatedBlock reads it; one that does not fit
// gives null, as a heap with no room does, so the C library fails its own
// way, and lastCBlockRefusal, on the thread it was refused on, says what the
// caller turns that into: the block and the room, in the step's words. A refused realloc leaves the block
// whole where it was. Small blocks go to malloc as they are.
extern "C" {
void* quorvane_gated_malloc(std::size_t bytes);
void* quorvane_gated_calloc(std::size_t count, std::size_t size);
void* quorvane_gated_realloc(void* block, std::size_t bytes);
void quorvane_gated_free(void* block);
}
