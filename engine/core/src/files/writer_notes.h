#pragma once

// The note a process keeps for each folder it has files in flight in: which
// files it means to make and has made there (by name, device and inode),
// under its writer's mark (see writer_mark.h). The notes of a user stand in
// a folder of their own beside those files, ".quorvane-writes-<uid>", so
// that a writer finds them without listing a folder of a million frames. A
// writer killed outright (SIGKILL) takes no file with it; the next writer
// into the folder finds its note, sees on this machine that its process is
// gone, and removes the files it lists that still stand at their names.
// Only files a note lists go, and only a note whose writer is known gone is
// acted on: a free lock proves nothing where another machine's locks do not
// show, and a user's own "notes.tmp" is no writer's and stays.

#include "files_in_flight.h"
#include "writer_mark.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvane::detail {

struct WriterNote {
    int fd = -1;  // -1: no note could be made, the files are only counted
    std::filesystem::path path;
    // The notes' folder, kept from the note's making: its removal at the
    // writer's end, which may be while a shortage unwinds, makes no path.
    std::filesystem::path folder;
    InFlight place;
    std::size_t files = 0;  // this process's files in flight in the folder, and those about to be
};

// Makes this process's note for `folder` (left with fd -1 when it cannot).
void makeWriterNote(const std::filesystem::path& folder, WriterNote& note);
// Names a file about to be made in the note's folder, before it is made: a
// writer that finds it in the moment before it is noted as made sees it is
// meant by a writer that lives. Then the file is noted as made, or as not
// made after all.
void noteFileMeant(WriterNote& note, const std::string& name);
void noteFileNotMade(WriterNote& note, const std::string& name);
// Adds a file made in the note's folder. `swept`: whether a sweep of a dead
// writer's files removes it; a set's note is not (the next write of its
// targets puts the set back from it), though it counts as this writer's.
void noteFileMade(WriterNote& note, const std::string& name, const struct stat& opened, bool swept = true);
// Marks a file done (closed: from now on it is whatever its writer made of
// it, a moved document or a kept copy, and no leftover).
void noteFileDone(WriterNote& note, uint64_t device, uint64_t inode);
// Removes the note (its files are all done), and the notes' folder when it
// was the last.
void removeWriterNote(WriterNote& note);

// Removes, in `folder`, the files that writers known gone listed in their
// notes and never finished, then those notes: only this user's notes, that
// no one else may write, and only files of this user's. Never throws; what
// cannot be looked at stays.
void removeDeadWritersFiles(const std::filesystem::path& folder) noexcept;

// What became of the writer that means to make or has made the file
// `opened`, standing at `path`: Alive when a note of a writer known to live
// on this machine names it; Unknown when only notes of writers this machine
// cannot tell about (another machine's, another pid namespace's) name it, or
// a note or the notes' folder cannot be read; Gone when no writer that may
// live names it (a dead writer's file, or no writer's).
WriterLife lifeOfFilesWriter(const std::filesystem::path& path, const struct stat& opened) noexcept;

// What became of the writer holding the file `opened`, standing at `path`,
// locked: Alive, as the lock shows, unless the notes say no more than that
// the writer's fate cannot be told here (lifeOfFilesWriter's Unknown: the
// note of a writer in another pid namespace or on another machine, or notes
// that cannot be read), which is Unknown still. A lock a container beside
// this one holds on the same host shows here, but this machine could never
// see that writer gone should its lock stop showing, and a write that waited
// for it would wait out the whole of the other's.
WriterLife lifeOfLockedFilesWriter(const std::filesystem::path& path, const struct stat& opened) noexcept;

// Whether the file `opened`, standing at `path`, is one a writer that may
// live means to make or has made: named in a note of its owner's whose
// writer is not known gone, or in a note that cannot be read. A file no
// such note names is a dead writer's or no writer's.
bool madeByAWriterThatMayLive(const std::filesystem::path& path, const struct stat& opened) noexcept;

// Whether a writer known to live on this machine has made or means to make
// it: what a writer waits its turn for, where waiting on a writer that may
// have died elsewhere would hold every later write of the target up.
bool madeByAWriterKnownAlive(const std::filesystem::path& path, const struct stat& opened) noexcept;

// The name of the folder that holds `user`'s notes beside a folder's files.
std::string notesFolderName(uid_t user);

}  // namespace quorvane::detail
