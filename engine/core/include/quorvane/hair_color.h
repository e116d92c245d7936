#pragma once

// The part of the hair colour model that strands without a colour of their
// own fall back on: melanin and dye as absorptions, mixed and turned back
// into a base colour, always at azimuthal roughness 0.2 in the callers.

#include <quorvane/vec.h>

namespace quorvane {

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

}  // namespace quorvane
