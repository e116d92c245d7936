/*
 * Pins down the small rules that painting rests on: combining values by mode, channel masks,
 * rectangles, refusals, sampling at the border, conversion to bytes, and brush weights. Most
 * checks are direct calls with literal results, many compared exactly rather than within a
 * tolerance. Refusals go through one helper that turns the exception into its text, so the wording
 * is tested along with the throw. The last two tests cover the falloff, first by itself and then
 * with a weight function in its place.
 */
#include <quorvane/paint/brush_falloff.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Returns the message of the exception, or a fixed text that matches no expected message when the
// call goes through. An exception of another type is not caught here and fails the test.
std::string invalidArgument(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "(no invalid_argument)";
}

TEST(PaintMapTest, PaintModesCombineAndClamp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float current, brush;
        PaintMode mode;
        float expected;
    };
    // The inputs go beyond 0-1 on both sides, as the result is what gets clamped: 0.7 + 0.5 gives
    // 1 and 0.2 - 0.5 gives 0. Mode 7 has no name and is expected to replace.
    const Case cases[] = {
        {0.2f, 1.5f, kPaintReplace, 1.0f},
        {0.2f, -1.0f, kPaintReplace, 0.0f},
        {0.7f, 0.5f, kPaintAdd, 1.0f},
        {0.5f, 0.25f, kPaintSubtract, 0.25f},
        {0.2f, 0.5f, kPaintSubtract, 0.0f},
        {0.7f, 0.4f, kPaintClampMaximum, 0.4f},
        {0.3f, 0.4f, kPaintClampMaximum, 0.3f},
        {0.4f, 0.4f, kPaintClampMaximum, 0.4f},
        {0.3f, 2.0f, kPaintClampMaximum, 0.3f},
        {0.3f, nan, kPaintClampMaximum, 0.3f},
        {0.3f, 0.6f, 7, 0.6f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(combinePaintValue(c.current, c.brush, c.mode), c.expected)
            << c.current << " " << c.brush << " mode " << c.mode;
    // Checked apart from the table, because NaN is not equal to itself and EXPECT_EQ would fail on
    // it.
    EXPECT_TRUE(std::isnan(combinePaintValue(nan, 0.4f, kPaintClampMaximum)));

    EXPECT_EQ(parsePaintMode(""), kPaintReplace);
    EXPECT_EQ(parsePaintMode("replace"), kPaintReplace);
    EXPECT_EQ(parsePaintMode("add"), kPaintAdd);
    EXPECT_EQ(parsePaintMode("subtract"), kPaintSubtract);
    EXPECT_EQ(parsePaintMode("clampMaximum"), kPaintClampMaximum);
    EXPECT_EQ(parsePaintMode("clamp"), kPaintClampMaximum);
    EXPECT_EQ(invalidArgument([] { parsePaintMode("Add"); }),
              "paint mode takes replace, add, subtract or clampMaximum");
}

TEST(PaintMapTest, ChannelMasksAndTheirText) {
    EXPECT_EQ(effectiveChannelMask(1, 0), 1u);
    // Alpha alone is asked for, yet a gray map still paints its one channel.
    EXPECT_EQ(effectiveChannelMask(1, 8), 1u);
    EXPECT_EQ(effectiveChannelMask(4, 0x1f), 15u);
    EXPECT_EQ(effectiveChannelMask(4, 4), 4u);
    EXPECT_EQ(channelMaskText(15), "rgba");
    EXPECT_EQ(channelMaskText(0), "");
    // Bits 1 and 4 name r and b, while bit 16 stands for no channel and adds no letter.
    EXPECT_EQ(channelMaskText(5 | 16), "rb");

    // Blue 4, green 2 and red 1 add up to 7 in whatever order they are named.
    EXPECT_EQ(parsePaintChannels("bgR"), 7u);
    EXPECT_EQ(parsePaintChannels("a"), 8u);
    EXPECT_EQ(parsePaintChannels("rrA"), 9u);
    EXPECT_EQ(invalidArgument([] { parsePaintChannels(""); }), "name at least one channel of rgba");
    EXPECT_EQ(invalidArgument([] { parsePaintChannels("rgbx"); }), "channels are letters of rgba, not 'rgbx'");
    // A NUL is not a letter (what() ends the message at it).
    EXPECT_EQ(invalidArgument([] { parsePaintChannels(std::string("r\0g", 3)); }),
              "channels are letters of rgba, not 'r");
}

TEST(PaintMapTest, RectanglesUnite) {
    PixelRect r;
    EXPECT_TRUE(r.empty());
    // The default rectangle is empty, so the first union copies the other one instead of
    // stretching from the origin.
    r.unite({3, 4, 5, 6});
    EXPECT_EQ(r, (PixelRect{3, 4, 5, 6}));
    r.unite({0, 0, 0, 0});
    r.unite({9, 9, 2, 12});  // empty: x0 >= x1
    EXPECT_EQ(r, (PixelRect{3, 4, 5, 6}));
    // The smaller of the low corners and the larger of the high ones are kept: x runs from 1 to 5
    // and y from 4 to 10, each side partly from either rectangle.
    r.unite({1, 5, 4, 10});
    EXPECT_EQ(r, (PixelRect{1, 4, 5, 10}));
}

TEST(PaintMapTest, ChannelAndImageRefusals) {
    EXPECT_NO_THROW(requireMapChannels(1, "x"));
    EXPECT_NO_THROW(requireMapChannels(4, "x"));
    for (int channels : {0, 2, 3, 5, -1})
        EXPECT_EQ(invalidArgument([&] { requireMapChannels(channels, "TexturePaint"); }),
                  "TexturePaint: a map has 1 channel (gray) or 4 (color)");
    // The <UDIM> mark in the path is what makes this texture a tile set.
    const Texture tiles("maps/skin.<UDIM>.png");
    EXPECT_EQ(invalidArgument([&] { requireSingleImage(tiles); }),
              "a scalp map is one image over UVs 0-1: UDIM tile sets can't be used as scalp maps");
    const Texture one(1, 1, {0.f, 0.f, 0.f, 1.f});
    EXPECT_NO_THROW(requireSingleImage(one));
}

// The border clamp keeps the wrapping filter from blending the far edge in.
TEST(PaintMapTest, SamplerStaysHalfATexelInside) {
    // Red climbs 0, 1/3, 2/3, 1 from left to right and green changes with the row, so a blend
    // across a border shows up in the colour.
    std::vector<float> rgba;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) rgba.insert(rgba.end(), {x / 3.0f, y * 1.0f, 0.5f, 1.0f});
    const Texture t(4, 2, rgba);
    for (float v : {0.0f, 0.3f, 1.0f}) {
        // Half a texel is 1/8 in u for 4 columns and 1/4 in v for 2 rows, hence the 0.125, 0.875,
        // 0.25 and 0.75 used here.
        const float vc = std::clamp(v, 0.25f, 0.75f);
        EXPECT_EQ(sampleTextureRgba(t, 0.0f, v), t.sample(0.125f, vc));
        EXPECT_EQ(sampleTextureRgba(t, 1.0f, v), t.sample(0.875f, vc));
        EXPECT_EQ(sampleTextureRgba(t, 0.5f, v), t.sample(0.5f, vc));
    }
    // Exact zero is the point: any share of the rightmost column, where red is 1, would raise it.
    EXPECT_EQ(sampleTextureRgba(t, 0.0f, 1.0f).r, 0.0f);
    // The point lies inside the clamped range, so both sides of the check sample the same place.
    const Rgba c = t.sample(0.6f, 0.4f);
    EXPECT_EQ(sampleTextureGray(t, 0.6f, 0.4f), luminance(c.r, c.g, c.b));
}

TEST(PaintMapTest, BytesOfValues) {
    // 0.5 * 255 is 127.5, which rounds up; the luminance of pure red gives 0.2126 * 255 = 54.2 and
    // so 54 below.
    EXPECT_EQ(mapByte(0.5f), 128);
    EXPECT_EQ(mapByte(-0.2f), 0);
    EXPECT_EQ(mapByte(1.3f), 255);
    EXPECT_EQ(mapByte(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(mapByte(luminance(1.0f, 0.0f, 0.0f)), 54);
}

TEST(BrushFalloffTest, WeightsByHardnessAndProfile) {
    const BrushFalloff soft;
    EXPECT_EQ(soft.weight(0.0f, 2.0f), 1.0f);
    EXPECT_FLOAT_EQ(soft.weight(1.0f, 2.0f), 0.5625f);  // (1 - 0.25)^2
    EXPECT_EQ(soft.weight(2.0f, 2.0f), 0.0f);
    // A radius of zero or less gives no weight, even at the centre.
    EXPECT_EQ(soft.weight(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(soft.weight(0.0f, -1.0f), 0.0f);

    BrushFalloff hard;
    // Hardness is the part of the radius that keeps full weight. Beyond it s runs from 0 to 1:
    // distance 1.5 of 2 is 0.75, and (0.75 - 0.5) / 0.5 = 0.5, which the soft rule turns into
    // 0.5625.
    hard.hardness = 0.5f;
    EXPECT_EQ(hard.weight(1.0f, 2.0f), 1.0f);
    EXPECT_FLOAT_EQ(hard.weight(1.5f, 2.0f), 0.5625f);  // s = 0.5
    // Hardness is held to 0-1: 3 acts as 1, with full weight almost to the rim, and -1 below acts
    // as 0.
    hard.hardness = 3.0f;
    EXPECT_EQ(hard.weight(1.99f, 2.0f), 1.0f);
    hard.hardness = -1.0f;
    EXPECT_EQ(hard.weight(1.0f, 2.0f), soft.weight(1.0f, 2.0f));

    BrushFalloff profiled;
    // The keys run from 2 down to -1, so the profile leaves 0-1 at both ends and the weight has to
    // be clamped.
    profiled.profile = std::make_shared<Ramp>(Ramp{{{0.0f, 2.0f}, {1.0f, -1.0f}}, true});
    EXPECT_EQ(profiled.weight(0.0f, 1.0f), 1.0f);
    EXPECT_EQ(profiled.weight(0.9f, 1.0f), 0.0f);
    EXPECT_EQ(profiled.weight(1.0f, 1.0f), 0.0f);
    profiled.profile = std::make_shared<Ramp>();  // no keys: the hardness rule
    EXPECT_EQ(profiled.weight(1.0f, 2.0f), soft.weight(1.0f, 2.0f));
}

TEST(BrushFalloffTest, AWeightFunctionReplacesTheFalloff) {
    const Vec3f centre{0, 0, 0};
    const BrushFalloff falloff;
    EXPECT_FLOAT_EQ(brushWeightAt({1, 0, 0}, centre, 2.0f, falloff, {}), 0.5625f);
    EXPECT_EQ(brushWeightAt({2, 0, 0}, centre, 2.0f, falloff, {}), 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float returned, expected;
    };
    // The returned numbers cover above, below and inside 0-1 and NaN, so a function's result gets
    // the same clamp as a falloff.
    for (const Case& c : {Case{1.5f, 1.0f}, Case{-0.5f, 0.0f}, Case{0.25f, 0.25f}, Case{nan, 0.0f}}) {
        const BrushWeightFunction f = [&](const Vec3f&) { return c.returned; };
        // Far outside the radius: the function alone decides.
        EXPECT_EQ(brushWeightAt({9, 0, 0}, centre, 2.0f, falloff, f), c.expected) << c.returned;
    }
    // An exception from the function must reach the caller and not be turned into a weight.
    const BrushWeightFunction throwing = [](const Vec3f&) -> float { throw std::runtime_error("scripted"); };
    EXPECT_THROW(brushWeightAt({0, 0, 0}, centre, 1.0f, falloff, throwing), std::runtime_error);
}

}  // namespace
}  // namespace quorvane
