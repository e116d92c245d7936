#pragma once

// The host form of the hair effect's shading (the GPU text is
// hair_shading_library.cpp with the Viewport part): the same functions in the
// same order of operations, for tests that run the GPU text over a table of
// inputs and compare, and for checks of the model's edge cases.

#include <array>

namespace quorvane::maya::hair_model {

using V2 = std::array<float, 2>;
using V3 = std::array<float, 3>;
using V4 = std::array<float, 4>;

// The effect's uniforms the shading reads.
struct HairUniforms {
    V4 hairWeights{1.0f, 1.0f, 1.0f, 0.21f};
    V4 hairLobes{0.32f, 1.55f, 0.0524f, 1.0f};
    float hairAzimuthalRoughness = 0.2f;
    float hairExposure = 3.14159265f;
    V4 hairVariation{0, 0, 0, 0};
    V4 hairWetLook{1.0f, 0.25f, 0.45f, 0.0f};
    float hairDebug = 0.0f;
    V3 iridescenceColor{0.05f, 0.55f, 0.2f};
    float iridescenceShift = 0.3f;
    int gLightCount = 0;
    V3 gAmbient{0, 0, 0};
    V4 lightPos[8]{}, lightDir[8]{}, lightColor[8]{}, lightCone[8]{};
};

// (iridescence, wetness) of a look colour's alpha.
V2 hairLookAlpha(float a, float dry);
// Irradiance of one light at P, with L toward the light.
V3 hairIrradiance(const V4& lp, const V4& ld, const V4& lc, const V4& lx, const V3& P, V3& L);
V3 hairHue(const V3& c, float turns);
// One strand fragment, without a density grid (no shadows, no occlusion).
V3 hairShade(const HairUniforms& u, const V3& P, const V3& T, const V3& N, const V4& strand, float wetness,
             const V3& eye, const V4& rnd, const V4& rnd2);

}  // namespace quorvane::maya::hair_model
