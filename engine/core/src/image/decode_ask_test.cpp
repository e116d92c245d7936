// A picture's decoding asks, before it takes anything, for what the decoder
// then holds at its peak, read from the header as the decoder reads it: the
// crafted files below made a decoder take many times its ask, or passed the
// pixel cap and a server's decode budget with a header the checks read
// otherwise than the decoder.

#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>
#include <quorvane/image/zlib_stream.h>

#include "image/image_reader.h"
#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using Bytes = std::vector<uint8_t>;

void put16le(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32le(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

void pngChunk(Bytes& png, const char* type, const Bytes& body) {
    appendBigEndian32(png, uint32_t(body.size()));
    const std::size_t typed = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    appendBigEndian32(png, crc32(png.data() + typed, body.size() + 4));
}

// A 1 x 1 grey PNG of value `grey` whose image data inflates to its row and
// then `past` zero bytes more.
Bytes inflatingPng(uint8_t grey, std::size_t past) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    appendBigEndian32(header, 1);
    appendBigEndian32(header, 1);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    pngChunk(png, "IHDR", header);
    Bytes rows(2 + past, 0);
    rows[1] = grey;
    pngChunk(png, "IDAT", zlibCompress(rows));
    pngChunk(png, "IEND", {});
    return png;
}

// A 24-bit BMP of `width` x `height` in one colour; stored top-down (its
// height written negative) when `topDown`.
Bytes solidBmp(uint32_t width, uint32_t height, bool topDown) {
    const uint32_t row = (width * 3 + 3) / 4 * 4;
    Bytes bmp = {'B', 'M'};
    put32le(bmp, 54 + row * height);
    put32le(bmp, 0);
    put32le(bmp, 54);
    put32le(bmp, 40);
    put32le(bmp, width);
    put32le(bmp, topDown ? uint32_t(-int32_t(height)) : height);
    put16le(bmp, 1);
    put16le(bmp, 24);
    for (int i = 0; i < 6; ++i) put32le(bmp, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) bmp.insert(bmp.end(), {0x30, 0x60, 0x90});
        bmp.resize(bmp.size() + row - width * 3, 0);
    }
    return bmp;
}


struct Decoded {
    uint64_t ask = 0, took = 0;
    int width = 0, height = 0;
    std::string error;
    float first = -1;
};

// The ask of the bytes, and what their decoding then held at its peak, the
// file's bytes with it, as the texture reader holds them.
Decoded decodeMeasured(const Bytes& bytes, uint64_t pixelCap = detail::kImagePixelCap) {
    Decoded d;
    d.ask = detail::decodePeakBytes(bytes, [] { return static_cast<std::FILE*>(nullptr); }, pixelCap, d.width,
                                    d.height);
    const uint64_t before = detail::decodeHeld().now;
    detail::restartDecodePeak();
    try {
        const auto image = detail::decodeImageBytes("crafted", bytes, [] { return static_cast<std::FILE*>(nullptr); },
                                                    pixelCap);
        d.first = image->pixels[0];
        d.took = detail::decodeHeld().peak - before + bytes.size();
    } catch (const TextureError& error) {
        d.error = error.what();
        d.took = detail::decodeHeld().peak - before + bytes.size();
    }
    return d;
}

TEST(DecodeAsk, EveryCraftedPictureAsksForWhatItsDecodingHolds) {
    const struct {
        const char* name;
        Bytes bytes;
        int width, height;
        float first;
    } cases[] = {
        // Its data inflates 48 MiB past its one row: decoded from the row,
        // the rest never inflated into memory.
        {"1x1 png, 48 MiB of data", inflatingPng(0x80, 48u << 20), 1, 1, 128 / 255.0f},
        {"top-down bmp", solidBmp(300, 300, true), 300, 300, 0x90 / 255.0f},
        {"bottom-up bmp", solidBmp(300, 300, false), 300, 300, 0x90 / 255.0f},
        {"1 x 65535 jpeg sampled 4x4", testing::sampledJpeg(65535, false), 1, 65535, -1},
        {"1 x 65535 progressive jpeg sampled 4x4", testing::sampledJpeg(65535, true), 1, 65535, -1},
    };
    for (const auto& c : cases) {
        const Decoded d = decodeMeasured(c.bytes);
        EXPECT_EQ(d.error, "") << c.name;
        EXPECT_EQ(d.width, c.width) << c.name;
        EXPECT_EQ(d.height, c.height) << c.name;
        if (c.first >= 0) {
            EXPECT_FLOAT_EQ(d.first, c.first) << c.name;
        }
        EXPECT_GT(d.ask, 0u) << c.name;
        EXPECT_GE(d.ask, d.took) << c.name << ": asked " << d.ask << ", took " << d.took;
    }
}

// The pixel cap and a confined server's decode budget read a top-down BMP's
// height by its magnitude, as the decoder does: it is refused as the same
// picture stored bottom-up is.
TEST(DecodeAsk, ATopDownBmpIsAsLargeAsItsHeightsMagnitude) {
    for (const bool topDown : {false, true}) {
        const Decoded d = decodeMeasured(solidBmp(300, 300, topDown), 1000);
        EXPECT_EQ(d.error, "cannot read 'crafted': image too large (300 x 300 pixels)") << topDown;
    }
    testing::ScratchDir dir;
    testing::writeBytes(dir.file("down.bmp"), solidBmp(300, 300, true));
    setDecodedImageBudget(1u << 20);
    std::string error;
    try {
        decodeImage(dir.file("down.bmp"));
    } catch (const TextureError& e) {
        error = e.what();
    }
    setDecodedImageBudget(0);
    EXPECT_EQ(error, "'" + dir.file("down.bmp") + "' is 300 x 300 pixels: more than this server decodes (1 MB)");
}

// A server's decode budget bounds what a PNG's data inflates to: a picture
// within it whose data inflates to three times the budget decodes holding
// about its file, never the data's inflated size.
TEST(DecodeAsk, APngsInflatedDataStaysWithinADecodeBudget) {
    testing::ScratchDir dir;
    const Bytes png = inflatingPng(0x40, 48u << 20);
    testing::writeBytes(dir.file("deep.png"), png);
    setDecodedImageBudget(16u << 20);
    const uint64_t before = detail::decodeHeld().now;
    detail::restartDecodePeak();
    float first = -1;
    try {
        first = decodeImage(dir.file("deep.png"))->pixels[0];
    } catch (const TextureError& e) {
        ADD_FAILURE() << e.what();
    }
    const uint64_t took = detail::decodeHeld().peak - before;
    setDecodedImageBudget(0);
    EXPECT_FLOAT_EQ(first, 0x40 / 255.0f);
    EXPECT_LT(took, 4 * png.size() + (1u << 20));
}

// A 1 x 1 grey PNG whose image data is one stored, not final, block of its
// row and `past` zero bytes, followed by `tail`: the rest of a stream, or
// not.
Bytes storedRowPng(uint8_t grey, uint16_t past, const Bytes& tail) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    appendBigEndian32(header, 1);
    appendBigEndian32(header, 1);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    pngChunk(png, "IHDR", header);
    const uint16_t n = uint16_t(2 + past);
    Bytes data = {0x78, 0x01, 0x00};
    put16le(data, n);
    put16le(data, uint16_t(~n));
    Bytes rows(n, 0);
    rows[1] = grey;
    data.insert(data.end(), rows.begin(), rows.end());
    data.insert(data.end(), tail.begin(), tail.end());
    pngChunk(png, "IDAT", data);
    pngChunk(png, "IEND", {});
    return png;
}

// Image data that inflates to the rows and then breaks, close past them (cut
// short, or a block of no type): the decoder has always refused such a file
// as corrupt, and the stream of its rows alone must not make it whole. The
// same stream ended well decodes.
TEST(DecodeAsk, ImageDataBrokenPastTheRowsIsStillRefused) {
    const struct {
        const char* name;
        uint16_t past;
        Bytes tail;
        bool whole;
    } cases[] = {
        {"cut short after the rows", 0, {}, false},
        {"cut short 100 bytes past them", 100, {}, false},
        {"a block of no type after them", 100, {0x07}, false},
        {"cut short 60000 bytes past them", 60000, {}, false},
        {"ended by an empty final block", 100, {0x01, 0x00, 0x00, 0xff, 0xff}, true},
    };
    for (const auto& c : cases) {
        const Decoded d = decodeMeasured(storedRowPng(0x55, c.past, c.tail));
        if (c.whole) {
            EXPECT_EQ(d.error, "") << c.name;
            EXPECT_FLOAT_EQ(d.first, 0x55 / 255.0f) << c.name;
        } else {
            EXPECT_EQ(d.error.rfind("cannot read 'crafted': Corrupt ", 0), 0u) << c.name << ": " << d.error;
        }
    }
}

}  // namespace
}  // namespace quorvane
