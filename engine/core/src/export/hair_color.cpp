/*
 * Converts hair colour to absorption and back, channel by channel, and turns look settings into
 * render lobes and wetness factors. hairColorAbsorption and absorptionToColor undo each other only
 * when given the same b, because both go through absorptionScale. melaninColor depends on that: it
 * adds the dye's absorption to the pigment's and converts the sum back with the same 0.2.
 * displayHairColor starts from the same absorption but applies its own falloff.
 */
#include <quorvane/hair_color.h>

#include <quorvane/hair_look.h>

#include <cmath>

namespace quorvane {

namespace {

float clampf(float x, float lo, float hi) { return x > hi ? hi : (x < lo ? lo : x); }
float expf64(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float logf64(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }

}  // namespace

float absorptionScale(float b) {
    b = clampf(b, 0.0f, 1.0f);
    const float b2 = b * b, b3 = b2 * b, b4 = b3 * b, b5 = b4 * b;
    // Gives 5.969 at b 0 and 3.375 at b 1 and stays positive between them, which
    // hairColorAbsorption needs as it divides by the result.
    return ((((5.969f - 0.215f * b) + 2.532f * b2) - 10.73f * b3) + 5.574f * b4) + 0.245f * b5;
}

Vec3f hairColorAbsorption(const Vec3f& c, float b) {
    const float s = absorptionScale(b);
    const auto channel = [s](float x) {
        // The lower bound keeps the logarithm finite for black. The upper bound matters because
        // squaring drops the sign: without it a channel of 2 would absorb as much as one of 0.5.
        const float l = logf64(clampf(x, 1e-8f, 1.0f)) / s;
        return l * l;
    };
    return Vec3f(channel(c.x), channel(c.y), channel(c.z));
}

Vec3f absorptionToColor(const Vec3f& a, float b) {
    const float s = absorptionScale(b);
    const auto channel = [s](float x) {
        const float root = std::sqrt(x > 0.0f ? x : 0.0f);
        return clampf(expf64(-root * s), 1e-8f, 1.0f);
    };
    return Vec3f(channel(a.x), channel(a.y), channel(a.z));
}

Vec3f melaninAbsorption(float m, float r) {
    m = clampf(m, 0.0f, 1.0f);
    r = clampf(r, 0.0f, 1.0f);
    // The square makes low melanin much lighter: m 0.5 gives 1.65, a quarter of the full 6.6.
    const float k = 6.6f * (m * m);
    const Vec3f eu(0.419f, 0.697f, 1.37f), pheo(0.187f, 0.4f, 1.05f);
    return (eu * (1.0f - r) + pheo * r) * k;
}

Vec3f melaninColor(float melanin, float redness, const Vec3f& dye) {
    const Vec3f sigma = melaninAbsorption(melanin, redness) + hairColorAbsorption(dye, 0.2f);
    Vec3f c = absorptionToColor(sigma, 0.2f);
    // absorptionToColor returns at least 1e-8, so a dye channel of zero needs this to come out as
    // exact black. The negated test sends NaN to 0 as well.
    if (!(dye.x > 0.0f)) c.x = 0.0f;
    if (!(dye.y > 0.0f)) c.y = 0.0f;
    if (!(dye.z > 0.0f)) c.z = 0.0f;
    return c;
}

Vec3f defaultHairColor() { return melaninColor(0.35f, 0.2f, Vec3f(1.0f, 1.0f, 1.0f)); }

Vec3f displayHairColor(const Vec3f& color) {
    const Vec3f sigma = hairColorAbsorption(color, 0.2f);
    const auto channel = [](float s) {
        const float p =
            static_cast<float>(std::pow(static_cast<double>(s > 0.0f ? s : 0.0f), static_cast<double>(0.79f)));
        // No absorption gives 1, and heavy absorption levels off at 0.03, so black hair is still
        // displayed slightly above black.
        return 0.03f + 0.97f * expf64(-3.52f * p);
    };
    return Vec3f(channel(sigma.x), channel(sigma.y), channel(sigma.z));
}

namespace {
constexpr float kHairFullSpecular = 0.3f;  // the specular setting of a full tint
constexpr float kHairRoughnessMin = 0.1f;
constexpr float kHairRoughnessRange = 0.4f;
constexpr float kWetAbsorption = 1.0f;
constexpr float kWetSpecular = 0.25f;
constexpr float kWetRoughness = 0.5f;
}  // namespace

RenderLobes renderShading(float specular, float roughness, float tilt) {
    RenderLobes lobes;
    const float tint = specular / kHairFullSpecular;
    lobes.specularTint = tint < 1.0f ? tint : 1.0f;  // no lower bound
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

}  // namespace quorvane
