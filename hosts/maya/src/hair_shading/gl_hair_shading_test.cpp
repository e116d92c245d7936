// The hair shading library and the Viewport part run on the driver (llvmpipe
// here) over a table of fragments and lights, against the host form: the
// effect's uniforms become globals that the probe's main fills.

#if QUORVANE_HAIR_SHADING_GL

#include "gl_compute_probe.h"
#include "hair_effect_pieces.h"
#include "hair_shading_model.h"
#include "shader_text_edits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane::maya {
namespace {

using namespace hair_model;

// Words before the first fragment row: shared uniforms fill 0 to 26, eight light slots of 16 words
// fill 27 to 154, and word 156 holds the row count. The shader text repeats 160, 32 and 8 as
// literals, so a change here has to be made there too.
constexpr uint32_t kHeader = 160;
// Words per fragment; 0 to 25 carry values and the rest stay zero.
constexpr uint32_t kRow = 32;
// Words per result: three colour channels, the two values of hairLookAlpha, and three left
// unwritten.
constexpr uint32_t kOut = 8;

// Joins the compute shader in dependency order: #version has to lead, then the globals that stand
// in for the effect's uniforms, then the library texts that read them, then a main that fills them
// from the buffer before it calls hairShade.
std::string probeSource() {
    std::string s = "#version 430\n";
    s += "vec4 hairWeights; vec4 hairLobes; float hairAzimuthalRoughness; float hairExposure; vec4 hairVariation;\n"
         "vec4 hairWetLook; float hairDebug; vec3 iridescenceColor; float iridescenceShift; int gLightCount;\n"
         "vec3 gAmbient; vec4 gGridOrigin; vec4 gGridSize; vec4 gGridParams;\n";
    // The library reads each light through its own numbered name, not an array, so the 32
    // declarations are generated.
    for (int i = 0; i < 8; ++i)
        for (const char* n : {"gLightPos", "gLightDir", "gLightColor", "gLightCone"})
            s += "vec4 " + std::string(n) + std::to_string(i) + ";\n";
    // A constant in place of the effect's texture lookup, since the probe binds no texture; it
    // must come before the library texts that may call it.
    s += "vec2 hairGridSample(vec3 uvw) { return vec2(0.0, 1.0); }\n";
    s += glslFromHlsl(hair_text::calibrationHooks());
    s += hair_text::shadingLibrary();
    s += glslFromHlsl(hair_text::densityFunctions());
    s += glslFromHlsl(hair_text::viewportPart());
    // Dispatch works in groups of 64, so the row count guards the tail: 100 rows would start 128
    // invocations and the last 28 return. The grid values are literals here and are not read from
    // the buffer.
    s += R"(
layout(std430, binding = 0) readonly buffer Rows { uint rows[]; };
layout(std430, binding = 1) buffer Results { uint results[]; };
layout(local_size_x = 64) in;
float f(uint at) { return uintBitsToFloat(rows[at]); }
vec3 f3(uint at) { return vec3(f(at), f(at + 1u), f(at + 2u)); }
vec4 f4(uint at) { return vec4(f(at), f(at + 1u), f(at + 2u), f(at + 3u)); }
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= rows[156]) return;
    hairWeights = f4(0u); hairLobes = f4(4u); hairAzimuthalRoughness = f(8u); hairExposure = f(9u);
    hairVariation = f4(10u); hairWetLook = f4(14u); hairDebug = f(18u); iridescenceColor = f3(19u);
    iridescenceShift = f(22u); gLightCount = int(rows[23]); gAmbient = f3(24u);
    gGridOrigin = vec4(0.0, 0.0, 0.0, 1.0); gGridSize = vec4(1.0, 1.0, 1.0, 0.0); gGridParams = vec4(0.0, 1.3, 24.0, 1.0);
)";
    // Slot l starts at 27 + 16 * l, with position, direction, colour and cone four words each.
    // Slot 7 starts at 139 and ends at 154, just below the row count.
    for (int l = 0; l < 8; ++l) {
        const std::string base = std::to_string(27 + 16 * l);
        const std::string n = std::to_string(l);
        s += "    gLightPos" + n + " = f4(" + base + "u); gLightDir" + n + " = f4(" + base + "u + 4u); gLightColor" +
             n + " = f4(" + base + "u + 8u); gLightCone" + n + " = f4(" + base + "u + 12u);\n";
    }
    // Row i starts at 160 + 32 * i, so row 2 is at 224. The tangent is normalized here but the
    // normal goes in as stored, and the host call below does the same.
    s += R"(    uint b = 160u + 32u * i;
    vec3 c = hairShade(f3(b), normalize(f3(b + 3u)), f3(b + 6u), f4(b + 9u), f(b + 13u), f3(b + 14u), f4(b + 17u),
                       f4(b + 21u));
    vec2 look = hairLookAlpha(f(b + 25u), 1.0);
    uint o = 8u * i;
    results[o] = floatBitsToUint(c.x);
    results[o + 1u] = floatBitsToUint(c.y);
    results[o + 2u] = floatBitsToUint(c.z);
    results[o + 3u] = floatBitsToUint(look.x);
    results[o + 4u] = floatBitsToUint(look.y);
}
)";
    return s;
}

uint32_t bits(float f) { return wordOf(f); }
float value(uint32_t w) { return floatOf(w); }

// Four lights whose position w runs from 0 to 3, so the shading meets each of those values. Fields
// not set here keep the defaults of HairUniforms, and those defaults are packed and compared as
// well.
HairUniforms uniforms() {
    HairUniforms u;
    u.hairVariation = {0.2f, 0.15f, 0.05f, 0.1f};
    u.gLightCount = 4;
    u.gAmbient = {0.1f, 0.12f, 0.15f};
    u.lightPos[0] = {0, 0, 0, 0};
    u.lightDir[0] = {-0.3f, -1.0f, 0.2f, 0};
    u.lightColor[0] = {1.0f, 0.95f, 0.9f, 0};
    u.lightPos[1] = {2, 3, 1, 1};
    u.lightColor[1] = {4.0f, 4.0f, 4.0f, 2};
    u.lightPos[2] = {0, 4, 0, 2};
    u.lightDir[2] = {0, -1, 0, 0};
    u.lightColor[2] = {2.0f, 1.5f, 1.0f, 1};
    u.lightCone[2] = {0.7f, 0.9f, 2.0f, 0};
    u.lightPos[3] = {-2, 1, 2, 3};
    u.lightDir[3] = {0.7f, -0.2f, -0.7f, 0};
    u.lightColor[3] = {1.0f, 1.0f, 1.0f, 0};
    return u;
}

TEST(HairShadingGpu, TheGlslShadingComputesTheHostForm) {
    GlComputeProbe probe;
    if (!probe.ready()) GTEST_SKIP() << probe.why();
    const HairUniforms u = uniforms();
    std::vector<uint32_t> in(kHeader, 0);
    // Writes floats as raw bits at a fixed header index; the vector already has its 160 words, so
    // an index must stay below that.
    auto put = [&](uint32_t at, const float* v, int n) {
        for (int k = 0; k < n; ++k) in[at + k] = bits(v[k]);
    };
    put(0, u.hairWeights.data(), 4);
    put(4, u.hairLobes.data(), 4);
    put(8, &u.hairAzimuthalRoughness, 1);
    put(9, &u.hairExposure, 1);
    put(10, u.hairVariation.data(), 4);
    put(14, u.hairWetLook.data(), 4);
    put(18, &u.hairDebug, 1);
    put(19, u.iridescenceColor.data(), 3);
    put(22, &u.iridescenceShift, 1);
    in[23] = uint32_t(u.gLightCount);
    put(24, u.gAmbient.data(), 3);
    // The offsets 27, 31, 35 and 39 match base, +4, +8 and +12 in the shader; light 1 lands at 43,
    // 47, 51 and 55. All eight slots are written although only four are counted.
    for (int l = 0; l < 8; ++l) {
        put(27 + 16 * l, u.lightPos[l].data(), 4);
        put(31 + 16 * l, u.lightDir[l].data(), 4);
        put(35 + 16 * l, u.lightColor[l].data(), 4);
        put(39 + 16 * l, u.lightCone[l].data(), 4);
    }
    struct Fragment {
        V3 P, T, N;
        V4 strand;
        float wetness;
        V3 eye;
        V4 rnd, rnd2;
        float alpha;
    };
    std::vector<Fragment> table;
    // A fixed seed and the left-to-right evaluation of braced lists give the same table on each
    // run. Adding or moving a draw changes every value after it.
    ProbeNumbers next(0x9E3779B9u);
    const float alphas[] = {1.0f, 1.3f, 4.5f, 504.25f, 1004.0f, 2.0f};
    for (int i = 0; i < 256; ++i) {
        Fragment f;
        f.P = {2.0f * next() - 1.0f, 2.0f * next(), 2.0f * next() - 1.0f};
        f.T = {next() - 0.5f, 1.0f, next() - 0.5f};
        f.N = {next() - 0.5f, next() - 0.5f, 1.0f};
        // Only every third fragment draws a fourth component between 1 and 2; the others get
        // exactly 1.
        f.strand = {0.05f + 0.9f * next(), 0.05f + 0.8f * next(), 0.05f + 0.7f * next(),
                    1.0f + (i % 3 ? 0.0f : next())};
        f.wetness = i % 4 == 0 ? next() : 0.0f;
        f.eye = {0.0f, 1.0f, 6.0f};
        f.rnd = {next(), next(), next(), 0.0f};
        f.rnd2 = {next(), next(), next(), 0.0f};
        // The periods 3, 4 and 6 of strand, wetness and alpha overlap, so their combinations
        // repeat every 12 rows.
        f.alpha = alphas[i % 6];
        table.push_back(f);
    }
    // Has to be set before the run: main compares its index with this word, and a zero would make
    // every invocation return.
    in[156] = uint32_t(table.size());
    for (const Fragment& f : table) {
        // Starting from zeros pads each row to the full 32 words, which keeps the shader's stride
        // right.
        std::vector<uint32_t> row(kRow, 0);
        auto at = [&](uint32_t o, const float* v, int n) {
            for (int k = 0; k < n; ++k) row[o + k] = bits(v[k]);
        };
        at(0, f.P.data(), 3);
        at(3, f.T.data(), 3);
        at(6, f.N.data(), 3);
        at(9, f.strand.data(), 4);
        at(13, &f.wetness, 1);
        at(14, f.eye.data(), 3);
        at(17, f.rnd.data(), 4);
        at(21, f.rnd2.data(), 4);
        at(25, &f.alpha, 1);
        in.insert(in.end(), row.begin(), row.end());
    }
    std::vector<uint32_t> out;
    // The invocation count is passed because the default of one per 16 input words does not fit
    // this layout: 160 + 256 * 32 = 8352 words would give 522 instead of 256.
    ASSERT_TRUE(probe.run(probeSource(), in, table.size() * kOut, out, table.size())) << probe.why();
    int failures = 0;
    double worst = 0.0;
    // Stops starting new rows after eight failed colour channels, to keep the log short.
    for (std::size_t i = 0; i < table.size() && failures < 8; ++i) {
        const Fragment& f = table[i];
        // Matches the normalize in the shader's main. The y component is 1 in the table, so the
        // length is never zero.
        const V3 T = [&] {
            const float n = std::sqrt(f.T[0] * f.T[0] + f.T[1] * f.T[1] + f.T[2] * f.T[2]);
            return V3{f.T[0] / n, f.T[1] / n, f.T[2] / n};
        }();
        const V3 host = hairShade(u, f.P, T, f.N, f.strand, f.wetness, f.eye, f.rnd, f.rnd2);
        const V2 look = hairLookAlpha(f.alpha, 1.0f);
        for (int c = 0; c < 3; ++c) {
            const float g = value(out[i * kOut + c]);
            const double off = std::fabs(double(g) - host[c]);
            // An absolute floor plus a relative part: a host value of 0.5 allows 1e-5 + 1e-3 =
            // 0.00101, while a host value of 0 still allows 1e-5.
            const double bound = 1e-5 + 2e-3 * std::fabs(host[c]);
            worst = std::max(worst, off / bound);
            // Written as a negated test so that a NaN from either side counts as a failure;
            // std::max above would leave it out of worst.
            if (!(off <= bound)) {
                ++failures;
                ADD_FAILURE() << "fragment " << i << " channel " << c << ": GPU " << g << " host " << host[c];
            }
        }
        // Allows four units in the last place, tighter than the colour bound. These checks do not
        // add to failures, so they do not end the loop.
        EXPECT_FLOAT_EQ(value(out[i * kOut + 3]), look[0]) << i;
        EXPECT_FLOAT_EQ(value(out[i * kOut + 4]), look[1]) << i;
    }
    // Goes into the test report even on success; a value near 1 means the tolerance is almost used
    // up.
    RecordProperty("worstOverBound", std::to_string(worst));
}

}  // namespace
}  // namespace quorvane::maya

#endif
