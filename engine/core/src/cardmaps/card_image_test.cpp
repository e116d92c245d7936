/*
 * Checks the image writers by reading their files back byte by byte and comparing them with
 * layouts and values worked out by hand. Small little-endian readers decode the TGA and TIFF
 * fields, while readExr parses a whole EXR and unpacks it with zlib directly. The refusal tests
 * compare exact messages through errorOf and check that no file appeared. The failed-write tests
 * run the writer in a child process under a file size limit, then look at the folder from the
 * parent.
 */
#include <quorvane/cardmaps/card_image.h>

#include "image/image_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

using testing::readBytes;
using testing::ScratchDir;
using testing::writeBytes;

// The top byte is widened to unsigned before its shift: as a plain int, a value of 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Gives an empty text when the body throws nothing, which fails against the messages expected
// here.
std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Runs the write in a child whose files may not grow past `limit` bytes,
// and checks that it failed with `message` and left the old target alone.
void expectFailedWriteKeepsOld(const ScratchDir& dir, const std::string& path, const std::string& message,
                               const std::function<void()>& write) {
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    writeBytes(path, old);
    // The size limit applies to a whole process, so it is set in a child and the test run itself
    // stays unlimited.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write fails with EFBIG instead, and its text is the "File too large" the callers expect.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Exit code 0 means the expected message, 1 that the write threw nothing and 2 that it
        // threw other words.
        int code = 1;
        try {
            write();
        } catch (const std::runtime_error& error) {
            code = std::string(error.what()) == message ? 0 : 2;
        }
        // Leaves without running destructors or exit handlers, so the child neither cleans up what
        // it copied from the parent nor goes on with the remaining tests.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readBytes(path), old);
    // Lists the whole folder, so a leftover temporary fails the test as well. The target must
    // therefore be the only file in `dir` when this is called.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{path});
}

// The fixed seed makes each run use the same values. Random mantissa bits hardly compress, which
// the raw block and file size tests depend on.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> out(n);
    for (float& v : out) v = value(random);
    return out;
}

TEST(Tga, PixelsAreStoredBlueGreenRedFromTheTop) {
    ScratchDir dir;
    const std::string path = dir.file("a.tga");
    // A red pixel and a blue one: 255 0 0 and 0 0 255 must come back as 0 0 255 and 255 0 0. The
    // file is 18 header bytes plus 2 * 3 bytes of pixels, 24 in all.
    writeTga(path, 2, 1, 3, {255, 0, 0, 0, 0, 255});
    const std::vector<uint8_t> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 18),
              (std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
}

TEST(Tga, HeadersOfEachChannelCount) {
    ScratchDir dir;
    struct Case {
        int channels;
        uint8_t type, bits, descriptor;
    };
    for (const Case& c : {Case{1, 3, 8, 0x20}, Case{3, 2, 24, 0x20}, Case{4, 2, 32, 0x28}}) {
        const std::string path = dir.file("h" + std::to_string(c.channels) + ".tga");
        std::vector<uint8_t> pixels(static_cast<std::size_t>(3 * 2 * c.channels));
        // Ascending bytes show where each one lands: the first RGBA pixel 0 1 2 3 is stored as 2 1
        // 0 3.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
        writeTga(path, 3, 2, c.channels, pixels);
        const std::vector<uint8_t> bytes = readBytes(path);
        ASSERT_EQ(bytes.size(), 18 + pixels.size());
        EXPECT_EQ(bytes[2], c.type);
        EXPECT_EQ(le16(bytes, 12), 3);
        EXPECT_EQ(le16(bytes, 14), 2);
        EXPECT_EQ(bytes[16], c.bits);
        EXPECT_EQ(bytes[17], c.descriptor);
        if (c.channels == 4) {
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 18, bytes.begin() + 22), (std::vector<uint8_t>{2, 1, 0, 3}));
        }
    }
    // An image without pixels is valid for writeTga and leaves just the header.
    const std::string empty = dir.file("empty.tga");
    writeTga(empty, 0, 0, 3, {});
    EXPECT_EQ(readBytes(empty).size(), 18u);
}

TEST(Tga, BadArgumentsTouchNoFile) {
    ScratchDir dir;
    const std::string path = dir.file("bad.tga");
    struct Case {
        int width, height, channels;
        std::size_t bytes;
        std::string message;
    };
    // Each case gets past the checks before the one it is meant for. -1 * -1 * 3 equals the 3
    // bytes given, so only the sign test can refuse it, and 65536 bytes match a 65536 by 1 image,
    // so only the header limit is left.
    const std::vector<Case> cases = {
        {1, 1, 2, 2, "writeTga: 1, 3 or 4 channels"},
        {2, 2, 3, 11, "writeTga: pixel count does not match the size"},
        {-1, -1, 3, 3, "writeTga: pixel count does not match the size"},
        {65536, 1, 1, 65536, "writeTga: a side above 65535 does not fit the header"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { writeTga(path, c.width, c.height, c.channels, std::vector<uint8_t>(c.bytes)); }),
                  c.message);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The reason of the system must survive the rewording, with the path quoted and named once.
    const std::string missing = dir.file("no/such/folder/x.tga");
    EXPECT_EQ(errorOf([&] { writeTga(missing, 1, 1, 1, {7}); }),
              "cannot write '" + missing + "': No such file or directory");
}

TEST(Tga, FailedWriteKeepsTheOldFile) {
    ScratchDir dir;
    const std::string path = dir.file("big.tga");
    // 64 * 64 * 4 + 18 = 16402 bytes, far past the child's limit of 512.
    expectFailedWriteKeepsOld(dir, path, "cannot write '" + path + "': File too large",
                              [&] { writeTga(path, 64, 64, 4, std::vector<uint8_t>(64 * 64 * 4, 9)); });
}

TEST(Tiff, GreyEightBitGolden) {
    ScratchDir dir;
    const std::string path = dir.file("g.tif");
    // Grey at 8 bits has no arrays, so the pixels start at 146 and the file has 146 + 4 = 150
    // bytes. 0.5 rounds to 128 and 2.0 is clamped to 255.
    writeImageFile(path, "tiff", 8, 2, 2, 1, {0.0f, 0.5f, 1.0f, 2.0f});
    const std::vector<uint8_t> b = readBytes(path);
    ASSERT_EQ(b.size(), 150u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 10),
              (std::vector<uint8_t>{0x49, 0x49, 42, 0, 8, 0, 0, 0, 11, 0}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 146, b.end()), (std::vector<uint8_t>{0, 128, 255, 255}));
    // tag, type, count, value per entry
    const std::vector<std::array<uint32_t, 4>> expected = {
        {256, 4, 1, 2}, {257, 4, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, 146},
        {277, 3, 1, 1}, {278, 4, 1, 2}, {279, 4, 1, 4}, {284, 3, 1, 1}, {339, 3, 1, 1}};
    for (std::size_t e = 0; e < expected.size(); ++e) {
        const std::size_t at = 10 + 12 * e;
        // A SHORT fills only the first two bytes of the four-byte value field.
        const uint32_t value = expected[e][1] == 3 ? le16(b, at + 8) : le32(b, at + 8);
        EXPECT_EQ((std::array<uint32_t, 4>{le16(b, at), le16(b, at + 2), le32(b, at + 4), value}), expected[e])
            << "entry " << e;
    }
    // The next-directory offset follows the 11 entries, at 10 + 11 * 12 = 142, and zero means
    // there is no further directory.
    EXPECT_EQ(le32(b, 142), 0u);
}

TEST(Tiff, ColourLayoutsAndDepths) {
    ScratchDir dir;
    struct Case {
        int channels, bits;
        std::size_t arrays, data;
    };
    // The directory ends at 146 with 11 entries and at 158 with the extra alpha entry. The arrays
    // add 4 bytes per channel, so the pixels start at 158 for three channels and 174 for four.
    for (const Case& c : {Case{3, 16, 146, 158}, Case{4, 16, 158, 174}, Case{4, 32, 158, 174}, Case{3, 8, 146, 158}}) {
        const std::string path = dir.file("c" + std::to_string(c.channels) + "_" + std::to_string(c.bits) + ".tif");
        std::vector<float> pixels(static_cast<std::size_t>(3 * 2 * c.channels));
        // Runs from -0.3 to 1.4 for three channels and to 2.0 for four, so both ends of the clamp
        // are met, and the 32-bit case shows that floats pass unclamped.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i) * 0.1f - 0.3f;
        writeImageFile(path, "TIF", c.bits, 3, 2, c.channels, pixels);
        const std::vector<uint8_t> b = readBytes(path);
        ASSERT_EQ(b.size(), c.data + pixels.size() * static_cast<std::size_t>(c.bits / 8));
        EXPECT_EQ(le16(b, 8), c.channels == 4 ? 12 : 11);
        EXPECT_EQ(le32(b, 10 + 2 * 12 + 8), c.arrays);  // BitsPerSample offset
        for (int k = 0; k < c.channels; ++k) {
            // The bit depths come first, one 16-bit value per channel, and the sample formats
            // follow right behind them.
            EXPECT_EQ(le16(b, c.arrays + 2 * k), c.bits);
            EXPECT_EQ(le16(b, c.arrays + 2 * c.channels + 2 * k), c.bits == 32 ? 3 : 1);
        }
        if (c.channels == 4) {
            // ExtraSamples is the eleventh entry, between tags 284 and 339, which keeps the tags
            // ascending.
            EXPECT_EQ(le16(b, 10 + 10 * 12), 338);
            EXPECT_EQ(le16(b, 10 + 10 * 12 + 8), 2);
        }
        EXPECT_EQ(le32(b, 10 + 5 * 12 + 8), c.data);  // StripOffsets
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const float v = pixels[i];
            if (c.bits == 32) {
                float stored;
                std::memcpy(&stored, &b[c.data + 4 * i], 4);
                EXPECT_EQ(stored, v);  // neither clamped nor rounded
            } else if (c.bits == 16) {
                EXPECT_EQ(le16(b, c.data + 2 * i), std::lroundf(std::min(std::max(v, 0.0f), 1.0f) * 65535.0f));
            } else {
                EXPECT_EQ(b[c.data + i], std::lroundf(std::min(std::max(v, 0.0f), 1.0f) * 255.0f));
            }
        }
    }
}

TEST(Half, RoundingTable) {
    struct Case {
        float value;
        uint16_t half;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Covers both sides of each limit: 65519 still rounds down to the largest half and 65520
    // becomes infinity; 2^-25 is a tie that goes to zero, while 1.5 * 2^-25 gives the smallest
    // subnormal. 1 + 2^-11 lies halfway between 0x3C00 and 0x3C01 and goes to the even one, as 1 +
    // 3 * 2^-11 goes up to 0x3C02.
    const std::vector<Case> cases = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {70000.0f, 0x7C00},
        {inf, 0x7C00},
        {-inf, 0xFC00},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {std::ldexp(1.0f, -25), 0x0000},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.5f, -25), 0x0001},
        {std::ldexp(3.0f, -25), 0x0002},  // tie to even
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},
        {1.0f + std::ldexp(3.0f, -11), 0x3C02},
        {0.33333334f, 0x3555},
    };
    for (const Case& c : cases) EXPECT_EQ(floatToHalf(c.value), c.half) << c.value;
    // The sign bit is masked off because the sign of a NaN is not part of what is checked.
    EXPECT_EQ(floatToHalf(std::nanf("")) & 0x7FFF, 0x7E00);
}

// Reads back a file written by writeExrFile: the header attributes, the
// offset table and each block, inflating and undoing the ZIP preprocessing.
struct ExrImage {
    std::vector<std::string> channels;
    std::vector<uint32_t> types;
    int width = 0, height = 0;
    std::vector<uint64_t> offsets;
    // Size of each block as it lies in the file; equal to its entry in rawSizes when the block was
    // stored uncompressed.
    std::vector<std::size_t> storedSizes;
    std::vector<std::size_t> rawSizes;
    // The samples of each block after unpacking: row by row, and within a row channel by channel.
    std::vector<std::vector<uint8_t>> rawBlocks;
};

// Returns a value, so it can use only the EXPECT checks: the ASSERT ones need a void function. A
// mismatch is reported and reading goes on. It accepts just the attributes and order that
// writeExrFile produces.
ExrImage readExr(const std::vector<uint8_t>& b) {
    ExrImage image;
    EXPECT_EQ(le32(b, 0), 20000630u);
    EXPECT_EQ(le32(b, 4), 2u);
    std::size_t at = 8;
    auto text = [&]() {
        std::string s(reinterpret_cast<const char*>(&b[at]));
        at += s.size() + 1;
        return s;
    };
    std::vector<std::string> names;
    // A zero byte where a name would begin ends the header; the channel list inside it closes in
    // the same way.
    while (b[at] != 0) {
        const std::string name = text();
        const std::string type = text();
        const uint32_t size = le32(b, at);
        at += 4;
        names.push_back(name + ":" + type);
        if (name == "channels") {
            std::size_t c = at;
            while (b[c] != 0) {
                std::string channel(reinterpret_cast<const char*>(&b[c]));
                c += channel.size() + 1;
                image.channels.push_back(channel);
                image.types.push_back(le32(b, c));
                // Skips the pixel type, the linear flag with its reserved bytes and the two
                // samplings, four bytes each.
                c += 16;
            }
        }
        if (name == "dataWindow") {
            // The window holds the first column and row and then the last ones, inclusive, so a
            // stored 4 means a width of 5.
            image.width = static_cast<int>(le32(b, at + 8)) + 1;
            image.height = static_cast<int>(le32(b, at + 12)) + 1;
        }
        // Moves on by the stated size, not by what was parsed, so a wrong size in the file shows
        // up in the names that follow.
        at += size;
    }
    ++at;
    EXPECT_EQ(names, (std::vector<std::string>{"channels:chlist", "compression:compression", "dataWindow:box2i",
                                               "displayWindow:box2i", "lineOrder:lineOrder", "pixelAspectRatio:float",
                                               "screenWindowCenter:v2f", "screenWindowWidth:float"}));
    const std::size_t blocks = (static_cast<std::size_t>(image.height) + 15) / 16;
    // Each offset is 64 bits wide and is put together from its low and high halves.
    for (std::size_t k = 0; k < blocks; ++k)
        image.offsets.push_back(static_cast<uint64_t>(le32(b, at + 8 * k)) |
                                static_cast<uint64_t>(le32(b, at + 8 * k + 4)) << 32);
    const std::size_t sampleBytes = image.types.empty() || image.types[0] == 1 ? 2 : 4;
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t o = image.offsets[k];
        // The block head repeats the number of its first row, which must be 16 * k for blocks in
        // ascending order.
        EXPECT_EQ(le32(b, o), 16 * k);
        const std::size_t stored = le32(b, o + 4);
        const std::size_t lines = std::min<std::size_t>(16, static_cast<std::size_t>(image.height) - 16 * k);
        const std::size_t raw = lines * image.channels.size() * static_cast<std::size_t>(image.width) * sampleBytes;
        image.storedSizes.push_back(stored);
        image.rawSizes.push_back(raw);
        std::vector<uint8_t> data(b.begin() + static_cast<long>(o) + 8, b.begin() + static_cast<long>(o + 8 + stored));
        // Equal sizes mean raw samples, which are taken as they are.
        if (stored < raw) {
            std::vector<uint8_t> split(raw);
            uLongf length = static_cast<uLongf>(raw);
            EXPECT_EQ(uncompress(split.data(), &length, data.data(), static_cast<uLong>(data.size())), Z_OK);
            EXPECT_EQ(length, raw);
            // Runs upwards, since each byte needs the one before it already restored: the reverse
            // of the writer, which takes differences from the end.
            for (std::size_t i = 1; i < raw; ++i) split[i] = static_cast<uint8_t>(split[i - 1] + split[i] - 128);
            const std::size_t half = (raw + 1) / 2;
            data.resize(raw);
            // Interleaves the halves again, even bytes from the first and odd bytes from the
            // second.
            for (std::size_t i = 0; i < raw; ++i) data[i] = split[(i & 1) ? half + i / 2 : i / 2];
        }
        image.rawBlocks.push_back(data);
    }
    return image;
}

TEST(Exr, BlocksInflateToTheSamples) {
    ScratchDir dir;
    struct Case {
        int bits, channels, height;
        std::vector<std::string> names;
        std::vector<int> source;
    };
    // The heights give a last block of one row (17), a single full block (16), and blocks of 16,
    // 16 and 8 rows (40). `source` is the input channel behind each stored one, so alphabetical A
    // B G R reads 3 2 1 0.
    const std::vector<Case> cases = {
        {16, 4, 17, {"A", "B", "G", "R"}, {3, 2, 1, 0}},
        {32, 3, 16, {"B", "G", "R"}, {2, 1, 0}},
        {16, 1, 40, {"Y"}, {0}},
    };
    for (const Case& c : cases) {
        const int width = 5;
        const std::string path = dir.file("e" + std::to_string(c.bits) + "_" + std::to_string(c.channels) + ".exr");
        std::vector<float> pixels(static_cast<std::size_t>(width * c.height * c.channels));
        // Multiples of 0.25 from -0.5 to 1.0, which half floats hold exactly; the negative ones
        // show that EXR samples are not clamped.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 7) * 0.25f - 0.5f;
        writeImageFile(path, ".EXR", c.bits, width, c.height, c.channels, pixels);
        const ExrImage image = readExr(readBytes(path));
        EXPECT_EQ(image.channels, c.names);
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, c.height);
        ASSERT_EQ(image.offsets.size(), static_cast<std::size_t>((c.height + 15) / 16));
        const std::size_t sampleBytes = c.bits == 16 ? 2 : 4;
        for (std::size_t k = 0; k < image.rawBlocks.size(); ++k) {
            const std::vector<uint8_t>& raw = image.rawBlocks[k];
            std::size_t at = 0;
            for (int y = static_cast<int>(16 * k); y < std::min(c.height, static_cast<int>(16 * k) + 16); ++y) {
                for (int source : c.source) {
                    for (int x = 0; x < width; ++x) {
                        const float v = pixels[static_cast<std::size_t>((y * width + x) * c.channels + source)];
                        if (sampleBytes == 2) {
                            EXPECT_EQ(le16(raw, at), floatToHalf(v));
                        } else {
                            float stored;
                            std::memcpy(&stored, &raw[at], 4);
                            EXPECT_EQ(stored, v);
                        }
                        at += sampleBytes;
                    }
                }
            }
            // The samples must use up the block exactly, with no bytes left over.
            EXPECT_EQ(at, raw.size());
        }
    }
}

TEST(Exr, HeightSeventeenHasTwoBlocksAndNoiseIsStoredRaw) {
    ScratchDir dir;
    const std::string path = dir.file("t.exr");
    writeImageFile(path, "exr", 16, 4, 17, 1, std::vector<float>(4 * 17, 0.25f));
    const std::vector<uint8_t> bytes = readBytes(path);
    const ExrImage image = readExr(bytes);
    ASSERT_EQ(image.offsets.size(), 2u);
    EXPECT_LT(image.storedSizes[0], image.rawSizes[0]);  // constant colour compresses
    // The second block starts right after the first one's 8-byte head and data, and the file ends
    // with the second block, so there are no gaps or trailing bytes.
    EXPECT_EQ(image.offsets[1], image.offsets[0] + 8 + image.storedSizes[0]);
    EXPECT_EQ(bytes.size(), image.offsets[1] + 8 + image.storedSizes[1]);

    const std::string noisy = dir.file("n.exr");
    // 16 random floats make 64 bytes that zlib cannot shrink, so the writer has to fall back to
    // the raw block.
    writeImageFile(noisy, "exr", 32, 16, 1, 1, noise(16, 3));
    const ExrImage raw = readExr(readBytes(noisy));
    EXPECT_EQ(raw.storedSizes[0], raw.rawSizes[0]);
}

TEST(ImageFile, PngAndTgaGoThroughTheByteWriters) {
    ScratchDir dir;
    const std::string tga = dir.file("a.tga");
    writeImageFile(tga, "TGA", 8, 2, 1, 3, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f});
    const std::vector<uint8_t> bytes = readBytes(tga);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
    const std::string png = dir.file("a.png");
    writeImageFile(png, "png", 16, 1, 1, 1, {0.5f});
    const std::vector<uint8_t> header = readBytes(png);
    ASSERT_GT(header.size(), 25u);
    // Byte 24 follows the 8-byte signature, the chunk's length and type, and the two 4-byte sides.
    EXPECT_EQ(header[24], 16);  // IHDR bit depth
}

TEST(ImageFile, RefusalsComeBeforeAnyFile) {
    ScratchDir dir;
    const std::string path = dir.file("x.png");
    struct Case {
        std::string format;
        int bits, width, height, channels;
        std::size_t count;
        std::string message;
    };
    // A 0 by 0 image is refused although its count of 0 matches, and -2 by -2 although its product
    // is 4. The jpg case shows that an unknown format is named in the caller's words.
    const std::vector<Case> cases = {
        {"png", 8, 1, 1, 2, 2, "writeImageFile: 1, 3 or 4 channels"},
        {"png", 8, 0, 0, 1, 0, "writeImageFile: pixel count does not match the size"},
        {"png", 8, -2, -2, 1, 4, "writeImageFile: pixel count does not match the size"},
        {"png", 8, 2, 2, 1, 3, "writeImageFile: pixel count does not match the size"},
        {"png", 32, 1, 1, 1, 1, "no 32-bit png files"},
        {"exr", 8, 1, 1, 1, 1, "no 8-bit exr files"},
        {"jpg", 8, 1, 1, 1, 1, "no 8-bit jpg files"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] {
                      writeImageFile(path, c.format, c.bits, c.width, c.height, c.channels,
                                     std::vector<float>(c.count));
                  }),
                  c.message);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(ImageFile, FailedWritesKeepTheOldFile) {
    ScratchDir dir;
    // 64 * 64 * 4 floats take 65536 bytes, and being noise they stay far above the 512-byte limit
    // in the compressed EXR too.
    const std::vector<float> pixels = noise(64 * 64 * 4, 5);
    for (const std::string format : {"tiff", "exr"}) {
        const std::string path = dir.file("big." + format);
        expectFailedWriteKeepsOld(dir, path, "cannot write '" + path + "': File too large",
                                  [&] { writeImageFile(path, format, 32, 64, 64, 4, pixels); });
        // The next round expects its own target to be the only file in the folder.
        std::filesystem::remove(path);
    }
    const std::string missing = dir.file("none/x.tif");
    EXPECT_EQ(errorOf([&] { writeImageFile(missing, "tiff", 8, 1, 1, 1, {0.0f}); }),
              "cannot write '" + missing + "': No such file or directory");
}

}  // namespace
}  // namespace quorvane
