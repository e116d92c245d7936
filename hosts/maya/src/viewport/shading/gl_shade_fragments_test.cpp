// The GLSL forms of the plug-in's shade fragments, compiled by glslang with
// the host's own declarations stubbed, and the hue turn run on the driver
// (llvmpipe here) against its steps worked on the host.

#include "fragment_hue.h"
#include "ogsfx_stages.h"
#include "shade_fragments.h"

#if QUORVANE_HAIR_SHADING_GL
#include "gl_compute_probe.h"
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
    const std::size_t language = xml.find("language=\"GLSL\"");
    if (language == std::string::npos) return "";
    const std::string open = "<![CDATA[";
    const std::size_t begin = xml.find(open, language);
    const std::size_t end = xml.find("]]>", begin);
    if (begin == std::string::npos || end == std::string::npos) return "";
    return xml.substr(begin + open.size(), end - begin - open.size());
}

std::string scratchPath(const std::string& name) {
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
        ASSERT_NE(source.find(f.name), std::string::npos) << f.name;
        EXPECT_EQ(source.find("@LINE_COVERAGE@"), std::string::npos) << f.name;
        const std::string file = scratchPath(f.name);
        std::string log;
        EXPECT_TRUE(testing::glslangAccepts(std::string(kHostDeclarations) + source + "void main() {}\n", "frag", file,
                                            log))
            << f.name << "\n"
            << log;
        std::remove(file.c_str());
        std::remove((file + ".log").c_str());
    }
}

// The colour fragments carry the shared hue turn as it is tested below.
TEST(ShadeFragmentsGlsl, TheColourFragmentsCarryTheSharedHueTurn) {
    EXPECT_NE(glslSourceOf(cardColorFragmentText()).find(colorHueGlsl("quorvaneCardHue")), std::string::npos);
    EXPECT_NE(glslSourceOf(hairColorFragmentText()).find(colorHueGlsl("quorvaneHairHue")), std::string::npos);
}

#if QUORVANE_HAIR_SHADING_GL

struct HueRgb {
    float r, g, b;
};

// The hue turn's steps, worked on the host in floats.
HueRgb hueTurnByItsSteps(HueRgb c, float t) {
    const float hi = std::max(c.r, std::max(c.g, c.b));
    const float lo = std::min(c.r, std::min(c.g, c.b));
    const float d = hi - lo;
    float h = 0.0f;
    if (d > 1e-8f) {
        if (hi == c.r)
            h = (c.g - c.b) / d;
        else if (hi == c.g)
            h = 2.0f + (c.b - c.r) / d;
        else
            h = 4.0f + (c.r - c.g) / d;
        h = h / 6.0f;
    }
    const float s = hi > 1e-8f ? d / hi : 0.0f;
    h = h + t - std::floor(h + t);
    const float offsets[3] = {0.0f, 4.0f, 2.0f};
    float k[3];
    for (int i = 0; i < 3; ++i) {
        const float x = 6.0f * h + offsets[i];
        const float m = x - 6.0f * std::floor(x / 6.0f);
        k[i] = std::clamp(std::fabs(m - 3.0f) - 1.0f, 0.0f, 1.0f);
    }
    return {hi * (1.0f - s + s * k[0]), hi * (1.0f - s + s * k[1]), hi * (1.0f - s + s * k[2])};
}

TEST(ShadeFragmentsGpu, TheHueTurnFollowsItsStepsOnTheDriver) {
    GlComputeProbe probe;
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
    for (int i = 0; i < 56; ++i) cases.push_back({{next(), next(), next()}, 2.0f * next() - 0.5f});
    std::vector<uint32_t> in;
    for (const Case& c : cases) {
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
    ASSERT_TRUE(probe.run(source, in, 3 * cases.size(), out)) << probe.why();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HueRgb want = hueTurnByItsSteps(cases[i].c, cases[i].t);
        const float got[3] = {floatOf(out[3 * i]), floatOf(out[3 * i + 1]), floatOf(out[3 * i + 2])};
        const float expected[3] = {want.r, want.g, want.b};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], expected[k], 2e-6f) << "case " << i << " channel " << k;
    }
    // Two values pinned: a pure red a half turn on is cyan; grey stays grey.
    const HueRgb cyan = hueTurnByItsSteps({1.0f, 0.0f, 0.0f}, 0.5f);
    EXPECT_FLOAT_EQ(cyan.r, 0.0f);
    EXPECT_FLOAT_EQ(cyan.g, 1.0f);
    EXPECT_FLOAT_EQ(cyan.b, 1.0f);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(floatOf(out[3 * 3 + k]), 0.5f);
}

#endif

}  // namespace
}  // namespace quorvane::maya
