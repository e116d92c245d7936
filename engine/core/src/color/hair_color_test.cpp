/*
 * Pins the colour, absorption and lobe functions to known numbers, and checks that the conversions
 * undo each other and that inputs outside their range are clamped where the functions promise it.
 * Exact comparisons mark results that must not drift at all, such as white, black and clamped
 * ends; the rest allow a small error, mostly relative to the expected value because the colours
 * span many orders of magnitude.
 */
#include <quorvane/foundation/hair_color.h>
#include <quorvane/session/hair_look.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

TEST(RenderShading, LobesOfTheLookSettings) {
    // The specular setting 0.6 lies beyond full strength, so the tint is capped at 1; roughness
    // becomes 0.1 + 0.4 * 0.5 = 0.3.
    const RenderLobes lobes = renderShading(0.6f, 0.5f, 3.0f);
    EXPECT_EQ(lobes.specularTint, 1.0f);
    EXPECT_EQ(lobes.roughness, 0.3f);
    EXPECT_EQ(lobes.azimuthalRoughness, 0.2f);
    EXPECT_EQ(lobes.ior, 1.55f);
    EXPECT_EQ(lobes.shift, 3.0f);
    EXPECT_EQ(renderShading(-0.3f, 0.0f, -2.0f).specularTint, -1.0f);  // no lower bound
    // A roughness setting above 1 is passed on unclamped.
    EXPECT_EQ(renderShading(0.3f, 1.5f, 0.0f).roughness, 0.1f + 0.4f * 1.5f);
}

TEST(RenderShading, OfALookReadsItsHighlight) {
    HairLook look;
    look.specular = 0.15f;
    look.roughness = 1.0f;
    look.tilt = -2.0f;
    const RenderLobes lobes = renderShadingOf(look);
    // The tint is compared with a direct call, so this test checks which fields of the look are
    // read, not the formula.
    EXPECT_EQ(lobes.specularTint, renderShading(0.15f, 1.0f, -2.0f).specularTint);
    EXPECT_EQ(lobes.roughness, 0.5f);
    EXPECT_EQ(lobes.shift, -2.0f);
}

TEST(RenderShading, WetFactorsClampTheWetness) {
    // Wetness 2 must give the same factors as 1, and below, -1 the same as 0.
    for (const float w : {1.0f, 2.0f}) {
        const WetFactors f = wetShading(w);
        EXPECT_EQ(f.absorption, 2.0f);
        EXPECT_EQ(f.specular, 1.25f);
        EXPECT_EQ(f.roughness, 0.5f);
    }
    for (const float w : {0.0f, -1.0f}) {
        const WetFactors f = wetShading(w);
        EXPECT_EQ(f.absorption, 1.0f);
        EXPECT_EQ(f.specular, 1.0f);
        EXPECT_EQ(f.roughness, 1.0f);
    }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

const Vec3f kWhite(1.0f, 1.0f, 1.0f);

// The tolerance scales with the expected value, so a channel that is expected to be 0 must match
// exactly.
void expectNear(const Vec3f& got, const Vec3f& want, float relative) {
    EXPECT_NEAR(got.x, want.x, std::fabs(want.x) * relative) << "x";
    EXPECT_NEAR(got.y, want.y, std::fabs(want.y) * relative) << "y";
    EXPECT_NEAR(got.z, want.z, std::fabs(want.z) * relative) << "z";
}

TEST(HairColorModel, KnownValues) {
    EXPECT_EQ(absorptionScale(0.0f), 5.969f);
    EXPECT_NEAR(absorptionScale(0.2f), 5.9504f, 1e-4f);
    EXPECT_NEAR(absorptionScale(1.0f), 3.375f, 1e-5f);
    // An input below the range is clamped rather than fed into the polynomial.
    EXPECT_EQ(absorptionScale(-1.0f), absorptionScale(0.0f));

    EXPECT_EQ(hairColorAbsorption(kWhite, 0.2f), Vec3f(0, 0, 0));
    // Black is finite only because the colour is raised to 1e-8 before the logarithm.
    const float black = hairColorAbsorption(Vec3f(0, 0, 0), 0.2f).x;
    EXPECT_NEAR(black, 9.58f, 0.01f);
    EXPECT_EQ(absorptionToColor(Vec3f(0, 0, 0), 0.2f), kWhite);
    EXPECT_EQ(absorptionToColor(Vec3f(-1, -2, -3), 0.2f), kWhite);

    // Without melanin there is no absorption, whatever the redness.
    EXPECT_EQ(melaninColor(0.0f, 0.7f, kWhite), kWhite);
    // The x channel has absorption 6.6 * 0.419 = 2.765, whose root 1.663 times 5.95 gives
    // exp(-9.895), about 5.04e-5. The z channel ends just above the 1e-8 floor, so it still tests
    // the formula and not the clamp.
    expectNear(melaninColor(1.0f, 0.0f, kWhite), Vec3f(5.04e-5f, 2.87e-6f, 1.7e-8f), 0.02f);
    // One zero dye channel must give exactly 0, not the floor value.
    EXPECT_EQ(melaninColor(0.2f, 0.5f, Vec3f(0.5f, 0.0f, 0.7f)).y, 0.0f);

    expectNear(defaultHairColor(), Vec3f(0.03816f, 0.01395f, 0.00221f), 2e-3f);
    expectNear(displayHairColor(defaultHairColor()), Vec3f(0.2779f, 0.1505f, 0.0546f), 2e-3f);
    EXPECT_EQ(displayHairColor(kWhite), kWhite);
    // The exponential has all but vanished here, leaving the constant 0.03.
    expectNear(displayHairColor(Vec3f(0, 0, 0)), Vec3f(0.03f, 0.03f, 0.03f), 1e-5f);

    EXPECT_NEAR(azimuthalSpread(0.2f), 0.10076f, 1e-5f);
    EXPECT_EQ(lobeWidth(0.0f), 0.02f);
    EXPECT_EQ(lobeWidth(1.0f), 1.5f);
    EXPECT_NEAR(wetShadingUniform(0.3f).z, 0.437f, 1e-3f);
    EXPECT_EQ(wetShadingUniform(0.3f).x, 1.0f);
    EXPECT_EQ(wetShadingUniform(0.3f).y, 0.25f);
    EXPECT_EQ(wetShadingUniform(0.3f).w, 0.0f);

    EXPECT_EQ(packWetLook(0.0f, 0.0f), 4.0f);
    // Highest packed value: 1000 steps, the offset 4, and 0.5 for full iridescence.
    EXPECT_EQ(packWetLook(1.0f, 1.0f), 1004.5f);
    EXPECT_FLOAT_EQ(packWetLook(0.3f, 0.25f), 254.15f);
    // Both inputs are out of range, in opposite directions, and are clamped separately: no
    // fraction and the full 1000 steps.
    EXPECT_EQ(packWetLook(-1.0f, 2.0f), 1004.0f);
}

TEST(HairColorModel, RoundTrips) {
    for (const float c : {1e-8f, 1e-4f, 0.01f, 0.3f, 0.77f, 1.0f}) {
        const Vec3f back = absorptionToColor(hairColorAbsorption(Vec3f(c, c, c), 0.2f), 0.2f);
        EXPECT_NEAR(back.x, c, c * 1e-4f) << c;
        const Vec3f base = hairBaseOfAppearance(displayHairColor(Vec3f(c, c, c)));
        // Darker colours do not survive the trip through appearance: at 1e-8 the part above 0.03
        // is far below the 1e-6 clamp of the inverse, so only the first conversion is checked
        // there.
        if (c >= 1e-4f) {
            EXPECT_NEAR(base.x, c, c * 2e-3f) << c;
        }
    }
    // At or below the appearance floor every channel comes back as the floor's base.
    for (const float a : {0.0f, 0.03f, -1.0f}) EXPECT_NEAR(hairBaseOfAppearance(Vec3f(a, a, a)).x, 7.24e-7f, 1e-8f);
}

TEST(HairColorModel, Stacking) {
    // The channels cover an ordinary value, a positive one below the floor, and a true zero. The
    // second is raised to 1e-8, while the third stays exactly 0.
    const Vec3f x(0.4f, 5e-9f, 0.0f);
    const Vec3f s = stackHairColors(x, kWhite);
    EXPECT_NEAR(s.x, 0.4f, 1e-5f);
    EXPECT_EQ(s.y, 1e-8f);
    EXPECT_EQ(s.z, 0.0f);
    EXPECT_EQ(stackHairColors(Vec3f(0.5f, 0.5f, 0.5f), Vec3f(0.5f, 0.0f, 0.5f)).y, 0.0f);
    // Stacking a colour on itself darkens it, here to about 0.375.
    EXPECT_LT(stackHairColors(Vec3f(0.5f, 0.5f, 0.5f), Vec3f(0.5f, 0.5f, 0.5f)).x, 0.5f);
}

TEST(HairColorModel, Wetness) {
    // The 2.0 shows that channels are clamped before the power: it ends at 1 and not at 4.
    const Vec3f c(0.5f, 0.25f, 2.0f);
    const Vec3f wet = wetHairColor(c, 1.0f);
    EXPECT_EQ(wet, Vec3f(0.25f, 0.0625f, 1.0f));
    EXPECT_EQ(wetHairColor(c, -1.0f), Vec3f(0.5f, 0.25f, 1.0f));
    // Wetness 2 counts as 1, so the tint is 1 * 1.25 and the roughness 0.3 * 0.5, while ior and
    // shift pass through.
    const RenderLobes lobes = wetHairLobes(renderShading(0.3f, 0.5f, 3.0f), 2.0f);
    EXPECT_EQ(lobes.specularTint, 1.25f);
    EXPECT_EQ(lobes.roughness, 0.15f);
    EXPECT_EQ(lobes.ior, 1.55f);
    EXPECT_EQ(lobes.shift, 3.0f);
}

TEST(HairColorModel, Variation) {
    // A grey has no spread between its channels, so the hue turn and saturation scale do nothing
    // and only the value scale of 0.5 applies, without rounding error.
    for (const Vec3f grey : {Vec3f(0.4f, 0.4f, 0.4f), kWhite}) {
        const Vec3f v = varyHairColor(grey, 0.3f, 2.0f, 0.5f);
        EXPECT_EQ(v, grey * 0.5f);
    }
    const Vec3f c(0.6f, 0.3f, 0.1f);
    // A whole turn leads back to the same hue, but the colour goes through the full conversion,
    // hence the tolerance.
    const Vec3f turned = varyHairColor(c, 1.0f, 1.0f, 1.0f);
    EXPECT_NEAR(turned.x, c.x, 1e-6f);
    EXPECT_NEAR(turned.y, c.y, 1e-6f);
    EXPECT_NEAR(turned.z, c.z, 1e-6f);
    // Saturation 0 gives the grey of the lightness (0.6 + 0.1) / 2.
    const Vec3f flat = varyHairColor(c, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(flat.x, 0.35f, 1e-6f);
    EXPECT_EQ(flat.x, flat.y);
    EXPECT_EQ(flat.y, flat.z);
    // A third of a turn takes red to green.
    const Vec3f green = varyHairColor(Vec3f(1.0f, 0.0f, 0.0f), 1.0f / 3.0f, 1.0f, 1.0f);
    // The turn ends right on the border between two sectors, and rounding may pick either one.
    // Both give green there, up to a tiny remainder.
    EXPECT_NEAR(green.y, 1.0f, 1e-5f);
    EXPECT_NEAR(green.x, 0.0f, 1e-5f);
    // Neutral settings skip the hue conversion, yet the channels are still clamped to 0..1.
    EXPECT_EQ(varyHairColor(Vec3f(2.0f, -1.0f, 0.5f), 0.0f, 1.0f, 1.0f), Vec3f(1.0f, 0.0f, 0.5f));
}

}  // namespace
}  // namespace quorvane
