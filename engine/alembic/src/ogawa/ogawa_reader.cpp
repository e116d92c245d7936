/*
 * Turns the bytes of a container into group children and data blocks, checking each offset and
 * length before it is followed. Bytes serves ranges either from a held descriptor or from a copy
 * in memory, and Reader sees no difference between the two. Reader takes the header once, when
 * constructed; after that the root offset goes to groupChildren, a child with the top bit set goes
 * to data, and the DataRef from there goes to read or readAll. Damage deeper in the file therefore
 * shows only when the reference leading to it is followed.
 */
#include "ogawa/ogawa_reader.h"

#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/held_folder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::alembic::ogawa {

std::shared_ptr<const Bytes> Bytes::openFile(const std::string& path) {
    if (path.empty()) throw FormatError("no path given");
    // Without O_NONBLOCK a pipe with no writer would block here, before the
    // regular-file test below could refuse it.
    const int fd = quorvane::openForReading(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) throw FormatError(std::string("cannot open the file: ") + std::strerror(errno));
    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<Bytes> bytes(new Bytes());
    bytes->fd_ = fd;  // closed by the destructor from here on
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FormatError(std::string("cannot open the file: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw FormatError("not a regular file");
    bytes->size_ = static_cast<uint64_t>(st.st_size);
    return bytes;
}

// Leaves fd_ at -1, which is what sends read and heldStamp down the in-memory path. The caller's
// buffer may go once this returns.
std::shared_ptr<const Bytes> Bytes::copyOf(const void* data, size_t size) {
    std::shared_ptr<Bytes> bytes(new Bytes());
    bytes->owned_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    bytes->size_ = size;
    return bytes;
}

Bytes::~Bytes() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t Bytes::heldStamp() const { return fd_ < 0 ? 0 : quorvane::openFileContentStamp(fd_); }

void Bytes::read(uint64_t offset, uint64_t count, void* out) const {
    // Subtracting avoids a sum that wraps: with size_ 100, offset 40 and count 2^64 - 8, offset +
    // count would come to 32 and pass, while here count is compared with 60.
    if (offset > size_ || count > size_ - offset) {
        throw FormatError("a read of " + std::to_string(count) + " bytes at " + std::to_string(offset) +
                          " lies outside the file");
    }
    // An empty vector's data() may be null, as in readAll of an empty block, and memcpy must not
    // be given that.
    if (count == 0) return;
    if (fd_ < 0) {
        std::memcpy(out, owned_.data() + offset, count);
        return;
    }
    uint8_t* into = static_cast<uint8_t*>(out);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t want = std::min<uint64_t>(count - done, uint64_t(1) << 30);
        // pread may return less than asked, so the loop goes on from done. A block of 2.5 GiB
        // takes at least three calls because of the 1 GiB cap.
        const ssize_t got = ::pread(fd_, into + done, static_cast<size_t>(want), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FormatError(std::string("cannot read the file: ") + std::strerror(errno));
        if (got == 0) {
            throw FormatError("the file was cut short while it was open: it ends before byte " +
                              std::to_string(offset + done) + " of the " + std::to_string(size_) +
                              " it held when opened");
        }
        done += static_cast<uint64_t>(got);
    }
}

Reader::Reader(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {
    const uint64_t size = bytes_->size();
    if (size < 16) throw FormatError("the file is too short to be an archive (" + std::to_string(size) + " bytes)");
    uint8_t p[16];
    bytes_->read(0, 16, p);
    if (std::memcmp(p, "Ogawa", 5) != 0) throw FormatError("not an Ogawa archive (bad magic number)");
    frozen_ = p[5] == 0xff;
    // The high byte comes first: bytes 0 and 1 give version 1.
    version_ = static_cast<uint16_t>((p[6] << 8) | p[7]);
    // The root offset is only stored here; groupChildren checks it when it is followed.
    std::memcpy(&root_, p + 8, 8);
    if (version_ != 1) throw FormatError("unsupported Ogawa version " + std::to_string(version_));
    if (!frozen_) throw FormatError("the archive was not closed cleanly while being written");
}

std::vector<uint64_t> Reader::groupChildren(uint64_t offset) const {
    std::vector<uint64_t> children;
    if (offset == 0) return children;
    const uint64_t size = bytes_->size();
    if (isData(offset) || offset < 16 || offset > size || size - offset < 8) {
        throw FormatError("a group offset " + std::to_string(offset) + " lies outside the file");
    }
    uint64_t count = 0;
    bytes_->read(offset, 8, &count);
    // Dividing the room left keeps count * 8 from overflowing, and testing before the resize keeps
    // a false count from asking for huge memory. A group at 100 in a file of 148 bytes has 40
    // bytes after its count, so at most 5 children.
    if (count > (size - offset - 8) / 8) {
        throw FormatError("a group at " + std::to_string(offset) + " claims " + std::to_string(count) +
                          " children past the end of the file");
    }
    children.resize(count);
    if (count) bytes_->read(offset + 8, count * 8, children.data());
    return children;
}

DataRef Reader::data(uint64_t child) const {
    DataRef ref;
    const uint64_t at = child & ~0x8000000000000000ULL;
    if (!isData(child)) throw FormatError("a group stands where a data block is expected");
    // The top bit alone marks an empty block, which has no length stored anywhere.
    if (at == 0) return ref;
    const uint64_t size = bytes_->size();
    if (at < 16 || at > size || size - at < 8) {
        throw FormatError("a data offset " + std::to_string(at) + " lies outside the file");
    }
    uint64_t length = 0;
    bytes_->read(at, 8, &length);
    if (length > size - at - 8) {
        throw FormatError("a data block at " + std::to_string(at) + " claims " + std::to_string(length) +
                          " bytes past the end of the file");
    }
    // Child 0x8000000000000010 with a stored length of 4 gives offset 24 and size 4.
    ref.offset = at + 8;
    ref.size = length;
    return ref;
}

void Reader::read(const DataRef& ref, uint64_t offset, uint64_t size, void* out) const {
    // Bounds the read by the block, not just by the file, so it cannot run on into whatever
    // follows the block.
    if (offset > ref.size || size > ref.size - offset) throw FormatError("a read past the end of a data block");
    bytes_->read(ref.offset + offset, size, out);
}

std::vector<uint8_t> Reader::readAll(const DataRef& ref) const {
    std::vector<uint8_t> out(ref.size);
    read(ref, 0, ref.size, out.data());
    return out;
}

}  // namespace quorvane::alembic::ogawa
