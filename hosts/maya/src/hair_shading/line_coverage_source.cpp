/*
 * Keeps the strand coverage arithmetic as one GLSL text and derives the DirectX 11 form from it by
 * renaming words, so there is a single text to maintain for both languages. The functions stand in
 * call order, linePcg3d first, because each must be declared before its use. A change to a formula
 * here has to be made in line_coverage.cpp too, step by step in the same order, or host and GPU
 * results part.
 */
#include "line_coverage_source.h"

#include "shader_text_edits.h"

namespace quorvane::maya {
namespace {

// Written for both languages: no uniforms, no global constants and no
// vector built from one scalar, so that renaming the vector words is all
// DirectX 11 needs.
const char* const lineCoverageGlsl = R"(uvec3 linePcg3d(uvec3 v) {
    v = v * 1664525u + 1013904223u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    v = v ^ (v >> 16u);
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    return v;
}

float lineStretchHash(uint strand, float u, float level) {
    float stretch = max(floor(ldexp(u, int(level))), 0.0);
    uvec3 h = linePcg3d(uvec3(strand, uint(stretch), uint(int(level) + 64)));
    return float(h.x) * (1.0 / 4294967296.0);
}

float lineLevelThreshold(uint strand, float u, float level) {
    float lo = floor(level);
    float f = level - lo;
    float x = (1.0 - f) * lineStretchHash(strand, u, lo) + f * lineStretchHash(strand, u, lo + 1.0);
    float a = min(f, 1.0 - f);
    float t = x;
    if (a > 1e-4) {
        float d = 2.0 * a * (1.0 - a);
        if (x < a)
            t = x * x / d;
        else if (x < 1.0 - a)
            t = (x - 0.5 * a) / (1.0 - a);
        else
            t = 1.0 - (1.0 - x) * (1.0 - x) / d;
    }
    return clamp(t, 1e-6, 1.0);
}

float lineStretchThreshold(uint strand, float u, float perPixel) {
    return lineLevelThreshold(strand, u, log2(1.0 / max(perPixel, 1e-7)));
}

float lineThreshold(uint strand, float u, float perPixel, int samples) {
    float level = log2(1.0 / max(perPixel, 1e-7));
    return lineLevelThreshold(strand, u, samples <= 1 ? level - 2.0 : level);
}

float lineKeepShare(float c, float own) {
    float x = clamp((own - 0.1) / 0.3, 0.0, 1.0);
    return c + (1.0 - c) * (x * x * (3.0 - 2.0 * x));
}

uint lineSampleMask(float c, float t, uint strand, int n) {
    n = clamp(n, 1, 32);
    uint samples = uint(n);
    float kf = clamp(floor(c * float(n) + 1.0 - t), 0.0, float(n));
    uint k = uint(kf);
    uint full = samples == 32u ? 0xFFFFFFFFu : (1u << samples) - 1u;
    if (k == 0u)
        return 0u;
    if (k >= samples)
        return full;
    uint run = (1u << k) - 1u;
    uint r = linePcg3d(uvec3(strand, 0x9E37u, 0x51u)).y % samples;
    if (r == 0u)
        return run;
    return ((run << r) | (run >> (samples - r))) & full;
}

vec2 lineCoverageOf(float width, float w, float widthScale, float pixelScale, float coverageFloor, float density,
                    float lod) {
    if (width < 0.0 || w <= 0.0)
        return vec2(1.0, 1.0);
    float c = clamp(width * widthScale * pixelScale / w, coverageFloor, 1.0);
    float e = (lod > 0.0 ? lod : 1.0) / ((density > 0.0 && density < 1.0) ? density : 1.0);
    float x = (e != 1.0 && c < 1.0) ? 1.0 - pow(1.0 - c, e) : c;
    float y = lod > 0.0 ? 0.0 : c;
    return vec2(x, y);
}
)";

}  // namespace

// Returns a reference to a string that lives until the program ends, so callers may hold on to it
// and repeated calls give the same object. The tests search the renamed form for "vec" and the
// GLSL form for "uniform" and expect neither, which also rules those letters out of any name or
// comment added to the text.
const std::string& lineCoverageSource(bool hlsl) {
    static const std::string glsl = lineCoverageGlsl;
    // Initialised after the GLSL string it reads. Both forms are built on the first call,
    // whichever is asked for, and C++ makes that first initialisation safe across threads.
    static const std::string renamed = hlslFromGlsl(glsl);
    return hlsl ? renamed : glsl;
}

}  // namespace quorvane::maya
