#include "target_turn.h"

#include "writer_notes.h"

#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/standard_streams.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Turn { Taken, Held, None };

// One look at the target: its file locked for us (Taken, in `fd`), held by
// a writer (Held), or nothing to wait for (None).
Turn tryTurn(const std::filesystem::path& target, const struct stat& own, int& fd, bool& missing) {
    struct stat named;
    missing = false;
    if (::lstat(target.c_str(), &named) != 0) {
        missing = errno == ENOENT;
        return Turn::None;
    }
    if (!S_ISREG(named.st_mode) || sameFile(named, own)) return Turn::None;
    const int opened = openAboveStandardStreams(
        [&] { return ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (opened < 0) return errno == ENOENT ? Turn::Held : Turn::None;
    // Exclusive: writers whose temporaries have names of their own (a cache
    // keyed by its process) reach their renames together, and each waits
    // for the one before it.
    const LockTry lock = tryLockNow(opened);
    struct stat info, now;
    // Replaced since it was looked at: looked at again.
    const bool still = ::fstat(opened, &info) == 0 && ::lstat(target.c_str(), &now) == 0 && sameFile(info, now);
    // Where locks do not show (refused, or kept by each client to itself),
    // a writer still checking its move is the one whose note names the
    // file it moved there: waited for when it is known to live (a writer
    // that died on another machine would hold up every later write).
    const bool busy = lock == LockTry::Held || (still && madeByAWriterKnownAlive(target, info));
    if (lock == LockTry::Locked && still && !busy) {
        fd = opened;
        return Turn::Taken;
    }
    if (lock == LockTry::Locked) unlockBeforeClose(opened);
    ::close(opened);
    return busy || !still ? Turn::Held : Turn::None;
}

}  // namespace

TargetTurn::TargetTurn(const std::filesystem::path& target, const struct stat& own) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writerWaitMilliseconds());
    std::chrono::milliseconds pause(1);
    while (tryTurn(target, own, fd_, missing_) == Turn::Held && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

TargetTurn::~TargetTurn() {
    if (fd_ < 0) return;
    unlockBeforeClose(fd_);
    ::close(fd_);
}

}  // namespace quorvane::detail
