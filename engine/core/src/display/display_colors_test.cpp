/*
 * Checks the colour helpers of the display on small sets of standing strands, with no builder or
 * drawing involved. The tests write strand or point channels, ask for one colour per strand in a
 * numbered mode, and compare with hsvToRgb results or with kDefaultStrandColor, the answer where a
 * value cannot be shown. The look tests then read colours and packed look values back per strand
 * and point, and expect a null result when nothing varies.
 */
#include "display_test_scene.h"

#include <quorvane/display/display.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Values beyond the strand count are dropped, and strands beyond the values keep 0. With 12
// strands and five values, strands 5 to 11 hold 0.
std::shared_ptr<StrandSet> withChannel(std::size_t count, const std::vector<float>& values) {
    auto s = test::standingStrands(count, 2);
    std::vector<float>& c = s->addStrandChannel("clumpId", 0.0f);
    for (std::size_t i = 0; i < values.size() && i < c.size(); ++i) c[i] = values[i];
    return s;
}

TEST(DisplayColors, AttributeRampAndEqualLimits) {
    auto s = withChannel(3, {0.0f, 0.5f, 1.0f});
    const std::vector<Vec3f> ramp = strandModeColors(*s, nullptr, 2, "clumpId", 0.0f, 1.0f);
    EXPECT_EQ(ramp[0], hsvToRgb(2.0f / 3.0f, 0.85f, 0.95f));  // low: blue
    EXPECT_EQ(ramp[2], hsvToRgb(0.0f, 0.85f, 0.95f));         // high: red
    // Equal limits leave no range to divide by. The expected hue of 1/3 is halfway along the ramp
    // from 2/3 to 0, whatever value the strand holds.
    const std::vector<Vec3f> equal = strandModeColors(*s, nullptr, 2, "clumpId", 3.0f, 3.0f);
    for (const Vec3f& c : equal) EXPECT_EQ(c, hsvToRgb(1.0f / 3.0f, 0.85f, 0.95f));
    EXPECT_NEAR(equal[0].y, 0.95f, 1e-6f);
    const std::vector<Vec3f> missing = strandModeColors(*s, nullptr, 2, "nothing", 0.0f, 1.0f);
    for (const Vec3f& c : missing) EXPECT_EQ(c, kDefaultStrandColor);
}

TEST(DisplayColors, ValuesThatDoNotConvertKeepTheDefaultColour) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto s = withChannel(12, {nan, 1e30f, -1e30f, inf, 2.0f});
    // Mode 4 needs a value that converts to an integer id, so NaN, infinity and plus or minus 1e30
    // fall back to the default, while 2.0 gets a colour.
    const std::vector<Vec3f> clump = strandModeColors(*s, nullptr, 4, "clumpId", 0.0f, 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(clump[static_cast<std::size_t>(i)], kDefaultStrandColor) << i;
    EXPECT_NE(clump[4], kDefaultStrandColor);
    // Mode 2 clamps instead of converting, so 1e30 is valid here and lands on the high end, red.
    // Only NaN has no place on the ramp.
    const std::vector<Vec3f> ramp = strandModeColors(*s, nullptr, 2, "clumpId", 0.0f, 1.0f);
    EXPECT_EQ(ramp[0], kDefaultStrandColor);
    EXPECT_EQ(ramp[1], hsvToRgb(0.0f, 0.85f, 0.95f));
    const std::vector<Vec3f> nanLimit = strandModeColors(*s, nullptr, 2, "clumpId", nan, 1.0f);
    for (const Vec3f& c : nanLimit) EXPECT_EQ(c, kDefaultStrandColor);
    EXPECT_EQ(hsvToRgb(nan, 0.5f, 1.0f), hsvToRgb(0.0f, 0.5f, 1.0f));
    // Hue wraps around by whole turns, so -0.25 equals 0.75, and a NaN hue counts as 0.
    EXPECT_EQ(hsvToRgb(-0.25f, 1.0f, 1.0f), hsvToRgb(0.75f, 1.0f, 1.0f));

    // Density of roots that are not finite: those keep the default, the
    // others still get a density colour.
    auto d = test::standingStrands(12, 2);
    // Entry 0 is the root of strand 0. The other eleven roots stay finite, which still leaves
    // enough of them for a density.
    d->mutablePositions()[0] = Vec3f(nan, 0.0f, 0.0f);
    const std::vector<Vec3f> density = strandModeColors(*d, nullptr, 5, "", 0.0f, 1.0f);
    EXPECT_EQ(density[0], kDefaultStrandColor);
    EXPECT_NE(density[5], kDefaultStrandColor);
}

TEST(DisplayColors, DensityNeedsNineStrands) {
    // With eight strands each has only seven neighbours, one short of the eight that the density
    // counts, so the whole set stays at the default.
    const std::vector<Vec3f> few = strandModeColors(*test::standingStrands(8, 2), nullptr, 5, "", 0.0f, 1.0f);
    for (const Vec3f& c : few) EXPECT_EQ(c, kDefaultStrandColor);
    // Nine on a line: each counts its eight neighbours, so the density falls
    // toward the ends; strands 2 and 6 hold the median.
    const std::vector<Vec3f> nine = strandModeColors(*test::standingStrands(9, 2), nullptr, 5, "", 0.0f, 1.0f);
    // In steps of the spacing, the eighth neighbour of strands 0 to 8 lies 8, 7, 6, 5, 4, 5, 6, 7
    // and 8 away. The median is 6, held by strands 2 and 6, and the median density gets the middle
    // hue, 1/3.
    EXPECT_EQ(nine[2], hsvToRgb(1.0f / 3.0f, 0.85f, 0.95f));
    EXPECT_EQ(nine[6], nine[2]);
    // Density goes with one over the squared distance, so strand 4 against the median is 36/16 =
    // 2.25. Its log2 is about 1.17, giving f of about 0.79 and a hue of about 0.14, on the warm
    // side of the middle.
    const float f = std::log2(0.36f / 0.16f) * 0.25f + 0.5f;
    const Vec3f middle = hsvToRgb((1.0f - f) * (2.0f / 3.0f), 0.85f, 0.95f);
    EXPECT_NEAR(nine[4].x, middle.x, 1e-5f);
    EXPECT_NEAR(nine[4].y, middle.y, 1e-5f);
    const std::vector<Vec3f> random = strandModeColors(*test::standingStrands(3, 2), nullptr, 3, "", 0.0f, 1.0f);
    EXPECT_NE(random[0], random[1]);
}

TEST(DisplayColors, LookValuePacksWetnessAndIridescence) {
    auto s = test::standingStrands(2, 3);
    s->addPointChannel("iridescence", 0.4f);
    std::vector<float>& r = s->addStrandChannel("colorR", 0.5f);
    r[1] = 0.7f;
    s->addStrandChannel("colorG", 0.5f);
    s->addStrandChannel("colorB", 0.5f);
    DisplayInputs in = test::inputsFor(s, nullptr);
    auto dry = strandLookColors(in, false);
    ASSERT_TRUE(dry);
    EXPECT_NEAR(dry->lookValueAt(0, 0), 1.4f, 1e-6f);
    // The second index counts points over the whole set: with three points per strand, point 3 is
    // the first of strand 1.
    EXPECT_FLOAT_EQ(dry->colorAt(1, 3).x, 0.7f);
    // The inputs share this strand set, so the next call sees the new channel without being given
    // new inputs.
    s->addPointChannel("wetness", 0.5f);
    auto wet = strandLookColors(in, false);
    ASSERT_TRUE(wet);
    // The tolerance is wider than for the dry value because neighbouring floats near 504 are
    // already about 3e-5 apart.
    EXPECT_NEAR(wet->lookValueAt(0, 0), 504.2f, 1e-3f);
    EXPECT_NE(wet->key, dry->key);
    EXPECT_EQ(wet->key & 1u, 1u);
    auto wetOnly = wetnessColors(in, Vec3f(0.1f, 0.2f, 0.3f));
    ASSERT_TRUE(wetOnly);
    EXPECT_EQ(wetOnly->colorAt(1, 4), Vec3f(0.1f, 0.2f, 0.3f));

    // Constant colours without extras: the lines take the item colour.
    auto plain = test::standingStrands(2, 3);
    plain->addStrandChannel("colorR", 0.5f);
    plain->addStrandChannel("colorG", 0.5f);
    plain->addStrandChannel("colorB", 0.5f);
    EXPECT_FALSE(strandLookColors(test::inputsFor(plain, nullptr), false));
    EXPECT_FALSE(wetnessColors(test::inputsFor(plain, nullptr), Vec3f()));
    // Melanin that varies gives look colours.
    auto melanin = test::standingStrands(2, 3);
    // The channel starts at 0.2 for both strands and the returned reference raises strand 1 to
    // 0.8, so the two differ.
    melanin->addStrandChannel("melanin", 0.2f)[1] = 0.8f;
    auto look = strandLookColors(test::inputsFor(melanin, nullptr), false);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->strand_colors.size(), 2u);
}

TEST(DisplayColors, RampAndHighlight) {
    const std::vector<uint8_t> ramp = rootToTipRamp(3);
    ASSERT_EQ(ramp.size(), 12u);
    EXPECT_EQ(ramp[0], 140);
    // Texels are four bytes, so index 4 is the middle one. At 221 it lies above 197.5, the halfway
    // value between 140 and 255, so the ramp is not linear.
    EXPECT_EQ(ramp[4], 221);
    EXPECT_EQ(ramp[8], 255);
    EXPECT_EQ(ramp[3], 255);
    // A single texel takes the root value, and a size of zero gives an empty ramp instead of
    // failing.
    EXPECT_EQ(rootToTipRamp(1), (std::vector<uint8_t>{140, 140, 140, 255}));
    EXPECT_TRUE(rootToTipRamp(0).empty());
    const HairHighlight h = hairHighlight(1.0f, 0.5f);
    EXPECT_FLOAT_EQ(h.color.x, 0.93f);
    EXPECT_FLOAT_EQ(h.power, 34.0f);
}

}  // namespace
}  // namespace quorvane
