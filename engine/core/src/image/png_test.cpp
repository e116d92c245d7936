/*
 * Checks the encoder by taking its files apart with a small reader of its own, built on zlib and
 * sharing no code with the filters under test. chunksOf splits a file and checks the CRCs, and
 * unfiltered goes on to rebuild the samples for comparison with the input. The later tests cover
 * refused arguments and writes to disk, each in its own scratch folder, and one runs its write in
 * a child process under a file-size limit.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>

#include "image/image_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

using testing::readBytes;
using testing::ScratchDir;
using testing::textBytes;
using testing::writeBytes;

const std::vector<uint8_t> kIend = {0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Length and CRC aren't kept, as chunksOf has checked them by the time a chunk is stored.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

uint32_t bigEndian(const uint8_t* p) {
    // The bytes are widened to unsigned first, since shifting 0x80 by 24 as an int would reach the
    // sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The chunks of a PNG file, each CRC checked against zlib's.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& png) {
    std::vector<Chunk> chunks;
    // Starts behind the 8-byte signature, which is not compared here; the exact-file test covers
    // it.
    std::size_t at = 8;
    // A chunk without data still takes 12 bytes: length, type and CRC, 4 each.
    while (at + 12 <= png.size()) {
        const uint32_t length = bigEndian(&png[at]);
        Chunk c{std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                std::vector<uint8_t>(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + length)};
        // The leading :: picks zlib's crc32, as a plain call here would find the engine's. The
        // next two checks hold both the stored value and the engine's function to it.
        const uint32_t crc = ::crc32(0, &png[at + 4], 4 + length);
        EXPECT_EQ(bigEndian(&png[at + 8 + length]), crc) << c.type;
        EXPECT_EQ(quorvane::crc32(&png[at + 4], 4 + length), crc);
        chunks.push_back(std::move(c));
        at += 12 + length;
    }
    // Fails when bytes trail the last chunk or too few are left for another.
    EXPECT_EQ(at, png.size());
    return chunks;
}

// The filtered rows of a PNG, inflated by zlib and unfiltered: the samples as
// bytes in file order, with the filter type of each row.
std::vector<uint8_t> unfiltered(const std::vector<uint8_t>& png, std::size_t rowBytes, std::size_t distance,
                                std::vector<int>* types) {
    const std::vector<Chunk> chunks = chunksOf(png);
    // Three chunks mean a single IDAT, so chunks[1] below holds the whole compressed stream.
    EXPECT_EQ(chunks.size(), 3u);
    // Height follows the 4 bytes of width in IHDR. The width itself isn't needed, as the caller
    // gives rowBytes.
    const uint32_t height = bigEndian(&chunks[0].data[4]);
    std::vector<uint8_t> rows(height * (rowBytes + 1));
    uLongf length = static_cast<uLongf>(rows.size());
    // The buffer has the exact size expected, so a stream that inflates to more fails with
    // Z_BUF_ERROR.
    EXPECT_EQ(uncompress(rows.data(), &length, chunks[1].data.data(), static_cast<uLong>(chunks[1].data.size())), Z_OK);
    std::vector<uint8_t> out(height * rowBytes);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t type = rows[y * (rowBytes + 1)];
        if (types) types->push_back(type);
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const int f = rows[y * (rowBytes + 1) + 1 + x];
            // Neighbours come from `out`, the samples already rebuilt, and not from the filtered
            // bytes. Rows must therefore go from the top down and each row from left to right.
            const int a = x >= distance ? out[y * rowBytes + x - distance] : 0;
            const int b = y > 0 ? out[(y - 1) * rowBytes + x] : 0;
            const int c = y > 0 && x >= distance ? out[(y - 1) * rowBytes + x - distance] : 0;
            int predictor = 0;
            if (type == 1) predictor = a;
            if (type == 2) predictor = b;
            if (type == 3) predictor = (a + b) / 2;
            if (type == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The cast undoes the encoder's wrap: 254 + 5 = 259 becomes 3.
            out[y * rowBytes + x] = static_cast<uint8_t>(f + predictor);
        }
    }
    return out;
}

// A repeating ramp with about one byte in four disturbed by noise, so the rows are neither flat
// nor purely random. Sums past 255 wrap: the ramp's last step, 96 * 3 = 288, is stored as 32. The
// same seed gives the same picture on each run, as the standard fixes mt19937's output.
std::vector<uint8_t> noisyPicture(int w, int h, int channels, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> px(std::size_t(w) * std::size_t(h) * std::size_t(channels));
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>((i % 97) * 3 + (random() % 4 == 0 ? random() % 256 : 0));
    return px;
}

TEST(PngTest, OneGreyPixelGivesItsExactFile) {
    // Pins the compressed bytes too, so a change in the compressor's output shows up here even if
    // the picture still decodes. All five filters score 128 for this lone pixel, and the tie goes
    // to None.
    const std::vector<uint8_t> expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',  0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00,
        0x00, 0x00, 0x0A, 'I',  'D',  'A',  'T',  0x78, 0x01, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81,
        0x4C, 0x17, 0xD7, 0xDF, 0x00, 0x00, 0x00, 0x00, 'I',  'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(encodePng(1, 1, 1, {0x80}), expected);
    // With no bytes to read, a null pointer is accepted.
    EXPECT_EQ(quorvane::crc32(nullptr, 0), 0u);
}

TEST(PngTest, EveryChannelCountAndDepthRoundTrips) {
    for (int channels = 1; channels <= 4; ++channels) {
        // Width and height differ, so swapping them in the header would be noticed.
        const int w = 13, h = 9;
        const std::vector<uint8_t> px = noisyPicture(w, h, channels, uint32_t(channels));
        const std::vector<uint8_t> png = encodePng(w, h, channels, px);
        ASSERT_GE(png.size(), kIend.size());
        EXPECT_TRUE(std::equal(kIend.begin(), kIend.end(), png.end() - 12));
        const std::vector<Chunk> chunks = chunksOf(png);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        static const uint8_t colour[5] = {0, 0, 4, 2, 6};
        EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0, 13, 0, 0, 0, 9, 8, colour[channels], 0, 0, 0}));
        std::vector<int> types;
        EXPECT_EQ(unfiltered(png, std::size_t(w * channels), std::size_t(channels), &types), px);
        EXPECT_NE(types[0], 2) << "Up equals None on the top row";
        EXPECT_NE(types[0], 4) << "Paeth equals Sub on the top row";
    }
    // 16-bit samples go out high byte first.
    const std::vector<uint8_t> png16 = encodePng16(1, 1, 1, {0x1234});
    // Byte 8 of IHDR is the bit depth, behind 4 bytes each of width and height.
    EXPECT_EQ(chunksOf(png16)[0].data[8], 16);
    EXPECT_EQ(unfiltered(png16, 2, 2, nullptr), (std::vector<uint8_t>{0x12, 0x34}));
    std::vector<uint16_t> samples(7 * 5 * 3);
    // The multiplier is odd, so the low 16 bits differ for all 105 samples and a misplaced one
    // can't go unnoticed.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i * 2654435761u);
    std::vector<uint8_t> bytes;
    for (uint16_t s : samples) bytes.insert(bytes.end(), {uint8_t(s >> 8), uint8_t(s)});
    // A row is 7 * 3 * 2 = 42 bytes, and a pixel's distance is 3 channels of 2 bytes.
    EXPECT_EQ(unfiltered(encodePng16(7, 5, 3, samples), 7 * 3 * 2, 6, nullptr), bytes);
}

TEST(PngTest, ParallelRowsGiveTheBytesOfASerialPass) {
    // 16 rows is the tallest picture filtered by the plain loop and 17 the shortest given to
    // parallelRange, so both sides of the switch are covered.
    for (int h : {16, 17, 100}) {
        const std::vector<uint8_t> px = noisyPicture(31, h, 3, uint32_t(h));
        setThreadCount(1);
        const std::vector<uint8_t> serial = encodePng(31, h, 3, px);
        setThreadCount(0);
        EXPECT_EQ(encodePng(31, h, 3, px), serial) << h;
        EXPECT_EQ(unfiltered(serial, 93, 3, nullptr), px) << h;
    }
    // The two pictures differ in size and channels, so results in the wrong order would fail. The
    // first has 20 rows, enough to enter the row-parallel path from within the image-parallel one.
    const std::vector<uint8_t> a = noisyPicture(5, 20, 2, 1), b = noisyPicture(3, 3, 4, 2);
    const auto batch = encodePngs({{5, 20, 2, &a}, {3, 3, 4, &b}});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0], encodePng(5, 20, 2, a));
    EXPECT_EQ(batch[1], encodePng(3, 3, 4, b));
    EXPECT_TRUE(encodePngs({}).empty());
}

// Gives "" when nothing is thrown, which matches none of the expected messages. Another type of
// exception passes through and fails the test.
std::string argumentError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

TEST(PngTest, BadArgumentsThrowAndCreateNoFile) {
    ScratchDir dir;
    const std::string path = dir.file("bad.png");
    // Four samples fit a 2 x 2 picture of one channel; with two channels it needs 8, which the
    // count cases use.
    const std::vector<uint8_t> four(4);
    const std::vector<uint16_t> four16(4);
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { writePngFile(path, 2, 2, 0, four); }, "encodePng: bad size or channels"},
        {[&] { writePngFile(path, 1, 1, 5, std::vector<uint8_t>(5)); }, "encodePng: bad size or channels"},
        {[&] { writePngFile(path, 0, 2, 1, {}); }, "encodePng: bad size or channels"},
        {[&] { writePngFile(path, 2, -1, 1, four); }, "encodePng: bad size or channels"},
        {[&] { writePngFile(path, 2, 2, 1, std::vector<uint8_t>(3)); },
         "encodePng: pixel count does not match the size"},
        {[&] { writePng16File(path, 2, 2, 0, four16); }, "encodePng16: bad size or channels"},
        {[&] { writePng16File(path, 2, 2, 2, four16); }, "encodePng16: pixel count does not match the size"},
        {[&] {
             // The null must be caught before the pixel count is read through the pointer.
             encodePngs({{2, 2, 1, nullptr}});
         },
         "encodePngs: an image has no pixels"},
        {[&] {
             // The first image is valid, which shows that one bad entry refuses the whole batch.
             encodePngs({{2, 2, 1, &four}, {2, 2, 2, &four}});
         },
         "encodePng: pixel count does not match the size"},
        {[&] {
             writeCompressedPngs({path, dir.file("b.png")}, {{2, 2, 1, &four}});
         },
         "writeCompressedPngs: a path per image"},
    };
    for (const Case& c : cases) EXPECT_EQ(argumentError(c.call), c.message);
    // The cases share one folder, so a single look at the end shows that none of them left a file
    // or a temporary.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PngTest, FilesAreWrittenWhole) {
    ScratchDir dir;
    const std::vector<uint8_t> px = noisyPicture(4, 4, 1, 3);
    // PngImage holds a pointer to the pixels, so both entries share px, which has to outlive the
    // call.
    writeCompressedPngs({dir.file("a.png"), dir.file("b.png")}, {{4, 4, 1, &px}, {4, 4, 1, &px}});
    EXPECT_EQ(readBytes(dir.file("a.png")), encodePng(4, 4, 1, px));
    EXPECT_EQ(readBytes(dir.file("b.png")), encodePng(4, 4, 1, px));
    try {
        // The writer doesn't create folders. The exact match below also shows that the path
        // appears once in the message, followed by the system's bare reason.
        writePngFile(dir.file("no_folder/c.png"), 4, 4, 1, px);
        FAIL() << "wrote into a missing folder";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "can't write " + dir.file("no_folder/c.png") + ": No such file or directory");
    }
}

// A path that names no file is refused in its own words, and nothing is
// written: a NUL would cut the name to another file's (a.png).
TEST(PngTest, APathThatNamesNoFileIsRefusedInItsOwnWords) {
    ScratchDir dir;
    const std::vector<uint8_t> px = noisyPicture(4, 4, 1, 3);
    writePngFile(dir.file("a.png"), 4, 4, 1, px);
    // The NUL is added as a one-character std::string, because a literal appended as a C string
    // would end at it.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"", "no path given"},
        {dir.file("a.png") + std::string(1, '\0') + "x", "'" + dir.file("a.png") + "\\0x' holds a NUL character"},
    };
    for (const auto& c : cases) {
        // Stays in place if the write goes through, so the comparison reports that instead of an
        // empty text.
        std::string message = "(no failure)";
        try {
            writeBinaryFile(c.path, textBytes("new"));
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(readBytes(dir.file("a.png")), encodePng(4, 4, 1, px));
}

// A write cut short by the file-size limit leaves the previous file as it was
// and no temporary file beside it.
TEST(PngTest, AFailedWriteKeepsThePreviousFile) {
    ScratchDir dir;
    const std::string path = dir.file("keep.png");
    const std::vector<uint8_t> old = encodePng(2, 2, 1, {1, 2, 3, 4});
    writeBytes(path, old);
    const std::vector<uint8_t> big = noisyPicture(200, 200, 4, 9);
    // The size limit holds for a whole process, and an ordinary process can't raise its hard limit
    // again, so it is set in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process. Ignored, it lets the write fail with an error
        // that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is far below the encoded size of this noisy picture, whose samples take 200 *
        // 200 * 4 = 160000 bytes.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code tells the outcomes apart: 1 when the write succeeded, 2 for a wrong
        // message, 0 for the expected one.
        int code = 1;
        try {
            writePngFile(path, 200, 200, 4, big);
        } catch (const std::runtime_error& error) {
            code = std::string(error.what()) == "can't write " + path + ": File too large" ? 0 : 2;
        }
        // _exit skips destructors, so the child doesn't delete the scratch folder the parent is
        // about to inspect, nor go on to run further tests.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readBytes(path), old);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().string());
    // Listing the folder catches a leftover temporary under any name, not just the one tested
    // above.
    EXPECT_EQ(left, std::vector<std::string>{path});
}

}  // namespace
}  // namespace quorvane
