#pragma once

// The files a test writes and reads back, by the engine's own rules: read as
// a regular file of bounded size (a pipe left at a fixture's name fails the
// test instead of hanging it), written through ReplacingWrite. A test that
// plays a peer writing in place (a copy that keeps the old file's inode)
// writes on its own, and says so.

#include "foundation/text/regular_file.h"

#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/file_replace.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::testing {

inline std::string readTestFile(const std::filesystem::path& path, uint64_t maxBytes = uint64_t{1} << 30) {
    std::vector<uint8_t> bytes;
    if (detail::readRegularFile(path, maxBytes, bytes) != detail::FileReadFault::None)
        throw std::runtime_error("cannot read '" + path.string() + "'");
    return std::string(bytes.begin(), bytes.end());
}

inline void writeTestFile(const std::filesystem::path& path, const std::string& text) {
    ReplacingWrite write(path);
    write.open() << text;
    write.commit();
}

// While it lives, every look takes a file's times as a file system whose
// clock ticks once a day stores them: a test's rewrites of one size keep
// size, times and inode, as two saves within a second do on ext2 or FAT
// (one that spans midnight UTC changes the stamp, and so proves less).
class CoarseFileTimes {
public:
    CoarseFileTimes() { detail::setCoarseFileTimes(86400); }
    ~CoarseFileTimes() { detail::setCoarseFileTimes(0); }
    CoarseFileTimes(const CoarseFileTimes&) = delete;
    CoarseFileTimes& operator=(const CoarseFileTimes&) = delete;
};

}  // namespace quorvane::testing
