/*
 * Checks the colour, clump and stray rules of the measured look on small synthetic photos whose
 * answers can be worked out by hand. Most photos are one flat colour, so quantiles, medians and
 * means all equal that colour and only the balance and exposure rules change it. Colours are often
 * chosen in linear light and encoded for the photo, since the measuring decodes them again. The
 * suggestion rules are called directly, with the look's fields set by hand.
 */
#include "photos/measures/look_rules.h"
#include "photos/reference_test_support.h"

#include <quorvane/foundation/hair_color.h>
#include <quorvane/photos/measured_look.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

// The inverse of srgbToLinear, so that a test can state the linear value it expects back.
float linearToSrgb(float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }

// A view of a flat photo, every pixel (r, g, b) in sRGB, hair where the mask says.
PreparedView photoView(int32_t w, int32_t h, const Vec3f& srgb, float mask = 1.0f) {
    PreparedView view;
    view.width = w;
    view.height = h;
    view.camera = test::frontCamera(100.0, w, h);
    view.image = test::filledImage(w, h, 3, 0.0f);
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) {
        view.image.pixels[3 * i] = srgb.x;
        view.image.pixels[3 * i + 1] = srgb.y;
        view.image.pixels[3 * i + 2] = srgb.z;
    }
    view.mask = test::filledImage(w, h, 1, mask);
    // Infinite depth puts no surface in front of anything in the view.
    view.depth.assign(std::size_t(w) * std::size_t(h), std::numeric_limits<float>::infinity());
    view.scalpDistance.assign(view.depth.size(), 0.0f);
    return view;
}

// The mask is 0 throughout, so no pixel is sampled and the early return leaves the fields at their
// defaults.
TEST(MeasuredLook, NoHairKeepsTheDefaults) {
    const MeasuredLook look = measureLookColor({photoView(20, 20, {0.5f, 0.5f, 0.5f}, 0.0f)}, {}, {});
    EXPECT_FALSE(look.measured);
    EXPECT_EQ(look.samples, 0);
    EXPECT_EQ(look.white_balance, Vec3f(1, 1, 1));
    EXPECT_EQ(look.exposure, 1.0f);
    EXPECT_EQ(look.clump_share, 0.5f);
    EXPECT_EQ(look.tip_color, Vec3f(0.55f, 0.42f, 0.28f));
}

TEST(MeasuredLook, SamplesAvoidTheBorderAndTheMaskEdge) {
    PreparedView view = photoView(7, 6, {0.5f, 0.5f, 0.5f});
    // Only the inner 5 × 4 is away from the border; clear one inner pixel.
    view.mask.pixels[2 * 7 + 3] = 0.0f;
    // The cleared pixel is (3, 2), whose four neighbours also lie in the inner area, so exactly
    // five samples drop out.
    const MeasuredLook look = measureLookColor({view}, {}, {});
    // 20 inner pixels, less the cleared one and its four neighbours.
    EXPECT_EQ(look.samples, 15);
    EXPECT_TRUE(look.measured);
}

TEST(MeasuredLook, NeutralGreyAndExposure) {
    ReferenceGuideSettings none;
    none.look_balance = LookBalance::None;
    const float grey = srgbToLinear(0.5f);
    EXPECT_NEAR(grey, 0.214f, 0.001f);
    const MeasuredLook look = measureLookColor({photoView(20, 20, {0.5f, 0.5f, 0.5f})}, {}, none);
    EXPECT_EQ(look.exposure, 4.0f);  // 1 / 0.214, capped
    EXPECT_NEAR(look.appearance.x, grey * 4.0f, 1e-5f);
    // The gains include the exposure: neutral 1 times 4.
    EXPECT_EQ(look.white_balance, Vec3f(4, 4, 4));
    EXPECT_EQ(look.value_randomness, 0.0f);

    struct Case {
        float luminance;
        float exposure;
    };
    // One case for each part of the rule: 1 / 0.1 is capped at 4, 1 / 0.9 is used as it is, and 1
    // is the lower limit.
    for (const Case& c : {Case{0.1f, 4.0f}, Case{0.9f, 1.0f / 0.9f}, Case{1.0f, 1.0f}}) {
        const float v = linearToSrgb(c.luminance);
        const MeasuredLook e = measureLookColor({photoView(20, 20, {v, v, v})}, {}, none);
        EXPECT_NEAR(e.exposure, c.exposure, 1e-4f) << c.luminance;
    }
    ReferenceGuideSettings flat = none;
    flat.look_exposure = false;
    EXPECT_EQ(measureLookColor({photoView(20, 20, {0.5f, 0.5f, 0.5f})}, {}, flat).exposure, 1.0f);
}

TEST(MeasuredLook, BalanceModes) {
    ReferenceGuideSettings settings;
    settings.look_exposure = false;
    // Highlights of (0.6, 0.5, 0.4) linear are balanced to grey.
    const Vec3f tinted(linearToSrgb(0.6f), linearToSrgb(0.5f), linearToSrgb(0.4f));
    settings.look_balance = LookBalance::Highlights;
    // The light is estimated as the photo's own colour, mean 0.5, so the gains are 0.83, 1 and
    // 1.25 and all channels land on 0.5.
    const MeasuredLook h = measureLookColor({photoView(20, 20, tinted)}, {}, settings);
    EXPECT_NEAR(h.appearance.x, 0.5f, 1e-4f);
    EXPECT_NEAR(h.appearance.z, 0.5f, 1e-4f);
    EXPECT_NEAR(h.white_balance.x, 0.5f / 0.6f, 1e-4f);

    // Strong orange (estimate spread above 1.6) keeps auto's gains at 1.
    const Vec3f orange(linearToSrgb(0.7f), linearToSrgb(0.35f), linearToSrgb(0.1f));
    // The spread here is 0.7 / 0.1 = 7, far above the limit.
    settings.look_balance = LookBalance::Auto;
    const MeasuredLook o = measureLookColor({photoView(20, 20, orange)}, {}, settings);
    EXPECT_EQ(o.white_balance, Vec3f(1, 1, 1));
    EXPECT_NEAR(o.appearance.x, 0.7f, 1e-4f);

    // Auto with a blue appearance (blue 0.3, red 0.2, kept by the spread rule) turns grey.
    const Vec3f blue(linearToSrgb(0.2f), linearToSrgb(0.25f), linearToSrgb(0.3f));
    // With no balance the blue stays at 0.3, because the step that turns a blue look grey runs in
    // Auto only.
    settings.look_balance = LookBalance::None;
    EXPECT_NEAR(measureLookColor({photoView(20, 20, blue)}, {}, settings).appearance.z, 0.3f, 1e-4f);

    // Gray: the sixth-power mean of a flat photo is its colour.
    settings.look_balance = LookBalance::Gray;
    // The largest channel, 0.6, lies within 0.01..0.98, so the pixels are counted.
    const MeasuredLook g = measureLookColor({photoView(20, 20, tinted)}, {}, settings);
    EXPECT_NEAR(g.appearance.x, 0.5f, 1e-4f);
    EXPECT_NEAR(g.appearance.y, 0.5f, 1e-4f);
}

TEST(MeasuredLook, AutoTurnsABlueAppearanceGrey) {
    // Red 0.2, blue 0.3 linear; the estimate spread 1.5 stays below 1.6, so
    // the highlights balance it first: the look is grey either way.
    ReferenceGuideSettings settings;
    settings.look_exposure = false;
    PreparedView view = photoView(20, 20, {linearToSrgb(0.2f), linearToSrgb(0.25f), linearToSrgb(0.3f)});
    // The default settings must select Auto for this test to mean what its name says; either route
    // ends at the mean, 0.25.
    const MeasuredLook look = measureLookColor({view}, {}, settings);
    EXPECT_NEAR(look.appearance.x, look.appearance.z, 1e-5f);
    EXPECT_NEAR(look.appearance.x, look.appearance.y, 1e-5f);
}

TEST(MeasuredLook, MelaninFitRoundTrip) {
    // 0.34 is 17/50 and 0.2 is 4/20, both on the search grid, so the fit can hit the colour
    // exactly and the error is 0. Values between grid steps would not come back.
    const Vec3f colour = displayHairColor(melaninColor(0.34f, 0.2f, Vec3f(1, 1, 1)));
    const MelaninFit fit = fitMelanin(colour);
    EXPECT_FLOAT_EQ(fit.melanin, 0.34f);
    EXPECT_FLOAT_EQ(fit.redness, 0.2f);
    EXPECT_EQ(fit.error, 0.0f);
}

TEST(MeasuredLook, RootAndTipSamples) {
    // Left half dark, right half light; a guide running left to right at the view's depth.
    PreparedView view = photoView(100, 100, {0.2f, 0.2f, 0.2f});
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 50; x < 100; ++x)
            for (int c = 0; c < 3; ++c) view.image.pixels[view.image.index(x, y, c)] = 0.8f;
    ReferenceGuideSettings settings;
    settings.look_balance = LookBalance::None;
    settings.look_exposure = false;
    ReferenceGuide guide;
    // Seven points from x = -2 to 2. Points 1 and 2 fall on the dark half as root samples, 4 to 6
    // on the light half as tip samples; point 3 in the middle is not used.
    for (int i = 0; i <= 6; ++i) guide.points.push_back(Vec3f(-2.0f + 4.0f * float(i) / 6.0f, 0.0f, 0.0f));
    const MeasuredLook look = measureLookColor({view}, {guide}, settings);
    EXPECT_NEAR(look.root_appearance.x, srgbToLinear(0.2f), 1e-5f);
    EXPECT_NEAR(look.tip_appearance.x, srgbToLinear(0.8f), 1e-5f);
    // Linear 0.033 against 0.604 is a log ratio of about 2.9, which over 1.6 exceeds 1, so the
    // strength reaches its upper limit.
    EXPECT_GT(look.tip_strength, 0.05f);
    EXPECT_LE(look.tip_strength, 1.0f);
    EXPECT_NE(look.tip_color, Vec3f(0.55f, 0.42f, 0.28f));

    // Two-point guides give a tip sample only: the tips stay at their defaults.
    ReferenceGuide two;
    two.points = {Vec3f(-2, 0, 0), Vec3f(2, 0, 0)};
    const MeasuredLook tipOnly = measureLookColor({view}, {two}, settings);
    EXPECT_EQ(tipOnly.tip_strength, 0.0f);
    // No root sample was taken, and the median of an empty list is 0.
    EXPECT_EQ(tipOnly.root_appearance, Vec3f(0, 0, 0));
}

TEST(MeasuredLook, ClumpAndStrayRules) {
    MeasuredLook look;
    look.curly = true;
    look.curl_radius = 1.0f;
    look.clump_spacing = 2.0f;
    // The spacing left after the curl is 2 - 0.4 = 1.6, and (1.6 - 0.9) / 0.49 = 1.43 lies inside
    // its limits of 0.48 and 3.2.
    suggestClumps(look);
    EXPECT_NEAR(look.clump_size, 1.43f, 0.005f);
    // Now half the spacing, 0.25, is the larger choice. The formula goes negative, so the lower
    // limit 0.3 × 0.25 = 0.075 applies.
    look.clump_spacing = 0.5f;
    suggestClumps(look);
    EXPECT_NEAR(look.clump_size, 0.075f, 1e-6f);
    look.clump_contrast = 1.0f;
    suggestClumps(look);
    EXPECT_NEAR(look.clump_strength, 4.66f / 4.8f - 0.065f, 1e-5f);  // the curl over the spacing damps it
    // The formula gives about -0.055 here, so the strength stops at its lower limit.
    look.clump_contrast = 0.01f;
    suggestClumps(look);
    EXPECT_EQ(look.clump_strength, 0.1f);

    MeasuredLook strays;
    // Flyaways: 0.3 × 0.111 = 0.0333. Frizz: 0.01 × 0.94 = 0.0094, which is under 0.03 and becomes
    // 0.
    strays.stray_density = 0.8f;
    strays.cross_share = 0.06f;
    suggestStrays(strays, 0.1f, false);
    EXPECT_NEAR(strays.flyaway_fraction, 0.0333f, 1e-4f);
    EXPECT_EQ(strays.frizz_fraction, 0.0f);
    // 0.05 × 0.111 = 0.0056 is under the 0.01 cut-off.
    strays.stray_density = 0.55f;
    suggestStrays(strays, 0.1f, false);
    EXPECT_EQ(strays.flyaway_fraction, 0.0f);
    strays.cross_share = 0.5f;
    suggestStrays(strays, 0.05f, true);
    EXPECT_EQ(strays.frizz_fraction, 0.0f);  // short hair
    // 0.45 × 0.94 = 0.423. The contrast of 0.05 is too low for flyaways but does not hold back
    // frizz.
    suggestStrays(strays, 0.05f, false);
    EXPECT_NEAR(strays.frizz_fraction, 0.423f, 1e-5f);
}

// The field and median depth are filled in and only the flow is left unset; such a view is skipped
// before it adds to any list.
TEST(MeasuredLook, ViewsWithoutFlowMeasureNoClumps) {
    PreparedView view = photoView(40, 40, {0.5f, 0.5f, 0.5f});
    view.field = test::uniformField(40, 40);
    view.medianDepth = 5.0f;
    MeasuredLook look;
    measureLookClumps({view}, 1.0f, false, look);
    EXPECT_FALSE(look.clumped);
    EXPECT_EQ(look.flyaway_fraction, 0.0f);
    EXPECT_EQ(look.clump_contrast, 0.0f);
}

}  // namespace
}  // namespace quorvane
