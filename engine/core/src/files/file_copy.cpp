#include "file_copy.h"

#include <quorvane/exclusive_file.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::detail {

int copyFileBytes(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    ExclusiveFileStream out;
    if (!out.open(to)) return out.error();
    int error = 0;
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0 || !out.write(buffer, got)) break;
        at += got;
    }
    if (!out.close() && error == 0) error = out.error() != 0 ? out.error() : EIO;
    return error;
}

}  // namespace quorvane::detail
