#include <quorvane/image/texture.h>

#include "image/image_reader.h"
#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::ScratchDir;
using testing::textBytes;
using testing::writeBytes;

const std::string kImages = std::string(QUORVANE_TEST_DATA_DIR) + "/seeds/images";

std::string errorOf(const std::string& path) {
    try {
        decodeImage(path);
    } catch (const TextureError& error) {
        return error.what();
    }
    return "";
}

// Allocates blocks of the sizes the decoder asks for, fills them with the
// pattern and frees them, so that its next allocations likely hold it.
void fillFreedMemory(unsigned char pattern) {
    void* (*volatile allocate)(std::size_t) = std::malloc;
    std::vector<void*> blocks;
    for (std::size_t size : {64u, 256u, 1024u, 4096u, 16384u, 18000u, 20000u, 24000u, 32768u, 65536u}) {
        for (int copy = 0; copy < 4; ++copy) {
            void* block = allocate(size);
            std::memset(block, pattern, size);
            blocks.push_back(block);
        }
    }
    for (void* block : blocks) std::free(block);
}

// Files whose header the decoder would trust to hang, to fill gigabytes, or
// to decode from tables it never filled: each is refused before it runs.
TEST(HostileImageTest, RefusedBeforeTheDecoderRuns) {
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        // Cut after one run: the decoder would read counts of 0 forever.
        {"hdr_rle_truncated.hdr", "Corrupt HDR: the file ends inside a run-length scanline"},
        // Headers of 8192 x 8192 pictures with a few bytes of pixels.
        {"bmp_claims_8192.bmp", "file shorter than its pixel data (62 bytes, at least 201326646 needed)"},
        {"tga_claims_8192.tga", "file shorter than its pixel data (26 bytes, at least 201326610 needed)"},
        {"tga_rle_claims_8192.tga", "file shorter than its pixel data (22 bytes, at least 2097170 needed)"},
        {"pnm_claims_8192.ppm", "file shorter than its pixel data (25 bytes, at least 201326609 needed)"},
        {"psd_raw_claims_8192.psd", "file shorter than its pixel data (48 bytes, at least 201326632 needed)"},
        // Buffers the decoder would size by a claim: a data chunk of 1 GiB,
        // and 16384 x 16384 pixels from data that inflate to 100 bytes.
        {"png_chunk_past_end.png", "Corrupt PNG: a data chunk runs past the end of the file"},
        {"png_claims_16384.png", "file shorter than its pixel data (69 bytes, at least 1040489 needed)"},
    };
    for (const auto& c : cases) {
        const std::string path = kImages + "/" + c.name;
        EXPECT_EQ(errorOf(path), "cannot read '" + path + "': " + c.reason) << c.name;
    }
}

// 128 fill bytes, then a PNM header whose number overflows: the decoder's
// file reader, rewinding only within its first buffer, read the header from
// the middle. Decoding the bytes read once, it sees the file as the checks do.
TEST(HostileImageTest, TheDecoderSeesTheBytesTheChecksSaw) {
    const std::string path = kImages + "/fill_bytes_then_pnm.ppm";
    EXPECT_EQ(errorOf(path), "cannot read '" + path + "': Image not of any known type, or corrupt");
}

// Scans that use tables no marker defined would decode from what the heap
// held; the answer must be the same error whatever that was.
TEST(HostileImageTest, JpegTablesNeverDefinedAreRefusedWhateverTheHeapHeld) {
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        {"jpeg_undefined_huffman.jpg", "Corrupt JPEG: a scan uses a Huffman table that is never defined"},
        {"jpeg_no_quantization.jpg", "Corrupt JPEG: a scan uses a quantization table that is never defined"},
    };
    for (const auto& c : cases) {
        const std::string path = kImages + "/" + c.name;
        for (unsigned char pattern : {0xA5, 0x5A}) {
            fillFreedMemory(pattern);
            EXPECT_EQ(errorOf(path), "cannot read '" + path + "': " + c.reason) << c.name << " " << int(pattern);
        }
    }
}

TEST(HostileImageTest, WellFormedCounterpartsStillDecode) {
    // The same progressive scans with their tables, and run-length
    // scanlines that end where they should.
    const auto progressive = decodeImage(kImages + "/progressive.jpg");
    EXPECT_EQ(progressive->width, 8);
    EXPECT_EQ(progressive->height, 8);
    EXPECT_FLOAT_EQ(progressive->pixels[0], 128 / 255.0f);
    const auto rle = decodeImage(kImages + "/rle.hdr");
    ASSERT_EQ(rle->width, 8);
    EXPECT_EQ(rle->bits, 32);
    // Each pixel is (64, 128, 32) with exponent 129: x / 128.
    EXPECT_EQ(rle->pixels[63 * 4 + 0], 0.5f);
    EXPECT_EQ(rle->pixels[63 * 4 + 1], 1.0f);
    EXPECT_EQ(rle->pixels[63 * 4 + 2], 0.25f);

    // A picture holding exactly its pixels reads; one byte fewer is refused.
    ScratchDir dir;
    const std::string exact = dir.file("exact.pgm"), shorter = dir.file("short.pgm");
    writeBytes(exact, textBytes("P5\n4 4\n255\n" + std::string(16, '\x40')));
    writeBytes(shorter, textBytes("P5\n4 4\n255\n" + std::string(15, '\x40')));
    EXPECT_FLOAT_EQ(decodeImage(exact)->pixels[60], 64 / 255.0f);
    EXPECT_EQ(errorOf(shorter), "cannot read '" + shorter + "': file shorter than its pixel data (26 bytes, at least 27 needed)");
}

// A baseline JPEG of one grey component: 1-bit Huffman codes for a DC
// difference of 0 and for the end of block, so that every block takes two
// bits and a zero byte holds four blocks.
std::vector<uint8_t> greyJpeg(int width, int height, std::size_t dataBytes) {
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    out.insert(out.end(), 64, 1);
    const uint8_t size[] = {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width)};
    const uint8_t frame[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, size[0], size[1], size[2], size[3], 0x01, 0x01, 0x11, 0x00};
    out.insert(out.end(), frame, frame + sizeof frame);
    for (const uint8_t kind : {0x00, 0x10}) {
        const uint8_t table[] = {0xFF, 0xC4, 0x00, 0x14, kind, 1};
        out.insert(out.end(), table, table + sizeof table);
        out.insert(out.end(), 15, 0);
        out.push_back(0x00);  // the one symbol: DC category 0, or end of block
    }
    const uint8_t scan[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    out.insert(out.end(), scan, scan + sizeof scan);
    out.insert(out.end(), dataBytes, 0);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// A GIF of two colours whose first frame holds one pixel (clear, 0, end
// with 3-bit codes), on a canvas and in a frame of the sizes given.
std::vector<uint8_t> onePixelGif(int canvasWidth, int canvasHeight, int frameWidth, int frameHeight) {
    const auto le = [](int v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    for (const int v : {canvasWidth, canvasHeight}) {
        const std::vector<uint8_t> b = le(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    const uint8_t rest[] = {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0};
    out.insert(out.end(), rest, rest + sizeof rest);
    for (const int v : {frameWidth, frameHeight}) {
        const std::vector<uint8_t> b = le(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    const uint8_t data[] = {0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    out.insert(out.end(), data, data + sizeof data);
    return out;
}

// Headers claiming 16384 x 16384 pixels over a few bytes of data: the
// decoder would allocate and fill gigabytes, so they are refused first.
TEST(HostileImageTest, PicturesLargerThanTheirDataAreRefused) {
    ScratchDir dir;
    const std::vector<uint8_t> jpeg = greyJpeg(16384, 16384, 16);
    const std::vector<uint8_t> gif = onePixelGif(16384, 16384, 16384, 16384);
    ASSERT_EQ(jpeg.size(), 156u);
    ASSERT_EQ(gif.size(), 35u);
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string reason;
    } cases[] = {
        // 2048 x 2048 blocks of two bits each.
        {"claims_16384.jpg", jpeg, "file shorter than its pixel data (156 bytes, at least 1048716 needed)"},
        // One pixel's codes for a frame of 16384 x 16384.
        {"claims_16384.gif", gif, "file shorter than its pixel data (35 bytes, at least 25374 needed)"},
        // A one-pixel frame on a canvas of 2048 x 1024.
        {"sparse_canvas.gif", onePixelGif(2048, 1024, 1, 1),
         "Corrupt GIF: the frames cover fewer pixels than the picture's 2048 x 1024"},
        // One zero byte fewer than 512 x 512 blocks take.
        {"short_scan.jpg", greyJpeg(512, 512, 1023),
         "file shorter than its pixel data (1163 bytes, at least 1164 needed)"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        writeBytes(path, c.bytes);
        EXPECT_EQ(errorOf(path), "cannot read '" + path + "': " + c.reason) << c.name;
    }

    // Their well-formed counterparts decode.
    const std::string exact = dir.file("exact.jpg");
    writeBytes(exact, greyJpeg(512, 512, 1024));
    const auto grey = decodeImage(exact);
    ASSERT_EQ(grey->width, 512);
    EXPECT_FLOAT_EQ(grey->pixels[4 * (512 * 512 - 1)], 128 / 255.0f);
    for (const auto& [canvas, frame] : {std::pair<int, int>{1, 1}, {64, 1}}) {
        const std::string path = dir.file("small_" + std::to_string(canvas) + ".gif");
        writeBytes(path, onePixelGif(canvas, canvas, frame, frame));
        const auto picture = decodeImage(path);
        ASSERT_EQ(picture->width, canvas) << canvas;
        EXPECT_EQ(picture->pixels[0], 0.0f) << canvas;  // the first colour, black
        EXPECT_EQ(picture->pixels[3], 1.0f) << canvas;
    }
}

}  // namespace
}  // namespace quorvane
