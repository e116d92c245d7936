/*
 * Checks the PNG writer against zlib and against the files it leaves on disk. chunksOf splits an
 * encoded image into chunks, and storedBlocks takes the IDAT data apart into blocks and raw bytes;
 * both verify checksums as they go, so a test that uses them checks the container as well as its
 * own subject. The later tests work in a scratch directory and cover decoding, failed saves, the
 * choice between gray and RGBA, and path names. The failed-save test runs in a forked child, so it
 * depends on POSIX process calls.
 */
#include <quorvane/paint/paint_png.h>
#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>
#include <quorvane/image/texture_cache.h>

#include "image/image_test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <functional>
#include <random>

namespace quorvane {
namespace {

using testing::readBytes;
using testing::ScratchDir;
using testing::writeBytes;

// Reads four bytes, highest first; the caller makes sure that they exist.
uint32_t bigEndian(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a PNG into chunks, checking each CRC against zlib's.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& png) {
    std::vector<Chunk> chunks;
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(png.size() >= 8 && std::equal(signature, signature + 8, png.begin()));
    std::size_t at = 8;
    // A chunk takes at least 12 bytes: length, type and CRC at 4 each. The loop ends when less
    // than that is left, and the check after it then requires that nothing is left at all.
    while (at + 12 <= png.size()) {
        const uint32_t length = bigEndian(png, at);
        Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
                std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + length)};
        // The leading :: picks zlib's own function, so the encoder's CRC is compared with an
        // independent one. It runs over the type and the data.
        EXPECT_EQ(bigEndian(png, at + 8 + length), ::crc32(0, png.data() + at + 4, 4 + length)) << c.type;
        chunks.push_back(std::move(c));
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    return chunks;
}

// The stored blocks' lengths and final flags, and the raw stream they hold.
struct Stored {
    std::vector<std::pair<std::size_t, bool>> blocks;
    std::vector<uint8_t> raw;
};

// Walks the blocks by their 5-byte heads until one is marked final, so the data must hold such a
// block for the loop to end.
Stored storedBlocks(const std::vector<uint8_t>& idat) {
    Stored s;
    EXPECT_EQ(idat[0], 0x78);
    EXPECT_EQ(idat[1], 0x01);
    std::size_t at = 2;
    bool last = false;
    while (!last) {
        last = idat[at] == 1;
        const std::size_t length = idat[at + 1] | idat[at + 2] << 8;
        // The second length field must be the 16-bit complement of the first, as deflate demands
        // of a stored block.
        EXPECT_EQ(length ^ 0xFFFF, std::size_t(idat[at + 3] | idat[at + 4] << 8));
        s.blocks.emplace_back(length, last);
        s.raw.insert(s.raw.end(), idat.begin() + at + 5, idat.begin() + at + 5 + length);
        at += 5 + length;
    }
    // The checksum comes straight after the final block and covers the joined raw bytes, not the
    // heads. The next check makes it the last thing in the chunk.
    EXPECT_EQ(bigEndian(idat, at), ::adler32(1, s.raw.data(), static_cast<uInt>(s.raw.size())));
    EXPECT_EQ(at + 4, idat.size());
    // zlib itself reads the stream back.
    std::vector<uint8_t> inflated(s.raw.size() + 1);
    // The size goes in as the buffer's capacity and comes back as the bytes written. The buffer
    // has one byte to spare, so a stream longer than the blocks suggest is not hidden by an exact
    // fit.
    uLongf size = static_cast<uLongf>(inflated.size());
    EXPECT_EQ(uncompress(inflated.data(), &size, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
    inflated.resize(size);
    EXPECT_EQ(inflated, s.raw);
    return s;
}

// The standard fixes the output of mt19937 for a seed, so the same pixels come back on each run
// and a failure can be repeated.
std::vector<uint8_t> noise(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

TEST(PaintPngTest, HeaderBlocksAndRawStream) {
    struct Case {
        int w, h, channels;
        int colourType;
    };
    // One case for each channel count from 1 to 4. Sizes stay below 256, so only the lowest byte
    // of the big-endian width and height is set in the expected header.
    for (const Case& c : {Case{1, 1, 1, 0}, Case{2, 1, 3, 2}, Case{3, 2, 2, 4}, Case{5, 4, 4, 6}}) {
        const std::vector<uint8_t> pixels = noise(std::size_t(c.w) * c.h * c.channels, c.w);
        const std::vector<Chunk> chunks = chunksOf(writePng(c.w, c.h, c.channels, pixels));
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0, uint8_t(c.w), 0, 0, 0, uint8_t(c.h), 8,
                                                        uint8_t(c.colourType), 0, 0, 0}));
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        EXPECT_TRUE(chunks[2].data.empty());
        const Stored s = storedBlocks(chunks[1].data);
        std::vector<uint8_t> expected;
        // Rebuilds the raw stream by hand, a zero filter byte and then the row. The 3 by 2 case
        // with 2 channels gives 7 bytes a row and 14 in all, which must fit one final block.
        for (int y = 0; y < c.h; ++y) {
            expected.push_back(0);
            expected.insert(expected.end(), pixels.begin() + std::size_t(y) * c.w * c.channels,
                            pixels.begin() + std::size_t(y + 1) * c.w * c.channels);
        }
        EXPECT_EQ(s.raw, expected);
        EXPECT_EQ(s.blocks, (std::vector<std::pair<std::size_t, bool>>{{expected.size(), true}}));
    }
}

TEST(PaintPngTest, StoredBlocksSplitAt65535Bytes) {
    // 254 + 1 bytes a row × 257 rows = 65535; 255 + 1 × 256 = 65536.
    const std::vector<uint8_t> one = writePng(254, 257, 1, noise(254 * 257, 1));
    const std::vector<uint8_t> two = writePng(255, 256, 1, noise(255 * 256, 2));
    using Blocks = std::vector<std::pair<std::size_t, bool>>;
    EXPECT_EQ(storedBlocks(chunksOf(one)[1].data).blocks, (Blocks{{65535, true}}));
    // The byte beyond the first full block gets a block of its own, and only that one carries the
    // final flag.
    EXPECT_EQ(storedBlocks(chunksOf(two)[1].data).blocks, (Blocks{{65535, false}, {1, true}}));
    // The reservation is the final size.
    EXPECT_EQ(two.size(), 65536u + 5 * 2 + 63);
    EXPECT_EQ(one.size(), 65535u + 5 + 63);
    // Several blocks whose cuts fall inside rows.
    const std::vector<uint8_t> pixels = noise(300 * 500 * 3, 3);
    const Stored big = storedBlocks(chunksOf(writePng(300, 500, 3, pixels))[1].data);
    // A row is 300 * 3 + 1 = 901 bytes, so 500 rows make 450500, or 6.9 blocks. The first cut
    // falls 663 bytes into row 72, since 72 * 901 = 64872.
    EXPECT_EQ(big.blocks.size(), 7u);
    EXPECT_EQ(big.raw.size(), 500u * 901);
}

TEST(PaintPngTest, BadSizesAreRefused) {
    struct Case {
        int w, h, channels;
        std::size_t count;
        std::string message;
    };
    // The 3 by 2 RGB image needs 18 bytes, so 17 and 19 miss it by one on either side. For the
    // size limit, 32766 rows of 65535 raw bytes with 5-byte heads, plus 6 for header and checksum,
    // make 2147483646, one below the limit; another row adds 65540. The message tells which check
    // refused the case.
    const Case cases[] = {
        {3, 2, 3, 17, "writePng: pixel count does not match the size"},
        {3, 2, 3, 19, "writePng: pixel count does not match the size"},
        {3, 2, 5, 30, "writePng: bad size or channels"},
        {3, 2, 0, 0, "writePng: bad size or channels"},
        {0, 2, 1, 0, "writePng: bad size or channels"},
        {2, -1, 1, 0, "writePng: bad size or channels"},
        // The stream's length is checked before the pixels, so these need
        // none: rows of 65534 bytes are one stored block each, and 32766 of
        // them are the most one chunk holds.
        {65534, 32766, 1, 0, "writePng: pixel count does not match the size"},
        {65534, 32767, 1, 0, "writePng: the image is too large for one PNG chunk"},
        {24000, 24000, 4, 0, "writePng: the image is too large for one PNG chunk"},
    };
    for (const Case& c : cases) {
        try {
            writePng(c.w, c.h, c.channels, std::vector<uint8_t>(c.count));
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(PaintPngTest, SavedFilesDecode) {
    ScratchDir dir;
    const std::string path = dir.file("map.png");
    const std::vector<uint8_t> pixels = noise(7 * 5 * 4, 4);
    savePng(path, 7, 5, 4, pixels);
    EXPECT_EQ(readBytes(path), writePng(7, 5, 4, pixels));
    const std::shared_ptr<const Texture> t = loadTexture(path);
    ASSERT_EQ(t->width(), 7);
    // Column 2 of row 3, counted from the top of the file. v runs the other way, so the centre is
    // at 1 - 3.5 / 5 = 0.3, and the same texel starts at byte (3 * 7 + 2) * 4 = 92 of the input.
    const Rgba c = t->sample((2 + 0.5f) / 7, 1.0f - (3 + 0.5f) / 5);
    const uint8_t* p = pixels.data() + (3 * 7 + 2) * 4;
    EXPECT_EQ(c, (Rgba{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f}));
    try {
        // Three bytes can't fill a 7 by 5 image, so encoding throws before the file is opened, and
        // the earlier bytes must still be there afterwards.
        savePng(path, 7, 5, 4, std::vector<uint8_t>(3));
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "writePng: pixel count does not match the size");
    }
    EXPECT_EQ(readBytes(path), writePng(7, 5, 4, pixels));
}

// A save cut short by the file-size limit keeps the map already on disk.
TEST(PaintPngTest, AFailedSaveKeepsThePreviousFile) {
    ScratchDir dir;
    const std::string path = dir.file("keep.png");
    const std::vector<uint8_t> old = writePng(2, 2, 1, {1, 2, 3, 4});
    writeBytes(path, old);
    const std::vector<uint8_t> big = noise(200 * 200 * 4, 9);
    // The limit is set in a child process, because it applies to a whole process and would
    // otherwise hold for the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that savePng can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is far below the 160000 bytes of pixels, so the save fails partway through
        // its writing.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code carries the result to the parent: 0 for the expected message, 1 if the
        // save did not throw, 2 for another message.
        int code = 1;
        try {
            savePng(path, 200, 200, 4, big);
        } catch (const std::runtime_error& error) {
            code = std::string(error.what()) == "can't write " + path + ": File too large" ? 0 : 2;
        }
        // Leaves at once, without running the exit handlers and buffer flushes that the child
        // inherited from the test program.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readBytes(path), old);
    // The target must be the only entry, so the partly written file beside it has to be gone too.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{path});
    try {
        // The folder does not exist, and saving is expected to report that rather than create it.
        savePng(dir.file("missing/map.png"), 2, 2, 1, {1, 2, 3, 4});
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "can't write " + dir.file("missing/map.png") + ": No such file or directory");
    }
}

TEST(PaintPngTest, ImagesAreWrittenGrayWhenTheyAre) {
    ScratchDir dir;
    std::vector<float> rgba;
    // Steps of 1/5 are multiples of 51 in bytes, so the expected gray values are whole numbers
    // without rounding.
    for (int i = 0; i < 6; ++i) rgba.insert(rgba.end(), {i / 5.0f, i / 5.0f, i / 5.0f, 1.0f});
    const std::string gray = dir.file("gray.png");
    writeImagePng(Texture(3, 2, rgba), gray);
    EXPECT_EQ(readBytes(gray), encodePng(3, 2, 1, {0, 51, 102, 153, 204, 255}));
    // Index 4 * 4 + 3 is the alpha of texel 4. Its colours stay gray, so an alpha one step below
    // 255 is by itself enough to need RGBA.
    rgba[4 * 4 + 3] = 254.0f / 255.0f;
    const std::string colour = dir.file("colour.png");
    writeImagePng(Texture(3, 2, rgba), colour);
    // Byte 9 of the IHDR data is the colour type, after 8 bytes of size and the bit depth; 6 means
    // RGBA.
    EXPECT_EQ(chunksOf(readBytes(colour))[0].data[9], 6);
    try {
        writeImagePng(Texture("a.<UDIM>.png"), dir.file("udim.png"));
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "a scalp map is one image over UVs 0-1: UDIM tile sets can't be used as scalp maps");
    }
    // The refusal has to come before any file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("udim.png")));
}

TEST(PaintPngTest, PaintingWritesOnlyPngPaths) {
    // The last extension decides, in any case of letters, and a dot in a folder name plays no
    // part.
    for (const char* path : {"map.PNG", "D:/maps/skin.png", "a/b.c/map.Png", "map.tif.png"})
        EXPECT_NO_THROW(requirePngPath(path)) << path;
    // ".png" and "maps/.png" are names that start with a dot and have no extension, so they are
    // refused like "map".
    for (const char* path : {"map.tif", "map", ".png", "maps/.png", "png", "map.png.tif", ".."}) {
        try {
            requirePngPath(path);
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string(path) +
                          " is not a PNG, and painting writes PNG: link the map to its image again (Relink Image), "
                          "which paints a PNG copy");
        }
    }
}

}  // namespace
}  // namespace quorvane
