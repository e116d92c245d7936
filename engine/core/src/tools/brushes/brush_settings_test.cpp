/*
 * Checks the text names of brush modes, tube channels and paint modes, the defaults of a fresh
 * BrushSettings, and what a copy shares with its source. Parsing is strict and reports an unknown
 * name by exception, while turning an out-of-range value into text falls back to a default name.
 * Several names may parse to one value, but a value reads back as a single name.
 */
#include <quorvane/tools/brush_settings.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Gives the message of the std::invalid_argument that f throws, so tests can compare exact
// wording; a marker text stands for no throw. Exceptions of other types pass through to the test
// framework.
std::string invalidArgument(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(BrushModes, NamesParseExactlyAndAliasesReadBack) {
    for (const char* text : {"COMB", " comb", "Paint", ""})
        EXPECT_EQ(invalidArgument([&] { parseBrushMode(text); }), std::string("unknown brush mode '") + text + "'");
    EXPECT_EQ(parseBrushMode("attribute"), BrushMode::Attribute);
    EXPECT_EQ(parseBrushMode("clump"), BrushMode::Attribute);
    // Two accepted names lead to this mode and neither is the one read back, so text does not
    // survive a round trip; the value does.
    EXPECT_EQ(brushModeText(BrushMode::Attribute), "paint");
    EXPECT_EQ(parseBrushMode("move"), BrushMode::Slide);
    EXPECT_EQ(brushModeText(BrushMode::Slide), "slide");
    // 15 and -1 lie just outside the range 0 to 14 that the loop below walks.
    EXPECT_EQ(brushModeText(static_cast<BrushMode>(15)), "comb");
    EXPECT_EQ(brushModeText(static_cast<BrushMode>(-1)), "comb");
    for (int m = 0; m <= 14; ++m)
        EXPECT_EQ(parseBrushMode(brushModeText(static_cast<BrushMode>(m))), static_cast<BrushMode>(m)) << m;
}

TEST(BrushModes, DefaultsAndCopiesShareProfilesAndMask) {
    BrushSettings s;
    EXPECT_EQ(s.mode, BrushMode::Comb);
    EXPECT_EQ(s.level, 0);
    EXPECT_EQ(s.attribute, "clump");
    EXPECT_EQ(s.value, 1.0f);
    EXPECT_EQ(s.freeze, "freeze");
    EXPECT_TRUE(s.collide);
    EXPECT_EQ(s.mirror_axis, -1);
    GuideWeights mask{{2, 1.0f}};
    s.mask = &mask;
    s.falloff_profile = std::make_shared<const Ramp>(Ramp::linear(1.0f, 0.0f));
    const BrushSettings copy = s;
    // Copying is shallow for both: the profile is shared by pointer and the mask is a bare
    // address, so the mask must outlive every settings object that points at it.
    EXPECT_EQ(copy.falloff_profile.get(), s.falloff_profile.get());
    EXPECT_EQ(copy.mask, &mask);
}

TEST(BrushValueNames, TubeChannelsAndPaintModes) {
    EXPECT_EQ(parseTubeChannel("width"), TubePaintChannel::Width);
    EXPECT_EQ(parseTubeChannel("flatness"), TubePaintChannel::Flatness);
    EXPECT_EQ(parseTubeChannel("twist"), TubePaintChannel::Twist);
    EXPECT_EQ(invalidArgument([] { parseTubeChannel("Width"); }),
              "the Shape brush paints width, flatness or twist, not 'Width'");
    EXPECT_EQ(tubeChannelName(static_cast<TubePaintChannel>(7)), "width");
    EXPECT_EQ(tubeChannelName(TubePaintChannel::Twist), "twist");
    EXPECT_EQ(paintModeName(parsePaintMode("clamp")), "clampMaximum");
    EXPECT_EQ(paintModeName(parsePaintMode("clampMaximum")), "clampMaximum");
    EXPECT_EQ(paintModeName(9), "replace");
}

}  // namespace
}  // namespace quorvane
