#pragma once
// The Ogawa container, write side: a 16-byte header ("Ogawa", the frozen
// flag, version 1, the offset of the root group), then data blocks (a 64-bit
// size and the bytes) and groups (a 64-bit child count and one 64-bit offset
// per child, data children marked by the top bit), in any order.
#include <quorvane/foundation/path_nul.h>

#include <quorvane/foundation/exclusive_file.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::alembic::ogawa {

constexpr uint64_t kEmptyGroup = 0;
constexpr uint64_t kDataBit = 0x8000000000000000ULL;
constexpr uint64_t kEmptyData = kDataBit;

// A failed write of the container file; the message names the file.
class WriteError : public std::runtime_error {
public:
    explicit WriteError(const std::string& message, std::string reason = std::string())
        : std::runtime_error(withNulShown(message)), reason_(std::move(reason)) {}
    // The system's text for a file that could not be opened; else empty.
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// A child reference as stored in a group: an offset, with kDataBit for data.
using ChildRef = uint64_t;

class Writer {
public:
    // Creates the file afresh with `mode` (less the umask; see
    // createOwnFile: at a name of its own beside `path` when another
    // writer's of unknown fate stands there, told in `made`); throws
    // WriteError naming it when it cannot be opened.
    explicit Writer(const std::string& path, unsigned mode = 0666, std::filesystem::path* made = nullptr);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Appends a data block made of the pieces; an empty block is kEmptyData.
    ChildRef writeData(const void* data, uint64_t size);
    ChildRef writeData(const void* const* pieces, const uint64_t* sizes, size_t count);
    // Appends a group; a group without children is kEmptyGroup.
    ChildRef writeGroup(const std::vector<ChildRef>& children);
    // Points the header at the root group, sets the frozen flag and closes
    // the stream; throws on any write failure. The file stays held.
    void finish(ChildRef rootGroup);
    // The held file, for its move onto the target after finish.
    ExclusiveFile release();
    uint64_t position() const { return position_; }

private:
    void writeRaw(const void* data, uint64_t size);
    std::string path_;
    // The temporary's hold; file_ writes through a copy of its descriptor.
    ExclusiveFile held_;
    std::FILE* file_ = nullptr;
    uint64_t position_ = 0;
    quorvane::WriteBackAsWritten writtenBack_;  // what is handed to the disk so far
    bool finished_ = false;  // whole and frozen: kept for whoever holds it
};

}  // namespace quorvane::alembic::ogawa
