/*
 * Supplies the DirectX 11 effect as string literals that live for the whole process, so nobody
 * frees them. hairEffectHlsl joins them with the shared libraries, and later pieces use names that
 * earlier ones declare, so the joining order matters. A vertex stage takes position, tangent and
 * normal to world space and hands them on with its texture coordinates or line coverage. The pixel
 * stage turns coverage or map alpha into a sample mask, discards what is empty, and gets its
 * colour from hairShade.
 */
#include "hair_effect_pieces.h"

// The DirectX 11 effect's own pieces: declarations in HLSL effect syntax, the
// stage programs and the three techniques.

namespace quorvane::maya::hair_text {

// Goes first, and a test checks that the text starts with this comment line. The host fills these
// values by semantic, not by name. The stages multiply row vectors from the left, mul(v, M), so
// the matrices must keep that layout.
const char* hlslHeader() {
    return R"(// Quorvane hair effect, DirectX 11 (assembled by hair_shading.h)
float4x4 gWVPXf : WorldViewProjection;
float4x4 gWXf : World;
float4x4 gProjXf : Projection;
float2 gViewport : ViewportPixelSize;
float3 gEye : WorldCameraPosition;
)";
}

// setHairLookParameters writes many of these by string name, so a rename here must be made there
// too. hairLobes.z is an angle in radians: a shift of 3 degrees gives 3 * pi / 180 = 0.0524, the
// default. lineCoverage and hairDebug are floats used as settings. lineBlend picks what hairPS
// keeps: 0 everything, 1 only opaque fragments, 2 only the blended rest.
const char* hlslMaterialUniforms() {
    return R"(float4 hairColor = float4(0.35, 0.25, 0.18, 1.0);
float hairAzimuthalRoughness = 0.2;
float4 hairWeights = float4(1.0, 1.0, 1.0, 0.21);
float4 hairLobes = float4(0.32, 1.55, 0.0524, 1.0);
float hairExposure = 3.14159265;
float4 hairVariation = float4(0.0, 0.0, 0.0, 0.0);
float4 hairWetLook = float4(1.0, 0.25, 0.45, 0.0);
float hairDebug = 0.0;
float3 iridescenceColor = float3(0.05, 0.55, 0.2);
float iridescenceShift = 0.3;
float lineCoverage = 1.0;
float lineWidthScale = 1.0;
float lineCoverageFloor = 0.0;
float lineDensity = 1.0;
float lineLod = 0.0;
float lineBlend = 0.0;
int gLightCount = 0;
float3 gAmbient = float3(0.0, 0.0, 0.0);
)";
}

// HLSL has lerp but no mix. The scalar form serves cardMask; the last overload blends each channel
// by its own share.
const char* hlslMixFunctions() {
    return R"(float mix(float a, float b, float t) { return lerp(a, b, t); }
float3 mix(float3 a, float3 b, float t) { return lerp(a, b, t); }
float3 mix(float3 a, float3 b, float3 t) { return lerp(a, b, t); }
)";
}

// Returns full coverage and full share while lineCoverage is off. Otherwise 0.5 * gProjXf[1][1] *
// gViewport.y gives the pixels one unit of height covers at w = 1: with a projection term of 2 and
// 1080 rows that is 1080. hairVertex passes uv.y as the width and the clip-space w.
const char* hlslCoverageFunction() {
    return R"(float2 coverage(float width, float w) {
    if (lineCoverage <= 0.5)
        return float2(1.0, 1.0);
    return lineCoverageOf(width, w, lineWidthScale, 0.5 * gProjXf[1][1] * gViewport.y, lineCoverageFloor, lineDensity,
                          lineLod);
}
)";
}

// The defaults leave the grid off: gGridSize.w and gGridParams.x are 0 until bindHairGrid sets
// them. The other gGridParams values are repeated there, so change both together. SampleLevel
// names level 0 and needs no derivatives, so it may be called inside loops and branches; the
// texture has one level anyway. Clamping repeats the edge cells outside the box.
const char* hlslGridDeclarations() {
    return R"(Texture3D gDensityTexture;
SamplerState gDensitySampler
{
    Filter = MIN_MAG_MIP_LINEAR;
    AddressU = Clamp;
    AddressV = Clamp;
    AddressW = Clamp;
};
float4 gGridOrigin = float4(0.0, 0.0, 0.0, 1.0);
float4 gGridSize = float4(1.0, 1.0, 1.0, 0.0);
float4 gGridParams = float4(0.0, 1.3, 24.0, 1.0);
float2 hairGridSample(float3 uvw) { return gDensityTexture.SampleLevel(gDensitySampler, uvw, 0).xy; }
)";
}

const char* hlslStages() {
    // hairCardPS takes its derivatives before any branch or discard, where they are still defined.
    // cardMask raises alpha as the map shrinks: at 4 texels per pixel lod is 2, so 0.4 becomes 0.4
    // * 1.5 = 0.6. With one sample, the threshold moves from cutoff to noise as lod goes from 0 to
    // 1. In the cardPass branch cardMask is called only for its discard; the colour is then depth
    // plus its slope, or above 1.5 the distance to gEye over gLightRange.
    return R"(struct appdata {
    float3 position : POSITION;
    float3 normal : NORMAL;
    float3 tangent : TANGENT;
    float2 uv : TEXCOORD0;
};
struct appdataColored {
    float3 position : POSITION;
    float3 normal : NORMAL;
    float3 tangent : TANGENT;
    float2 uv : TEXCOORD0;
    float4 colour : COLOR0;
};
struct vertexOutput {
    float4 position : SV_Position;
    float4 Color : COLOR0;
    float3 Pw : TEXCOORD1;
    float3 Tw : TEXCOORD2;
    float3 Nw : TEXCOORD3;
    float4 Cover : TEXCOORD4;
};
struct pixelOutput {
    float4 colour : SV_Target;
    uint mask : SV_Coverage;
};

vertexOutput hairVertex(float3 position, float3 normal, float3 tangent, float2 uv, float4 colour) {
    vertexOutput o;
    o.position = mul(float4(position, 1.0), gWVPXf);
    o.Pw = mul(float4(position, 1.0), gWXf).xyz;
    o.Tw = mul(float4(tangent, 0.0), gWXf).xyz;
    o.Nw = mul(float4(normal, 0.0), gWXf).xyz;
    float2 look = hairLookAlpha(colour.a, 1.0);
    o.Color = float4(colour.rgb, 1.0 + look.x);
    float2 c = coverage(uv.y, o.position.w);
    o.Cover = float4(c.x, c.y, uv.x, look.y);
    return o;
}
vertexOutput hairVS(appdata v) { return hairVertex(v.position, v.normal, v.tangent, v.uv, hairColor); }
vertexOutput hairColoredVS(appdataColored v) { return hairVertex(v.position, v.normal, v.tangent, v.uv, v.colour); }

pixelOutput hairPS(vertexOutput p) {
    float perPixel = length(float2(ddx(p.Cover.z), ddy(p.Cover.z)));
    float number = floor(0.5 * p.Cover.z);
    uint strand = uint(max(number, 0.0));
    float u = p.Cover.z - 2.0 * number;
    int samples = max(int(GetRenderTargetSampleCount()), 1);
    float t = lineThreshold(strand, u, perPixel, samples);
    float c = p.Cover.x;
    float keep = samples > 1 ? c : lineKeepShare(c, p.Cover.y);
    uint mask = lineSampleMask(keep, t, strand, samples);
    if (mask == 0u)
        discard;
    bool opaque = c >= 0.9999 * keep;
    if (lineBlend > 1.5 && opaque)
        discard;
    if (lineBlend > 0.5 && lineBlend <= 1.5 && !opaque)
        discard;
    float3 T = normalize(p.Tw);
    float4 rnd = float4(float3(linePcg3d(uint3(strand, 0xA511u, 0x7Bu)) >> 8u) * (1.0 / 16777216.0), 0.0);
    float4 rnd2 = float4(float3(linePcg3d(uint3(strand, 0x51EDu, 0x3Cu)) >> 8u) * (1.0 / 16777216.0), 0.0);
    pixelOutput o;
    o.colour = float4(hairShade(p.Pw, T, p.Nw, p.Color, p.Cover.w, gEye, rnd, rnd2), c / max(keep, 1e-6));
    o.mask = mask;
    return o;
}

float gLightRange : LightRange;
Texture2D map;
SamplerState mapSampler
{
    Filter = MIN_MAG_LINEAR_MIP_POINT;
    AddressU = Clamp;
    AddressV = Clamp;
};
float cutoff = 0.5;
float solid = 1.0;
float3 solidColor = float3(0.58, 0.50, 0.42);
float mapSize = 2048.0;
float cardPass = 0.0;

struct appdataCard {
    float3 position : POSITION;
    float3 tangent : TANGENT;
    float3 bitangent : BINORMAL;
    float2 uv : TEXCOORD0;
    float4 colour : COLOR0;
};
struct cardOutput {
    float4 position : SV_Position;
    float4 Color : COLOR0;
    float3 Pw : TEXCOORD1;
    float3 Tw : TEXCOORD2;
    float3 Nw : TEXCOORD3;
    float2 Uv : TEXCOORD4;
};

cardOutput hairCardVS(appdataCard v) {
    cardOutput o;
    o.position = mul(float4(v.position, 1.0), gWVPXf);
    o.Pw = mul(float4(v.position, 1.0), gWXf).xyz;
    o.Tw = mul(float4(v.tangent, 0.0), gWXf).xyz;
    o.Nw = mul(float4(v.bitangent, 0.0), gWXf).xyz;
    o.Color = v.colour;
    o.Uv = v.uv;
    return o;
}

float3 srgbDecode(float3 c) {
    float3 lo = c / 12.92;
    float3 hi = pow((c + float3(0.055, 0.055, 0.055)) / 1.055, float3(2.4, 2.4, 2.4));
    return float3(c.x < 0.04045 ? lo.x : hi.x, c.y < 0.04045 ? lo.y : hi.y, c.z < 0.04045 ? lo.z : hi.z);
}

uint cardMask(float a, float2 uv, int samples, float2 fw, float fwKept) {
    float2 footprint = max(fw, float2(1e-7, 1e-7));
    float lod = max(log2(max(max(footprint.x, footprint.y) * mapSize, 1e-6)), 0.0);
    float kept = a * (1.0 + 0.25 * lod);
    float ramp = max(fwKept, 1e-4);
    float2 cell = floor(uv / footprint);
    float s = sin(dot(cell, float2(12.9898, 78.233))) * 43758.5453;
    float noise = s - floor(s);
    if (samples > 1) {
        float c = mix(clamp((kept - cutoff) / ramp + 0.5, 0.0, 1.0), clamp(kept, 0.0, 1.0), clamp(lod, 0.0, 1.0));
        uint mask = lineSampleMask(c, max(noise, 1e-6), uint(noise * 16777216.0), samples);
        if (mask == 0u)
            discard;
        return mask;
    }
    if (kept - mix(cutoff, noise, clamp(lod, 0.0, 1.0)) < 0.0)
        discard;
    return 0xFFFFFFFFu;
}

pixelOutput hairCardPS(cardOutput p) {
    float4 m = map.Sample(mapSampler, p.Uv);
    float2 fw = fwidth(p.Uv);
    float2 footprint = max(fw, float2(1e-7, 1e-7));
    float fwKept = fwidth(m.a * (1.0 + 0.25 * max(log2(max(max(footprint.x, footprint.y) * mapSize, 1e-6)), 0.0)));
    float z = p.position.z;
    float fz = fwidth(z);
    int samples = max(int(GetRenderTargetSampleCount()), 1);
    pixelOutput o;
    if (cardPass > 0.5) {
        if (solid < 0.5)
            cardMask(m.a, p.Uv, 1, fw, fwKept);
        o.mask = 0xFFFFFFFFu;
        if (cardPass > 1.5) {
            float d = length(p.Pw - gEye) / max(gLightRange, 1e-6);
            o.colour = float4(d, 0.0, 0.0, d);
        } else {
            o.colour = float4(z + fz, z + fz, z + fz, z + fz);
        }
        return o;
    }
    float3 base = solidColor;
    o.mask = 0xFFFFFFFFu;
    if (solid < 0.5) {
        o.mask = cardMask(m.a, p.Uv, samples, fw, fwKept);
        base = hairBaseOfAppearance(srgbDecode(m.rgb) * 2.0 * p.Color.rgb, hairAzimuthalRoughness);
    }
    float4 none = float4(0.5, 0.5, 0.5, 0.5);
    o.colour = float4(hairShade(p.Pw, normalize(p.Tw), p.Nw, float4(base, p.Color.a), 0.0, gEye, none, none), 1.0);
    return o;
}

technique11 Hair
{
    pass p0
    {
        SetVertexShader(CompileShader(vs_5_0, hairVS()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, hairPS()));
    }
}
technique11 HairColored
{
    pass p0
    {
        SetVertexShader(CompileShader(vs_5_0, hairColoredVS()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, hairPS()));
    }
}
technique11 HairCard
{
    pass p0
    {
        SetVertexShader(CompileShader(vs_5_0, hairCardVS()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, hairCardPS()));
    }
}
)";
}

}  // namespace quorvane::maya::hair_text
