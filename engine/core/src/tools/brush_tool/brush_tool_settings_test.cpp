/*
 * Checks how the brush tool's settings turn text and numbers from a user into stored values. Names
 * go through the parse calls, profiles through JSON text, and numbers through setters that clamp
 * or refuse them. Most of the tests feed one settings object a run of inputs in order, so a later
 * check often relies on the state an earlier line left, above all where a refused input must leave
 * the old value standing. The last test hands the settings a small guide hierarchy and reads back
 * the mask they build for the brush.
 */
#include <quorvane/tools/brush_tool_settings.h>

#include <quorvane/guides/guide_hierarchy.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Folds two checks into one string: that f threw std::invalid_argument, and with what message. A
// call that throws nothing gives "(no error)", which matches no expected message, and an exception
// of another type passes through and fails the test.
std::string invalidArgument(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(BrushToolSettings, KindsAndModeNames) {
    BrushToolSettings s;
    s.parseBrushKind("clump");
    EXPECT_EQ(s.kind, BrushToolKind::Brush);
    EXPECT_EQ(s.brush.mode, BrushMode::Attribute);
    EXPECT_EQ(s.brush.attribute, "clump");
    EXPECT_EQ(s.brushModeName(), "clump");
    // The mode is still Attribute here. The shown name follows the attribute's text, so one that
    // is not a brush name of its own falls back to "paint".
    s.brush.attribute = "wave";
    EXPECT_EQ(s.brushModeName(), "paint");
    s.parseBrushKind("place");
    EXPECT_EQ(s.brushModeName(), "place");
    EXPECT_EQ(invalidArgument([&] { s.parseBrushKind("Place"); }), "unknown brush mode 'Place'");
    // The refused "Place" just above left the kind from the last good parse.
    EXPECT_EQ(s.kind, BrushToolKind::Place);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this prefix.
    EXPECT_EQ(invalidArgument([&] { s.parseBrushKind("width"); }).rfind("the Width and Density brushes are gone: ", 0),
              0u);
    s.parseBrushKind("move");
    EXPECT_EQ(s.brush.mode, BrushMode::Slide);
    EXPECT_EQ(s.brushModeName(), "slide");
}

TEST(BrushToolSettings, SymmetryAndTargets) {
    BrushToolSettings s;
    s.parseSymmetry("x");
    EXPECT_EQ(s.brush.mirror_axis, 0);
    s.parseSymmetry("off");
    EXPECT_EQ(s.symmetryName(), "none");
    s.parseSymmetry("topology");
    EXPECT_EQ(s.symmetryName(), "topology");
    EXPECT_EQ(invalidArgument([&] { s.parseSymmetry("X"); }), "-symmetry takes x, y, z, topology or none");
    EXPECT_EQ(s.symmetryName(), "topology");
    EXPECT_EQ(invalidArgument([] { symmetryAxisFromText("topology"); }), "-symmetry takes x, y, z, topology or none");

    // Blanks are dropped even inside a word, so "fl ow" reads as flow, and the empty entries after
    // the last commas are skipped.
    s.parseStrokeTargets(" guides , fl ow,,");
    EXPECT_EQ(s.targetsText(), "guides,flow");
    // The first entry is valid, yet nothing of the list is taken: the targets change only once the
    // whole list has parsed.
    EXPECT_EQ(invalidArgument([&] { s.parseStrokeTargets("parts,x"); }),
              "-targets takes guides, parts, flow (comma separated) or none");
    EXPECT_EQ(s.targetsText(), "guides,flow");
    s.parseStrokeTargets("");
    EXPECT_EQ(s.targetsText(), "none");
}

TEST(BrushToolSettings, ProfilesClampsAndPaintValues) {
    BrushToolSettings s;
    // A profile that is 1 throughout is stored as null, which reads back as empty text.
    s.setStrengthProfile("[[0, 1], [1, 1]]");
    EXPECT_EQ(s.brush.strength_profile, nullptr);
    EXPECT_EQ(s.strengthProfileText(), "");
    s.setFalloffProfile("[[0,1],[1,0]]");
    ASSERT_NE(s.brush.falloff_profile, nullptr);
    const std::string text = s.falloffProfileText();
    EXPECT_EQ(text, "[[0.0,1.0],[1.0,0.0]]");
    BrushToolSettings again;
    // The written text must parse back to the same keys, so saving and loading a profile does not
    // alter it.
    again.setFalloffProfile(text);
    EXPECT_EQ(again.brush.falloff_profile->keys, s.brush.falloff_profile->keys);
    s.setFalloffProfile("   ");
    EXPECT_EQ(s.brush.falloff_profile, nullptr);
    EXPECT_EQ(invalidArgument([&] { s.setFalloffProfile("[[0,"); }).rfind("falloffProfile: ", 0), 0u);
    EXPECT_EQ(invalidArgument([&] { s.parseAlphaRotation("spin"); }),
              "the alpha's rotation is fixed, stroke or random, not 'spin'");

    s.setAlphaSpacing(0.0f);
    EXPECT_EQ(s.alpha_spacing, 0.02f);
    s.setAlphaSpacing(10.0f);
    EXPECT_EQ(s.alpha_spacing, 4.0f);
    s.setScreenRadius(0.5f);
    EXPECT_EQ(s.screen_radius, 1.0f);
    s.setPaintResolution(1);
    EXPECT_EQ(s.paint_resolution, 4);
    s.setSegments(0);
    EXPECT_EQ(s.place.segments, 1);
    EXPECT_EQ(ctrlPaintValue(0.0f), 1.0f);
    EXPECT_EQ(ctrlPaintValue(0.3f), 0.0f);
    s.setPaintColor(0.2f, 2.0f, -1.0f, 1.0f);
    // The colour is clamped to 0..1 first and then each channel is taken from 1: 0.2 gives 0.8, 2
    // becomes 1 and gives 0, -1 becomes 0 and gives 1.
    EXPECT_EQ(s.paintColorFor(true), (std::array<float, 4>{0.8f, 0.0f, 1.0f, 0.0f}));
}

// NaN passes a clamp: the setters refuse what is not finite and keep the
// value they had; segments stop at the guide commands' 256.
TEST(BrushToolSettings, SettersRefuseNumbersThatAreNotFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    BrushToolSettings s;
    const BrushToolSettings before = s;
    EXPECT_EQ(invalidArgument([&] { s.setHardness(nan); }), "hardness is a finite number");
    EXPECT_EQ(invalidArgument([&] { s.setAlphaSpacing(nan); }), "alpha spacing is a finite number");
    EXPECT_EQ(invalidArgument([&] { s.setSmoothStrength(inf); }), "smooth strength is a finite number");
    // One bad channel refuses the whole colour, so the good channels beside it are not stored
    // either.
    EXPECT_EQ(invalidArgument([&] { s.setPaintColor(0.5f, nan, 0.5f, 1.0f); }), "paint color is a finite number");
    EXPECT_EQ(s.brush.hardness, before.brush.hardness);
    EXPECT_EQ(s.alpha_spacing, before.alpha_spacing);
    EXPECT_EQ(s.smooth_strength, before.smooth_strength);
    EXPECT_EQ(s.paint_color, before.paint_color);
    s.setSegments(20000000);
    EXPECT_EQ(s.place.segments, 256);
    s.setSegments(256);
    EXPECT_EQ(s.place.segments, 256);
}

TEST(BrushToolSettings, SelectedOnlyMasksBySoftSelection) {
    GuideHierarchy h = testing::primaries({0.0f, 0.1f, 3.0f});
    BrushToolSettings s;
    // A selection is passed, but selected_only is off, so no mask is made. The hidden groups are
    // taken over regardless.
    s.prepareGuideMasks(h, {"hidden"}, {h.guides[0].id}, 0.5f);
    EXPECT_EQ(s.brush.mask, nullptr);
    EXPECT_EQ(s.brush.hidden_groups.count("hidden"), 1u);
    s.selected_only = true;
    s.prepareGuideMasks(h, {}, {h.guides[0].id}, 0.5f);
    ASSERT_NE(s.brush.mask, nullptr);
    // The brush's mask is a plain pointer into the map that soft_selection owns, so it is valid
    // only as long as that map is.
    EXPECT_EQ(s.brush.mask, s.soft_selection.get());
    EXPECT_EQ(s.brush.mask->at(h.guides[0].id), 1.0f);
    // The second guide is 0.1 from the selected one with a radius of 0.5: 0.1 / 0.5 = 0.2, 1 -
    // 0.2² = 0.96, and that squared is about 0.92. The guide at 3.0 lies beyond the radius and
    // gets no entry at all.
    EXPECT_NEAR(s.brush.mask->at(h.guides[1].id), 0.96f * 0.96f, 1e-5f);
    EXPECT_EQ(s.brush.mask->count(h.guides[2].id), 0u);
}

}  // namespace
}  // namespace quorvane
