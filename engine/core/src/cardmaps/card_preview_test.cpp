/*
 * Checks the card preview at two levels: combineCardMaps on small byte arrays, and
 * writeCardPreview on TGA files in a temporary folder. The expected values rest on occlusion
 * halving linear light at most, and on alpha coming from the coverage's red byte. The file tests
 * also check that a refused bake leaves the earlier preview byte for byte.
 */
#include <quorvane/cardmaps/card_image.h>
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cardmaps/card_preview.h>
#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace quorvane {
namespace {

TEST(CardPreview, OcclusionDarkensInLinearLight) {
    // The alpha bytes 9 and 0, and the coverage's green, blue and alpha below, are there to be
    // ignored; none may reach the output.
    const std::vector<uint8_t> color = {200, 100, 0, 9, 255, 255, 255, 0};
    const std::vector<uint8_t> coverage = {17, 1, 2, 3, 255, 0, 0, 0};
    const std::vector<uint8_t> white(8, 255), black = {0, 0, 0, 0, 0, 0, 0, 0};
    // A white AO and no AO must agree: the first goes through linear light and back, the second
    // copies the bytes.
    EXPECT_EQ(combineCardMaps(color, coverage, &white, 2, 1),
              (std::vector<uint8_t>{200, 100, 0, 17, 255, 255, 255, 255}));
    EXPECT_EQ(combineCardMaps(color, coverage, nullptr, 2, 1),
              (std::vector<uint8_t>{200, 100, 0, 17, 255, 255, 255, 255}));
    const std::vector<uint8_t> dark = combineCardMaps(color, coverage, &black, 2, 1);
    // Half of linear 1.0 is 0.5, sRGB 188, not half the byte.
    EXPECT_EQ(dark[4], static_cast<uint8_t>(std::floor(srgbEncode(0.5f) * 255.0f + 0.5f)));
    EXPECT_EQ(dark[4], 188);
    EXPECT_EQ(dark[3], 17);
    EXPECT_EQ(dark[2], 0);
}

TEST(CardPreview, RefusesMapsOfAnotherSize) {
    const std::vector<uint8_t> four(4, 0), eight(8, 0);
    // Four bytes are one pixel, while 2 × 1 needs eight.
    EXPECT_THROW(combineCardMaps(four, eight, nullptr, 2, 1), std::invalid_argument);
    EXPECT_THROW(combineCardMaps(eight, eight, &four, 2, 1), std::invalid_argument);
    // -1 × -1 is 1, which would match the four bytes given, so the sign itself has to be refused.
    EXPECT_THROW(combineCardMaps(four, four, nullptr, -1, -1), std::invalid_argument);
    // An empty picture is valid and gives no bytes.
    EXPECT_TRUE(combineCardMaps({}, {}, nullptr, 0, 0).empty());
}

// A fresh folder per test: the texture cache keys by path.
std::string bakePrefix(const std::string& name) {
    // The process id keeps test runs going on at the same time out of each other's folders.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qv_card_preview_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return (dir / "groom_").string();
}

// A file that can't be opened reads as no bytes, which fails the comparison with the old preview.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CardPreviewFile, CombinesTheBakesTgaMaps) {
    const std::string prefix = bakePrefix("combine");
    // Two pixels: the first under a white AO, the second under a black one.
    writeTga(prefix + "Color.tga", 2, 1, 3, {255, 255, 255, 200, 100, 0});
    // The three maps have 3, 4 and 1 channels, so this also covers their widening to RGBA on load.
    writeTga(prefix + "Coverage.tga", 2, 1, 4, {17, 99, 98, 97, 250, 1, 2, 3});
    writeTga(prefix + "AO.tga", 2, 1, 1, {255, 0});
    writeCardPreview(prefix);
    const std::unique_ptr<Texture::Image> preview = decodeImage(prefix + "Preview.png");
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->width, 2);
    ASSERT_EQ(preview->height, 1);
    auto byte = [&](int i) { return static_cast<int>(std::lround(preview->pixels[static_cast<std::size_t>(i)] * 255.0f)); };
    // A white AO keeps the colour; the alpha is the coverage's red byte.
    EXPECT_EQ(byte(0), 255);
    EXPECT_EQ(byte(1), 255);
    EXPECT_EQ(byte(2), 255);
    EXPECT_EQ(byte(3), 17);
    // A black AO halves the colour in linear light.
    auto halved = [](double b) {
        const double c = b / 255.0;
        const float linear = static_cast<float>(std::pow((c + 0.055) / 1.055, 2.4));
        return static_cast<int>(std::floor(srgbEncode(0.5f * linear) * 255.0f + 0.5f));
    };
    EXPECT_EQ(byte(4), halved(200));
    EXPECT_EQ(byte(5), halved(100));
    // halved relies on srgbEncode just as the tested code does; this check shows the darkening
    // without it.
    EXPECT_LT(byte(4), 200);
    EXPECT_EQ(byte(6), 0);
    EXPECT_EQ(byte(7), 250);
}

TEST(CardPreviewFile, RefusesAMissingOrMismatchedMapAndKeepsTheOldPreview) {
    const std::string prefix = bakePrefix("refuse");
    writeTga(prefix + "Color.tga", 2, 1, 3, {1, 2, 3, 4, 5, 6});
    writeTga(prefix + "Coverage.tga", 2, 1, 1, {7, 8});
    {
        // Plain text stands in for the old preview, since it is only compared and never decoded.
        std::ofstream old(prefix + "Preview.png", std::ios::binary);
        old << "an earlier preview";
    }
    try {
        writeCardPreview(prefix);
        FAIL() << "a missing AO map must refuse";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + prefix + "AO.tga");
    }
    // The AO now exists but is 1 × 1. The same path failed a moment ago, and the second call must
    // read it afresh to reach the size check.
    writeTga(prefix + "AO.tga", 1, 1, 1, {255});
    try {
        writeCardPreview(prefix);
        FAIL() << "maps of two sizes must refuse";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the card maps of " + prefix + " differ in size");
    }
    // Checked after both refusals, so neither may have touched the file.
    EXPECT_EQ(fileBytes(prefix + "Preview.png"), "an earlier preview");
}

}  // namespace
}  // namespace quorvane
