#include "vrscene_spool.h"

#include "vrscene_lists.h"

#include <quorvane/vrscene/vrscene_writer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace quorvane::vrscene {

namespace fs = std::filesystem;

namespace {

// The message of a failed write, with the system's reason. The side file's
// own name is the writer's scratch and tells the user nothing: the scene's does.
std::string cannotWrite(const fs::path& target, const ExclusiveFileStream& stream) {
    return "cannot write a side file of '" + target.u8string() + "': " + stream.reason();
}

void writeText(std::ostream& out, const std::string& text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

uint64_t VrsceneSpool::append(const uint8_t* bytes, std::size_t n) {
    // Scratch of the scene: nobody else's to read.
    if (!stream_.is_open()) {
        if (created || !(created = stream_.openSideFile(target, 0600, path)))
            throw VrsceneError(cannotWrite(target, stream_));
    }
    const uint64_t at = size_;
    if (n > 0) stream_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    if (!stream_) throw VrsceneError(cannotWrite(target, stream_));
    size_ += n;
    return at;
}

bool VrsceneSpool::holds(uint64_t offset, const uint8_t* bytes, std::size_t n) {
    if (n == 0) return true;
    if (!stream_.flush()) throw VrsceneError(cannotWrite(target, stream_));
    std::vector<uint8_t> piece(std::min<std::size_t>(n, std::size_t(1) << 20));
    for (std::size_t done = 0; done < n;) {
        const std::size_t k = std::min(piece.size(), n - done);
        readAt(offset + done, piece.data(), k);
        if (std::memcmp(piece.data(), bytes + done, k) != 0) return false;
        done += k;
    }
    return true;
}

bool VrsceneSpool::sameAsLast(Key& key, const uint8_t* bytes) {
    if (keys.empty()) return false;
    const Key& last = keys.back();
    if (last.form != key.form || last.rawLength != key.rawLength || last.length != key.length) return false;
    if (!holds(last.offset, bytes, static_cast<std::size_t>(key.length))) return false;
    key.offset = last.offset;
    return true;
}

bool VrsceneSpool::finishWriting(std::string& message) {
    if (!stream_.is_open() || stream_.rewind()) return true;
    message = cannotWrite(target, stream_);
    return false;
}

void VrsceneSpool::readAt(uint64_t offset, uint8_t* into, std::size_t n) {
    const int fd = stream_.descriptor();
    while (n > 0) {
        const ssize_t got = fd < 0 ? -1 : ::pread(fd, into, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A key whose bytes cannot be read back would make a wrong scene.
        if (got <= 0) throw VrsceneError("cannot read a side file of '" + target.u8string() + "'");
        into += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
}

// Called as each piece is read, before its text is written: what the side
// file gives back is never less than what the scene takes for it (its text
// is as long or longer), so the disk never holds much more than the scene.
void VrsceneSpool::letGoBefore(uint64_t end) { released_.upTo(stream_.descriptor(), end); }

void VrsceneSpool::writeValue(std::ostream& out, const Key& key, uint64_t before, ReadPieces& pieces) {
    if (pieces.bytes.empty()) {
        pieces.bytes.resize(ReadPieces::kPiece);
        pieces.text.resize(2 * ReadPieces::kPiece);
    }
    if (key.form == KeyForm::Text) {
        for (uint64_t done = 0; done < key.length;) {
            const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(pieces.bytes.size(), key.length - done));
            readAt(key.offset + done, pieces.bytes.data(), k);
            done += k;
            letGoBefore(std::min(before, key.offset + done));
            out.write(reinterpret_cast<const char*>(pieces.bytes.data()), static_cast<std::streamsize>(k));
        }
        return;
    }
    writeText(out, listHead(listType));
    if (key.form == KeyForm::Zipc) writeText(out, zipcHeader(key.rawLength, static_cast<uint32_t>(key.length)));
    for (uint64_t done = 0; done < key.length;) {
        const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(pieces.bytes.size(), key.length - done));
        readAt(key.offset + done, pieces.bytes.data(), k);
        letGoBefore(std::min(before, key.offset + done + k));
        std::size_t chars = 2 * k;
        if (key.form == KeyForm::Hex) {
            writeHexPayload(pieces.bytes.data(), k, pieces.text.data());
        } else {
            // Every piece but the last is whole groups of 3.
            writeBase64(pieces.bytes.data(), k, pieces.text.data());
            chars = 4 * ((k + 2) / 3);
        }
        out.write(pieces.text.data(), static_cast<std::streamsize>(chars));
        done += k;
    }
    writeText(out, "\")");
}

void VrsceneSpool::writeParameter(std::ostream& out, ReadPieces& pieces) {
    if (keys.empty()) return;
    std::string text = "  " + param + "=";
    // Keys of the same bytes have the same value; an empty value is at
    // whatever offset the file had reached.
    const Key& first = keys[0];
    const bool animated = std::any_of(keys.begin(), keys.end(), [&](const Key& k) {
        return k.form != first.form || k.length != first.length || (k.length > 0 && k.offset != first.offset);
    });
    constexpr uint64_t kNoneAfter = ~uint64_t(0);
    if (!animated) {
        writeText(out, text);
        writeValue(out, keys[0], kNoneAfter, pieces);
        writeText(out, ";\n");
        removeSideFile();
        return;
    }
    text += "interpolate(";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        text += i == 0 ? "\n    (" : ",\n    (";
        formatVrsceneDouble(text, keys[i].time);
        text += ", ";
        writeText(out, text);
        text.clear();
        // A key takes the bytes of the key before it again, never earlier
        // ones: what lies before the next key's is read no more.
        writeValue(out, keys[i], i + 1 < keys.size() ? keys[i + 1].offset : kNoneAfter, pieces);
        text += ")";
    }
    text += ");\n";
    writeText(out, text);
    removeSideFile();
}

void VrsceneSpool::removeSideFile() {
    if (!created) return;
    // Only this writer's own file: the name is no longer looked at once gone.
    if (stream_.is_open()) removeOwnFile(path, stream_.descriptor());
    stream_.close();
    created = false;
}

}  // namespace quorvane::vrscene
