#include "file_copy.h"

#include "owners_mode.h"

#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/standard_streams.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::detail {

int copyFileBytes(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in =
        openAboveStandardStreams([&] { return ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (in < 0) return errno;
    // Both callers checked `from` by name; this is the file actually opened.
    struct stat info;
    const bool stated = ::fstat(in, &info) == 0;
    if (!stated || !S_ISREG(info.st_mode)) {
        const int error = stated ? EINVAL : errno;
        ::close(in);
        return error;
    }
    const int error = copyOpenedFileBytes(in, to);
    ::close(in);
    return error;
}

int copyOpenedFileBytes(int from, const std::filesystem::path& to) {
    // Private from its first byte, then given the bits of the file it
    // copies: a copy of a private file is never readable by others.
    ExclusiveFile out = createExclusiveFile(to, 0600);
    if (!out.isOpen()) return errno;
    int error = copyDescriptorBytes(from, out.descriptor());
    if (error == 0) copyOwnersMode(from, out.descriptor());
    const int closeError = out.close();
    return error != 0 ? error : closeError;
}

int copyDescriptorBytes(int from, int to) {
    char buffer[1 << 16];
    WriteBackAsWritten writtenBack;
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(to, buffer + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            put += n;
        }
        at += got;
        writtenBack.wrote(to, static_cast<uint64_t>(at));
        if (writtenBack.error() != 0) return writtenBack.error();
    }
}

}  // namespace quorvane::detail
