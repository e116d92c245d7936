/*
 * Reads a regular file whole, up to a byte limit, and hands the bytes over only when the file's
 * stamp agrees before and after the read. readRegularFile goes through readWhole, which stamps the
 * name, lets readOnce open, check and read, and starts again when the file moved underneath. errno
 * is part of the answer, so it is saved around calls that may set it. openRegularFile makes the
 * same regular-file check but returns a stream and compares no stamps.
 */
#include "foundation/text/regular_file.h"

#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/file_read_hook.h>
#include <quorvane/foundation/held_folder.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

// One read of the whole file; `same` says whether the file the name holds
// after it is still the one, unchanged, whose stamp was `before`.
FileReadFault readOnce(const std::filesystem::path& path, uint64_t maxBytes, uint64_t before,
                       std::vector<uint8_t>& bytes, bool& same) {
    same = false;
    bytes.clear();
    wholeReadOpening(path.string());
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here and never reach the
    // fstat that refuses it.
    const int fd = openForReading(path.string(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? FileReadFault::Missing : FileReadFault::Open;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return FileReadFault::NotRegular;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > maxBytes) return FileReadFault::TooLarge;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    // The end is a read of 0 bytes, not the size fstat gave. With a size of 10 and a bound of 100,
    // the first read fills 10, the buffer grows to 100, the next read gives 0 and the final resize
    // cuts back to 10.
    for (;;) {
        // A file that grew since fstat is read only up to the bound.
        if (done == bytes.size()) {
            if (bytes.size() >= maxBytes) {
                // One byte past the bound tells a file of exactly maxBytes, where read gives 0,
                // from a longer one, without growing the buffer.
                char probe;
                const ssize_t more = ::read(fd, &probe, 1);
                if (more > 0) return FileReadFault::TooLarge;
                if (more < 0 && errno == EINTR) continue;
                if (more < 0) return FileReadFault::Read;
                break;
            }
            bytes.resize(static_cast<std::size_t>(std::min<uint64_t>(maxBytes, bytes.size() + (1u << 16))));
        }
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return FileReadFault::Read;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    wholeReadDone(path.string());
    // A stamp of 0 never passes. A recently changed file must also pass a check against the bytes
    // just read. The name is looked at as well as the descriptor, since a file renamed over the
    // path leaves the open one as it was.
    same = before != 0 && (!fileChangedRecently(fd) || fileBeginsWithBytes(fd, bytes.data(), bytes.size())) &&
           openFileStamp(fd) == before && lookAtFile(path.string()).stamp == before;
    return FileReadFault::None;
}

}  // namespace

std::string changingWhileReadText() {
    return "it changed while it was read, " + std::to_string(kWholeReadAttempts) + " times in a row";
}

namespace {

FileReadFault readWhole(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
    for (int attempt = 0; attempt < kWholeReadAttempts; ++attempt) {
        // Taken before the open, so a replacement between the two shows as a mismatch and costs
        // another attempt.
        const uint64_t before = lookAtFile(path.string()).stamp;
        bool same = false;
        const FileReadFault fault = readOnce(path, maxBytes, before, bytes, same);
        // Why the open or read failed, for the caller's words: the looks
        // that follow may set errno again.
        const int error = errno;
        if (fault == FileReadFault::Missing) return fault;
        if (fault == FileReadFault::None && same) {
            fileReadDone(path.string());
            return fault;
        }
        // A fault is final only if the name still carries the stamp from before the attempt;
        // otherwise it may belong to a version already replaced.
        if (fault != FileReadFault::None && lookAtFile(path.string()).stamp == before) {
            errno = error;
            return fault;
        }
    }
    bytes.clear();
    return FileReadFault::Changing;
}

}  // namespace

FileReadFault readRegularFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
    const FileReadFault fault = readWhole(path, maxBytes, bytes);
    if (fault != FileReadFault::None) {
        const int error = errno;
        wholeReadFailed(path.string());
        errno = error;
    }
    return fault;
}

std::FILE* openRegularFile(const std::filesystem::path& path, FileReadFault& fault) {
    // Stands for each failure not given its own fault below, a failed fcntl or fdopen included.
    fault = FileReadFault::Open;
    const int fd = openForReading(path.string(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) fault = FileReadFault::Missing;
        return nullptr;
    }
    struct stat info;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        fault = FileReadFault::NotRegular;
    } else if (flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        // From here the stream owns the descriptor and fclose closes it. When fdopen fails the
        // descriptor is still ours, so control falls through to the close below.
        if (std::FILE* file = ::fdopen(fd, "rb")) {
            fault = FileReadFault::None;
            return file;
        }
    }
    ::close(fd);
    return nullptr;
}

}  // namespace quorvane::detail
