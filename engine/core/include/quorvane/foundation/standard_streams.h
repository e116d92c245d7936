#pragma once

// The descriptors 0, 1 and 2 belong to the process's standard streams. When
// a caller started the process with one of them closed (a cron job, a
// daemon), the next open(2) would take it, and whatever the process prints
// to that stream would land in the file. Every descriptor the engine makes
// is made through openAboveStandardStreams, so no file of ours ever stands
// in for stdin, stdout or stderr, not even for the moment between its open
// and a move.

#include <cstdio>
#include <utility>

namespace quorvane {

// The lowest descriptor the engine keeps.
constexpr int kFirstOwnDescriptor = 3;

// `fd` itself when it is above the standard streams or negative; otherwise
// a close-on-exec copy above them, with `fd` closed (-1 with errno when no
// copy could be made). errno is kept on success. Async-signal-safe.
int aboveStandardStreams(int fd);

// While it lives, the null device stands on each standard stream that is
// closed, so that a descriptor opened meanwhile lands above them, and what
// another thread prints to a closed stream still goes nowhere. Left as they
// were afterwards (closed again); nothing at all is done while all three
// are open. errno is kept.
class StandardStreamsHeld {
public:
    StandardStreamsHeld();
    ~StandardStreamsHeld();
    StandardStreamsHeld(const StandardStreamsHeld&) = delete;
    StandardStreamsHeld& operator=(const StandardStreamsHeld&) = delete;

private:
    bool held_[kFirstOwnDescriptor] = {};
    bool locked_ = false;
};

// The descriptor `open()` makes (a new descriptor, or -1 with errno), made
// with the standard streams held and moved above them should one still be
// low.
template <class Open>
int openAboveStandardStreams(Open&& open) {
    const StandardStreamsHeld held;
    return aboveStandardStreams(std::forward<Open>(open)());
}

// fopen(path, "r") for a file the engine reads (a /proc entry), its
// descriptor made as openAboveStandardStreams makes one; null with errno when
// it cannot be opened.
std::FILE* readAboveStandardStreams(const char* path);

// Opens the null device on each of stdin, stdout and stderr that is closed,
// so that what the program prints to it goes nowhere instead of into a file
// it opens later. For a program's main, before anything else; false when the
// null device could not be opened.
bool fillClosedStandardStreams();

// Whether fillClosedStandardStreams found `fd` (0, 1 or 2) closed: the null
// device standing there now takes what is written and nobody receives it.
bool standardStreamWasClosed(int fd);

}  // namespace quorvane
