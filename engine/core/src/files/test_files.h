#pragma once

// Files the tests read and write keep the engine's rules: only a regular file
// of a bounded size is read (a FIFO left at a fixture's name would hang the
// test, a device never end), and a fixture is written through ReplacingWrite
// (no link followed, no special file replaced). A test that plays a peer
// writing in place (a copy that keeps the old file's inode) writes on its
// own, and says so.

#include <quorvane/foundation/file_replace.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::testing {

// Reads past the size the file states, up to the bound: a /proc entry states 0.
inline std::string readTestFile(const std::filesystem::path& path, uint64_t maxBytes = uint64_t(256) << 20) {
    const auto fail = [&](const char* why) {
        return std::runtime_error("cannot read the test file '" + path.string() + "': " + why);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw fail("cannot open it");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw fail("not a regular file");
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            throw fail("a read failed");
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > maxBytes) {
            ::close(fd);
            throw fail("larger than a test reads");
        }
    }
    ::close(fd);
    return text;
}

inline void writeTestFile(const std::filesystem::path& path, const std::string& text) {
    ReplacingWrite write(path);
    write.open() << text;
    write.commit();
}

}  // namespace quorvane::testing
