#pragma once

// The temporaries this process holds open itself, by name. flock tells a
// held file from a dead writer's, but not whose the hold is: within one
// process each open of the name is locked out alike, so a writer cannot tell
// a file its own thread holds (which it would wait for forever) from one
// another thread or process will finish.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace quorvane::detail {

// The name a temporary is known by: its folder by device and inode, so
// that a relative name, a "./", a linked or twice mounted folder name the
// same file alike.
std::string heldName(const std::filesystem::path& path);

// Counts the file at `name` (made at `path`, opened as `opened`) as held by
// the calling thread, in flight (see files_in_flight.h) and in this
// process's note in its folder (see writer_notes.h); the first file of the
// process in flight in a folder has the files of dead writers there
// removed. Returns the holding, never 0 and never given out twice.
uint64_t enterHeld(const std::string& name, const std::filesystem::path& path, const struct stat& opened);
// Ends a holding from enterHeld (0: none); each is left exactly once.
void leaveHeld(uint64_t holding);
// Whether the calling thread holds a file at `name`.
bool heldByThisThread(const std::string& name);
// How many files the process holds (tests: every closed file has left).
std::size_t heldCount();

}  // namespace quorvane::detail
