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

// Before a file is made at `path` (known as `name`): counts it as the
// calling thread's, about to be made, in this process's note for its
// folder (see writer_notes.h), so that no writer that finds it made and not
// yet noted takes it for a leftover. The process's first file in a folder
// has the files of dead writers there removed. Returns the holding, never 0
// and never given out twice, for enterHeld or notMade.
uint64_t meanToMake(const std::string& name, const std::filesystem::path& path);
// The file meant was made, opened as `opened`: held by the calling thread,
// in flight (see files_in_flight.h) and noted as made. `leftWithTheProcess`:
// a file the process's end must not remove, nor a sweep of a dead writer's
// files (a set's note, from which the next write puts the set back).
void enterHeld(uint64_t holding, const std::filesystem::path& path, const struct stat& opened,
               bool leftWithTheProcess = false) noexcept;
// The file meant was not made after all (the name was taken).
void notMade(uint64_t holding) noexcept;
// Ends a holding from enterHeld (0: none); each is left exactly once.
void leaveHeld(uint64_t holding);
// Whether the calling thread holds a file at `name`.
bool heldByThisThread(const std::string& name);
// How many files the process holds (tests: every closed file has left).
std::size_t heldCount();

}  // namespace quorvane::detail
