/*
 * Pins how card map channels are named, read and packed, from a channel's text to float pixels and
 * bytes. Channel text goes through readChannelSpec on its own first; the packing tests then hand
 * the same kind of text to packCardMapFile and compare pixels with hand-worked values. Most of
 * them start from uniformMaps, whose constant texels let a single pixel stand for the whole
 * result. The sRGB curve, the green flip, the byte encoding and the format names have tests of
 * their own. One test changes the global thread count and must set it back before it ends.
 */
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_map_sources.h>
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

// Gives the message of the refusal, or no text when the channel is accepted, so a wrongly accepted
// entry fails the comparison. An exception of another type isn't caught and fails the test.
std::string refusal(const std::string& text) {
    try {
        readChannelSpec(text);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

TEST(ChannelSpec, ReadsSourcesConstantsAndFlags) {
    struct Case {
        std::string text;
        int source, channel;
        float constant;
        bool invert, optional;
    };
    // A source of -1 marks a constant. Its inversion is kept as a flag and not worked into the
    // number: "1-0.25" reads as constant 0.25 with invert set, and packing turns it into 0.75.
    // Case, outer blanks and a blank before the question mark don't matter, and a one-channel map
    // takes .x or .r as well as its bare name.
    const std::vector<Case> cases = {
        {"TANGENT.X", kSourceTangent, 0, 0.0f, false, false},
        {"1-alpha", kSourceCoverage, 0, 0.0f, true, false},
        {"depth.x", kSourceDepth, 0, 0.0f, false, false},
        {"coverage.r", kSourceCoverage, 0, 0.0f, false, false},
        {"  0.25  ", -1, 0, 0.25f, false, false},
        {"1-0.25", -1, 0, 0.25f, true, false},
        {"iridescence?", kSourceIridescence, 0, 0.0f, false, true},
        {"ao ?", kSourceAo, 0, 0.0f, false, true},
        {"occlusion", kSourceAo, 0, 0.0f, false, false},
        {"albedo.b", kSourceColor, 2, 0.0f, false, false},
        {"color.x", kSourceColor, 0, 0.0f, false, false},
        {"tangent.g", kSourceTangent, 1, 0.0f, false, false},
        {"rootuv.u", kSourceRootUv, 0, 0.0f, false, false},
        {"rootuv.r", kSourceRootUv, 0, 0.0f, false, false},
        {"rootuv.v", kSourceRootUv, 1, 0.0f, false, false},
        {"1", -1, 0, 1.0f, false, false},
        {".5", -1, 0, 0.5f, false, false},
    };
    for (const Case& c : cases) {
        const ChannelSpec entry = readChannelSpec(c.text);
        EXPECT_EQ(entry.source, c.source) << c.text;
        EXPECT_EQ(entry.channel, c.channel) << c.text;
        EXPECT_EQ(entry.constant, c.constant) << c.text;
        EXPECT_EQ(entry.invert, c.invert) << c.text;
        EXPECT_EQ(entry.optional, c.optional) << c.text;
    }
}

TEST(ChannelSpec, RefusalsQuoteTheTextAsGiven) {
    // The quoted part keeps the caller's blanks and capitals, while the reason after it uses the
    // resolved name: " Hair " is looked up as hair, and the alias albedo is reported as color.
    // "1-" has nothing to invert, so it is looked up whole as a name. 1e30 parses as a number and
    // is then refused by the range.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  ", "an empty channel"},
        {"normal", "'normal': normal has 3 channels: name one (normal.x)"},
        {"albedo", "'albedo': color has 3 channels: name one (color.r)"},
        {"normal.w", "'normal.w': normal has no channel w"},
        {"depth.y", "'depth.y': depth has no channel y"},
        {"tangent.xy", "'tangent.xy': tangent has no channel xy"},
        {" Hair ", "' Hair ': no map named hair"},
        {"1-", "'1-': no map named 1-"},
        {"1.5", "'1.5': a constant is 0 to 1"},
        {"1e30", "'1e30': a constant is 0 to 1"},
        {"0?", "'0?': a constant is always there"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.first), c.second) << c.first;
}

TEST(ChannelSpec, ChannelNamesListEverySourceChannel) {
    const std::vector<std::string> names = cardMapChannelNames();
    // The order is part of the check. The 14 sources give 22 channels, since tangent, normal and
    // color have three each and flow and rootuv two, and the constants 0 and 1 close the list.
    const std::vector<std::string> expected = {
        "depth",    "coverage", "tangent.x", "tangent.y", "tangent.z",    "flow.x",      "flow.y", "normal.x",
        "normal.y", "normal.z", "color.r",   "color.g",   "color.b",      "ao",          "root",   "seed",
        "id",       "rootuv.u", "rootuv.v",  "specular",  "translucency", "iridescence", "0",      "1"};
    EXPECT_EQ(names, expected);
    // Each listed name must read back as a valid channel, so the list can't offer one that the
    // reader refuses.
    for (const std::string& name : names) EXPECT_NO_THROW(readChannelSpec(name)) << name;
    EXPECT_EQ(cardMapSources()->size(), 14u);
    // The kSource constants index this list, so a reordered list needs its constants moved with
    // it.
    EXPECT_TRUE((*cardMapSources())[kSourceColor].color);
}

TEST(Srgb, CurveAndClamp) {
    EXPECT_EQ(srgbEncode(-1.0f), 0.0f);
    EXPECT_EQ(srgbEncode(2.0f), srgbEncode(1.0f));
    EXPECT_FLOAT_EQ(srgbEncode(1.0f), 1.0f);
    // 0.003 lies on the straight part of the curve near black, where the value is only scaled.
    EXPECT_EQ(srgbEncode(0.003f), 0.003f * 12.92f);
    // The exponent is rounded to float before it is widened for pow. The next check is for exact
    // equality, so the test has to round at the same steps as srgbEncode.
    const float e = 1.0f / 2.4f;
    EXPECT_EQ(srgbEncode(0.5f), 1.055f * static_cast<float>(std::pow(0.5, static_cast<double>(e))) - 0.055f);
    EXPECT_EQ(std::lroundf(srgbEncode(0.5f) * 255.0f), 188);
}

TEST(FlipNormalGreen, InvertsEveryGreen) {
    CardTextures textures;
    textures.normal = {10, 20, 30, 40, 50, 60};
    EXPECT_EQ(flipNormalGreen(textures), (std::vector<uint8_t>{10, 235, 30, 40, 205, 60}));
    // A length that isn't a multiple of three is no error: the lone byte has no green after it and
    // stays as it is.
    textures.normal = {7};
    EXPECT_EQ(flipNormalGreen(textures), (std::vector<uint8_t>{7}));
}

// A 20 × 20 bake (more rows than one parallel block) with one value per map.
CardMaps uniformMaps(int size = 20) {
    // The values are chosen to tell cases apart: depth 1.5 and green 2.0 lie above 1 and show who
    // clamps, and the normal points along +y so that a green flip changes it.
    CardMaps maps;
    maps.size = size;
    const std::size_t n = static_cast<std::size_t>(size * size);
    maps.coverage.assign(n, 0.25f);
    maps.depth.assign(n, 1.5f);
    maps.occlusion.assign(n, 0.5f);
    maps.root_u.assign(n, 0.1f);
    maps.root_v.assign(n, 0.2f);
    maps.seed.assign(n, 0.5f);
    maps.root_to_tip.assign(n, 1.0f);
    maps.clump_id.assign(n, 0.7f);
    maps.iridescence.assign(n, 0.0f);
    maps.thickness.assign(n, 0.0f);
    maps.tangent.resize(3 * n);
    maps.normal.resize(3 * n);
    maps.color.resize(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        maps.tangent[3 * i + 2] = 1.0f;  // straight out of the card: no extent in the texture
        maps.normal[3 * i + 1] = 1.0f;
        maps.color[3 * i] = 0.5f;
        maps.color[3 * i + 1] = 2.0f;
    }
    return maps;
}

// Packs one file and returns its first pixel, after checking that the other pixels repeat it.
// count is an output: the channels per pixel actually packed, which can be more than the channels
// asked for. The channels must leave something to pack, since the first pixel is read without a
// check.
std::vector<float> firstPixel(const CardMaps& maps, std::vector<std::string> channels, const std::string& normal,
                              const std::string& format, int& count, const std::string& space = "auto") {
    CardMapFile file;
    file.map = "M";
    file.channels = std::move(channels);
    file.colorSpace = space;
    const std::vector<float> pixels = packCardMapFile(maps, file, normal, format, count);
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(maps.size * maps.size * count));
    const std::size_t k = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(pixels[i], pixels[i % k]) << i;  // uniform everywhere
    return std::vector<float>(pixels.begin(), pixels.begin() + static_cast<long>(k));
}

TEST(Pack, SourcesConventionsAndColourSpaces) {
    const CardMaps maps = uniformMaps();
    int count = 0;
    // Depth stays 1.5 because packing to floats doesn't clamp plain data. Tangent and normal
    // components are moved from -1..1 to 0..1, so a z of 1 stays 1 and a 0 becomes 0.5.
    EXPECT_EQ(firstPixel(maps, {"1-0.25", "1-coverage", "depth", "tangent.z"}, "opengl", "tga", count),
              (std::vector<float>{0.75f, 0.75f, 1.5f, 1.0f}));
    EXPECT_EQ(count, 4);
    // Only green depends on the convention: the normal's y of 1 packs as 1 for opengl and as 0 for
    // directx.
    EXPECT_EQ(firstPixel(maps, {"normal.x", "normal.y", "normal.z"}, "directx", "tga", count),
              (std::vector<float>{0.5f, 0.0f, 0.5f}));
    EXPECT_EQ(firstPixel(maps, {"normal.x", "normal.y", "normal.z"}, "opengl", "tga", count),
              (std::vector<float>{0.5f, 1.0f, 0.5f}));
    // Two channels become three, the third 0.
    EXPECT_EQ(firstPixel(maps, {"flow.x", "flow.y"}, "opengl", "png", count), (std::vector<float>{0.5f, 1.0f, 0.0f}));
    EXPECT_EQ(count, 3);
    const float encoded = srgbEncode(0.5f);
    // Under "auto" the format decides: tiff gets sRGB, which clamps the green of 2.0 to 1, while
    // exr stays linear and keeps the 2.0. Naming a space overrides this both ways, as the two
    // one-channel cases below show.
    EXPECT_EQ(firstPixel(maps, {"color.r", "color.g"}, "opengl", "tiff", count),
              (std::vector<float>{encoded, srgbEncode(1.0f), 0.0f}));
    EXPECT_EQ(firstPixel(maps, {"color.r", "color.g"}, "opengl", "exr", count), (std::vector<float>{0.5f, 2.0f, 0.0f}));
    EXPECT_EQ(firstPixel(maps, {"color.r"}, "opengl", "exr", count, "srgb"), (std::vector<float>{encoded}));
    EXPECT_EQ(firstPixel(maps, {"color.r"}, "opengl", "png", count, "linear"), (std::vector<float>{0.5f}));
    // Specular: (1 - 0.4) × (0.85 + 0) × (0.5 + 0.25).
    const float specular = (1.0f - 0.4f * 1.0f) * (0.85f + 0.3f * 0.0f) * (0.5f + 0.5f * 0.5f);
    // The product comes to 0.6 × 0.85 × 0.75 = 0.3825. Four channels are kept as four.
    EXPECT_EQ(firstPixel(maps, {"specular", "rootuv.u", "rootuv.v", "id"}, "opengl", "tga", count),
              (std::vector<float>{specular, 0.1f, 0.2f, 0.7f}));
}

TEST(Pack, OptionalIridescence) {
    CardMaps maps = uniformMaps(4);
    CardMapFile file;
    file.channels = {"iridescence?"};
    int count = -1;
    // When the only channel is optional and its map is absent, the result is empty and count is 0,
    // which tells a caller to leave the file out. Starting count at -1 proves that it gets
    // written.
    EXPECT_TRUE(packCardMapFile(maps, file, "opengl", "tga", count).empty());
    EXPECT_EQ(count, 0);
    file.channels = {"color.r", "ao?", "iridescence?"};
    EXPECT_EQ(packCardMapFile(maps, file, "opengl", "tga", count).size(), 4u * 4u * 3u);
    EXPECT_EQ(count, 3);  // ao kept, iridescence dropped: two become three
    // With the map present the three channels fill the pixel by themselves, so the third holds 0.9
    // instead of the padding 0.
    maps.has_iridescence = true;
    maps.iridescence.assign(16, 0.9f);
    const std::vector<float> pixels = packCardMapFile(maps, file, "opengl", "tga", count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(pixels[2], 0.9f);
    // The channel text is read during packing, so a bare three-channel name is refused here too.
    file.channels = {"normal"};
    EXPECT_THROW(packCardMapFile(maps, file, "opengl", "tga", count), std::invalid_argument);
}

TEST(Translucency, SpreadsOneTexelOverTwoBoxRounds) {
    CardMaps maps = uniformMaps(32);
    // No thickness gives exactly 0 everywhere, as 1 - exp(0) is 0.
    EXPECT_EQ(translucencyMap(maps), std::vector<float>(32 * 32, 0.0f));
    // One thick texel, well away from the edges, makes the spread visible without any border
    // effect. Even the corners of the 5 × 5 area get 25 / 81, enough to count as lit.
    maps.thickness[16 * 32 + 16] = 25.0f;
    const std::vector<float> map = translucencyMap(maps);  // r = 1: the texel spreads over 5 × 5
    int lit = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool inside = std::abs(x - 16) <= 2 && std::abs(y - 16) <= 2;
            if (map[static_cast<std::size_t>(y * 32 + x)] > 0.0f) ++lit;
            EXPECT_EQ(map[static_cast<std::size_t>(y * 32 + x)] > 0.0f, inside) << x << "," << y;
        }
    EXPECT_EQ(lit, 25);
    // The centre holds 25 × (3/9) × (3/9) = 25 / 9... through both rounds: 25 × 3 / 81.
    EXPECT_NEAR(map[16 * 32 + 16], 1.0f - std::exp(-0.5f * 25.0f * 9.0f / 81.0f), 1e-5f);
}

TEST(Pack, SameBytesAtOneThreadAndAll) {
    CardMaps maps = uniformMaps(40);
    for (std::size_t i = 0; i < maps.thickness.size(); ++i) {
        // The multiplication scatters the thickness over 0 to 9.6, so neighbouring rows differ and
        // a blur that depended on how rows are split among threads would show.
        maps.thickness[i] = static_cast<float>((i * 2654435761u) % 97) / 10.0f;
        maps.coverage[i] = static_cast<float>(i % 13) / 13.0f;
    }
    CardMapFile file;
    file.channels = {"translucency", "coverage", "depth"};
    int count = 0;
    const std::vector<float> all = packCardMapFile(maps, file, "opengl", "tga", count);
    setThreadCount(1);
    const std::vector<float> one = packCardMapFile(maps, file, "opengl", "tga", count);
    // The count is global and would carry over into later tests, so it is reset before the
    // comparison.
    setThreadCount(0);
    EXPECT_EQ(all, one);
}

TEST(CardTextures, EncodesTheFloatBake) {
    CardMaps maps = uniformMaps(20);
    for (std::size_t i = 0; i < maps.tangent.size(); i += 3) {
        maps.tangent[i] = 0.0f;
        maps.tangent[i + 1] = 1.0f;
        maps.tangent[i + 2] = 0.0f;
        maps.normal[i] = 0.0f;
        maps.normal[i + 1] = 0.0f;
        maps.normal[i + 2] = 1.0f;
    }
    const CardTextures textures = cardTexturesFromMaps(maps);
    ASSERT_EQ(textures.size, 20);
    // A blank texel: normal straight out of the card, tangent root to tip.
    EXPECT_EQ((std::vector<uint8_t>(textures.normal.begin(), textures.normal.begin() + 3)),
              (std::vector<uint8_t>{128, 128, 255}));
    // A component of 0 maps to 127.5 and rounds up to 128; 1 maps to 255.
    EXPECT_EQ((std::vector<uint8_t>(textures.tangent.begin(), textures.tangent.begin() + 3)),
              (std::vector<uint8_t>{128, 255, 128}));
    // Colour is sRGB encoded before it becomes bytes: 0.5 gives 188, and 2.0 clamps to 255.
    EXPECT_EQ((std::vector<uint8_t>(textures.color.begin(), textures.color.begin() + 3)),
              (std::vector<uint8_t>{188, 255, 0}));
    EXPECT_EQ(textures.depth[0], 255);  // 1.5 clamps
    EXPECT_EQ(textures.coverage[0], 64);
    // Attributes are stored without a curve: 0.1 is 25.5 and rounds to 26, 0.2 is 51, 0.5 rounds
    // to 128 and 1.0 is 255.
    EXPECT_EQ((std::vector<uint8_t>(textures.attribute.begin(), textures.attribute.begin() + 4)),
              (std::vector<uint8_t>{26, 51, 128, 255}));
    EXPECT_TRUE(textures.iridescence.empty());
    maps.normal[1] = 1.0f;  // green is flipped: up in the card is dark
    maps.has_iridescence = true;
    const CardTextures flipped = cardTexturesFromMaps(maps);
    EXPECT_EQ(flipped.normal[1], 0);
    EXPECT_EQ(flipNormalGreen(flipped)[1], 255);
    // One byte per texel, 20 × 20, and present only because has_iridescence was set.
    EXPECT_EQ(flipped.iridescence.size(), 400u);
}

TEST(Formats, NormalisedNamesAndDepths) {
    // Blanks, case and one leading dot are dropped and tif becomes tiff. A second dot isn't, so
    // "..png" is as unknown as jpg.
    EXPECT_EQ(normalizeCardMapFormat(" .TIF "), "tiff");
    EXPECT_EQ(normalizeCardMapFormat("Png"), "png");
    EXPECT_EQ(normalizeCardMapFormat("jpg"), "");
    EXPECT_EQ(normalizeCardMapFormat("..png"), "");
    EXPECT_EQ(cardMapBitDepths("exr"), (std::vector<int32_t>{16, 32}));
    EXPECT_EQ(cardMapBitDepths("tiff"), (std::vector<int32_t>{8, 16, 32}));
    EXPECT_TRUE(cardMapBitDepths("bmp").empty());
}

}  // namespace
}  // namespace quorvane
