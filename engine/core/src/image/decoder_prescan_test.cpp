#include <quorvane/texture.h>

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

}  // namespace
}  // namespace quorvane
