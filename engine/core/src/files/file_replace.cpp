#include "quorvane/file_replace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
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
    std::filesystem::copy_file(temporary, local, std::filesystem::copy_options::overwrite_existing, ec);
    int error = ec ? ec.value() : flushToDisk(local, O_RDONLY);
    if (error == 0 && std::rename(local.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        std::filesystem::remove(local, ec);
        return error;
    }
    std::filesystem::remove(temporary, ec);
    return 0;
}

}  // namespace

std::filesystem::path temporaryPath(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    return temporary;
}

void replaceFromTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    // Without the flush a crash after the rename can leave an empty or short
    // target on file systems that order metadata before data.
    if (const int error = flushToDisk(temporary, O_RDONLY)) failReplacing(target, error);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error != EXDEV) failReplacing(target, error);
        if (const int copyError = moveAcrossFileSystems(temporary, target)) failReplacing(target, copyError);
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

void ReplacingWrite::commit() {
    // Whatever happens now, the temporary is no longer ours to remove: after
    // a failed move it may be the only complete copy of the document.
    done_ = true;
    replaceFromTemporary(temporary_, target_);
}

void ReplacingWrite::abandon() {
    done_ = true;
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
}

namespace detail {
std::uint64_t diskFlushCount() { return flushes.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace quorvane
