/*
 * Checks how textures are sampled and how picture files become RGBA floats, down to the exact text
 * of many refusals. Most tests write small pictures into a scratch folder, read them back through
 * Texture or decodeImage, and compare texels, sizes and byte counts. A direct decode reports
 * failure by throwing TextureError, while a UDIM texture answers zeros for a bad tile and keeps
 * the reason in error(). One table of hand-built files feeds both the format test and the test
 * that cuts files short. The path guard and the decode budget are settings that outlast a call, so
 * a test that sets one has to clear it before it ends.
 */
#include <quorvane/foundation/paths.h>
#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>
#include <quorvane/image/texture_cache.h>

#include "image/image_reader.h"
#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace quorvane {
namespace {

using testing::readBytes;
using testing::ScratchDir;
using testing::textBytes;
using testing::writeBytes;

// Gives the message of the TextureError that fn throws, or an empty string if fn returns. Another
// exception type is not caught here and fails the test, so a comparison with a message also checks
// the type.
std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const TextureError& error) {
        return error.what();
    }
    return "";
}

// A w × h picture whose texel (column, row) is (column, row, column + 10 row, 1).
Texture numberedTexture(int w, int h) {
    // Texels go in row by row, four floats each, so texel (column, row) starts at 4 * (row * w +
    // column). The third channel tells texels apart only while w is at most 10.
    std::vector<float> rgba;
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column)
            rgba.insert(rgba.end(), {float(column), float(row), float(column + 10 * row), 1.0f});
    return Texture(w, h, std::move(rgba));
}

// Compares within a few units in the last place, for colours that went through filtering. Tests
// that use EXPECT_EQ on an Rgba ask for exact equality instead.
void expectRgba(const Rgba& c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, a);
}

void writeSolidPng(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    writePngFile(path, w, h, 4, pixels);
}

TEST(TextureTest, TexelCentresAreExactAndCoordinatesRepeat) {
    const Texture t = numberedTexture(3, 2);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column) {
            // v runs upwards while rows run downwards, hence the 1 - ...: with two rows, row 0 has
            // its centre at v = 0.75 and row 1 at v = 0.25.
            const Rgba c = t.sample((column + 0.5f) / 3.0f, 1.0f - (row + 0.5f) / 2.0f);
            EXPECT_EQ(c, Rgba(float(column), float(row), float(column + 10 * row), 1.0f)) << column << "," << row;
        }
    // 1.25, 0.25 and -0.75 are exact in binary, so wrapping loses no bits and exact equality can
    // be asked for.
    EXPECT_EQ(t.sample(1.25f, 0.3f), t.sample(0.25f, 0.3f));
    EXPECT_EQ(t.sample(-0.75f, 0.3f), t.sample(0.25f, 0.3f));
    // u = 0 lies between the last and the first column, half and half.
    EXPECT_FLOAT_EQ(t.sample(0.0f, 0.75f).r, 1.0f);
    // v = 0.5 / h is the centre of the bottom row.
    EXPECT_FLOAT_EQ(t.sample(0.5f / 3.0f, 0.25f).g, 1.0f);

    const Texture one(1, 1, {0.25f, 0.5f, 0.75f, 1.0f});
    // With a single texel each filter neighbour is that same texel, so wherever u and v fall, the
    // colour must come back unchanged.
    for (float u : {-3.7f, 0.0f, 0.5f, 1.0f, 12.25f})
        EXPECT_EQ(one.sample(u, u * 0.5f), Rgba(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(one.width(), 1);
    // One texel is four floats of four bytes each.
    EXPECT_EQ(one.bytes(), 16u);
}

TEST(TextureTest, ConstructorsRefuseBadInput) {
    // Zero width with no data agrees arithmetically (0 * 1 * 4 = 0), so a comparison of lengths
    // alone would let it through; the size itself has to be positive.
    EXPECT_EQ(errorOf([] { Texture(0, 1, std::vector<float>()); }), "Texture: size does not match its data");
    // 2 x 2 texels need 16 floats; this is one short.
    EXPECT_EQ(errorOf([] { Texture(2, 2, std::vector<float>(15)); }), "Texture: size does not match its data");
    // The token is matched with its case, and a lower-case one is refused rather than taken as a
    // plain file name.
    EXPECT_EQ(errorOf([] { Texture("a_<udim>.png"); }), "Texture: a UDIM pattern needs <UDIM>");
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Two pixels of two channels need 4 bytes, but a count of 3 is passed.
    EXPECT_EQ(errorOf([&] { textureFromPixels(2, 1, 2, bytes, 3); }),
              "textureFromPixels: size does not match its pixels");
    // Here the count agrees (1 * 1 * 5), so it is the channel count that is refused. The array
    // holds only 4 bytes, so the refusal must come before the pixels are read.
    EXPECT_EQ(errorOf([&] { textureFromPixels(1, 1, 5, bytes, 5); }),
              "textureFromPixels: size does not match its pixels");
}

TEST(TextureTest, PixelsOfEachChannelCountBecomeRgba) {
    // Multiples of 51, so that dividing by 255 gives 0.2, 0.4, 0.6 and 0.8.
    const uint8_t px[4] = {51, 102, 153, 204};
    struct Case {
        int channels;
        Rgba expected;
    };
    // One channel is spread over red, green and blue with alpha 1; with two, the second becomes
    // alpha, here 102 / 255 = 0.4. Three channels also get alpha 1.
    for (const Case& c : {Case{1, {0.2f, 0.2f, 0.2f, 1.0f}}, Case{2, {0.2f, 0.2f, 0.2f, 0.4f}},
                          Case{3, {0.2f, 0.4f, 0.6f, 1.0f}}, Case{4, {0.2f, 0.4f, 0.6f, 0.8f}}}) {
        const auto t = textureFromPixels(1, 1, c.channels, px, static_cast<std::size_t>(c.channels));
        EXPECT_EQ(t->sample(0.5f, 0.5f), c.expected) << c.channels;
        EXPECT_EQ(t->image()->bits, 8);
    }
    // Above 16384 pixels the conversion runs in parallel; every pixel lands.
    const int w = 300, h = 100;
    std::vector<uint8_t> grey(static_cast<std::size_t>(w * h));
    // 7 is odd, so the values run through all 256 bytes before repeating, and a pixel written to a
    // neighbour's place would show.
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 7);
    const auto big = textureFromPixels(w, h, 1, grey.data(), grey.size());
    for (std::size_t i = 0; i < grey.size(); i += 997)
        EXPECT_EQ(big->image()->pixels[i * 4 + 1], static_cast<float>(grey[i]) / 255.0f);
}

TEST(TextureTest, UdimTilesLoadOnFirstSampleAndOnlyInsideTheGrid) {
    ScratchDir dir;
    // The folder is still empty: constructing the texture needs no tile to exist.
    const Texture t(dir.file("skin.<UDIM>.png"));
    EXPECT_TRUE(t.isUdim());
    // Outside 0-10 nothing is looked at: tiles written afterwards still load.
    EXPECT_EQ(t.sample(10.0f, 0.5f), Rgba());
    EXPECT_EQ(t.sample(0.5f, -0.01f), Rgba());
    // Tile numbers are 1001 + floor(u) + 10 * floor(v), here 1001 + 9 + 90. This is the last tile
    // of the grid, and it must not be written later in the test, since it has now been looked up.
    EXPECT_EQ(t.sample(9.5f, 9.99f), Rgba());  // tile 1100, absent
    writeSolidPng(dir.file("skin.1001.png"), 2, 2, 255, 0, 0);
    writeSolidPng(dir.file("skin.1002.png"), 4, 2, 0, 255, 0);
    writeSolidPng(dir.file("skin.1010.png"), 1, 1, 0, 0, 255);
    writeSolidPng(dir.file("skin.1011.png"), 1, 1, 255, 255, 255);
    // Writing the files changes nothing yet; size and bytes count only tiles that a sample has
    // loaded.
    EXPECT_EQ(t.width(), 0);
    EXPECT_EQ(t.bytes(), 0u);

    expectRgba(t.sample(1.5f, 0.5f), 0, 1, 0, 1);  // tile 1002
    EXPECT_EQ(t.width(), 0) << "only tile 1001 gives the size";
    // Tile 1002 is 4 x 2, so 8 texels of 16 bytes.
    EXPECT_EQ(t.bytes(), 16u * 8);
    expectRgba(t.sample(0.5f, 0.5f), 1, 0, 0, 1);  // tile 1001
    EXPECT_EQ(t.width(), 2);
    EXPECT_EQ(t.height(), 2);
    // The 2 x 2 tile 1001 adds 4 texels to the 8 already held.
    EXPECT_EQ(t.bytes(), 16u * 12);
    expectRgba(t.sample(9.5f, 0.5f), 0, 0, 1, 1);   // tile 1010
    expectRgba(t.sample(0.25f, 1.5f), 1, 1, 1, 1);  // tile 1011
    // Two more tiles of one texel each bring the total to 14.
    EXPECT_EQ(t.bytes(), 16u * 14);
    // Filtering wraps inside the tile, never into the neighbour.
    expectRgba(t.sample(0.999f, 0.5f), 1, 0, 0, 1);
    // Tile 1100 was sampled and is absent, yet no error is set: a gap in a tile set is not a
    // failure.
    EXPECT_EQ(t.error(), "");
}

TEST(TextureTest, AbsentAndCorruptTilesSampleAsZeros) {
    ScratchDir dir;
    const Texture t(dir.file("t_<UDIM>.png"));
    EXPECT_EQ(t.sample(0.5f, 0.5f), Rgba());
    EXPECT_EQ(t.error(), "");
    // An absent tile is represented by one shared placeholder image, so it can be recognised by
    // comparing with missingTileImage().
    EXPECT_EQ(t.tile(0), missingTileImage());
    // Tile 1002 has not been sampled so far, so the bad file is what its first and only read
    // finds.
    writeBytes(dir.file("t_1002.png"), textBytes("not a picture"));
    EXPECT_EQ(t.sample(1.5f, 0.5f), Rgba());
    EXPECT_EQ(t.error(), "cannot read '" + dir.file("t_1002.png") + "': Image not of any known type, or corrupt");
    EXPECT_EQ(t.bytes(), 0u);
    // A failed tile is not tried again, even once the file is good.
    writeSolidPng(dir.file("t_1002.png"), 1, 1, 9, 9, 9);
    EXPECT_EQ(t.sample(1.5f, 0.5f), Rgba());
    // Index 200 lies beyond the 100 tiles of the grid and gets the placeholder instead of reading
    // out of range.
    EXPECT_EQ(t.tile(200), missingTileImage());
}

// A guard as a confined server sets one: the path as the file system
// reaches it must lie in the allowed folder.
struct FolderGuard {
    // Installs the guard for the lifetime of the object. The folder is resolved once, here, so
    // that both sides of the later comparison have their links followed.
    explicit FolderGuard(const std::string& folder) {
        const std::filesystem::path allowed = std::filesystem::weakly_canonical(folder);
        // The lambda keeps its own copy of the resolved folder, because it is called after this
        // constructor has returned.
        setPathGuard([allowed](const std::string& path) {
            // weakly_canonical follows symbolic links and accepts a path whose last parts do not
            // exist, so an absent tile or a name still holding <UDIM> can be checked too.
            const std::filesystem::path reached = std::filesystem::weakly_canonical(path);
            // A path inside gives something like skin.1001.png; one beside the folder gives
            // ../out/green.png, whose first part is "..". The result is empty when no relative
            // path can be formed.
            const std::filesystem::path r = reached.lexically_relative(allowed);
            if (r.empty() || *r.begin() == "..") throw std::runtime_error("'" + path + "' is outside");
        });
    }
    // Clears the guard instead of putting an earlier one back, so these objects must not be
    // nested.
    ~FolderGuard() { setPathGuard(nullptr); }
};

TEST(TextureTest, UdimTilesLinkedOutOfTheGuardedFolderAreNeverRead) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("in"));
    std::filesystem::create_directories(dir.file("out"));
    writeSolidPng(dir.file("in/skin.1001.png"), 1, 1, 255, 0, 0);
    writeSolidPng(dir.file("out/green.png"), 1, 1, 0, 255, 0);
    // The link's own name lies inside the guarded folder and only its target lies outside, so a
    // check on the spelling of the path would accept it.
    std::filesystem::create_symlink(dir.file("out/green.png"), dir.file("in/skin.1002.png"));
    const FolderGuard guard(dir.file("in"));

    const std::string pattern = dir.file("in/skin.<UDIM>.png");
    // The stamp does not look at the outside file: rewriting it changes nothing.
    const uint64_t stamp = contentStamp(pattern);
    // The new picture is 3 x 3 where the old was 1 x 1, so a stamp that followed the link would
    // have different contents to look at.
    writeSolidPng(dir.file("out/green.png"), 3, 3, 0, 255, 0);
    EXPECT_EQ(contentStamp(pattern), stamp);

    const Texture t(pattern);
    EXPECT_EQ(t.sample(1.5f, 0.5f), Rgba()) << "the outside tile coloured the texture";
    // The guard's own message becomes the texture's error, without the "cannot read" prefix,
    // although it was thrown as a runtime_error.
    EXPECT_EQ(t.error(), "'" + dir.file("in/skin.1002.png") + "' is outside");
    EXPECT_EQ(t.bytes(), 0u);
    // A refused tile does not stop the others in the set from loading.
    expectRgba(t.sample(0.5f, 0.5f), 1, 0, 0, 1);
}

// The decode budget is the whole tile set's: tiles that each fit are refused
// once the set's tiles together would pass it, and the texture says so.
TEST(TextureTest, UdimTilesShareOneDecodeBudget) {
    ScratchDir dir;
    for (const char* tile : {"1001", "1002", "1003"})
        writeSolidPng(dir.file(std::string("skin.") + tile + ".png"), 200, 200, 9, 9, 9);  // 640 KB decoded
    // 1,048,576 bytes: one tile of 200 * 200 * 16 = 640,000 fits, two at 1,280,000 do not.
    setDecodedImageBudget(1u << 20);
    const Texture t(dir.file("skin.<UDIM>.png"));
    expectRgba(t.sample(0.5f, 0.5f), 9.0f / 255.0f, 9.0f / 255.0f, 9.0f / 255.0f, 1.0f);
    EXPECT_EQ(t.error(), "");
    EXPECT_EQ(t.sample(1.5f, 0.5f), Rgba()) << "the set decoded past its budget";
    EXPECT_EQ(t.error(), "'" + dir.file("skin.1002.png") +
                             "' is 200 x 200 pixels: its tile set would hold more than this server decodes (1 MB)");
    EXPECT_EQ(t.bytes(), 200u * 200u * 16u);
    // Zero means no limit. The setting would otherwise carry over to later tests in the same
    // process, so the checks above must stay EXPECT: a failing ASSERT would return before this
    // line.
    setDecodedImageBudget(0);
    // Without a budget every tile is read.
    const Texture free(dir.file("skin.<UDIM>.png"));
    for (const float u : {0.5f, 1.5f, 2.5f}) EXPECT_NE(free.sample(u, 0.5f), Rgba()) << u;
    EXPECT_EQ(free.bytes(), 3u * 200u * 200u * 16u);
}

TEST(TextureTest, UdimTilePathReplacesTheFirstToken) {
    EXPECT_EQ(udimTilePath("a/<UDIM>_<UDIM>.png", 1003), "a/1003_<UDIM>.png");
    // Without the token the path comes back unchanged, whatever the tile number.
    EXPECT_EQ(udimTilePath("a/b.png", 1003), "a/b.png");
}

// One encoded file and what decoding it must give. The name is also the file name written to disk,
// and first is the top left pixel after conversion to RGBA.
struct DecodeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int width, height, bits;
    Rgba first;
};

// The file length of 62 is 54 bytes of headers plus one row of 8: two pixels take 6 bytes, and BMP
// rows are padded to a multiple of 4.
std::vector<uint8_t> bmp2x1() {
    std::vector<uint8_t> b = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,         // file header
                              40,  0,   0,  0, 2, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0,  // info header
                              0,   0,   0,  0, 8, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t row[8] = {0, 0, 255, 255, 0, 0, 0, 0};  // red, blue (BGR), padding
    b.insert(b.end(), row, row + 8);
    return b;
}

std::vector<uint8_t> tga2x1() {
    std::vector<uint8_t> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20};
    const uint8_t px[6] = {0, 255, 0, 255, 0, 0};  // green, blue (BGR)
    b.insert(b.end(), px, px + 6);
    return b;
}

std::vector<uint8_t> hdr1x1() {
    std::vector<uint8_t> b = textBytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n");
    // The last byte is a shared exponent: the scale is 2^(130 - 136) = 1/64, so 128 gives 2 and 64
    // gives 1.
    const uint8_t rgbe[4] = {128, 64, 128, 130};  // 2, 1, 2
    b.insert(b.end(), rgbe, rgbe + 4);
    return b;
}

std::vector<uint8_t> pgm16() {
    std::vector<uint8_t> b = textBytes("P5\n2 1\n65535\n");
    // 16-bit samples are stored high byte first: FF 00 is 65280 and 00 01 is 1. Read the other way
    // round they would be 255 and 256.
    const uint8_t samples[4] = {0xFF, 0x00, 0x00, 0x01};
    b.insert(b.end(), samples, samples + 4);
    return b;
}

std::vector<uint8_t> ppm16() {
    std::vector<uint8_t> b = textBytes("P6\n1 1\n65535\n");
    const uint8_t samples[6] = {0xFF, 0x00, 0x00, 0xFF, 0x12, 0x34};
    b.insert(b.end(), samples, samples + 6);
    return b;
}

// Builds the list afresh on each call. Formats without alpha expect 1 there, and grey ones expect
// the same value in red, green and blue.
std::vector<DecodeCase> decodeCases() {
    return {
        {"a.png", encodePng(2, 1, 3, {255, 0, 0, 0, 0, 255}), 2, 1, 8, {1, 0, 0, 1}},
        {"grey.png", encodePng(1, 2, 2, {51, 102, 0, 0}), 1, 2, 8, {0.2f, 0.2f, 0.2f, 0.4f}},
        {"b.bmp", bmp2x1(), 2, 1, 8, {1, 0, 0, 1}},
        {"c.tga", tga2x1(), 2, 1, 8, {0, 1, 0, 1}},
        {"d.hdr", hdr1x1(), 1, 1, 32, {2, 1, 2, 1}},
        {"e.pgm", pgm16(), 2, 1, 16, {65280.0f / 65535.0f, 65280.0f / 65535.0f, 65280.0f / 65535.0f, 1}},
        {"f.ppm", ppm16(), 1, 1, 16, {65280.0f / 65535.0f, 255.0f / 65535.0f, 0x1234 / 65535.0f, 1}},
        {"g.pgm", textBytes("P5\n1 1\n255\n\x80"), 1, 1, 8, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}},
    };
}

TEST(DecodeImageTest, ReadsEachFormatIntoRgbaFloats) {
    ScratchDir dir;
    for (const DecodeCase& c : decodeCases()) {
        writeBytes(dir.file(c.name), c.bytes);
        const auto image = decodeImage(dir.file(c.name));
        EXPECT_EQ(image->width, c.width) << c.name;
        EXPECT_EQ(image->height, c.height) << c.name;
        EXPECT_EQ(image->bits, c.bits) << c.name;
        // ASSERT, because the next line indexes the first four floats and must not run on a
        // shorter vector.
        ASSERT_EQ(image->pixels.size(), std::size_t(c.width * c.height * 4)) << c.name;
        EXPECT_EQ(Rgba(image->pixels[0], image->pixels[1], image->pixels[2], image->pixels[3]), c.first) << c.name;
    }
    // A 16-bit PGM's second sample, stored 00 01, is 1 / 65535.
    EXPECT_FLOAT_EQ(decodeImage(dir.file("e.pgm"))->pixels[4], 1.0f / 65535.0f);

    writePng16File(dir.file("h.png"), 1, 1, 1, {0x1234});
    const auto sixteen = decodeImage(dir.file("h.png"));
    EXPECT_EQ(sixteen->bits, 16);
    // Keeping only the high byte would give 18 / 255, about 0.0706, where the full sample gives
    // 0.0711.
    EXPECT_FLOAT_EQ(sixteen->pixels[0], 0x1234 / 65535.0f);
    EXPECT_FLOAT_EQ(sixteen->pixels[3], 1.0f);
}

TEST(DecodeImageTest, ReadsTheCommittedJpegGifAndPsd) {
    const std::string data = std::string(QUORVANE_TEST_DATA_DIR) + "/seeds/images";
    for (const char* name : {"tiny.jpg", "tiny.gif", "tiny.psd"}) {
        const auto image = decodeImage(data + "/" + name);
        EXPECT_EQ(image->width, 4) << name;
        EXPECT_EQ(image->height, 3) << name;
        EXPECT_EQ(image->pixels.size(), 4u * 3 * 4) << name;
    }
}

TEST(DecodeImageTest, PicturesOverTheDecodedByteBudgetAreRefusedBySize) {
    ScratchDir dir;
    writeSolidPng(dir.file("big.png"), 300, 300, 1, 2, 3);    // 1.44 MB decoded
    writeSolidPng(dir.file("small.png"), 200, 200, 1, 2, 3);  // 640 KB decoded
    EXPECT_EQ(decodeImage(dir.file("big.png"))->width, 300) << "no budget, no limit";
    // The same file was decoded just above, so the refusal below can come only from the budget.
    setDecodedImageBudget(1u << 20);
    EXPECT_EQ(errorOf([&] { decodeImage(dir.file("big.png")); }),
              "'" + dir.file("big.png") + "' is 300 x 300 pixels: more than this server decodes (1 MB)");
    EXPECT_EQ(decodeImage(dir.file("small.png"))->width, 200);
    // Other failures keep their own reasons.
    writeBytes(dir.file("bad.png"), textBytes("not a picture"));
    EXPECT_EQ(errorOf([&] { decodeImage(dir.file("bad.png")); }),
              "cannot read '" + dir.file("bad.png") + "': Image not of any known type, or corrupt");
    setDecodedImageBudget(0);
}

TEST(DecodeImageTest, BadFilesThrowTextureErrorWithAReason) {
    ScratchDir dir;
    EXPECT_EQ(errorOf([&] { decodeImage(dir.file("absent.png")); }),
              "cannot read '" + dir.file("absent.png") + "': Unable to open file");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    const std::string data = std::string(QUORVANE_TEST_DATA_DIR) + "/seeds/images";
    std::vector<std::pair<std::string, std::vector<uint8_t>>> sources;
    for (const DecodeCase& c : decodeCases()) sources.emplace_back(c.name, c.bytes);
    for (const char* name : {"tiny.jpg", "tiny.gif", "tiny.psd"})
        sources.emplace_back(name, readBytes(data + "/" + name));
    for (const auto& [name, bytes] : sources) {
        // The prefix is what the last loop of this test selects by.
        files.emplace_back("empty_" + name, std::vector<uint8_t>());
        // Keeps one byte, half the file, and all but the last byte. The sources must not be empty,
        // or size() - 1 would wrap round.
        for (std::size_t keep : {std::size_t(1), bytes.size() / 2, bytes.size() - 1})
            files.emplace_back("cut" + std::to_string(keep) + "_" + name,
                               std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
    }
    for (const auto& [name, bytes] : files) {
        const std::string path = dir.file(name);
        writeBytes(path, bytes);
        // Either outcome is accepted for a cut file: a picture whose pixel count matches its size,
        // or a TextureError naming the path. Another exception type escapes and fails the test.
        try {
            const auto image = decodeImage(path);
            // Some decoders fill a cut-short picture with what they have.
            EXPECT_EQ(image->pixels.size(), std::size_t(image->width) * std::size_t(image->height) * 4) << name;
        } catch (const TextureError& error) {
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(std::string(error.what()).rfind("cannot read '" + path + "': ", 0), 0u) << error.what();
        }
    }
    // The files are still on disk from the loop above. Empty ones have nothing to fill a picture
    // with, so for them a refusal is required.
    for (const auto& entry : files) {
        const std::string& name = entry.first;
        if (name.rfind("empty_", 0) == 0) {
            EXPECT_NE(errorOf([&] { decodeImage(dir.file(name)); }), "") << name;
        }
    }
}

// The chunk of `type` in a PNG file: where its data begins and how long it is.
std::pair<std::size_t, std::size_t> pngChunk(const std::vector<uint8_t>& png, const std::string& type) {
    // Chunks start after the 8-byte signature, and each takes 12 bytes besides its data: length,
    // type and CRC, 4 bytes each. A 13-byte IHDR thus moves `at` from 8 to 33. The loop condition
    // keeps the length and type reads inside the file.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                                   std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::string(png.begin() + long(at + 4), png.begin() + long(at + 8)) == type) return {at + 8, length};
        at += 12 + length;
    }
    // No chunk's data can begin at 0, so this pair means not found.
    return {0, 0};
}

// The CRC the chunk whose data begins at `data` should store, stored.
void restoreCrc(std::vector<uint8_t>& png, std::size_t data, std::size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    // A PNG CRC covers the 4 type bytes as well as the data, but not the length, hence the start
    // at data - 4.
    for (std::size_t i = data - 4; i < data + length; ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    // Stored high byte first, straight after the data; the vector must already have those 4 bytes.
    for (int k = 0; k < 4; ++k) png[data + length + std::size_t(k)] = uint8_t(crc >> (24 - 8 * k));
}

TEST(DecodeImageTest, APngWhoseChecksumsDoNotMatchIsRefusedAsCorrupt) {
    ScratchDir dir;
    // Noise, so the image data is stored nearly as it is: a flipped byte
    // still inflates, into other pixels.
    std::vector<uint8_t> pixels(32 * 32 * 4);
    // A fixed start gives the same noise on every run. The unsigned product wraps by definition,
    // and the top byte is used because the low bits of such a generator repeat quickly.
    uint32_t state = 12345;
    for (uint8_t& p : pixels) p = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    const std::string clean = dir.file("clean.png");
    writePngFile(clean, 32, 32, 4, pixels);
    const std::vector<uint8_t> png = readBytes(clean);
    // If the undamaged file did not decode, the refusals below would prove nothing.
    ASSERT_NO_THROW(decodeImage(clean));
    const auto [data, length] = pngChunk(png, "IDAT");
    // Also rules out the {0, 0} of a chunk that was not found, and leaves room for an offset at
    // length / 2 that is well inside the data.
    ASSERT_GT(length, 100u);
    struct Damage {
        const char* name;
        std::size_t at;  // the byte flipped
        bool crcRestored;
        const char* reason;
    };
    // The compressed stream ends with its Adler-32, so the last data byte belongs to that
    // checksum. With the chunk CRC left stale, the CRC is what gets reported; once restored, the
    // Adler-32 check is reached. Byte 20 lies in the header's height field.
    for (const Damage& damage : {Damage{"pixel", data + length / 2, false, "the CRC of chunk 'IDAT'"},
                                 Damage{"adler", data + length - 1, false, "the CRC of chunk 'IDAT'"},
                                 Damage{"adler_crc", data + length - 1, true, "Adler-32"},
                                 Damage{"header", 20, false, "the CRC of chunk 'IHDR'"}}) {
        // Each case damages a fresh copy, so exactly one bit differs from the good file, apart
        // from a restored CRC.
        std::vector<uint8_t> bytes = png;
        bytes[damage.at] ^= 0x10;
        if (damage.crcRestored) restoreCrc(bytes, data, length);
        const std::string path = dir.file(std::string(damage.name) + ".png");
        writeBytes(path, bytes);
        const std::string message = errorOf([&] { decodeImage(path); });
        EXPECT_EQ(message.rfind("cannot read '" + path + "': Corrupt PNG: ", 0), 0u) << message;
        EXPECT_NE(message.find(damage.reason), std::string::npos) << message;
    }
    // A pixel byte changed with its chunk's CRC made to match: inflated, the
    // data's own checksum tells.
    std::vector<uint8_t> bytes = png;
    bytes[data + length / 2] ^= 0x10;
    restoreCrc(bytes, data, length);
    const std::string path = dir.file("pixel_crc.png");
    writeBytes(path, bytes);
    // Only the prefix is fixed here, so the check does not depend on how the decoder words this
    // failure.
    EXPECT_EQ(errorOf([&] { decodeImage(path); }).rfind("cannot read '" + path + "': ", 0), 0u);
}

// Inputs the fuzzer found, on which the decoder itself overruns its tables
// or overflows an int: refused before it runs.
TEST(DecodeImageTest, InputsTheDecoderMishandlesAreRefusedFirst) {
    const std::string data = std::string(QUORVANE_TEST_DATA_DIR) + "/seeds/images";
    EXPECT_EQ(errorOf([&] { decodeImage(data + "/jpeg_table_overrun.jpg"); }),
              "cannot read '" + data + "/jpeg_table_overrun.jpg': Corrupt JPEG");
    EXPECT_EQ(errorOf([&] { decodeImage(data + "/jpeg_fill_table_overrun.jpg"); }),
              "cannot read '" + data + "/jpeg_fill_table_overrun.jpg': Corrupt JPEG");
    EXPECT_EQ(errorOf([&] { decodeImage(data + "/pnm_number_overflow.pgm"); }),
              "cannot read '" + data + "/pnm_number_overflow.pgm': Corrupt PNM header");
    ScratchDir dir;
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x10};
    jpeg.insert(jpeg.end(), 16, 0x20);  // 512 symbols in a table of 256
    writeBytes(dir.file("t.jpg"), jpeg);
    EXPECT_EQ(errorOf([&] { decodeImage(dir.file("t.jpg")); }),
              "cannot read '" + dir.file("t.jpg") + "': Corrupt JPEG");
    // The comment line has to be skipped to reach the numbers, and 99999999999 is far above the
    // 2147483647 that a 32-bit int can hold.
    writeBytes(dir.file("n.pgm"), textBytes("P5\n# wide\n2 99999999999\n255\n"));
    EXPECT_EQ(errorOf([&] { decodeImage(dir.file("n.pgm")); }),
              "cannot read '" + dir.file("n.pgm") + "': Corrupt PNM header");
    // A header that ends inside a comment ends the check too (the decoder
    // then reads the missing samples as zeros).
    errorOf([&] { decodeImage(data + "/pnm_open_comment.ppm"); });
    // The committed JPEG, whose tables fit, still reads.
    EXPECT_EQ(decodeImage(data + "/tiny.jpg")->width, 4);
}

// The PNG header's width and height at bytes 16-23, its CRC made to match:
// a header that lies as its writer meant it.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = encodePng(2, 2, 1, {1, 2, 3, 4});
    // PNG numbers are stored high byte first: 20000 is 0x4E20, written as 00 00 4E 20.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    // The header's data is 13 bytes from offset 16. With a matching CRC the file gets past the
    // checksum test, so the claimed size is what is judged. The image data still holds 2 x 2
    // pixels.
    restoreCrc(png, 16, 13);
    return png;
}

TEST(DecodeImageTest, HeadersThatLieAboutTheirSizeAreRefused) {
    ScratchDir dir;
    const std::string huge = dir.file("huge.png");
    writeBytes(huge, pngClaiming(20000, 20000));
    EXPECT_EQ(errorOf([&] { decodeImage(huge); }),
              "cannot read '" + huge + "': image too large (20000 x 20000 pixels)");
    const std::string wide = dir.file("wide.png");
    // A size small enough for any cap, but 2 rows of 64 pixels with a filter byte each need 130
    // bytes and the data inflates to 6.
    writeBytes(wide, pngClaiming(64, 2));
    EXPECT_NE(errorOf([&] { decodeImage(wide); }), "");
    const std::string pgm = dir.file("lie.pgm");
    // 70000 * 70000 is 4,900,000,000, which would wrap to 605,032,704 in 32 bits; the message
    // shows that the size is refused all the same.
    writeBytes(pgm, textBytes("P5\n70000 70000\n255\n\x01\x02"));
    EXPECT_EQ(errorOf([&] { decodeImage(pgm); }), "cannot read '" + pgm + "': image too large (70000 x 70000 pixels)");

    // The cap is inclusive: a picture of exactly the cap passes.
    const std::string small = dir.file("small.png");
    writeBytes(small, encodePng(2, 2, 1, {1, 2, 3, 4}));
    const auto open = [&] { return std::fopen(small.c_str(), "rb"); };
    // The last argument counts pixels, not bytes: 2 x 2 is 4, which passes a cap of 4 and fails a
    // cap of 3.
    EXPECT_EQ(detail::decodeImageFrom(small, open, 4)->width, 2);
    EXPECT_EQ(errorOf([&] { detail::decodeImageFrom(small, open, 3); }),
              "cannot read '" + small + "': image too large (2 x 2 pixels)");
}

}  // namespace
}  // namespace quorvane
