/*
 * Turns 8-bit or 16-bit samples into PNG files held in memory, and writes finished files to disk
 * by way of temporaries. An encode checks its arguments, filters each row, compresses the filtered
 * rows in one piece and frames them as three chunks. The file writers take bytes that are already
 * complete, so a bad argument throws std::invalid_argument before a file is touched. A failed
 * write becomes a std::runtime_error of the form "can't write <path>: <reason>". A set of files
 * goes through checks, then temporaries, then one joint commit.
 */
#include <quorvane/image/png.h>

#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/image/zlib_stream.h>

#include "files/replacing_set.h"
#include "foundation/text/path_text.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace quorvane {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The CRC covers the type and the data but not the length field, which is why typeAt is taken
// after the length is appended. The size must fit 32 bits, which encodePngBytes ensures for the
// compressed data.
void writePngChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, std::size_t size) {
    appendBigEndian32(out, static_cast<uint32_t>(size));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    appendBigEndian32(out, crc32(out.data() + typeAt, 4 + size));
}

// Picks whichever of left, above and upper left lies nearest to a + b - c. Ties go to a, then b,
// then c, and a decoder breaks them in the same order, so reordering the tests would corrupt
// pictures. With a = 10, b = 20, c = 10 the estimate is 20, and b wins.
inline uint8_t paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// The neighbours are read from the unfiltered samples, and one outside the picture counts as 0.
// `distance` is the size of a pixel in bytes, so a byte is compared with the same byte of the
// pixel to its left. Differences wrap modulo 256: 3 - 5 is stored as 254, and the decoder's
// addition wraps back to 3.
inline uint8_t pngFilterByte(int type, const uint8_t* row, const uint8_t* above, std::size_t x, std::size_t distance) {
    const int value = row[x];
    const int a = x >= distance ? row[x - distance] : 0;
    const int b = above ? above[x] : 0;
    const int c = above && x >= distance ? above[x - distance] : 0;
    switch (type) {
        case 1:
            return static_cast<uint8_t>(value - a);
        case 2:
            return static_cast<uint8_t>(value - b);
        case 3:
            return static_cast<uint8_t>(value - (a + b) / 2);
        case 4:
            return static_cast<uint8_t>(value - paethPredictor(a, b, c));
        default:
            return static_cast<uint8_t>(value);
    }
}

// Tries all five filters and keeps the one whose bytes lie nearest to zero in sum, a common guess
// at what compresses best. It reads the samples and writes just its own slice of `out`, so rows
// may run in any order or at once.
void filterPngRow(const uint8_t* samples, std::size_t rowBytes, std::size_t distance, std::size_t y, uint8_t* out) {
    const uint8_t* row = samples + y * rowBytes;
    const uint8_t* above = y > 0 ? row - rowBytes : nullptr;
    int best = 0;
    uint64_t bestScore = 0;
    for (int type = 0; type < 5; ++type) {
        uint64_t score = 0;
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const uint8_t v = pngFilterByte(type, row, above, x, distance);
            // The byte counts as a signed difference: 254 stands for -2 and adds 2, not 254.
            score += v < 128 ? v : 256u - v;
        }
        // Type 0 sets the first score, and the strict comparison keeps the lower type on a tie. On
        // the top row Up therefore never beats None, nor Paeth Sub, since their bytes are equal
        // there.
        if (type == 0 || score < bestScore) {
            best = type;
            bestScore = score;
        }
    }
    // Each output row is one byte longer than its samples, for the filter type in front.
    uint8_t* target = out + y * (rowBytes + 1);
    target[0] = static_cast<uint8_t>(best);
    for (std::size_t x = 0; x < rowBytes; ++x) target[1 + x] = pngFilterByte(best, row, above, x, distance);
}

// Expects arguments that checkPng has passed and samples in file order, high byte first at 16
// bits. `name` is the public function that the error message names.
std::vector<uint8_t> encodePngBytes(const char* name, int width, int height, int channels, int bytesPerSample,
                                    const uint8_t* samples) {
    // Each factor is widened before multiplying, so a large picture doesn't overflow int.
    const std::size_t rowBytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) * static_cast<std::size_t>(bytesPerSample);
    const std::size_t distance = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bytesPerSample);
    const std::size_t rows = static_cast<std::size_t>(height);
    std::vector<uint8_t> filtered(rows * (rowBytes + 1), 0);
    if (rows > 16) {
        parallelRange(
            0, rows, [&](std::size_t y) { filterPngRow(samples, rowBytes, distance, y, filtered.data()); }, 16);
    } else {
        for (std::size_t y = 0; y < rows; ++y) filterPngRow(samples, rowBytes, distance, y, filtered.data());
    }
    const std::vector<uint8_t> compressed = zlibCompress(filtered);
    // Assigning a new vector gives the memory back before the output is built; clear() would keep
    // it.
    filtered = std::vector<uint8_t>();
    // One IDAT chunk's length field holds at most 2^31 - 1 bytes.
    if (compressed.size() > 0x7FFFFFFFu)
        throw std::invalid_argument(std::string(name) + ": the compressed image is too large for one PNG chunk");

    std::vector<uint8_t> out(kSignature, kSignature + 8);
    // The signature, then IHDR (12 bytes of framing and 13 of data), then the framing of IDAT, its
    // data, and an empty IEND.
    out.reserve(8 + 25 + 12 + compressed.size() + 12);
    std::vector<uint8_t> header;
    appendBigEndian32(header, static_cast<uint32_t>(width));
    appendBigEndian32(header, static_cast<uint32_t>(height));
    // Indexed by the channel count: grey, grey with alpha, RGB, RGBA. Entry 0 is a filler, as
    // checkPng refuses zero channels.
    static const uint8_t kColourType[5] = {0, 0, 4, 2, 6};
    const uint8_t rest[5] = {static_cast<uint8_t>(8 * bytesPerSample), kColourType[channels], 0, 0, 0};
    header.insert(header.end(), rest, rest + 5);
    writePngChunk(out, "IHDR", header.data(), header.size());
    writePngChunk(out, "IDAT", compressed.data(), compressed.size());
    writePngChunk(out, "IEND", nullptr, 0);
    return out;
}

// Must run before encodePngBytes, which reads the samples by the given size without checking
// bounds. The sign test comes first because a negative size cast to size_t would turn huge.
// `count` is in samples, not bytes, at both depths.
void checkPng(const char* name, int width, int height, int channels, std::size_t count) {
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4)
        throw std::invalid_argument(std::string(name) + ": bad size or channels");
    if (count !=
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels))
        throw std::invalid_argument(std::string(name) + ": pixel count does not match the size");
}

}  // namespace

std::vector<uint8_t> encodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    checkPng("encodePng", width, height, channels, pixels.size());
    return encodePngBytes("encodePng", width, height, channels, 1, pixels.data());
}

std::vector<uint8_t> encodePng16(int width, int height, int channels, const std::vector<uint16_t>& samples) {
    checkPng("encodePng16", width, height, channels, samples.size());
    std::vector<uint8_t> bytes(samples.size() * 2);
    // Shifting makes the order independent of the machine's: 0x1234 becomes 0x12, 0x34.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(samples[i]);
    }
    return encodePngBytes("encodePng16", width, height, channels, 2, bytes.data());
}

// Every image is checked before the first is encoded, so one bad entry fails the batch without
// wasted work. Results keep the order of the images, each job filling its own slot.
std::vector<std::vector<uint8_t>> encodePngs(const std::vector<PngImage>& images) {
    for (const PngImage& image : images) {
        if (!image.pixels) throw std::invalid_argument("encodePngs: an image has no pixels");
        checkPng("encodePng", image.width, image.height, image.channels, image.pixels->size());
    }
    std::vector<std::vector<uint8_t>> results(images.size());
    const auto encode = [&](std::size_t i) {
        const PngImage& image = images[i];
        results[i] = encodePngBytes("encodePng", image.width, image.height, image.channels, 1, image.pixels->data());
    };
    if (images.size() > 1) {
        parallelRange(0, images.size(), encode, 1);
    } else if (images.size() == 1) {
        // A lone image can still spread its rows over threads inside encodePngBytes.
        encode(0);
    }
    return results;
}

namespace {

// The system's reason in a replacing write's "... '<target>': <reason>".
std::string reasonIn(const std::string& what) {
    // The last match is taken, since the path in the message may itself contain these characters.
    // Without a match the reason is empty, and callers rely on that.
    const std::size_t colon = what.rfind("': ");
    return colon == std::string::npos ? std::string() : what.substr(colon + 3);
}

// The same for a file of a set, which names a pipe or a device at its name
// as the readers do.
std::string setReasonIn(const std::string& what) {
    const std::string notAFile = "' is not a file";
    // The length test keeps the unsigned subtraction from wrapping on a short message.
    if (what.size() > notAFile.size() && what.compare(what.size() - notAFile.size(), notAFile.size(), notAFile) == 0)
        return "not a regular file";
    return reasonIn(what);
}

[[noreturn]] void cannotWrite(const std::string& path, const std::string& reason) {
    throw std::runtime_error("can't write " + path + (reason.empty() ? std::string() : ": " + reason));
}

// The file's temporary, written whole; its move waits for the set's commit.
std::unique_ptr<ReplacingWrite> writtenTemporary(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string reason;
    try {
        auto write = std::make_unique<ReplacingWrite>(detail::toPlatformPath(path));
        std::ostream& out = write->open();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Flushing pushes buffered bytes out now, so a full disk shows in the stream's state
        // before it is tested.
        out.flush();
        if (out) return write;
        if (const auto* stream = dynamic_cast<const ExclusiveFileStream*>(&out)) reason = stream->reason();
    } catch (const std::runtime_error& error) {
        reason = setReasonIn(error.what());
    }
    // Thrown outside the try, so the handler above can't catch this message and reword it.
    cannotWrite(path, reason);
}

}  // namespace

void writeBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Written beside the target and moved onto it only when complete, so a
    // failed write never leaves a truncated file where the old one was.
    ReplacingWrite write(detail::toPlatformPath(path));
    // The constructor stands before the try, so a path it refuses is reported in its own words,
    // without "can't write".
    try {
        write.open().write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        write.commit();
    } catch (const std::runtime_error& error) {
        // The reason, without the path the message already names.
        cannotWrite(path, reasonIn(error.what()));
    }
}

void writeBinaryFiles(const std::vector<std::string>& paths, const std::vector<std::vector<uint8_t>>& files) {
    if (paths.size() != files.size()) throw std::invalid_argument("writeBinaryFiles: a path per file");
    // All paths are checked before any temporary is made, so a bad last path costs no writing.
    for (const std::string& path : paths) {
        try {
            requireTargetPath(detail::toPlatformPath(path));
        } catch (const std::runtime_error& error) {
            // A path that names no file is refused in its own words.
            if (reasonIn(error.what()).empty()) throw;
            cannotWrite(path, reasonIn(error.what()));
        }
    }
    // Two paths of one file would meet at one temporary before the set's
    // own check: refused here, in the set's words.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        names.push_back(detail::targetKey(detail::toPlatformPath(paths[i])));
        for (std::size_t j = 0; j < i; ++j)
            if (names[j] == names[i]) cannotWrite(paths[i], "two files of the set have this name");
    }
    // These own the temporaries until the function ends, while `set` merely borrows them. Both
    // follow the order of `paths`, which lets `failed` pick the path to name.
    std::vector<std::unique_ptr<ReplacingWrite>> writes;
    for (std::size_t i = 0; i < paths.size(); ++i) writes.push_back(writtenTemporary(paths[i], files[i]));
    std::vector<ReplacingWrite*> set;
    for (const auto& write : writes) set.push_back(write.get());
    std::size_t failed = 0;
    try {
        detail::commitAllOrNone(set, &failed);
    } catch (const std::runtime_error& error) {
        cannotWrite(paths[failed], setReasonIn(error.what()));
    }
}

void writePngFile(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    // The encoding is finished before writeBinaryFile is entered, so a refused argument leaves an
    // existing file alone.
    writeBinaryFile(path, encodePng(width, height, channels, pixels));
}

void writePng16File(const std::string& path, int width, int height, int channels,
                    const std::vector<uint16_t>& samples) {
    writeBinaryFile(path, encodePng16(width, height, channels, samples));
}

void writeCompressedPngs(const std::vector<std::string>& paths, const std::vector<PngImage>& images) {
    if (paths.size() != images.size()) throw std::invalid_argument("writeCompressedPngs: a path per image");
    writeBinaryFiles(paths, encodePngs(images));
}

}  // namespace quorvane
