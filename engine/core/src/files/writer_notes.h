#pragma once

// The note a process keeps in each folder it has files in flight in: which
// files it made there (by name, device and inode), held locked for as long
// as the process lives. A writer killed outright (SIGKILL) takes no file
// with it; its lock goes, and the next writer into the folder finds the
// note unlocked and removes the files it lists that still stand, unheld, at
// their names. Only files a note lists go: a user's own "notes.tmp" is no
// writer's and stays.

#include "files_in_flight.h"

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace quorvane::detail {

struct WriterNote {
    int fd = -1;  // -1: no note could be made, the files are only counted
    std::filesystem::path path;
    InFlight place;
    std::size_t files = 0;  // this process's files in flight in the folder
};

// Makes this process's note in `folder` (left with fd -1 when it cannot).
void makeWriterNote(const std::filesystem::path& folder, WriterNote& note);
// Adds a file made in the note's folder, or marks one done (closed: from
// now on it is whatever its writer made of it, a moved document or a kept
// copy, and no leftover).
void noteFileMade(WriterNote& note, const std::string& name, const struct stat& opened);
void noteFileDone(WriterNote& note, uint64_t device, uint64_t inode);
// Removes the note (its files are all done).
void removeWriterNote(WriterNote& note);

// Removes, in `folder`, the files that writers which died listed in their
// notes and never finished, then those notes: only notes of this user's
// that no one else may write, and only files of this user's. Never throws;
// what cannot be looked at stays.
void removeDeadWritersFiles(const std::filesystem::path& folder) noexcept;

// Whether `name` is a writer's note by its name (tests).
bool isWriterNoteName(const std::string& name);

}  // namespace quorvane::detail
