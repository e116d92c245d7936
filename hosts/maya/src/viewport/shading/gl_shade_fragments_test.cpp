// The GLSL forms of the plug-in's shade fragments, compiled by glslang with
// the host's own declarations stubbed, and the hue turn, the card's alpha
// test and the strand coverage run on the driver (llvmpipe here) against
// their steps worked on the host.

#include "fragment_hue.h"
#include "ogsfx_stages.h"
#include "shade_fragments.h"

#if QUORVANE_HAIR_SHADING_GL
#include "gl_compute_probe.h"
#include "gl_fragment_probe.h"
#include "line_coverage.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvane::maya {
namespace {

// What Maya declares before a fragment's source: the surface struct the
// coverage fragments pass on (only outSurfaceFinal is read here).
const char* const kHostDeclarations = R"(#version 450
struct mayaSurfaceShaderOutput {
    vec3 outColor;
    vec3 outTransparency;
    vec3 outGlow;
    vec3 outMatteOpacity;
    vec4 outSurfaceFinal;
};
)";

// The source of the fragment's GLSL implementation.
std::string glslSourceOf(const std::string& xml) {
    // The language mark is found first, so a CDATA block of an earlier implementation in another
    // language is passed over.
    const std::size_t language = xml.find("language=\"GLSL\"");
    if (language == std::string::npos) return "";
    const std::string open = "<![CDATA[";
    const std::size_t begin = xml.find(open, language);
    const std::size_t end = xml.find("]]>", begin);
    // A failed search for the opening mark makes the search for the end fail as well, and both are
    // caught here before substr. The caller sees an empty string for a fragment without GLSL.
    if (begin == std::string::npos || end == std::string::npos) return "";
    return xml.substr(begin + open.size(), end - begin - open.size());
}

std::string fragmentScratchPath(const std::string& name) {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // files.
    return "/tmp/qv_fragment_glsl_" + std::to_string(getpid()) + "_" + name + ".frag";
}

TEST(ShadeFragmentsGlsl, EveryFragmentsGlslFormCompiles) {
    if (!testing::glslangAvailable()) GTEST_SKIP() << "glslangValidator is not installed";
    struct Fragment {
        const char* name;
        const std::string& xml;
    };
    const Fragment fragments[] = {{"quorvaneCardColor", cardColorFragmentText()},
                                  {"quorvaneCardCoverage", cardCoverageFragmentText()},
                                  {"quorvaneCardShaderGeom", cardShaderGeomFragmentText()},
                                  {"quorvaneHairColor", hairColorFragmentText()},
                                  {"quorvaneStrandCoverage", strandCoverageFragmentText()},
                                  {"quorvaneUvPassThrough", uvPassThroughFragmentText()},
                                  {"quorvaneLineUv", lineUvFragmentText()}};
    for (const Fragment& f : fragments) {
        const std::string source = glslSourceOf(f.xml);
        // This also catches a failed extraction, since a name cannot be found in an empty string.
        // It stops the test before glslang is handed a program with nothing in it but the stub.
        ASSERT_NE(source.find(f.name), std::string::npos) << f.name;
        // A mark still in the text would mean that the shared coverage code was not put in its
        // place.
        EXPECT_EQ(source.find("@LINE_COVERAGE@"), std::string::npos) << f.name;
        const std::string file = fragmentScratchPath(f.name);
        std::string log;
        // A fragment's source defines functions but no entry point, so an empty main completes the
        // program; the stub goes first because it holds the #version line.
        EXPECT_TRUE(
            testing::glslangAccepts(std::string(kHostDeclarations) + source + "void main() {}\n", "frag", file, log))
            << f.name << "\n"
            << log;
        std::remove(file.c_str());
        std::remove((file + ".log").c_str());
    }
}

// The colour fragments carry the shared hue turn as it is tested below.
TEST(ShadeFragmentsGlsl, TheColourFragmentsCarryTheSharedHueTurn) {
    // The whole function text has to appear unchanged under each fragment's own name. That lets
    // the driver test below, which runs the same generator under the name probeHue, speak for both
    // fragments.
    EXPECT_NE(glslSourceOf(cardColorFragmentText()).find(colorHueGlsl("quorvaneCardHue")), std::string::npos);
    EXPECT_NE(glslSourceOf(hairColorFragmentText()).find(colorHueGlsl("quorvaneHairHue")), std::string::npos);
}

#if QUORVANE_HAIR_SHADING_GL

struct HueRgb {
    float r, g, b;
};

// The hue turn's steps, worked on the host in floats.
HueRgb hueTurnByItsSteps(HueRgb c, float t) {
    // The largest channel is the value, and its distance to the smallest gives saturation and hue.
    // Grey has no distance, so it skips the division and keeps hue 0.
    const float hi = std::max(c.r, std::max(c.g, c.b));
    const float lo = std::min(c.r, std::min(c.g, c.b));
    const float d = hi - lo;
    float h = 0.0f;
    if (d > 1e-8f) {
        // Red is tested first, but a tie does not depend on the order: for (0.7, 0.7, 0.2) the red
        // branch gives 0.5 / 0.5 = 1 and the green one 2 - 0.5 / 0.5 = 1, both a sixth of a turn.
        if (hi == c.r)
            h = (c.g - c.b) / d;
        else if (hi == c.g)
            h = 2.0f + (c.b - c.r) / d;
        else
            h = 4.0f + (c.r - c.g) / d;
        h = h / 6.0f;
    }
    const float s = hi > 1e-8f ? d / hi : 0.0f;
    // Taking away the floor wraps negative turns as well. (0.3, 0.6, 0.1) has hue 1.6 / 6 = 0.267;
    // turned by -0.4 it is -0.133, whose floor is -1, so the result is 0.867.
    h = h + t - std::floor(h + t);
    // Shifts one trapezoid wave to red, green and blue. At hue 0.5, x is 3, 7 and 5, m is 3, 1 and
    // 5, and the clamped results are 0, 1 and 1, which is cyan.
    const float offsets[3] = {0.0f, 4.0f, 2.0f};
    float k[3];
    for (int i = 0; i < 3; ++i) {
        const float x = 6.0f * h + offsets[i];
        const float m = x - 6.0f * std::floor(x / 6.0f);
        k[i] = std::clamp(std::fabs(m - 3.0f) - 1.0f, 0.0f, 1.0f);
    }
    // Each channel runs between hi * (1 - s), which is the smallest input channel, and hi. The
    // turn therefore keeps value and saturation.
    return {hi * (1.0f - s + s * k[0]), hi * (1.0f - s + s * k[1]), hi * (1.0f - s + s * k[2])};
}

TEST(ShadeFragmentsGpu, TheHueTurnFollowsItsStepsOnTheDriver) {
    GlComputeProbe probe;
    // Without a usable context the test is skipped with the probe's reason, not failed.
    if (!probe.ready()) GTEST_SKIP() << probe.why();
    struct Case {
        HueRgb c;
        float t;
    };
    // Each largest channel, grey (no saturation), black, whole and negative turns.
    std::vector<Case> cases = {{{0.05f, 0.55f, 0.2f}, 0.3f}, {{0.9f, 0.1f, 0.4f}, 0.25f}, {{0.2f, 0.3f, 0.8f}, 0.5f},
                               {{0.5f, 0.5f, 0.5f}, 0.7f},   {{0.0f, 0.0f, 0.0f}, 0.1f},  {{1.0f, 0.0f, 0.0f}, 1.0f},
                               {{0.3f, 0.6f, 0.1f}, -0.4f},  {{0.7f, 0.7f, 0.2f}, 0.0f}};
    ProbeNumbers next(0x9E3779B9u);
    // Together with the eight named cases this makes 64, the local size of the shader below.
    for (int i = 0; i < 56; ++i) cases.push_back({{next(), next(), next()}, 2.0f * next() - 0.5f});
    std::vector<uint32_t> in;
    for (const Case& c : cases) {
        // A row is 16 words, of which four are used and the rest are zero. The shader's 16u * i
        // indexing has to change with it.
        const uint32_t words[16] = {wordOf(c.c.r), wordOf(c.c.g), wordOf(c.c.b), wordOf(c.t)};
        in.insert(in.end(), words, words + 16);
    }
    const std::string source = "#version 430\n" + colorHueGlsl("probeHue") + R"(
layout(std430, binding = 0) readonly buffer Rows { uint rows[]; };
layout(std430, binding = 1) buffer Results { uint results[]; };
layout(local_size_x = 64) in;
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (16u * i >= uint(rows.length())) return;
    vec3 c = vec3(uintBitsToFloat(rows[16u * i]), uintBitsToFloat(rows[16u * i + 1u]),
                  uintBitsToFloat(rows[16u * i + 2u]));
    vec3 r = probeHue(c, uintBitsToFloat(rows[16u * i + 3u]));
    results[3u * i] = floatBitsToUint(r.x);
    results[3u * i + 1u] = floatBitsToUint(r.y);
    results[3u * i + 2u] = floatBitsToUint(r.z);
}
)";
    std::vector<uint32_t> out;
    // Three result words a case, in the order red, green, blue.
    ASSERT_TRUE(probe.run(source, in, 3 * cases.size(), out)) << probe.why();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HueRgb want = hueTurnByItsSteps(cases[i].c, cases[i].t);
        const float got[3] = {floatOf(out[3 * i]), floatOf(out[3 * i + 1]), floatOf(out[3 * i + 2])};
        const float expected[3] = {want.r, want.g, want.b};
        // The tolerance allows for the driver rounding its float steps differently from the host.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[k], 2e-6f) << "case " << i << " channel " << k;
    }
    // Two values pinned: a pure red a half turn on is cyan; grey stays grey.
    const HueRgb cyan = hueTurnByItsSteps({1.0f, 0.0f, 0.0f}, 0.5f);
    // This checks the host's own steps against a known answer, so that host and driver cannot
    // merely agree on the same mistake.
    EXPECT_FLOAT_EQ(cyan.r, 0.0f);
    EXPECT_FLOAT_EQ(cyan.g, 1.0f);
    EXPECT_FLOAT_EQ(cyan.b, 1.0f);
    // Case 3 is the (0.5, 0.5, 0.5) row, read from the driver's results: saturation 0 leaves each
    // channel at hi whatever the turn.
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(floatOf(out[3 * 3 + k]), 0.5f);
}

// The fragment programs' shared frame: the host stub, the fragment, the cases
// in uniform block 0 and the map at unit 0.
std::string fragmentProgram(const std::string& fragmentXml, const std::string& main) {
    // The order matters: the stub opens with #version, which GLSL wants first, and the fragment,
    // caseWord and the map must be declared before the main that uses them.
    return std::string(kHostDeclarations) + glslSourceOf(fragmentXml) + GlFragmentProbe::kCaseBlock + R"(
uniform sampler2D probeMap;
layout(location = 0) out vec4 probeOut;
)" + main;
}

// The cases' blocks of 4 x 4 pixels, 16 to a row of the target.
constexpr int kProbeWidth = 64;
// Rounds up to whole rows of blocks: 7 blocks give (7 + 15) / 16 = 1 row, 4 pixels high, and 256
// give 16 rows, 64 pixels high.
int probeHeight(int blocks) { return 4 * ((blocks + 15) / 16); }
const float* probePixel(const std::vector<float>& rgba, int block, int pixel) {
    // Block 17, pixel 6 is x = 4 * 1 + 2 = 6 and y = 4 * 1 + 1 = 5. Rows count from the bottom in
    // both glReadPixels and gl_FragCoord, so no flip is needed. The pointer returned looks into
    // the caller's vector.
    const int x = 4 * (block % 16) + pixel % 4, y = 4 * (block / 16) + pixel / 4;
    return &rgba[4 * std::size_t(y * kProbeWidth + x)];
}

// sRGB decoding of one channel, as the card colour does it.
float decodedSrgb(float c) { return c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// One case a 4 x 4 block of pixels, so that every derivative the driver
// takes is the case's own: u moves by `step` a pixel in x and not at all in
// y (powers of two, exact).
TEST(ShadeFragmentsGpu, TheCardsAlphaTestCutsAsItsStepsSay) {
    GlFragmentProbe probe;
    if (!probe.ready()) GTEST_SKIP() << probe.why();
    struct Case {
        // Step times mapSize is the number of texels a pixel spans: 64 / 1024 is a sixteenth and
        // magnifies, 16 / 16 is one, and 16384 / 1024 = 16 is four mip levels down.
        float step, cutoff, solid, mapSize, alphaTest;
        bool kept;
        const char* what;
    };
    // The map's one texel has alpha 0.6.
    const Case cases[] = {
        {1.0f / 1024, 0.5f, 0.0f, 64.0f, 1.0f, true, "magnified, alpha above the cutoff"},
        {1.0f / 1024, 0.7f, 0.0f, 64.0f, 1.0f, false, "magnified, alpha below the cutoff"},
        {1.0f / 1024, 0.6f, 0.0f, 64.0f, 1.0f, true, "magnified, alpha at the cutoff"},
        {1.0f / 1024, 0.7f, 0.0f, 64.0f, 0.0f, true, "no alpha test"},
        {1.0f / 1024, 0.99f, 1.0f, 64.0f, 1.0f, true, "solid"},
        // Four mip levels down: 0.6 * (1 + 4 / 4) covers whatever the hashed threshold.
        {1.0f / 1024, 0.99f, 0.0f, 16384.0f, 1.0f, true, "minified, a quarter more a level"},
        {1.0f / 16, 0.7f, 0.0f, 16.0f, 1.0f, false, "one texel a pixel, below the cutoff"},
    };
    const int blocks = int(std::size(cases));
    std::vector<float> words;
    // Eight words a case, the last three padding, to match the factor 8 in the shader's index b.
    for (const Case& c : cases) words.insert(words.end(), {c.step, c.cutoff, c.solid, c.mapSize, c.alphaTest, 0, 0, 0});
    const std::string main = R"(
void main() {
    ivec2 block = ivec2(gl_FragCoord.xy) / 4;
    int b = 8 * (16 * block.y + block.x);
    vec2 at = gl_FragCoord.xy - vec2(block * 4);
    vec2 uv = vec2(0.25, 0.25) + caseWord(b) * at;
    vec3 c = quorvaneCardColor(vec3(1.0), uv, 0, probeMap, caseWord(b + 1), caseWord(b + 2), vec3(0.58, 0.5, 0.42),
                               caseWord(b + 3), caseWord(b + 4), vec4(0.5, 0.5, 0.5, 1.0), vec3(0.0, 0.0, 1.0),
                               vec3(0.0, 0.0, 1.0), vec3(0.05, 0.55, 0.2), 0.3, probeMap);
    probeOut = vec4(c, 1.0);
}
)";
    // The green value 0.02 lies below 0.04045 and so takes the linear part of the sRGB curve,
    // while the other two take the power part.
    const float texel[4] = {0.5f, 0.02f, 0.9f, 0.6f};
    std::vector<float> out;
    ASSERT_TRUE(
        probe.run(fragmentProgram(cardColorFragmentText(), main), kProbeWidth, probeHeight(blocks), words, texel, out))
        << probe.why();
    // The map's colour decoded, times 2 and the neutral tint 0.5.
    const float decoded[3] = {decodedSrgb(texel[0]), decodedSrgb(texel[1]), decodedSrgb(texel[2])};
    // The same colour is written into the shader's call above; the two must be changed together.
    const float solid[3] = {0.58f, 0.5f, 0.42f};
    for (int q = 0; q < blocks; ++q) {
        const Case& c = cases[q];
        for (int pixel = 0; pixel < 16; ++pixel) {
            const float* rgba = probePixel(out, q, pixel);
            // The program writes alpha 1 where it is kept, and a discarded pixel still holds the
            // clear value -1. All 16 pixels of a block must agree, so a threshold that varies by
            // pixel must not alter these outcomes.
            ASSERT_EQ(rgba[3], c.kept ? 1.0f : -1.0f) << c.what << " pixel " << pixel;
            if (!c.kept) continue;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(rgba[k], c.solid > 0.5f ? solid[k] : decoded[k], 2e-6f) << c.what << " channel " << k;
        }
    }
}

TEST(ShadeFragmentsGpu, TheStrandCoverageKeepsAndWeighsAsItsStepsSay) {
    GlFragmentProbe probe;
    if (!probe.ready()) GTEST_SKIP() << probe.why();
    // Comes to 600. The 1.5 and the 800 are repeated in the shader's projection and viewport size,
    // and the host's coverage matches the fragment's only while they agree.
    constexpr float kPixelScale = 0.5f * 1.5f * 800.0f;  // 0.5 * projection[1][1] * viewport height
    struct Case {
        // A negative width stands for no widths. For blend, 0 draws everything, 1 only opaque
        // pixels and 2 only those that are not.
        float number, u, step, width, w, coverage, floor, density, lod, blend, samples;
    };
    std::vector<Case> cases = {
        // Named edges: no widths, at or behind the eye, coverage off: all kept whole.
        {3, 0.25f, 1.0f / 256, -1.0f, 5.0f, 1, 0, 1, 0, 0, 1},
        {3, 0.25f, 1.0f / 256, 0.01f, 0.0f, 1, 0, 1, 0, 0, 1},
        {3, 0.25f, 1.0f / 256, 0.01f, -2.0f, 1, 0, 1, 0, 0, 1},
        {3, 0.25f, 1.0f / 256, 0.0001f, 5.0f, 0, 0, 1, 0, 0, 1},
        // Wide strands cover their pixels: kept, opaque; the blended pass drops them.
        {7, 0.5f, 1.0f / 64, 0.05f, 2.0f, 1, 0, 1, 0, 2, 1},
        {7, 0.5f, 1.0f / 64, 0.05f, 2.0f, 1, 0, 1, 0, 1, 4},
    };
    ProbeNumbers next(0x51ED2701u);
    for (int i = 0; i < 250; ++i) {
        Case c;
        c.number = std::floor(next() * 1000.0f);
        // A multiple of 1/4096, with step a power of two, so that for strand numbers below 1000
        // the packed coordinate 2 * number + u fits a float exactly and the fragment sees the same
        // u as the host.
        c.u = std::floor(next() * 3600.0f) / 4096.0f;
        c.step = std::ldexp(1.0f, -3 - int(next() * 8.0f));
        // A small share of cases gets no width here, and a negative w on the next line, so the
        // paths that keep a strand whole are drawn among the ordinary ones.
        c.width = next() < 0.1f ? -1.0f : next() * 0.004f;
        c.w = next() < 0.05f ? -1.0f : 0.5f + next() * 20.0f;
        c.coverage = next() < 0.9f ? 1.0f : 0.0f;
        c.floor = next() < 0.5f ? 0.0f : next() * 0.2f;
        c.density = next() < 0.5f ? 1.0f : 0.25f + next() * 0.7f;
        c.lod = next() < 0.6f ? 0.0f : 1.0f + next() * 2.0f;
        c.blend = float(int(next() * 3.0f));
        c.samples = next() < 0.5f ? 1.0f : float(2 + int(next() * 7.0f));
        cases.push_back(c);
    }
    // Six named and 250 generated cases make 256 blocks. At 12 words each they take 3072 of the
    // probe's 4096 words, so a longer table has to stay within that limit.
    const int blocks = int(cases.size());
    std::vector<float> words;
    // The order is the shader's caseWord(b) to caseWord(b + 10), with a zero to fill the twelfth
    // word. The constant 1.0 at b + 5 is the same 1.0 that is given to lineCoverageOf below.
    for (const Case& c : cases)
        words.insert(words.end(), {2.0f * c.number + c.u, c.step, c.width, c.w, c.coverage, 1.0f, c.floor, c.density,
                                   c.lod, c.blend, c.samples, 0.0f});
    // The surface goes in with alpha 1, so the alpha that comes out is the weight the fragment
    // applied. It is written to red, green tells whether the colour came through unchanged, and
    // alpha 1 marks a pixel that was not discarded.
    const std::string main = R"(
void main() {
    ivec2 block = ivec2(gl_FragCoord.xy) / 4;
    int b = 12 * (16 * block.y + block.x);
    vec2 at = gl_FragCoord.xy - vec2(block * 4);
    vec2 uv = vec2(caseWord(b) + caseWord(b + 1) * at.x, caseWord(b + 2));
    // The clip w is the point's z.
    mat4 viewProj = mat4(1.0);
    viewProj[2][3] = 1.0;
    viewProj[3][3] = 0.0;
    mat4 projection = mat4(1.0);
    projection[1][1] = 1.5;
    mayaSurfaceShaderOutput surface;
    surface.outColor = vec3(0.0);
    surface.outTransparency = vec3(0.0);
    surface.outGlow = vec3(0.0);
    surface.outMatteOpacity = vec3(1.0);
    surface.outSurfaceFinal = vec4(0.2, 0.3, 0.4, 1.0);
    mayaSurfaceShaderOutput r = quorvaneStrandCoverage(surface, uv, vec3(0.0, 0.0, caseWord(b + 3)), viewProj,
        projection, vec2(1000.0, 800.0), caseWord(b + 4), caseWord(b + 5), caseWord(b + 6), caseWord(b + 7), caseWord(b + 8),
        caseWord(b + 9), caseWord(b + 10));
    probeOut = vec4(r.outSurfaceFinal.a, r.outSurfaceFinal.rgb == vec3(0.2, 0.3, 0.4) ? 1.0 : 0.0, 0.0, 1.0);
}
)";
    // This main does not read the map; the probe's run takes a texel all the same.
    const float texel[4] = {0, 0, 0, 0};
    std::vector<float> out;
    ASSERT_TRUE(probe.run(fragmentProgram(strandCoverageFragmentText(), main), kProbeWidth, probeHeight(blocks), words,
                          texel, out))
        << probe.why();
    int kept = 0, dropped = 0, weighed = 0;
    for (int q = 0; q < blocks; ++q) {
        const Case& c = cases[q];
        for (int pixel = 0; pixel < 16; ++pixel) {
            const float* rgba = probePixel(out, q, pixel);
            // The steps on the host.
            const float u = c.u + c.step * (float(pixel % 4) + 0.5f);
            // The threshold is taken at the pixel's centre, as gl_FragCoord gives it: pixel 6 is
            // column 2, so u has moved by 2.5 steps. A sample count below 1 is raised to 1.
            const float t = lineThreshold(uint32_t(c.number), u, c.step, int(std::max(c.samples, 1.0f)));
            bool keep = true, opaque = true, close = false;
            float alpha = 1.0f;
            // If coverage is off, there is no width or the point is at or behind the eye, the
            // starting values stand: kept, opaque, alpha 1.
            if (c.coverage > 0.5f && c.width >= 0.0f && c.w > 0.0f) {
                const auto cov = lineCoverageOf(c.width, c.w, 1.0f, kPixelScale, c.floor, c.density, c.lod);
                const float share = lineKeepShare(cov.first, cov.second);
                // Within a few roundings of a comparison, either side may win.
                close = std::fabs(share - t) <= 4e-6f * std::max(share, t) ||
                        std::fabs(cov.first - 0.9999f * share) <= 4e-6f * share;
                // A share equal to the threshold is kept.
                keep = !(share < t);
                // The weight makes up for the pixels dropped: coverage 0.2 with a share of 0.4
                // gives alpha 0.5, and 0.4 * 0.5 is the 0.2 again.
                alpha = cov.first / share;
                opaque = cov.first >= 0.9999f * share;
            }
            // The two blend passes split the kept pixels between them, so a strand pixel drawn in
            // one is absent from the other. The wide named strands show it: dropped with blend 2,
            // kept with blend 1.
            if (c.blend > 1.5f && opaque) keep = false;
            if (c.blend > 0.5f && c.blend <= 1.5f && !opaque) keep = false;
            // Pixels too near a comparison are left out of the checks and of the counts below.
            if (close) continue;
            const std::string where = "case " + std::to_string(q) + " pixel " + std::to_string(pixel) + " (strand " +
                                      std::to_string(c.number) + ", u " + std::to_string(u) + ", step " +
                                      std::to_string(c.step) + ", width " + std::to_string(c.width) + ", w " +
                                      std::to_string(c.w) + ", blend " + std::to_string(c.blend) + ", samples " +
                                      std::to_string(c.samples) + ", threshold " + std::to_string(t) + ")";
            if (!keep) {
                EXPECT_EQ(rgba[3], -1.0f) << where << " should be dropped";
                ++dropped;
                continue;
            }
            // Checked first and fatally, because the other channels of a discarded pixel hold the
            // clear value and not a weight.
            ASSERT_EQ(rgba[3], 1.0f) << where << " should be kept";
            EXPECT_NEAR(rgba[0], alpha, 2e-6f * std::max(1.0f, alpha)) << where;
            EXPECT_EQ(rgba[1], 1.0f) << where << ": the colour passes through";
            ++kept;
            if (alpha < 0.999f) ++weighed;
        }
    }
    // The table reaches every outcome.
    EXPECT_GT(kept, 50);
    EXPECT_GT(dropped, 50);
    EXPECT_GT(weighed, 10);
}

#endif

}  // namespace
}  // namespace quorvane::maya
