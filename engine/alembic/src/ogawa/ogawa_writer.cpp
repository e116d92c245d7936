#include "ogawa/ogawa_writer.h"

#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/standard_streams.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane::alembic::ogawa {
namespace {

constexpr char kHeader[16] = {'O', 'g', 'a', 'w', 'a', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

Writer::Writer(const std::string& path, unsigned mode, std::filesystem::path* made) : path_(path) {
    // The temporary archive is made afresh, never opened through a link: at
    // a name of its own when another writer's, of a fate this machine
    // cannot tell, stands at the one asked for.
    std::filesystem::path at;
    held_ = createOwnFile(path_, mode, at);
    const int madeError = errno;
    try {
        if (held_.isOpen()) {
            if (at.native() != path_) path_ = at.native();
            if (made) *made = at;
            // The stream writes through a copy of the descriptor, so that the
            // finished file is still held (and the name still marked as this
            // writer's) after the stream is closed, until it is moved.
            const int copy = ::fcntl(held_.descriptor(), F_DUPFD_CLOEXEC, quorvane::kFirstOwnDescriptor);
            file_ = copy < 0 ? nullptr : ::fdopen(copy, "wb");
            if (!file_) {
                const int error = errno;
                if (copy >= 0) ::close(copy);
                removeOwnFile(at, held_.descriptor());
                held_.close();
                errno = error;
            }
        } else {
            errno = madeError;
        }
        if (!file_) {
            const std::string reason = std::strerror(errno);
            throw WriteError("cannot open '" + path_ + "' for writing: " + reason, reason);
        }
        // Large sample arrays go straight through; a big buffer keeps the many
        // small header writes cheap.
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        writeRaw(kHeader, sizeof(kHeader));
    } catch (...) {
        // Never made whole: only this writer's own file goes, never another
        // writer's at the name asked for.
        if (held_.isOpen()) removeOwnFile(at, held_.descriptor());
        if (file_) std::fclose(file_);
        file_ = nullptr;
        throw;
    }
}

Writer::~Writer() {
    if (file_) std::fclose(file_);
    // Never finished and still held: the archive was given up. It goes
    // while this writer holds it, by the name kept as text, so that nothing
    // here allocates (a look by name at whose file it is reads the notes,
    // which a spent heap cannot, and would leave it).
    if (!finished_ && held_.isOpen()) quorvane::removeOwnFile(path_.c_str(), held_.descriptor());
}

ExclusiveFile Writer::release() { return std::move(held_); }

void Writer::writeRaw(const void* data, uint64_t size) {
    if (size == 0) return;
    if (std::fwrite(data, 1, size, file_) != size) {
        throw WriteError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    position_ += size;
    // The archive is flushed to disk before it replaces its target: what is
    // written goes to the disk as it comes, so that flush finds little left.
    if (writtenBack_.due(position_) && std::fflush(file_) == 0) {
        writtenBack_.wrote(::fileno(file_), position_);
        if (writtenBack_.error() != 0)
            throw WriteError("cannot write '" + path_ + "': " + std::strerror(writtenBack_.error()));
    }
}

ChildRef Writer::writeData(const void* data, uint64_t size) { return writeData(&data, &size, 1); }

ChildRef Writer::writeData(const void* const* pieces, const uint64_t* sizes, size_t count) {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += sizes[i];
    if (total == 0) return kEmptyData;
    const uint64_t at = position_;
    writeRaw(&total, 8);
    for (size_t i = 0; i < count; ++i) writeRaw(pieces[i], sizes[i]);
    return at | kDataBit;
}

ChildRef Writer::writeGroup(const std::vector<ChildRef>& children) {
    if (children.empty()) return kEmptyGroup;
    const uint64_t at = position_;
    const uint64_t count = children.size();
    writeRaw(&count, 8);
    writeRaw(children.data(), count * 8);
    return at;
}

void Writer::finish(ChildRef rootGroup) {
    if (std::fseek(file_, 8, SEEK_SET) != 0) {
        throw WriteError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    writeRaw(&rootGroup, 8);
    // The frozen flag goes last: a reader accepts only a file whose every
    // byte was written.
    if (std::fflush(file_) != 0 || std::fseek(file_, 5, SEEK_SET) != 0) {
        throw WriteError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    const unsigned char frozen = 0xff;
    writeRaw(&frozen, 1);
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) {
        throw WriteError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    finished_ = true;
}

}  // namespace quorvane::alembic::ogawa
