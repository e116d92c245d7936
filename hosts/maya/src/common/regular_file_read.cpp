#include "common/regular_file_read.h"

#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/standard_streams.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane::maya {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readOnce(const std::string& path, std::size_t limit, uint64_t before, bool& same);

}  // namespace

// Read again when another program rewrote or replaced the file meanwhile
// (its stamp before the open differs from the open file's or the name's
// after the read): the bytes may then be of neither version. None when it
// changed on every try.
std::optional<std::string> readRegularFileBytes(const std::string& path, std::size_t limit) {
    // The system would open the file the bytes before the NUL name.
    if (holdsNul(path)) return std::nullopt;
    for (int attempt = 0; attempt < kWholeReadAttempts; ++attempt) {
        const uint64_t before = lookAtFile(path).stamp;
        bool same = false;
        std::optional<std::string> bytes = readOnce(path, limit, before, same);
        if (bytes ? same : lookAtFile(path).stamp == before) return bytes;
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> readOnce(const std::string& path, std::size_t limit, uint64_t before, bool& same) {
    same = false;
#ifdef _WIN32
    // A pipe cannot stand at a file's name there (pipes have names of their
    // own, under \\.\pipe\), so a name found regular opens as one.
    std::error_code error;
    if (!fs::is_regular_file(fs::u8path(path), error)) return std::nullopt;
    std::ifstream in(fs::u8path(path), std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff whole = in.tellg();
    if (whole <= 0) return std::string();
    const std::streamoff size = static_cast<std::streamoff>(std::min<uint64_t>(static_cast<uint64_t>(whole), limit));
    if (!memoryRefusal("", static_cast<uint64_t>(size)).empty()) return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    // A file that shrank while it was read keeps what was there.
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    wholeReadDone(path);
    same = before != 0 && lookAtFile(path).stamp == before;
    return bytes;
#else
    // Opened without blocking and judged on the open descriptor: a pipe put
    // at a map's name would wait for a writer, a device would never end.
    const int fd =
        openAboveStandardStreams([&] { return ::open(fs::u8path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The size read is the one the file had when opened: one that grows
    // meanwhile is not followed, and one past what the process can hold
    // (a sparse file) is refused before anything is allocated.
    const uint64_t size = std::min<uint64_t>(static_cast<uint64_t>(std::max<off_t>(info.st_size, 0)), limit);
    if (!memoryRefusal("", size).empty()) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    wholeReadDone(path);
    // A file that shrank while it was read keeps what was there.
    bytes.resize(done);
    same = before != 0 && (!fileChangedRecently(fd) || fileBeginsWithBytes(fd, bytes.data(), bytes.size())) &&
           openFileStamp(fd) == before && lookAtFile(path).stamp == before;
    ::close(fd);
    return bytes;
#endif
}

}  // namespace

}  // namespace quorvane::maya
