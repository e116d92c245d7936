/*
 * Supplies shader text for hair as raw string literals: zero-valued calibration hooks, the shading
 * of a fragment, and lookups into a density grid. In the text, hairShade is the entry point. It
 * loops over the lights, and for each one hairLightAt fetches the uniforms, asks hairIrradiance
 * for direction and strength, and dims the result by hairCount. The ambient term is scaled by
 * hairOcclusion instead. Since functions must be declared before use, the text of densityFunctions
 * has to stand ahead of that of viewportPart, as must the library functions hairShade calls.
 */
#include "hair_effect_pieces.h"

// What the Maya effect adds to the shared library: calibration hooks that
// leave every constant as written, Viewport 2.0's lights from their uniforms,
// and the shading of one strand fragment. Written in HLSL words; the OpenGL
// text renames them.

namespace quorvane::maya::hair_text {

// Every constant of the library as written. They come before the library
// wherever it goes: both languages want a function declared before its use.
const char* calibrationHooks() {
    return R"(float4 hairCalibration() { return float4(0.0, 0.0, 0.0, 0.0); }
float4 hairCalibration2() { return float4(0.0, 0.0, 0.0, 0.0); }
float4 hairCalibration3() { return float4(0.0, 0.0, 0.0, 0.0); }
)";
}

// The light's kind is read from lp.w by ranges: below 0.5 it has a direction only and returns its
// colour unattenuated, between 1.5 and 2.5 it has a cone, above 2.5 it falls off with the cosine
// to its direction, and what remains is a plain point. lc.w is the decay exponent, so 2 at
// distance 2 leaves 2^-2 = 0.25, and zero turns decay off. The small minimums keep the division by
// distance and the smoothstep edges from collapsing. hairLightUniforms answers with light 0 for an
// index outside 1 to 7, and the loop's bound of 8 keeps indices in range.
const char* viewportPart() {
    // In hairShade the debug modes return before any lighting. Random values in 0 to 1 become
    // symmetric offsets: with v.y at 0.2, rnd.x of 0, 0.5 and 1 scales hairWeights.w by 0.8, 1.0
    // and 1.2, then 0.02 is the floor. Strand alpha carries two things: the part above 1 is the
    // iridescent share, so 1.5 blends strand colour and hue half and half. hairWet takes colour
    // and lobes before hairAttenuations reads the colour, so wetness has to be applied first.
    return R"(float3 hairIrradiance(float4 lp, float4 ld, float4 lc, float4 lx, float3 P, out float3 L) {
    if (lp.w < 0.5) {
        L = -normalize(ld.xyz);
        return lc.rgb;
    }
    float3 d = lp.xyz - P;
    float dist = max(length(d), 1e-4);
    L = d / dist;
    float atten = lc.w > 0.5 ? pow(dist, -lc.w) : 1.0;
    if (lp.w > 1.5 && lp.w < 2.5) {
        float c = dot(-L, normalize(ld.xyz));
        atten = atten * smoothstep(lx.x, max(lx.y, lx.x + 1e-4), c) * pow(max(c, 0.0), lx.z);
    } else if (lp.w > 2.5) {
        atten = atten * max(dot(-L, normalize(ld.xyz)), 0.0);
    }
    return lc.rgb * atten;
}

void hairLightUniforms(int i, out float4 lp, out float4 ld, out float4 lc, out float4 lx) {
    lp = gLightPos0; ld = gLightDir0; lc = gLightColor0; lx = gLightCone0;
    if (i == 1) { lp = gLightPos1; ld = gLightDir1; lc = gLightColor1; lx = gLightCone1; }
    else if (i == 2) { lp = gLightPos2; ld = gLightDir2; lc = gLightColor2; lx = gLightCone2; }
    else if (i == 3) { lp = gLightPos3; ld = gLightDir3; lc = gLightColor3; lx = gLightCone3; }
    else if (i == 4) { lp = gLightPos4; ld = gLightDir4; lc = gLightColor4; lx = gLightCone4; }
    else if (i == 5) { lp = gLightPos5; ld = gLightDir5; lc = gLightColor5; lx = gLightCone5; }
    else if (i == 6) { lp = gLightPos6; ld = gLightDir6; lc = gLightColor6; lx = gLightCone6; }
    else if (i == 7) { lp = gLightPos7; ld = gLightDir7; lc = gLightColor7; lx = gLightCone7; }
}

float3 hairLightAt(int i, float3 P, float3 T, float3 V, float3 colour, HairLobes lobes, float3 af, float3 ab,
                   float jitter) {
    float4 lp;
    float4 ld;
    float4 lc;
    float4 lx;
    hairLightUniforms(i, lp, ld, lc, lx);
    float3 L;
    float3 E = hairIrradiance(lp, ld, lc, lx, P, L);
    if (dot(E, E) <= 0.0)
        return float3(0.0, 0.0, 0.0);
    return hairShadeLight(T, L, V, colour, lobes, hairShadowCount(hairCount(P, L, jitter)), af, ab) * E;
}

float3 hairShade(float3 P, float3 T, float3 N, float4 strand, float wetness, float3 eye, float4 rnd, float4 rnd2) {
    float3 V = normalize(eye - P);
    if (hairDebug > 1.5 && hairDebug < 2.5)
        return rnd.xyz;
    if (hairDebug > 0.5 && hairDebug < 1.5)
        return float3(0.5, 0.5, 0.5) + 0.5 * T;
    if (hairDebug > 2.5 && hairDebug < 3.5)
        return hairHue(float3(0.9, 0.2, 0.1), rnd.x);
    float4 v = hairVariation;
    HairLobes lobes;
    lobes.shape = float4(max(hairWeights.w * (1.0 + v.y * (2.0 * rnd.x - 1.0)), 0.02), hairLobes.x,
                         hairLobes.z + v.z * (2.0 * rnd.y - 1.0), hairLobes.y);
    float specular = max(hairWeights.x * (1.0 + v.x * (2.0 * rnd.z - 1.0)), 0.0);
    lobes.weightTT = float3(hairWeights.y, hairWeights.y, hairWeights.y);
    lobes.weightTRT = float3(hairWeights.z, hairWeights.z, hairWeights.z);
    lobes.multiple = hairLobes.w;
    float pigment = 1.0 + v.w * (2.0 * rnd2.y - 1.0);
    float iridescent = clamp(strand.a - 1.0, 0.0, 1.0);
    float3 tint = float3(1.0, 1.0, 1.0);
    float3 tintR = float3(1.0, 1.0, 1.0);
    if (iridescent > 0.0) {
        tint = hairHue(iridescenceColor, iridescenceShift * (1.0 - abs(dot(V, normalize(N)))));
        tintR = mix(float3(1.0, 1.0, 1.0), tint, iridescent);
    }
    float3 look = mix(strand.rgb, tint, iridescent);
    float3 colour = hairFiberColor(hairColorSigma(look, hairAzimuthalRoughness) * pigment, float3(1.0, 1.0, 1.0));
    lobes.weightR = specular * tintR;
    hairWet(wetness, hairWetLook, colour, lobes);
    float3 af;
    float3 ab;
    hairAttenuations(colour, af, ab);
    float jitter = rnd2.x;
    float3 result = float3(0.0, 0.0, 0.0);
    for (int i = 0; i < 8; ++i) {
        if (i >= gLightCount)
            break;
        result = result + hairLightAt(i, P, T, V, colour, lobes, af, ab, jitter);
    }
    result = result + gAmbient * hairAmbientAlbedo(colour, lobes.multiple) * hairOcclusion(P) / 3.14159265;
    return result * hairExposure;
}
)";
}

// hairCount marches from P towards the light and sums density times step length. Each step is
// longer than the last by the factor gGridParams.y: with a stride of 1, growth of 2 and no jitter
// it samples at 0.5, 1.5 and 3.5 with weights 1, 2 and 4. It stops at the step limit
// (gGridParams.z, at most 64), on leaving the grid, or once the scaled sum passes 6. Without a
// grid it returns 0, which means nothing in the way.
const char* densityFunctions() {
    // gGridSize.w is tested before anything divides by the grid's extent. hairOcclusion clamps its
    // position, so a point outside takes the value at the border, where hairCount would stop. The
    // 0.0001 floor keeps the base of pow above zero; a sample of 0.25 with an exponent of 0.5
    // gives 0.5.
    return R"(float hairCount(float3 P, float3 L, float jitter) {
    if (gGridSize.w < 0.5 || gGridParams.x <= 0.0)
        return 0.0;
    float stride = gGridOrigin.w;
    float3 extent = gGridSize.xyz * gGridOrigin.w;
    float t = (0.5 + jitter) * stride;
    float tau = 0.0;
    for (int i = 0; i < 64; ++i) {
        if (float(i) >= gGridParams.z)
            break;
        float3 uvw = (P + L * t - gGridOrigin.xyz) / extent;
        if (uvw.x < 0.0 || uvw.y < 0.0 || uvw.z < 0.0 || uvw.x > 1.0 || uvw.y > 1.0 || uvw.z > 1.0)
            break;
        tau = tau + hairGridSample(uvw).x * stride;
        if (tau * gGridParams.x > 6.0)
            break;
        t = t + stride;
        stride = stride * gGridParams.y;
    }
    return tau * gGridParams.x;
}

float hairOcclusion(float3 P) {
    if (gGridSize.w < 0.5)
        return 1.0;
    float3 uvw = clamp((P - gGridOrigin.xyz) / (gGridSize.xyz * gGridOrigin.w), float3(0.0, 0.0, 0.0),
                       float3(1.0, 1.0, 1.0));
    return pow(clamp(hairGridSample(uvw).y, 0.0001, 1.0), gGridParams.x * gGridParams.w);
}
)";
}

}  // namespace quorvane::maya::hair_text
