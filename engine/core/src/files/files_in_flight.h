#pragma once

// The files this process is writing, kept where a signal handler can find
// them: a fixed table of names with their device and inode, filled and
// emptied without a lock or an allocation, so that a process ended by a
// signal removes its temporaries and side files (gigabytes in a long
// export) instead of leaving them for a writer of the same name that may
// never come.

#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace quorvane::detail {

// One file's place in the table; slot 0 is no place (the table was full or
// the name too long, and only a later writer's sweep of the folder will
// find the file should the process end).
struct InFlight {
    uint32_t slot = 0;
    uint64_t sequence = 0;
};

// Counts the file `opened` (made at `path`) as in flight. A note (the
// process's record of its files in a folder) goes after every file it
// lists, so that what it names is gone before it is. Once the process is
// ending by a signal the file is removed at once.
InFlight enterInFlight(const std::filesystem::path& path, const struct stat& opened, bool note) noexcept;
// Ends what enterInFlight began; each place is left once.
void leaveInFlight(InFlight entry) noexcept;
// Removes every file of this process in flight that still stands at its
// name (the same device and inode: a file another writer put at the name
// since stays), and from now on each one made. Async-signal-safe: no lock,
// no allocation.
void removeFilesInFlight() noexcept;
// Holds off the ending signals on the calling thread while it lives: a
// file made and not yet counted would be missed by a handler that ran on
// this very thread between the two; a handler on another thread waits for
// it. Once the process is ending by a signal, the thread waits here for its
// end instead, so that no file is made after the handler's sweep. errno is
// kept.
class EndingSignalsHeldOff {
public:
    EndingSignalsHeldOff() noexcept;
    ~EndingSignalsHeldOff();
    EndingSignalsHeldOff(const EndingSignalsHeldOff&) = delete;
    EndingSignalsHeldOff& operator=(const EndingSignalsHeldOff&) = delete;

private:
    sigset_t before_;
};
// How many files are in flight (tests).
std::size_t inFlightCount() noexcept;

}  // namespace quorvane::detail
