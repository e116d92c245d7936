/*
 * Turns pixel arrays into the bytes of TGA, TIFF and OpenEXR files and writes them out. Each
 * encoder builds its whole file in memory, so an argument it refuses throws before the target is
 * touched. imageFileBytes is the checked way in for float pixels: it settles format, channels,
 * size and bit depth, then hands over to tiffBytes, exrBytes, a PNG encoder or tgaBytes. The write
 * functions pass the finished bytes to writeBinaryFile, for the most part through writeWhole,
 * which rewords its failures. Rows and blocks are encoded in parallel, with each task filling only
 * its own part of the output.
 */
#include <quorvane/cardmaps/card_image.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>
#include <quorvane/image/zlib_stream.h>

#include "card_file_set.h"
#include "foundation/text/path_text.h"
#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quorvane {
namespace {

// Every image file goes through the engine's replacing write; its failures
// are reported in the words of these writers.
void writeWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    // No path: refused as it stands, with no file named in it.
    requireTargetPath(detail::toPlatformPath(path));
    try {
        writeBinaryFile(path, bytes);
    } catch (const std::runtime_error& error) {
        // The system's reason, without the path the message already names.
        const std::string what = error.what();
        // The prefix is matched with its colon but cut without it, so the reason keeps its own ":
        // ". For a.tga, "can't write a.tga: File too large" becomes "cannot write 'a.tga': File
        // too large". A message of another form leaves the reason empty, and only the path is
        // named.
        const std::string said = "can't write " + path;
        const std::string reason = what.rfind(said + ": ", 0) == 0 ? what.substr(said.size()) : std::string();
        throw std::runtime_error("cannot write " + quotedPath(path) + reason);
    }
}

// Stores the low 16 bits with the low byte first whatever the machine's byte order, so 0x1234
// becomes 34 12. Higher bits are dropped silently; a caller with a wider value has to check its
// range first.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

void append32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    put32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Copies the terminating zero as well, since EXR names and type names end with one: "Y" adds two
// bytes.
void appendText(std::vector<uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text) + 1);
}

// Values outside 0 to 1 are clamped, so 2.0 gives 255, and 0.5 * 255 = 127.5 rounds up to 128.
uint8_t q8(float v) { return detail::roundedInteger<uint8_t>(v * 255.0f, 0, 255); }
uint16_t q16(float v) { return detail::roundedInteger<uint16_t>(v * 65535.0f, 0, 65535); }

// memcpy reads the bit pattern without breaking the aliasing rules, and keeps negative zero and
// NaN bits as they are.
uint32_t floatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

}  // namespace

// Takes pixels in RGB(A) order, top row first. Sides of zero are accepted when the pixel array is
// empty too, and give a bare 18-byte header. The channel check comes first: with at most 4
// channels, the product of two int sides still fits in 64 bits.
std::vector<uint8_t> detail::tgaBytes(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    if (channels != 1 && channels != 3 && channels != 4) throw std::runtime_error("writeTga: 1, 3 or 4 channels");
    // A negative side times a negative side would pass a bare product check.
    if (width < 0 || height < 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(channels) != pixels.size())
        throw std::runtime_error("writeTga: pixel count does not match the size");
    // The header holds each side in 16 bits; without this check put16 would store 65536 as 0.
    if (width > 65535 || height > 65535)
        throw std::runtime_error("writeTga: a side above 65535 does not fit the header");

    // The zero fill stands for the header fields not set below: no image ID, no colour map and an
    // origin of 0, 0.
    std::vector<uint8_t> bytes(18 + pixels.size(), 0);
    // Type 3 is uncompressed greyscale, type 2 uncompressed true colour.
    bytes[2] = channels == 1 ? 3 : 2;
    put16(&bytes[12], static_cast<uint32_t>(width));
    put16(&bytes[14], static_cast<uint32_t>(height));
    bytes[16] = static_cast<uint8_t>(8 * channels);
    // Bit 0x20 says that the first row is the top one, so rows need no flipping. The low four bits
    // count the alpha bits, 8 when there is a fourth channel.
    bytes[17] = channels == 4 ? 0x28 : 0x20;
    uint8_t* out = bytes.data() + 18;
    if (channels == 1) {
        std::copy(pixels.begin(), pixels.end(), out);
    } else {
        // TGA stores blue first, so red and blue change places. The size check above guarantees
        // whole pixels, which keeps i + 2 and i + 3 inside the array.
        for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(channels)) {
            out[i] = pixels[i + 2];
            out[i + 1] = pixels[i + 1];
            out[i + 2] = pixels[i];
            if (channels == 4) out[i + 3] = pixels[i + 3];
        }
    }
    return bytes;
}

void writeTga(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    writeWhole(path, detail::tgaBytes(width, height, channels, pixels));
}

std::vector<uint8_t> encodeTga(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    return detail::tgaBytes(width, height, channels, pixels);
}

// Converts by integer work on the float's bits, rounding to nearest with ties to even. The range
// checks run from large to small, so the two rounding paths below see only finite values that do
// not vanish to zero.
uint16_t floatToHalf(float value) {
    const uint32_t bits = floatBits(value);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const uint32_t magnitude = bits & 0x7FFFFFFF;
    if (magnitude > 0x7F800000) return static_cast<uint16_t>(sign | 0x7E00);   // NaN
    if (magnitude >= 0x477FF000) return static_cast<uint16_t>(sign | 0x7C00);  // 65520 and up round to infinity
    if (magnitude <= 0x33000000) return sign;                                  // 2^-25 and below: zero
    const int exponent = static_cast<int>(magnitude >> 23);
    // 113 is the float's biased exponent for 2^-14, the smallest normal half.
    if (exponent < 113) {
        // Subnormal half: the mantissa with its hidden bit, shifted into place
        // with round to nearest even.
        const uint32_t mantissa = (magnitude & 0x7FFFFF) | 0x800000;
        const int shift = 126 - exponent;  // 14 .. 24
        // For 3 * 2^-25 the exponent is 103 and the shift 23: 0xC00000 gives half = 1 with a rest
        // of exactly halfway, and as 1 is odd it rounds to 2. Rounding 0x3FF up gives 0x400, which
        // is the smallest normal half, so the carry needs no special case.
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    // Rebiases the exponent from 127 to 15, hence 112: for 1.0 it is 127 - 112 = 15, giving
    // 0x3C00. The cut at 65520 above means that rounding here cannot carry into infinity.
    uint32_t half = ((static_cast<uint32_t>(exponent - 112)) << 10) | ((magnitude >> 13) & 0x3FF);
    const uint32_t rest = magnitude & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // a carry moves into the exponent
    return static_cast<uint16_t>(sign | half);
}

// Lays out an 8-byte header, one directory, the per-channel arrays for colour and then a single
// strip of pixels. The pixels must number width * height * channels; imageFileBytes checks that
// before calling.
std::vector<uint8_t> detail::tiffBytes(int bitDepth, int width, int height, int channels,
                                       const std::vector<float>& pixels) {
    const uint64_t samples =
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(channels);
    const uint64_t length = samples * static_cast<uint64_t>(bitDepth / 8);
    // The strip's byte count goes into a 32-bit directory field, so the product is taken in 64
    // bits and refused before it could be cut.
    if (length >= 0xfffffff1ull) throw std::runtime_error("the image is too big for a TIFF");
    const bool rgb = channels >= 3;
    const uint32_t entries = channels == 4 ? 12 : 11;
    // Header 8, entry count 2, the entries at 12 bytes each and the next-directory offset 4: 146
    // bytes for 11 entries, 158 for 12. That last offset stays zero from the fill, which ends the
    // chain of directories.
    const uint32_t arrays = 14 + 12 * entries;  // first byte after the directory
    // Colour needs two arrays of 16-bit values, bits per sample and sample format, so 4 bytes per
    // channel: 146 + 12 = 158 for RGB, 158 + 16 = 174 for RGBA. Grey has a single value of each,
    // which fits in its entry.
    const uint32_t data = rgb ? arrays + 4 * static_cast<uint32_t>(channels) : arrays;
    const uint16_t format = bitDepth == 32 ? 3 : 1;

    std::vector<uint8_t> bytes(data + length, 0);
    bytes[0] = 0x49;
    bytes[1] = 0x49;
    put16(&bytes[2], 42);
    put32(&bytes[4], 8);
    put16(&bytes[8], entries);
    std::size_t at = 10;
    // Type 3 is a 16-bit SHORT and type 4 a 32-bit LONG. The value field holds four bytes, so the
    // three or four SHORTs of a colour image are replaced by the offset of their array.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(&bytes[at], tag);
        put16(&bytes[at + 2], type);
        put32(&bytes[at + 4], count);
        if (type == 3 && count == 1)
            put16(&bytes[at + 8], value);
        else
            put32(&bytes[at + 8], value);
        at += 12;
    };
    const uint32_t ch = static_cast<uint32_t>(channels);
    // Entries must stay in ascending tag order, as TIFF requires. The number of calls must also
    // match `entries`, because the array and pixel offsets were worked out from it.
    entry(256, 4, 1, static_cast<uint32_t>(width));
    entry(257, 4, 1, static_cast<uint32_t>(height));
    entry(258, 3, ch, rgb ? arrays : static_cast<uint32_t>(bitDepth));
    entry(259, 3, 1, 1);
    entry(262, 3, 1, rgb ? 2 : 1);
    entry(273, 4, 1, data);
    entry(277, 3, 1, ch);
    entry(278, 4, 1, static_cast<uint32_t>(height));
    entry(279, 4, 1, static_cast<uint32_t>(length));
    entry(284, 3, 1, 1);
    // 338 is ExtraSamples; 2 marks the fourth channel as alpha that is not multiplied into the
    // colour.
    if (channels == 4) entry(338, 3, 1, 2);
    entry(339, 3, ch, rgb ? arrays + 2 * ch : format);
    if (rgb) {
        for (uint32_t c = 0; c < ch; ++c) {
            put16(&bytes[arrays + 2 * c], static_cast<uint32_t>(bitDepth));
            put16(&bytes[arrays + 2 * ch + 2 * c], format);
        }
    }

    const std::size_t rowSamples = static_cast<std::size_t>(width) * ch;
    uint8_t* out = bytes.data() + data;
    // Rows start at offsets worked out from their index and do not overlap, so tasks need no lock.
    // 8 and 16 bits are clamped and rounded, while 32 bits keep the float unchanged.
    quorvane::parallelRange(
        0, static_cast<std::size_t>(height),
        [&](std::size_t row) {
            const float* in = pixels.data() + row * rowSamples;
            if (bitDepth == 8) {
                uint8_t* o = out + row * rowSamples;
                for (std::size_t i = 0; i < rowSamples; ++i) o[i] = q8(in[i]);
            } else if (bitDepth == 16) {
                uint8_t* o = out + row * rowSamples * 2;
                for (std::size_t i = 0; i < rowSamples; ++i) put16(o + 2 * i, q16(in[i]));
            } else {
                uint8_t* o = out + row * rowSamples * 4;
                for (std::size_t i = 0; i < rowSamples; ++i) put32(o + 4 * i, floatBits(in[i]));
            }
        },
        16);
    return bytes;
}

void writeTiffFile(const std::string& path, int bitDepth, int width, int height, int channels,
                   const std::vector<float>& pixels) {
    writeWhole(path, detail::tiffBytes(bitDepth, width, height, channels, pixels));
}

// Writes a scan-line EXR: header attributes, a table of block offsets, then blocks of up to 16
// rows. Both sides must be at least 1, because the windows store the last column and row, not the
// size.
std::vector<uint8_t> detail::exrBytes(int bitDepth, int width, int height, int channels,
                                      const std::vector<float>& pixels) {
    // Channels in the alphabetical order the format asks for, each naming the
    // input channel it takes.
    static const char* const kGrey[] = {"Y"};
    static const char* const kRgba[] = {"A", "B", "G", "R"};
    std::vector<std::pair<const char*, int>> list;
    if (channels == 1)
        list.push_back({kGrey[0], 0});
    else if (channels == 3)
        list = {{"B", 2}, {"G", 1}, {"R", 0}};
    else
        list = {{kRgba[0], 3}, {kRgba[1], 2}, {kRgba[2], 1}, {kRgba[3], 0}};
    // EXR pixel type 1 is half and 2 is float, so any depth other than 16 is written as 32-bit
    // floats.
    const uint32_t pixelType = bitDepth == 16 ? 1 : 2;
    const std::size_t sampleBytes = bitDepth == 16 ? 2 : 4;

    std::vector<uint8_t> bytes;
    append32(bytes, 20000630);
    append32(bytes, 2);
    std::vector<uint8_t> chlist;
    for (const auto& channel : list) {
        appendText(chlist, channel.first);
        append32(chlist, pixelType);
        // The linear flag and three reserved bytes, followed by the x and y sampling of 1, meaning
        // a sample for every pixel.
        chlist.insert(chlist.end(), {0, 0, 0, 0});
        append32(chlist, 1);
        append32(chlist, 1);
    }
    chlist.push_back(0);
    auto attribute = [&](const char* name, const char* type, const std::vector<uint8_t>& value) {
        appendText(bytes, name);
        appendText(bytes, type);
        append32(bytes, static_cast<uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
    };
    std::vector<uint8_t> box;
    for (uint32_t v : {0u, 0u, static_cast<uint32_t>(width - 1), static_cast<uint32_t>(height - 1)}) append32(box, v);
    std::vector<uint8_t> one;
    append32(one, floatBits(1.0f));
    std::vector<uint8_t> centre;
    append32(centre, 0);
    append32(centre, 0);
    attribute("channels", "chlist", chlist);
    // 3 is ZIP over blocks of 16 rows. The 16 used for the block count and row ranges below has to
    // agree with it.
    attribute("compression", "compression", {3});
    attribute("dataWindow", "box2i", box);
    attribute("displayWindow", "box2i", box);
    attribute("lineOrder", "lineOrder", {0});
    attribute("pixelAspectRatio", "float", one);
    attribute("screenWindowCenter", "v2f", centre);
    attribute("screenWindowWidth", "float", one);
    bytes.push_back(0);

    // Rounds up, so 17 rows make (17 + 15) / 16 = 2 blocks, the second holding one row.
    const std::size_t blockCount = (static_cast<std::size_t>(height) + 15) / 16;
    const std::size_t table = bytes.size();
    // Room for the offsets is taken now, since a block's position is known only once the blocks
    // before it are packed.
    bytes.resize(table + 8 * blockCount, 0);

    std::vector<std::vector<uint8_t>> blocks(blockCount);
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t ch = static_cast<std::size_t>(channels);
    quorvane::parallelRange(
        0, blockCount,
        [&](std::size_t b) {
            const std::size_t first = 16 * b;
            const std::size_t last = std::min(first + 16, static_cast<std::size_t>(height));
            std::vector<uint8_t> raw((last - first) * list.size() * w * sampleBytes);
            uint8_t* o = raw.data();
            for (std::size_t y = first; y < last; ++y) {
                const float* row = pixels.data() + y * w * ch;
                // Within a row the samples go channel by channel, not pixel by pixel: the full row
                // of B, then of G, then of R.
                for (const auto& channel : list) {
                    for (std::size_t x = 0; x < w; ++x) {
                        const float v = row[x * ch + static_cast<std::size_t>(channel.second)];
                        if (sampleBytes == 2) {
                            put16(o, floatToHalf(v));
                            o += 2;
                        } else {
                            put32(o, floatBits(v));
                            o += 4;
                        }
                    }
                }
            }
            // The format's ZIP preprocessing: even bytes then odd bytes, then
            // each byte as its difference from the one before.
            const std::size_t n = raw.size();
            std::vector<uint8_t> split(n);
            const std::size_t half = (n + 1) / 2;
            // With n = 5, half is 3: bytes 0, 2, 4 go to places 0 to 2 and bytes 1, 3 to places 3
            // and 4.
            for (std::size_t i = 0; i < n; ++i) split[(i & 1) ? half + i / 2 : i / 2] = raw[i];
            // Runs from the end so that split[i - 1] still holds its original byte when it is
            // subtracted.
            for (std::size_t i = n; i-- > 1;)
                split[i] = static_cast<uint8_t>(static_cast<int>(split[i]) - static_cast<int>(split[i - 1]) + 128);
            std::vector<uint8_t> packed = zlibCompress(split);
            // A reader knows a block is uncompressed by its stored size being equal to the raw
            // size, so packed data is kept only when strictly smaller. The fallback is the raw
            // samples, without the split and difference steps.
            const std::vector<uint8_t>& kept = packed.size() < n ? packed : raw;
            std::vector<uint8_t>& block = blocks[b];
            block.reserve(8 + kept.size());
            append32(block, static_cast<uint32_t>(first));
            append32(block, static_cast<uint32_t>(kept.size()));
            block.insert(block.end(), kept.begin(), kept.end());
        },
        1);
    // Blocks are joined in row order, whatever order the tasks finished in, so the offsets ascend.
    // Each offset counts from the start of the file and points at the block's 8-byte head of first
    // row and size.
    for (std::size_t b = 0; b < blockCount; ++b) {
        const uint64_t position = bytes.size();
        for (int i = 0; i < 8; ++i) bytes[table + 8 * b + i] = static_cast<uint8_t>((position >> (8 * i)) & 0xFF);
        bytes.insert(bytes.end(), blocks[b].begin(), blocks[b].end());
    }
    return bytes;
}

void writeExrFile(const std::string& path, int bitDepth, int width, int height, int channels,
                  const std::vector<float>& pixels) {
    writeWhole(path, detail::exrBytes(bitDepth, width, height, channels, pixels));
}

std::vector<uint8_t> detail::imageFileBytes(const std::string& format, int bitDepth, int width, int height,
                                            int channels, const std::vector<float>& pixels) {
    const std::string f = normalizeCardMapFormat(format);
    if (channels != 1 && channels != 3 && channels != 4) throw std::runtime_error("writeImageFile: 1, 3 or 4 channels");
    // Zero sides are refused here, though tgaBytes alone accepts them. The sign test is needed
    // too: -2 * -2 * 1 would match four pixels.
    if (width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(channels) != pixels.size())
        throw std::runtime_error("writeImageFile: pixel count does not match the size");
    // The depth is checked against the normalised format. When that name is empty the message
    // shows the caller's own text, as in "no 8-bit jpg files".
    const std::vector<int32_t> depths = cardMapBitDepths(f);
    if (std::find(depths.begin(), depths.end(), bitDepth) == depths.end())
        throw std::runtime_error("no " + std::to_string(bitDepth) + "-bit " + (f.empty() ? format : f) + " files");
    if (f == "exr") return exrBytes(bitDepth, width, height, channels, pixels);
    if (f == "tiff") return tiffBytes(bitDepth, width, height, channels, pixels);
    const std::size_t n = pixels.size();
    if (bitDepth == 16) {
        std::vector<uint16_t> samples(n);
        quorvane::parallelRange(
            0, n, [&](std::size_t i) { samples[i] = q16(pixels[i]); }, 65536);
        return encodePng16(width, height, channels, samples);
    }
    std::vector<uint8_t> samples(n);
    quorvane::parallelRange(
        0, n, [&](std::size_t i) { samples[i] = q8(pixels[i]); }, 65536);
    if (f == "png") return encodePng(width, height, channels, samples);
    return tgaBytes(width, height, channels, samples);
}

void writeImageFile(const std::string& path, const std::string& format, int bitDepth, int width, int height,
                    int channels, const std::vector<float>& pixels) {
    // Encoding finishes before a path is used, so a refused image leaves the target alone. PNG
    // failures keep the words of writeBinaryFile; the other formats go through writeWhole.
    const std::vector<uint8_t> bytes = detail::imageFileBytes(format, bitDepth, width, height, channels, pixels);
    if (normalizeCardMapFormat(format) == "png")
        writeBinaryFile(path, bytes);
    else
        writeWhole(path, bytes);
}

}  // namespace quorvane
