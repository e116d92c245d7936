/*
 * Converts between hair colours and absorption, and derives the lobes and wet-look values used for
 * shading. Colours are mixed by turning them into absorption, adding, and turning the sum back, so
 * both directions must use the same roughness; the mixing functions fix it at 0.2. Absorption
 * cannot express true black because colours are floored at 1e-8, so the mixing functions put zero
 * channels back afterwards. The wet functions clamp wetness to 0..1 before using it.
 */
#include <quorvane/foundation/hair_color.h>

#include <quorvane/session/hair_look.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// A NaN fails both comparisons and is returned unchanged.
float clampf(float x, float lo, float hi) { return x > hi ? hi : (x < lo ? lo : x); }
float expf64(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float logf64(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }
float powf64(float x, double e) { return static_cast<float>(std::pow(static_cast<double>(x), e)); }
// The appearance curve's exponent and its inverse, as floats widened.
const double kAppearancePower = static_cast<double>(0.79f);
// The quotient is rounded to float before it is widened, so the two exponents cancel only to float
// precision.
const double kAppearanceInverse = static_cast<double>(1.0f / 0.79f);

}  // namespace

// Falls from 5.969 at b = 0 to 3.375 at b = 1 and stays positive, so callers can divide by it. The
// grouping fixes the order of the float operations; regrouping the terms may change the last bits
// of every colour.
float absorptionScale(float b) {
    b = clampf(b, 0.0f, 1.0f);
    const float b2 = b * b, b3 = b2 * b, b4 = b3 * b, b5 = b4 * b;
    return ((((5.969f - 0.215f * b) + 2.532f * b2) - 10.73f * b3) + 5.574f * b4) + 0.245f * b5;
}

Vec3f hairColorAbsorption(const Vec3f& c, float b) {
    const float s = absorptionScale(b);
    const auto channel = [s](float x) {
        // The floor keeps the logarithm finite: black gives ln(1e-8) / 5.95 = -3.096, squared
        // about 9.58. The cap at 1 keeps the logarithm at or below zero, so squaring loses no
        // information and absorptionToColor can put the minus sign back.
        const float l = logf64(clampf(x, 1e-8f, 1.0f)) / s;
        return l * l;
    };
    return Vec3f(channel(c.x), channel(c.y), channel(c.z));
}

// Inverse of hairColorAbsorption for the same b. Negative absorption counts as none and gives
// white, and the result is never below 1e-8.
Vec3f absorptionToColor(const Vec3f& a, float b) {
    const float s = absorptionScale(b);
    const auto channel = [s](float x) {
        const float root = std::sqrt(x > 0.0f ? x : 0.0f);
        return clampf(expf64(-root * s), 1e-8f, 1.0f);
    };
    return Vec3f(channel(a.x), channel(a.y), channel(a.z));
}

// Layers two colours by adding their absorption. White adds nothing, and 0.5 over 0.5 gives about
// 0.375 rather than 0.25, since the square root turns the doubled sum into a factor of 1.414 on
// the logarithm.
Vec3f stackHairColors(const Vec3f& base, const Vec3f& over) {
    Vec3f c = absorptionToColor(hairColorAbsorption(base, 0.2f) + hairColorAbsorption(over, 0.2f), 0.2f);
    // Without this a zero channel would come back as the floor or darker-looking noise near it
    // instead of exactly 0. The negated test catches NaN as well.
    if (!(base.x > 0.0f && over.x > 0.0f)) c.x = 0.0f;
    if (!(base.y > 0.0f && over.y > 0.0f)) c.y = 0.0f;
    if (!(base.z > 0.0f && over.z > 0.0f)) c.z = 0.0f;
    return c;
}

Vec3f melaninAbsorption(float m, float r) {
    m = clampf(m, 0.0f, 1.0f);
    r = clampf(r, 0.0f, 1.0f);
    // The strength grows with the square of m. For m = 0.35 and r = 0.2, k is 0.8085 and the x mix
    // 0.3726, giving an absorption of about 0.301.
    const float k = 6.6f * (m * m);
    const Vec3f eu(0.419f, 0.697f, 1.37f), pheo(0.187f, 0.4f, 1.05f);
    return (eu * (1.0f - r) + pheo * r) * k;
}

// The dye is added as further absorption, so a white dye leaves the melanin colour alone and a
// zero dye channel forces that channel to 0.
Vec3f melaninColor(float melanin, float redness, const Vec3f& dye) {
    const Vec3f sigma = melaninAbsorption(melanin, redness) + hairColorAbsorption(dye, 0.2f);
    Vec3f c = absorptionToColor(sigma, 0.2f);
    if (!(dye.x > 0.0f)) c.x = 0.0f;
    if (!(dye.y > 0.0f)) c.y = 0.0f;
    if (!(dye.z > 0.0f)) c.z = 0.0f;
    return c;
}

Vec3f defaultHairColor() { return melaninColor(0.35f, 0.2f, Vec3f(1.0f, 1.0f, 1.0f)); }

Vec3f displayHairColor(const Vec3f& color) {
    const Vec3f sigma = hairColorAbsorption(color, 0.2f);
    const auto channel = [](float s) {
        const float p = powf64(s > 0.0f ? s : 0.0f, kAppearancePower);
        // No absorption gives 0.03 + 0.97 = 1, and heavy absorption settles at 0.03, the darkest
        // appearance returned.
        return 0.03f + 0.97f * expf64(-3.52f * p);
    };
    return Vec3f(channel(sigma.x), channel(sigma.y), channel(sigma.z));
}

Vec3f hairBaseOfAppearance(const Vec3f& a) {
    const auto channel = [](float x) {
        // Undoes the 0.03 offset first. The lower clamp keeps the logarithm finite, so every input
        // at or below 0.03 gives the same very dark base; the upper clamp keeps the base of the
        // power from going negative, which would yield NaN.
        const float s = clampf((x - 0.03f) / 0.97f, 1e-6f, 1.0f);
        return powf64(-logf64(s) / 3.52f, kAppearanceInverse);
    };
    return absorptionToColor(Vec3f(channel(a.x), channel(a.y), channel(a.z)), 0.2f);
}

float azimuthalSpread(float b) {
    b = clampf(b, 0.0f, 1.0f);
    const float b2 = b * b;
    float b22 = b2;
    // Ten multiplications by b squared on top of the first make b to the 22nd.
    for (int i = 1; i < 11; ++i) b22 *= b2;
    return (5.372f * b22 + 1.194f * b2) + 0.265f * b;
}

float lobeWidth(float x) {
    // The input range alone does not guarantee the output range: at 0.02 the formula gives about
    // 0.007 and is raised to 0.02, at 1 it gives about 2.62 and is cut to 1.5.
    x = clampf(x, 0.02f, 1.0f);
    const float x2 = x * x;
    float x20 = x2;
    for (int i = 1; i < 10; ++i) x20 *= x2;
    return clampf(0.5f * ((3.7f * x20 + 0.812f * x2) + 0.726f * x), 0.02f, 1.5f);
}

RenderLobes renderShading(float specular, float roughness, float tilt) {
    RenderLobes lobes;
    const float tint = specular / kHairFullSpecular;
    lobes.specularTint = tint < 1.0f ? tint : 1.0f;  // no lower bound
    // Roughness is mapped linearly and not clamped, so settings outside 0..1 leave the usual
    // range.
    lobes.roughness = kHairRoughnessMin + kHairRoughnessRange * roughness;
    lobes.azimuthalRoughness = 0.2f;
    lobes.ior = 1.55f;
    lobes.shift = tilt;
    return lobes;
}

RenderLobes renderShadingOf(const HairLook& look) { return renderShading(look.specular, look.roughness, look.tilt); }

WetFactors wetShading(float wetness) {
    const float w = clampf(wetness, 0.0f, 1.0f);
    WetFactors f;
    f.absorption = 1.0f + kWetAbsorption * w;
    f.specular = 1.0f + kWetSpecular * w;
    f.roughness = 1.0f - kWetRoughness * w;
    return f;
}

Vec3f wetHairColor(const Vec3f& c, float wetness) {
    // The exponent runs from 1 when dry to 2 when soaked, so 0.5 darkens to 0.25 while 0 and 1
    // stay put. Channels are clamped first because the power would brighten values above 1.
    const double e = 1.0 + static_cast<double>(clampf(wetness, 0.0f, 1.0f));
    return Vec3f(powf64(clampf(c.x, 0.0f, 1.0f), e), powf64(clampf(c.y, 0.0f, 1.0f), e),
                 powf64(clampf(c.z, 0.0f, 1.0f), e));
}

RenderLobes wetHairLobes(const RenderLobes& lobes, float wetness) {
    const float w = clampf(wetness, 0.0f, 1.0f);
    RenderLobes wet = lobes;
    // The cap of renderShading is not applied again, so a full tint of 1 may rise above 1 when
    // wet. Fields not set here keep their dry values.
    wet.specularTint = lobes.specularTint * (1.0f + kWetSpecular * w);
    wet.roughness = lobes.roughness * (1.0f - kWetRoughness * w);
    return wet;
}

WetLookUniform wetShadingUniform(float renderRoughness) {
    WetLookUniform u;
    u.x = kWetAbsorption;
    u.y = kWetSpecular;
    // Ratio of the lobe width at half roughness to the dry width; for 0.3 it is about 0.0636 /
    // 0.1454 = 0.437. lobeWidth never returns less than 0.02, so the divisor cannot be zero.
    u.z = lobeWidth(0.5f * renderRoughness) / lobeWidth(renderRoughness);
    u.w = 0.0f;
    return u;
}

float packWetLook(float iridescence, float wetness) {
    const float steps = std::round(clampf(wetness, 0.0f, 1.0f) * 1000.0f);  // halves away from zero
    // The whole part carries the wetness in thousandths plus kWetPacked, the fraction half the
    // iridescence. Halving keeps the fraction at 0.5 or less, so it never carries into the next
    // wetness step.
    return (steps + kWetPacked) + 0.5f * clampf(iridescence, 0.0f, 1.0f);
}

Vec3f varyHairColor(const Vec3f& color, float hueTurn, float saturationScale, float valueScale) {
    float r = clampf(color.x, 0.0f, 1.0f), g = clampf(color.y, 0.0f, 1.0f), b = clampf(color.z, 0.0f, 1.0f);
    // With no hue or saturation change the conversion is skipped, which spares the colour its
    // rounding errors.
    if (!(hueTurn == 0.0f && saturationScale == 1.0f)) {
        float hi = r;
        int which = 0;
        if (g > hi) hi = g, which = 1;
        if (b > hi) hi = b, which = 2;
        const float lo = std::min(r, std::min(g, b));
        const float d = hi - lo;
        const float lightness = (hi + lo) / 2.0f;
        if (d > 1e-7f) {  // a grey keeps no hue
            float sixths;
            if (which == 0)
                sixths = (g - b) / d;
            else if (which == 1)
                sixths = (b - r) / d + 2.0f;
            else
                sixths = (r - g) / d + 4.0f;
            const float hue = sixths / 6.0f + hueTurn;
            // k0 is the largest spread possible at this lightness. Limiting the scaled saturation
            // to 1 keeps the new spread within k0, so the channels stay in range: (0.6, 0.3, 0.1)
            // has spread 0.5 and k0 = 0.7.
            const float k0 = 1.0f - std::fabs(2.0f * lightness - 1.0f);
            const float s = d / std::max(1e-7f, k0);
            const float k = k0 * clampf(s * saturationScale, 0.0f, 1.0f);
            const float h6 = (hue - std::floor(hue)) * 6.0f;
            const float x = k * (1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f));
            const float m = lightness - k / 2.0f;
            // For a tiny negative hue the subtraction above can round to a full 1, making h6
            // exactly 6; the modulo sends that to sector 0.
            int sector = static_cast<int>(std::floor(h6)) % 6;
            if (sector < 0) sector += 6;
            // Each row gives, for r, g and b, which part to add: 0 the full spread, 1 the middle
            // value, 2 nothing. In sector 2 green is largest and red smallest.
            static const int kPick[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
            const float parts[3] = {k, x, 0.0f};
            r = m + parts[kPick[sector][0]];
            g = m + parts[kPick[sector][1]];
            b = m + parts[kPick[sector][2]];
        }
    }
    return Vec3f(clampf(r * valueScale, 0.0f, 1.0f), clampf(g * valueScale, 0.0f, 1.0f),
                 clampf(b * valueScale, 0.0f, 1.0f));
}

}  // namespace quorvane
