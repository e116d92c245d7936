// The opens of the program, made here by the system call itself, so that
// each descriptor they make is seen: the engine's opens, a library's, the
// test's. Nothing is allocated on the way (an open may come from inside the
// allocator or a signal's handler).
#include "low_descriptor_watch.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::testing::low_descriptors {
namespace {

std::atomic<bool> watching{false};
std::atomic<bool> taken{false};
// A fixed buffer, since an open may come from inside the allocator. A path too long for it is cut
// at 511 characters.
char takenText[512];

// Compares the device number, not the inode, so another node for the null device counts too. It
// uses only stat calls, so it never comes back through the opens below.
bool isNullDevice(int fd) {
    struct stat at, null;
    return ::fstat(fd, &at) == 0 && S_ISCHR(at.st_mode) && ::stat("/dev/null", &null) == 0 &&
           at.st_rdev == null.st_rdev;
}

int seen(const char* path, long made) {
    const int fd = static_cast<int>(made);
    // A failed open (-1) stops at the first test, its errno untouched for the caller. The null
    // device may stand on 0 to 2, as StandardStreamsHeld puts it there. The exchange comes last,
    // so only an open that counts uses up the one report: if 2 and then 0 are taken, the text
    // names 2.
    if (fd >= 0 && fd < 3 && watching.load() && !isNullDevice(fd) && !taken.exchange(true)) {
        const int error = errno;
        std::snprintf(takenText, sizeof takenText, "%s took descriptor %d", path ? path : "(no path)", fd);
        errno = error;
    }
    return fd;
}

// O_TMPFILE shares bits with O_DIRECTORY, so all its bits must be set: a plain directory open
// passes no mode, and none may be read for it.
bool needsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int openAt(int folder, const char* path, int flags, mode_t mode) {
    return seen(path, ::syscall(SYS_openat, folder, path, flags, mode));
}

}  // namespace
}  // namespace quorvane::testing::low_descriptors

using quorvane::testing::low_descriptors::needsMode;
using quorvane::testing::low_descriptors::openAt;

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list rest;
        va_start(rest, flags);
        // Read as int, the type a narrower mode_t is promoted to when passed through the dots.
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return openAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return openAt(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return openAt(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (needsMode(flags)) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return openAt(folder, path, flags, mode);
}

}  // extern "C"

namespace quorvane::testing {

void watchLowDescriptors() {
    // Cleared before watching starts, so that a descriptor taken right after is not forgotten.
    low_descriptors::taken.store(false);
    low_descriptors::watching.store(true);
}

std::string lowDescriptorTaken() {
    return low_descriptors::taken.load() ? std::string(low_descriptors::takenText) : std::string();
}

}  // namespace quorvane::testing
