/*
 * Supplies the OpenGL effect as text fragments that make sense only when joined in the right
 * order. Several fragments end inside an open shader block that a later one closes: the attributes
 * open hairVS, the strand techniques open hairCardPS, and the two pixel mains close their own
 * blocks. The shading and line coverage functions they call must be placed before them within the
 * same block. Values pass from vertex to pixel stage through packed attributes, so both ends of a
 * packing have to change together.
 */
#include "hair_effect_pieces.h"

// The OpenGL Core Profile effect's own pieces, in OGSFX syntax: uniform
// declarations with semantics and defaults, attribute blocks, one shader
// block per stage and the three techniques.

namespace quorvane::maya::hair_text {

// Has to come first in the assembled text, because #version may follow nothing but comments and
// blanks. The names after the colons are semantics through which Maya fills the matrices, viewport
// size and camera position.
const char* glslHeader() {
    return R"(#version 430
// Quorvane hair effect, OpenGL Core Profile (assembled by hair_shading.h)
uniform mat4 gWVPXf : WorldViewProjection;
uniform mat4 gWXf : World;
uniform mat4 gProjXf : Projection;
uniform vec2 gViewport : ViewportPixelSize;
uniform vec3 gEye : WorldCameraPosition;
)";
}

// The values after the equals signs hold until something sets the parameter. lineBlend picks which
// strand fragments are drawn: 0 keeps all, 1 only the opaque ones, 2 only the others. With
// gLightCount at 0 and gAmbient black, a new instance starts without lights.
const char* glslMaterialUniforms() {
    return R"(uniform vec4 hairColor = {0.35, 0.25, 0.18, 1.0};
uniform float hairAzimuthalRoughness = 0.2;
uniform vec4 hairWeights = {1.0, 1.0, 1.0, 0.21};
uniform vec4 hairLobes = {0.32, 1.55, 0.0524, 1.0};
uniform float hairExposure = 3.14159265;
uniform vec4 hairVariation = {0.0, 0.0, 0.0, 0.0};
uniform vec4 hairWetLook = {1.0, 0.25, 0.45, 0.0};
uniform float hairDebug = 0.0;
uniform vec3 iridescenceColor = {0.05, 0.55, 0.2};
uniform float iridescenceShift = 0.3;
uniform float lineCoverage = 1.0;
uniform float lineWidthScale = 1.0;
uniform float lineCoverageFloor = 0.0;
uniform float lineDensity = 1.0;
uniform float lineLod = 0.0;
uniform float lineBlend = 0.0;
uniform int gLightCount = 0;
uniform vec3 gAmbient = {0.0, 0.0, 0.0};
)";
}

// Clamping keeps lookups past the grid's border at its edge values. The defaults for origin, size
// and parameters are the same numbers that the GPU shading test writes as literals in its main.
const char* glslGridDeclarations() {
    return R"(uniform texture3D gDensityTexture;
uniform sampler3D gDensitySampler = sampler_state {
    Texture = <gDensityTexture>;
    TextureWrapS = ClampToEdge;
    TextureWrapT = ClampToEdge;
    TextureWrapR = ClampToEdge;
    MinFilter = LinearMipMapLinear;
    MagFilter = Linear;
};
uniform vec4 gGridOrigin = {0.0, 0.0, 0.0, 1.0};
uniform vec4 gGridSize = {1.0, 1.0, 1.0, 0.0};
uniform vec4 gGridParams = {0.0, 1.3, 24.0, 1.0};
)";
}

// The two strand inputs differ only in the colour stream, so geometry without vertex colours can
// still be drawn. solid defaults to 1, which makes cards draw a flat colour without reading the
// map's alpha. The text stops just after opening hairVS, so the next piece joined continues inside
// that block.
const char* glslAttributes() {
    return R"(attribute appdata {
    vec3 position : POSITION;
    vec3 normal : NORMAL;
    vec3 tangent : TANGENT;
    vec2 uv : TEXCOORD0;
};
attribute appdataColored {
    vec3 position : POSITION;
    vec3 normal : NORMAL;
    vec3 tangent : TANGENT;
    vec2 uv : TEXCOORD0;
    vec4 colour : COLOR0;
};
attribute vertexOutput {
    vec4 Color : COLOR0;
    vec3 Pw : TEXCOORD1;
    vec3 Tw : TEXCOORD2;
    vec3 Nw : TEXCOORD3;
    vec4 Cover : TEXCOORD4;
};
attribute pixelOutput {
    vec4 colourOut : COLOR0;
};
uniform float gLightRange : LightRange;
uniform texture2D map;
uniform sampler2D mapSampler = sampler_state {
    Texture = <map>;
    TextureWrapS = ClampToEdge;
    TextureWrapT = ClampToEdge;
    MinFilter = LinearMipMapNearest;
    MagFilter = Linear;
};
uniform float cutoff = 0.5;
uniform float solid = 1.0;
uniform vec3 solidColor = {0.58, 0.50, 0.42};
uniform float mapSize = 2048.0;
uniform float cardPass = 0.0;
attribute appdataCard {
    vec3 position : POSITION;
    vec3 tangent : TANGENT;
    vec3 bitangent : BINORMAL;
    vec2 uv : TEXCOORD0;
    vec4 colour : COLOR0;
};
attribute cardOutput {
    vec4 Color : COLOR0;
    vec3 Pw : TEXCOORD1;
    vec3 Tw : TEXCOORD2;
    vec3 Nw : TEXCOORD3;
    vec2 Uv : TEXCOORD4;
};
GLSLShader hairVS {
)";
}

// Takes the colour as an argument so that the plain and the coloured vertex stage can share it.
// Directions are transformed with w = 0, which leaves out the translation.
const char* glslHairVertex() {
    // Cover packs coverage, the strand's own share, the strand coordinate and the wetness. The
    // factor 0.5 * gProjXf[1][1] * gViewport.y is the number of pixels one unit spans at w = 1:
    // with a projection scale of 2 and 1000 rows it is 1000, so a width of 0.01 at w = 5 covers 2
    // pixels.
    return R"(void hairVertex(vec4 colour) {
    gl_Position = gWVPXf * vec4(position, 1.0);
    Pw = (gWXf * vec4(position, 1.0)).xyz;
    Tw = (gWXf * vec4(tangent, 0.0)).xyz;
    Nw = (gWXf * vec4(normal, 0.0)).xyz;
    vec2 look = hairLookAlpha(colour.a, 1.0);
    Color = vec4(colour.rgb, 1.0 + look.x);
    vec2 c = vec2(1.0, 1.0);
    if (lineCoverage > 0.5)
        c = lineCoverageOf(uv.y, gl_Position.w, lineWidthScale, 0.5 * gProjXf[1][1] * gViewport.y, lineCoverageFloor,
                           lineDensity, lineLod);
    Cover = vec4(c.x, c.y, uv.x, look.y);
}
)";
}

// Naming level 0 means the lookup needs no derivatives, so it also works inside branches and
// loops, where implicit ones are undefined.
const char* glslGridSample() {
    return R"(vec2 hairGridSample(vec3 uvw) { return textureLod(gDensitySampler, uvw, 0.0).xy; }
)";
}

// The strand coordinate is 2 * number + u. The spare factor of 2 keeps u = 1 on its own strand:
// strand 3 ends at 7, and floor(3.5) gives 3 with u = 1. The random values hash the strand number
// alone, so they stay constant along a strand; the shift by 8 and the scale of 2^-24 bring them
// into [0, 1).
const char* glslStrandPixelMain() {
    // With several samples the mask alone carries coverage, so keep equals c, alpha comes out as 1
    // and the fragment counts as opaque. With one sample, alpha makes up for the larger share
    // kept: c = 0.2 and keep = 0.5 give 0.4, and 0.5 * 0.4 is 0.2 again. The derivatives are taken
    // first, before any discard.
    return R"(void main() {
    float perPixel = length(vec2(dFdx(Cover.z), dFdy(Cover.z)));
    float number = floor(0.5 * Cover.z);
    uint strand = uint(max(number, 0.0));
    float u = Cover.z - 2.0 * number;
    int samples = max(gl_NumSamples, 1);
    float t = lineThreshold(strand, u, perPixel, samples);
    float c = Cover.x;
    float keep = samples > 1 ? c : lineKeepShare(c, Cover.y);
    uint mask = lineSampleMask(keep, t, strand, samples);
    if (mask == 0u)
        discard;
    bool opaque = c >= 0.9999 * keep;
    if (lineBlend > 1.5 && opaque)
        discard;
    if (lineBlend > 0.5 && lineBlend <= 1.5 && !opaque)
        discard;
    vec3 T = normalize(Tw);
    vec4 rnd = vec4(vec3(linePcg3d(uvec3(strand, 0xA511u, 0x7Bu)) >> 8u) * (1.0 / 16777216.0), 0.0);
    vec4 rnd2 = vec4(vec3(linePcg3d(uvec3(strand, 0x51EDu, 0x3Cu)) >> 8u) * (1.0 / 16777216.0), 0.0);
    colourOut = vec4(hairShade(Pw, T, Nw, Color, Cover.w, gEye, rnd, rnd2), c / max(keep, 1e-6));
    gl_SampleMask[0] = int(mask);
}
}
)";
}

// Both strand techniques use the same pixel stage and differ only in vertex input. The card vertex
// stage sends the bitangent on as the shading normal and leaves the colour unchanged. The text
// ends with hairCardPS open for the card pixel main.
const char* glslStrandTechniques() {
    return R"(technique Hair {
    pass p0 {
        VertexShader (in appdata, out vertexOutput) = hairVS;
        PixelShader (in vertexOutput, out pixelOutput) = hairPS;
    }
}
technique HairColored {
    pass p0 {
        VertexShader (in appdataColored, out vertexOutput) = hairColoredVS;
        PixelShader (in vertexOutput, out pixelOutput) = hairPS;
    }
}
GLSLShader hairCardVS {
void main() {
    gl_Position = gWVPXf * vec4(position, 1.0);
    Pw = (gWXf * vec4(position, 1.0)).xyz;
    Tw = (gWXf * vec4(tangent, 0.0)).xyz;
    Nw = (gWXf * vec4(bitangent, 0.0)).xyz;
    Color = colour;
    Uv = uv;
}
}
GLSLShader hairCardPS {
)";
}

// cardPass selects the output: 0 shades, 1 writes depth plus its slope, and 2 writes the distance
// to gEye divided by the light range. The last two test the mask with one sample and then set
// every sample bit, because a shader that writes gl_SampleMask anywhere must write it on each path
// that keeps the fragment.
const char* glslCardPixelMain() {
    // cardMask moves from a sharp cutoff at level 0 to alpha-proportional noise from level 1 on. A
    // footprint of 1/512 on a 2048 map spans 4 texels, so lod is 2 and alpha is scaled by 1.5 to
    // offset the thinning of distant cards. main repeats that formula for fwKept because fwidth
    // has to run outside the branches; keep the two alike. Doubling the vertex colour makes 0.5
    // neutral.
    return R"(vec3 srgbDecode(vec3 c) {
    vec3 lo = c / 12.92;
    vec3 hi = pow((c + vec3(0.055, 0.055, 0.055)) / 1.055, vec3(2.4, 2.4, 2.4));
    return vec3(c.x < 0.04045 ? lo.x : hi.x, c.y < 0.04045 ? lo.y : hi.y, c.z < 0.04045 ? lo.z : hi.z);
}

bool cardMask(float a, vec2 uv, int samples, vec2 fw, float fwKept, out uint mask) {
    vec2 footprint = max(fw, vec2(1e-7, 1e-7));
    float lod = max(log2(max(max(footprint.x, footprint.y) * mapSize, 1e-6)), 0.0);
    float kept = a * (1.0 + 0.25 * lod);
    float ramp = max(fwKept, 1e-4);
    vec2 cell = floor(uv / footprint);
    float s = sin(dot(cell, vec2(12.9898, 78.233))) * 43758.5453;
    float noise = s - floor(s);
    mask = 0xFFFFFFFFu;
    if (samples > 1) {
        float c = mix(clamp((kept - cutoff) / ramp + 0.5, 0.0, 1.0), clamp(kept, 0.0, 1.0), clamp(lod, 0.0, 1.0));
        mask = lineSampleMask(c, max(noise, 1e-6), uint(noise * 16777216.0), samples);
        return mask != 0u;
    }
    return kept - mix(cutoff, noise, clamp(lod, 0.0, 1.0)) >= 0.0;
}

void main() {
    vec4 m = texture(mapSampler, Uv);
    vec2 fw = fwidth(Uv);
    vec2 footprint = max(fw, vec2(1e-7, 1e-7));
    float fwKept = fwidth(m.a * (1.0 + 0.25 * max(log2(max(max(footprint.x, footprint.y) * mapSize, 1e-6)), 0.0)));
    float z = gl_FragCoord.z;
    float fz = fwidth(z);
    int samples = max(gl_NumSamples, 1);
    uint mask = 0xFFFFFFFFu;
    if (cardPass > 0.5) {
        if (solid < 0.5 && !cardMask(m.a, Uv, 1, fw, fwKept, mask))
            discard;
        gl_SampleMask[0] = -1;
        if (cardPass > 1.5) {
            float d = length(Pw - gEye) / max(gLightRange, 1e-6);
            colourOut = vec4(d, 0.0, 0.0, d);
        } else {
            colourOut = vec4(z + fz, z + fz, z + fz, z + fz);
        }
        return;
    }
    vec3 base = solidColor;
    if (solid < 0.5) {
        if (!cardMask(m.a, Uv, samples, fw, fwKept, mask))
            discard;
        base = hairBaseOfAppearance(srgbDecode(m.rgb) * 2.0 * Color.rgb, hairAzimuthalRoughness);
    }
    vec4 none = vec4(0.5, 0.5, 0.5, 0.5);
    colourOut = vec4(hairShade(Pw, normalize(Tw), Nw, vec4(base, Color.a), 0.0, gEye, none, none), 1.0);
    gl_SampleMask[0] = int(mask);
}
}
)";
}

// Follows the card pixel main, which closes hairCardPS; the stage and attribute names must match
// the blocks declared in the earlier pieces.
const char* glslCardTechnique() {
    return R"(technique HairCard {
    pass p0 {
        VertexShader (in appdataCard, out cardOutput) = hairCardVS;
        PixelShader (in cardOutput, out pixelOutput) = hairCardPS;
    }
}
)";
}

}  // namespace quorvane::maya::hair_text
