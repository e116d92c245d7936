#include "quorvane/file_replace.h"

#include "file_copy.h"
#include "quorvane/exclusive_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

std::atomic<std::uint64_t> flushes{0};

[[noreturn]] void failReplacing(const std::filesystem::path& target, int error) {
    throw std::runtime_error("cannot replace '" + target.u8string() + "': " + std::strerror(error));
}

// Returns 0 or the errno of the failing step.
int flushToDisk(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
    }
    ::close(fd);
    if (error == 0) flushes.fetch_add(1, std::memory_order_relaxed);
    return error;
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// A move across file systems: copy next to the target first, so that the
// target is still replaced by one rename of a complete, flushed file.
int moveAcrossFileSystems(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    const std::filesystem::path local = temporaryPath(target);
    std::error_code ec;
    int error = detail::copyFileBytes(temporary, local);
    if (error == 0) error = flushToDisk(local, O_RDONLY);
    if (error == 0 && std::rename(local.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(local.c_str());
        return error;
    }
    std::filesystem::remove(temporary, ec);
    return 0;
}

bool entryExists(const std::filesystem::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A pipe, device or socket at the target is no document, yet a rename would
// put a regular file in its place. A link is replaced itself; a folder is
// never replaced, as the rename onto it fails.
void requireFileTarget(const std::filesystem::path& target) {
    struct stat info;
    if (::lstat(target.c_str(), &info) != 0) return;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode))
        throw std::runtime_error("'" + target.u8string() + "' is not a file");
}

}  // namespace

std::filesystem::path temporaryPath(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    return temporary;
}

void replaceFromTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    // The old target is whole after every failure below, so the temporary
    // goes too; with no old target it may be the only copy and stays.
    const auto fail = [&](int error) {
        if (entryExists(target)) ::unlink(temporary.c_str());
        failReplacing(target, error);
    };
    // Only the regular file the writer made is moved: a link swapped in for
    // it would turn the target into that link.
    struct stat info;
    if (::lstat(temporary.c_str(), &info) != 0) fail(errno);
    if (!S_ISREG(info.st_mode)) fail(S_ISLNK(info.st_mode) ? ELOOP : EINVAL);
    try {
        requireFileTarget(target);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Without the flush a crash after the rename can leave an empty or short
    // target on file systems that order metadata before data.
    if (const int error = flushToDisk(temporary, O_RDONLY | O_NOFOLLOW)) fail(error);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error != EXDEV) fail(error);
        if (const int copyError = moveAcrossFileSystems(temporary, target)) fail(copyError);
    }
    // Some file systems cannot flush a folder (EINVAL): the rename stands.
    const int error = flushToDisk(folderOf(target), O_RDONLY | O_DIRECTORY);
    if (error != 0 && error != EINVAL) failReplacing(target, error);
}

ReplacingWrite::ReplacingWrite(std::filesystem::path target)
    : target_(std::move(target)), temporary_(temporaryPath(target_)) {}

ReplacingWrite::~ReplacingWrite() {
    if (!done_) abandon();
}

std::ostream& ReplacingWrite::open() {
    requireFileTarget(target_);
    if (!stream_.open(temporary_))
        throw std::runtime_error("cannot write '" + target_.u8string() + "': " + stream_.reason());
    return stream_;
}

void ReplacingWrite::commit() {
    if (stream_.is_open() && !stream_.close()) {
        const std::string reason = stream_.reason();
        abandon();
        throw std::runtime_error("cannot write '" + target_.u8string() + "': " + reason);
    }
    // Whatever happens now, the temporary is no longer ours to remove: after
    // a failed move with no old target it is the only complete copy.
    done_ = true;
    replaceFromTemporary(temporary_, target_);
}

void ReplacingWrite::abandon() {
    done_ = true;
    stream_.close();
    ::unlink(temporary_.c_str());
}

namespace detail {
std::uint64_t diskFlushCount() { return flushes.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace quorvane
