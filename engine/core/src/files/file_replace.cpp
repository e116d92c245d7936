#include "quorvane/foundation/file_replace.h"

#include "file_copy.h"
#include "owners_mode.h"
#include "replacing_set.h"
#include "set_note.h"
#include "quorvane/foundation/exclusive_file.h"
#include "quorvane/foundation/path_nul.h"
#include "quorvane/foundation/standard_streams.h"
#include "target_turn.h"
#include "writer_notes.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

std::atomic<std::uint64_t> flushes{0};
std::atomic<std::uint64_t> doneWrites{0};

[[noreturn]] void failReplacing(const std::filesystem::path& target, int error) {
    throw std::runtime_error("cannot replace '" + target.u8string() + "': " + std::strerror(error));
}

// Returns 0 or the errno of the failing step.
int flushDescriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    flushes.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int flushToDisk(const std::filesystem::path& path, int flags) {
    const int fd = openAboveStandardStreams([&] { return ::open(path.c_str(), flags | O_CLOEXEC); });
    if (fd < 0) return errno;
    const int error = flushDescriptor(fd);
    ::close(fd);
    return error;
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// A move across file systems: copy next to the target first, so that the
// target is still replaced by one rename of a complete, flushed file, made
// private and given the written file's bits as the temporary was.
int moveAcrossFileSystems(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target) {
    std::filesystem::path local;
    const ExclusiveFile copy = createOwnFile(temporaryPath(target), 0600, local);
    if (!copy.isOpen()) return errno;
    int error = detail::copyDescriptorBytes(fd, copy.descriptor());
    if (error == 0) {
        detail::copyOwnersMode(fd, copy.descriptor());
        error = flushDescriptor(copy.descriptor());
    }
    if (error == 0 && std::rename(local.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        removeOwnFile(local, copy.descriptor());
        return error;
    }
    removeOwnFile(temporary, fd);
    return 0;
}

constexpr int kTargetMadeMeanwhile = -2;

// A rename that makes the target only where none stands when none stood
// as the writer took its turn (kTargetMadeMeanwhile when one was made
// since); a file system without that kind of rename renames as ever. 0, or
// -1 and errno.
int renameOntoTarget(const std::filesystem::path& temporary, const std::filesystem::path& target,
                     bool targetWasMissing) {
    if (targetWasMissing) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno == EEXIST) return kTargetMadeMeanwhile;
        if (errno != EINVAL && errno != ENOSYS) return -1;
    }
    return std::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : -1;
}

bool entryExists(const std::filesystem::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A pipe, device or socket at the target is no document, yet a rename would
// put a regular file in its place. A link is replaced itself; a folder is
// never replaced, and is named before the move tries.
void requireFileTarget(const std::filesystem::path& target) {
    struct stat info;
    if (::lstat(target.c_str(), &info) != 0) return;
    if (detail::namesFolder(target)) failReplacing(target, EISDIR);
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        throw std::runtime_error("'" + target.u8string() + "' is not a file");
}

void requireTargetName(const std::filesystem::path& target) {
    // An empty path would make the temporary ".tmp" in the working folder,
    // and a folder's path one named ".tmp" inside it: a file of that name
    // would be taken for a dead writer's and replaced, for a write that
    // could never succeed.
    if (target.empty()) throw std::runtime_error("no path given");
    // The system reads a name only up to a NUL: the file written would be
    // another one, whose name the path merely begins with.
    refuseNulInPath<std::runtime_error>(target.native());
    const std::filesystem::path name = target.filename();
    if (name.empty() || name == "." || name == "..")
        throw std::runtime_error("'" + target.u8string() + "' is not a file");
}

}  // namespace

void requireTargetPath(const std::filesystem::path& target) {
    requireTargetName(target);
    // A folder at the target could never be replaced: refused before the
    // writer makes its temporary (a file of the user's may stand at that
    // name) or spends any work on a document that has nowhere to go.
    if (detail::namesFolder(target)) failReplacing(target, EISDIR);
}

std::filesystem::path temporaryPath(const std::filesystem::path& target) {
    requireTargetName(target);
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    return temporary;
}

namespace {

// Closes the descriptor whatever the move does (one opened here by name; a
// temporary made by createExclusiveFile is closed by its ExclusiveFile).
struct HeldFile {
    int fd;
    ~HeldFile() {
        if (fd < 0) return;
        detail::unlockBeforeClose(fd);
        ::close(fd);
    }
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string swappedMessage(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    return "cannot replace '" + target.u8string() + "': '" + temporary.u8string() +
           "' is no longer the file that was written";
}

bool isAt(const std::filesystem::path& path, const struct stat& file) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && sameFile(info, file);
}

// Whether the target still holds what the rename put there (`found`, or
// nothing when null).
bool stillFound(const std::filesystem::path& target, const struct stat* found) {
    struct stat info;
    if (::lstat(target.c_str(), &info) != 0) return !found && errno == ENOENT;
    return found && sameFile(info, *found);
}

// The rename moved whatever was at the temporary's name in the moment between
// the check and the rename: the target is no longer the written file. A
// fresh copy of it, checked the same way, takes the target back, unless a
// later writer has replaced what was found there since (its file stands);
// false when that happened or a few such tries are all lost.
bool putBack(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target,
             const struct stat* found) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::filesystem::path own;
        const ExclusiveFile copy = createOwnFile(temporary, 0600, own);
        struct stat made;
        if (!copy.isOpen() || detail::copyDescriptorBytes(fd, copy.descriptor()) != 0) return false;
        detail::copyOwnersMode(fd, copy.descriptor());
        if (flushDescriptor(copy.descriptor()) != 0 || ::fstat(copy.descriptor(), &made) != 0) return false;
        if (!stillFound(target, found)) return false;
        if (!isAt(own, made) || std::rename(own.c_str(), target.c_str()) != 0) continue;
        if (isAt(target, made)) return true;
    }
    return false;
}

// Moves the temporary the caller holds open as `fd` onto the target. What is
// renamed goes by name, and anyone who can write into the folder can put
// something else at that name at any moment (a pipe, swapped in while the
// data is flushed, would become the target): so the name is checked to still
// be the file behind `fd` after the flush, just before the rename.
void moveOpenedTemporary(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target) {
    // The old target is whole after every failure below, so the temporary
    // goes too; with no old target it may be the only copy and stays. Only
    // the file this writer made goes: another writer's at that name stays.
    const auto removeTemporary = [&] {
        if (entryExists(target) && !removeOwnFile(temporary, fd)) removeUnheldFile(temporary);
    };
    const auto fail = [&](int error) {
        removeTemporary();
        failReplacing(target, error);
    };
    struct stat opened;
    if (::fstat(fd, &opened) != 0) fail(errno);
    if (!S_ISREG(opened.st_mode)) fail(EINVAL);
    try {
        requireFileTarget(target);
    } catch (...) {
        removeOwnFile(temporary, fd);
        throw;
    }
    // The owner's bits of the old target, made durable with the data.
    detail::giveOwnersMode(fd, target);
    // Without the flush a crash after the rename can leave an empty or short
    // target on file systems that order metadata before data.
    if (const int error = flushDescriptor(fd)) fail(error);
    // Named before the rename: once it went through, nothing may fail for
    // want of memory and report undone a write that is done.
    const std::filesystem::path folder = folderOf(target);
    // A writer still checking its own move holds the file at the target:
    // this one waits for it. This writer holds its own file the same way
    // until its check is done, so what it then finds at the target that is
    // not its file was swapped in at the temporary's name, never a later
    // writer's.
    std::optional<detail::TargetTurn> turn;
    int renamed;
    for (;;) {
        turn.reset();
        turn.emplace(target, opened);
        struct stat named;
        if (::lstat(temporary.c_str(), &named) != 0) fail(errno);
        if (S_ISLNK(named.st_mode)) fail(ELOOP);
        if (!S_ISREG(named.st_mode) || !sameFile(named, opened)) {
            removeTemporary();
            throw std::runtime_error(swappedMessage(temporary, target));
        }
        renamed = renameOntoTarget(temporary, target, turn->foundNothing());
        // A missing target has no file whose lock orders its writers: two
        // writers of temporaries of their own names would rename onto it
        // together, and the first would find the second's file there. Only
        // one rename makes the target; the others wait their turn on its
        // file like any later writer.
        if (renamed != kTargetMadeMeanwhile) break;
    }
    if (renamed != 0) {
        const int error = errno;
        if (error != EXDEV) fail(error);
        if (const int copyError = moveAcrossFileSystems(fd, temporary, target)) fail(copyError);
    } else if (!isAt(target, opened)) {
        struct stat found;
        const bool something = ::lstat(target.c_str(), &found) == 0;
        if (!putBack(fd, temporary, target, something ? &found : nullptr))
            throw std::runtime_error(swappedMessage(temporary, target));
    }
    // A set's move may still be undone: the set counts once, when it is all in place.
    if (!detail::movingASet()) doneWrites.fetch_add(1, std::memory_order_relaxed);
    // The rename went through: the target is the new document now, and the
    // folder's flush only makes that survive a power loss. A folder that
    // cannot be opened for it (write and enter but no read, as a drop box
    // is; a full descriptor table) or cannot be flushed (some file systems
    // refuse, EINVAL) leaves a write that is done.
    flushToDisk(folder, O_RDONLY | O_DIRECTORY);
}

// The move, and a shortage at any step before the rename (nothing after it
// allocates) handled as every other failure there: with an old target whole,
// the temporary goes.
void replaceOpenedTemporary(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target) {
    try {
        moveOpenedTemporary(fd, temporary, target);
    } catch (const std::bad_alloc&) {
        if (entryExists(target) && !removeOwnFile(temporary, fd)) removeUnheldFile(temporary);
        throw;
    }
}

}  // namespace

std::uint64_t writesDone() noexcept { return doneWrites.load(std::memory_order_relaxed); }

namespace detail {
void countSetDone() noexcept { doneWrites.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

void replaceFromTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    requireTargetName(target);
    // Only the regular file the writer made is moved: a link swapped in for
    // it would turn the target into that link.
    struct stat info;
    const auto fail = [&](int error) {
        if (entryExists(target)) removeUnheldFile(temporary);
        failReplacing(target, error);
    };
    if (::lstat(temporary.c_str(), &info) != 0) fail(errno);
    if (!S_ISREG(info.st_mode)) fail(S_ISLNK(info.st_mode) ? ELOOP : EINVAL);
    // Opened without waiting, so that a pipe swapped in since cannot block;
    // from here on the move holds on to this file.
    const HeldFile held{openAboveStandardStreams(
        [&] { return ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); })};
    if (held.fd < 0) fail(errno);
    // Locked for the move: a file at that name that another live writer
    // holds is that writer's to move, and a writer that comes now waits.
    // Where locks do not show (refused, or kept by each client to itself)
    // the notes tell a writer that may live.
    struct stat opened;
    if (detail::tryLockNow(held.fd) == detail::LockTry::Held || ::fstat(held.fd, &opened) != 0 ||
        detail::madeByAWriterThatMayLive(temporary, opened))
        throw std::runtime_error(swappedMessage(temporary, target));
    replaceOpenedTemporary(held.fd, temporary, target);
}

void replaceHeldTemporary(ExclusiveFile file, const std::filesystem::path& temporary,
                          const std::filesystem::path& target) {
    const ExclusiveFile held = std::move(file);
    try {
        requireTargetName(target);
    } catch (const std::bad_alloc&) {
        if (entryExists(target) && !removeOwnFile(temporary, held.descriptor())) removeUnheldFile(temporary);
        throw;
    }
    if (!held.isOpen()) {
        removeUnheldFile(temporary);
        failReplacing(target, EBADF);
    }
    replaceOpenedTemporary(held.descriptor(), temporary, target);
}

ReplacingWrite::ReplacingWrite(std::filesystem::path target)
    : target_(std::move(target)), temporary_(temporaryPath(target_)) {
    requireTargetPath(target_);
    // A set of files that a killed process left half moved here is put back
    // whole before anything is written over one of its files.
    detail::putBackKilledSet(target_);
}

ReplacingWrite::~ReplacingWrite() {
    if (!done_) abandon();
}

std::ostream& ReplacingWrite::open() {
    requireFileTarget(target_);
    // The temporary's own name when another writer's, of a fate this
    // machine cannot tell, stands at it.
    if (!stream_.openOwnFile(temporaryPath(target_), temporaryModeFor(target_), temporary_))
        throw std::runtime_error("cannot write '" + target_.u8string() + "': " + stream_.reason());
    // The commit flushes it to the disk: the pages go as they are written,
    // rather than the whole document waiting in memory for that flush.
    stream_.writeBackAsWritten();
    return stream_;
}

void ReplacingWrite::commit() {
    // The stream's own descriptor is kept until the move, so that the move
    // knows the file it made from anything put at its name since.
    const bool opened = stream_.is_open();
    const ExclusiveFile held = opened ? stream_.release() : ExclusiveFile();
    if (opened && !held.isOpen()) {
        const std::string reason = stream_.reason();
        abandon();
        throw std::runtime_error("cannot write '" + target_.u8string() + "': " + reason);
    }
    // Whatever happens now, the temporary is no longer ours to remove: after
    // a failed move with no old target it is the only complete copy.
    done_ = true;
    if (opened)
        replaceOpenedTemporary(held.descriptor(), temporary_, target_);
    else
        replaceFromTemporary(temporary_, target_);
}

void ReplacingWrite::abandon() {
    done_ = true;
    // Removed while still held, and only when the name is still this
    // write's file: another writer may be writing at that name by now.
    const bool removed = stream_.is_open() && removeOwnFile(temporary_, stream_.descriptor());
    stream_.close();
    // A file the caller wrote at the name itself, or one planted there: gone
    // unless a live writer holds it.
    if (!removed) removeUnheldFile(temporary_);
}

namespace detail {
std::uint64_t diskFlushCount() { return flushes.load(std::memory_order_relaxed); }
}  // namespace detail

namespace detail {

// A link is replaced itself, but one that names a folder stands for the
// folder: a rename over it would take the user's link for a file, where
// writers that open the target refuse it as the folder it names.
bool namesFolder(const std::filesystem::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (S_ISDIR(info.st_mode)) return true;
    return S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace detail

}  // namespace quorvane
