#pragma once
// The Ogawa container, read side: every offset and size is checked against
// the file's length before it is followed, and the bytes are read, never
// mapped: a file cut short by another program while it is open gives an
// error on the read past its new end, where a mapping raises a signal.

#include <quorvane/foundation/path_nul.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::alembic::ogawa {

// A damaged or unreadable file; the message says what is wrong, without the
// path (the layer above adds it).
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
    explicit FormatError(const char* message) : std::runtime_error(message) {}
};

// Read-only bytes of a file kept open, or held in memory.
class Bytes {
public:
    static std::shared_ptr<const Bytes> openFile(const std::string& path);
    static std::shared_ptr<const Bytes> copyOf(const void* data, size_t size);
    ~Bytes();
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    // The length when opened: every offset is judged against it.
    uint64_t size() const { return size_; }
    // Copies `count` bytes from `offset` (within size()); FormatError when
    // the file now ends before them or cannot be read.
    void read(uint64_t offset, uint64_t count, void* out) const;
    // The content stamp of the file held open (openFileContentStamp); 0 for
    // bytes held in memory.
    uint64_t heldStamp() const;

private:
    Bytes() = default;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<uint8_t> owned_;
};

struct DataRef {
    uint64_t offset = 0;  // of the first byte after the size
    uint64_t size = 0;
};

class Reader {
public:
    explicit Reader(std::shared_ptr<const Bytes> bytes);
    bool frozen() const { return frozen_; }
    uint16_t version() const { return version_; }
    uint64_t rootGroup() const { return root_; }
    uint64_t fileSize() const { return bytes_->size(); }
    uint64_t heldStamp() const { return bytes_->heldStamp(); }

    // The child references of the group at that offset (kEmptyGroup: none).
    std::vector<uint64_t> groupChildren(uint64_t offset) const;
    static bool isData(uint64_t child) { return (child & 0x8000000000000000ULL) != 0; }
    // The data block a child reference names (kEmptyData: size 0).
    DataRef data(uint64_t child) const;
    // Copies bytes of a data block; throws when they lie outside it.
    void read(const DataRef& ref, uint64_t offset, uint64_t size, void* out) const;
    std::vector<uint8_t> readAll(const DataRef& ref) const;

private:
    std::shared_ptr<const Bytes> bytes_;
    bool frozen_ = false;
    uint16_t version_ = 0;
    uint64_t root_ = 0;
};

}  // namespace quorvane::alembic::ogawa
