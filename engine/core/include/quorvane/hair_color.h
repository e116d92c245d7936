#pragma once

// The part of the hair colour model that strands without a colour of their
// own fall back on: melanin and dye as absorptions, mixed and turned back
// into a base colour, always at azimuthal roughness 0.2 in the callers.

#include <quorvane/vec.h>

namespace quorvane {

struct HairLook;

// The roughness term of the colour-absorption fit (Chiang et al. 2016).
float absorptionScale(float azimuthalRoughness);
Vec3f hairColorAbsorption(const Vec3f& color, float azimuthalRoughness);
Vec3f absorptionToColor(const Vec3f& absorption, float azimuthalRoughness);
Vec3f melaninAbsorption(float melanin, float redness);
// A channel whose dye value is not above 0 is 0.
Vec3f melaninColor(float melanin, float redness, const Vec3f& dye);
// melaninColor(0.35, 0.2, white).
Vec3f defaultHairColor();
// The matte colour a base colour shows under even white light: what the
// display draws and what writers store where a plain colour is wanted.
// White stays 1, black gives 0.03.
Vec3f displayHairColor(const Vec3f& color);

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

}  // namespace quorvane
