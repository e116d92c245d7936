#pragma once

// The hair colour model: pure functions that everything colouring hair goes
// through (the colour nodes, the display, the exporters, the shaders), so
// that a colour means the same everywhere. Colours are linear RGB; colours
// are converted at azimuthal roughness 0.2 throughout.

#include <quorvane/foundation/vec.h>

namespace quorvane {

struct HairLook;

// The specular setting that gives a full specular tint of 1.
constexpr float kHairFullSpecular = 0.3f;
// Render roughness at roughness 0, and what roughness 0..1 adds to it.
constexpr float kHairRoughnessMin = 0.1f;
constexpr float kHairRoughnessRange = 0.4f;
constexpr float kDefaultHairSpecular = 0.3f;
constexpr float kDefaultHairRoughness = 0.5f;
constexpr float kDefaultHairTilt = 3.0f;  // degrees
// Slopes of wetness: absorption and specular grow, roughness shrinks.
constexpr float kWetAbsorption = 1.0f;
constexpr float kWetSpecular = 0.25f;
constexpr float kWetRoughness = 0.5f;
// A display colour's fourth float at or above this (less half a step) carries
// packed wetness and iridescence.
constexpr float kWetPacked = 4.0f;
// The gamma of the colour correction through which the Arnold export feeds a
// per-strand base colour into aiStandardHair.
constexpr float kArnoldBaseColorGamma = 1.084f;

// The roughness term of the colour-absorption fit (Chiang et al. 2016).
float absorptionScale(float azimuthalRoughness);
Vec3f hairColorAbsorption(const Vec3f& color, float azimuthalRoughness);
Vec3f absorptionToColor(const Vec3f& absorption, float azimuthalRoughness);
// Lays `over` on `base` by adding absorptions: white changes nothing. A
// channel not above 0 in either colour is 0.
Vec3f stackHairColors(const Vec3f& base, const Vec3f& over);
Vec3f melaninAbsorption(float melanin, float redness);
// A channel whose dye value is not above 0 is 0.
Vec3f melaninColor(float melanin, float redness, const Vec3f& dye);
// melaninColor(0.35, 0.2, white).
Vec3f defaultHairColor();
// The matte colour a base colour shows under even white light: what the
// display draws and what writers store where a plain colour is wanted.
// White stays 1, black gives 0.03.
Vec3f displayHairColor(const Vec3f& color);
// The inverse of displayHairColor; appearances at or below its floor give
// the base of the floor (about 7.24e-7).
Vec3f hairBaseOfAppearance(const Vec3f& appearance);
float azimuthalSpread(float azimuthalRoughness);
// Longitudinal lobe width of a render roughness (not a roughness setting).
float lobeWidth(float renderRoughness);

// The renderer's hair lobes: the highlight's tint and roughness, the
// azimuthal roughness, the fibre's index of refraction and the cuticle tilt
// in degrees. The defaults are those of the default look.
struct RenderLobes {
    float specularTint = 1.0f;
    float roughness = 0.3f;
    float azimuthalRoughness = 0.2f;
    float ior = 1.55f;
    float shift = 3.0f;
};

// How wetness changes a render: the factor on the absorption, on the primary
// highlight's weight and on the roughness.
struct WetFactors {
    float absorption = 1.0f;
    float specular = 1.0f;
    float roughness = 1.0f;
};

// The lobes of a look's specular, roughness and tilt settings.
RenderLobes renderShading(float specular, float roughness, float tilt);
// renderShading of the look's specular, roughness and tilt.
RenderLobes renderShadingOf(const HairLook& look);
// Wetness clamped to 0..1: dry hair gives (1, 1, 1), soaked hair (2, 1.25, 0.5).
WetFactors wetShading(float wetness);
// The fibre colour raised to the absorption factor of the wetness.
Vec3f wetHairColor(const Vec3f& color, float wetness);
RenderLobes wetHairLobes(const RenderLobes& lobes, float wetness);

// The wet-look uniform of a shader: absorption slope, specular slope, the
// lobe-width factor full wetness moves toward, and 0.
struct WetLookUniform {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};
WetLookUniform wetShadingUniform(float renderRoughness);

// Wetness and iridescence in one float, so that both travel in the fourth
// float of a display colour: round(wetness * 1000) + kWetPacked +
// iridescence / 2.
float packWetLook(float iridescence, float wetness);

// Turns the hue (in turns) and scales saturation and value; greys and
// whites stay neutral.
Vec3f varyHairColor(const Vec3f& color, float hueTurn, float saturationScale, float valueScale);

}  // namespace quorvane
