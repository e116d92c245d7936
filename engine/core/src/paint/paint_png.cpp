/*
 * Turns pixel bytes into PNG files without compressing them and writes textures out as PNG.
 * writePng checks the sizes, then builds the signature and the IHDR, IDAT and IEND chunks in one
 * buffer; savePng encodes that way before it writes the file. writeImagePng takes another path: it
 * samples a texture into bytes, decides between gray and RGBA, and leaves the encoding to
 * writePngFile. Each chunk is opened by beginChunk, filled by appending, and closed by finishChunk
 * with the returned offset.
 */
#include <quorvane/paint/paint_map.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>
#include <quorvane/image/zlib_stream.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "foundation/text/path_text.h"

namespace quorvane {

namespace {

// A stored deflate block gives its length in 16 bits, so this is the most one block can hold.
constexpr std::size_t kStoredBlock = 65535;

// Leaves room for length and type; finishChunk fills them in and appends the
// CRC over type and data.
std::size_t beginChunk(std::vector<uint8_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + 8);
    return at;
}

// Everything appended since beginChunk counts as the chunk's data, so chunks can't be nested or
// interleaved. The type has to be in place before the CRC is taken, as the CRC covers it; the
// length field is left out of both the count and the CRC.
void finishChunk(std::vector<uint8_t>& out, std::size_t at, const char type[4]) {
    const uint32_t length = static_cast<uint32_t>(out.size() - at - 8);
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
    std::memcpy(out.data() + at + 4, type, 4);
    appendBigEndian32(out, crc32(out.data() + at + 4, out.size() - at - 4));
}

}  // namespace

std::vector<uint8_t> writePng(int32_t width, int32_t height, int32_t channels, const std::vector<uint8_t>& bytes) {
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4)
        throw std::runtime_error("writePng: bad size or channels");
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // Each row is preceded by one filter byte, so the raw stream is longer than the pixels by the
    // height.
    const std::size_t stride = row + 1;
    const std::size_t raw = stride * static_cast<std::size_t>(height);
    // Rounds up: 65535 raw bytes fit one block and 65536 need two.
    const std::size_t blocks = std::max<std::size_t>(1, (raw + kStoredBlock - 1) / kStoredBlock);
    // The whole stream is one IDAT chunk, whose length field holds at most
    // 2^31 - 1 bytes (zlib header, stored blocks with their 5-byte heads,
    // Adler-32); a longer one would be written as a corrupt file.
    if (2 + raw + 5 * blocks + 4 > 0x7FFFFFFFu)
        throw std::runtime_error("writePng: the image is too large for one PNG chunk");
    if (bytes.size() != row * static_cast<std::size_t>(height))
        throw std::runtime_error("writePng: pixel count does not match the size");

    std::vector<uint8_t> out;
    // The 63 bytes are the signature (8), length, type and CRC of three chunks (36), the IHDR data
    // (13), the zlib header (2) and the Adler-32 (4).
    out.reserve(raw + 5 * blocks + 63);
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    out.insert(out.end(), signature, signature + 8);

    std::size_t at = beginChunk(out);
    appendBigEndian32(out, static_cast<uint32_t>(width));
    appendBigEndian32(out, static_cast<uint32_t>(height));
    // Indexed by channel count: 1 is gray, 2 gray with alpha, 3 RGB, 4 RGBA. Entry 0 is a filler,
    // since a count below 1 has been refused above.
    static const uint8_t colourType[5] = {0, 0, 4, 2, 6};
    // Bit depth 8 and the colour type, then zeros for deflate, the standard filter set and no
    // interlacing.
    out.insert(out.end(), {8, colourType[channels], 0, 0, 0});
    finishChunk(out, at, "IHDR");

    at = beginChunk(out);
    // The two zlib header bytes: deflate with a 32K window, and a check value that makes 0x7801 a
    // multiple of 31.
    out.push_back(0x78);
    out.push_back(0x01);
    // Adler-32 starts from 1, not 0.
    uint32_t adler = 1;
    std::size_t position = 0;
    do {
        const std::size_t length = std::min(kStoredBlock, raw - position);
        const bool last = position + length == raw;
        // The first byte holds the final-block bit over a block type of 0, stored. The length and
        // its complement follow, low byte first, unlike the big-endian chunk fields.
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(length & 0xFF));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(~length & 0xFF));
        out.push_back(static_cast<uint8_t>((~length >> 8) & 0xFF));
        const std::size_t end = position + length;
        while (position < end) {
            // The position counts filter bytes too. With 2 RGB pixels a row (row 6, stride 7),
            // position 9 is byte 2 of row 1, which is pixel byte 1 * 6 + 1 = 7.
            const std::size_t inRow = position % stride;
            const std::size_t start = out.size();
            if (inRow == 0) {
                out.push_back(0);  // no filter
                ++position;
            } else {
                // A run stops at the end of the row or of the block, whichever comes first, so a
                // row cut by a block goes on in the next one without a second filter byte.
                const std::size_t take = std::min(stride - inRow, end - position);
                const uint8_t* from = bytes.data() + (position / stride) * row + (inRow - 1);
                out.insert(out.end(), from, from + take);
                position += take;
            }
            // The checksum covers the filter bytes and pixels but not the block heads, so it
            // starts at the piece just added.
            adler = adler32(out.data() + start, out.size() - start, adler);
        }
    } while (position < raw);
    appendBigEndian32(out, adler);
    finishChunk(out, at, "IDAT");

    at = beginChunk(out);
    finishChunk(out, at, "IEND");
    return out;
}

void savePng(const std::string& path, int32_t width, int32_t height, int32_t channels,
             const std::vector<uint8_t>& bytes) {
    // Encoded before the file is touched; written beside the target and moved
    // onto it, so a failed save never destroys the map already on disk.
    writeBinaryFile(path, writePng(width, height, channels, bytes));
}

void writeImagePng(const Texture& texture, const std::string& path) {
    requireSingleImage(texture);
    const int w = texture.width(), h = texture.height();
    if (w <= 0 || h <= 0) throw std::invalid_argument("writeImagePng: the image has no size");
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<uint8_t> rgba(count * 4);
    bool gray = true;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            // Samples at texel centres. PNG rows run from the top while v grows upwards, so row 0
            // of 2 reads v = 0.75.
            const Rgba c =
                texture.sample((j + 0.5f) / static_cast<float>(w), 1.0f - (i + 0.5f) / static_cast<float>(h));
            uint8_t* p = rgba.data() + (static_cast<std::size_t>(i) * w + j) * 4;
            p[0] = mapByte(c.r);
            p[1] = mapByte(c.g);
            p[2] = mapByte(c.b);
            p[3] = mapByte(c.a);
            // Judged on the rounded bytes, since those are what the file stores. One coloured
            // texel, or one with alpha 254, makes the whole image RGBA.
            gray = gray && p[0] == p[1] && p[0] == p[2] && p[3] == 255;
        }
    }
    if (!gray) {
        writePngFile(path, w, h, 4, rgba);
        return;
    }
    std::vector<uint8_t> red(count);
    // Red can stand for the gray value because the three colours were found equal.
    for (std::size_t k = 0; k < count; ++k) red[k] = rgba[k * 4];
    writePngFile(path, w, h, 1, red);
}

// Upper and lower case are both accepted. A file named just ".png" has no extension by the
// filesystem rules and is refused.
void requirePngPath(const std::string& path) {
    std::string extension = detail::toPlatformPath(path).extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension != ".png")
        throw std::runtime_error(path +
                                 " is not a PNG, and painting writes PNG: link the map to its image again (Relink "
                                 "Image), which paints a PNG copy");
}

}  // namespace quorvane
