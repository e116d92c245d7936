/*
 * Checks the assembled effect text by searching it, and compiles the GLSL stages where
 * glslangValidator is installed. The draw API is set through mayastandin before hairEffectSource
 * is asked, while the order and compile tests call the two assembling functions directly and need
 * no renderer.
 */
#include "hair_effect_pieces.h"
#include "hair_effect_source.h"
#include "ogsfx_stages.h"
#include "shader_text_edits.h"

#include <maya/MRenderer.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

// Steps on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The reset restores mayastandin only; the texts cached inside hairEffectSource outlive each test.
struct HairEffectSource : ::testing::Test {
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
};

TEST_F(HairEffectSource, OneTechniquePerApi) {
    mayastandin::setDrawApi(MHWRender::kDirectX11);
    const std::string& colored = hairEffectSource("HairColored");
    EXPECT_EQ(count(colored, "technique11"), 1);
    EXPECT_NE(colored.find("technique11 HairColored"), std::string::npos);
    // Every function stays; only the technique blocks go.
    for (const char* f : {"float3 hairShade(", "float hairCount(", "uint lineSampleMask(", "float2 coverage(",
                          "pixelOutput hairCardPS(", "float mix(float a"})
        EXPECT_NE(colored.find(f), std::string::npos) << f;
    // A vec3 left over would mean that a GLSL library went in without being renamed.
    EXPECT_EQ(colored.find("vec3"), std::string::npos);
    // rfind from position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(colored.rfind("// Quorvane hair effect, DirectX 11", 0), 0u);
    // Built once and kept.
    EXPECT_EQ(&colored, &hairEffectSource("HairColored"));

    // Changing the API in the same process must reach the other cache and not return the HLSL
    // text.
    mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
    const std::string& hair = hairEffectSource("Hair");
    EXPECT_EQ(hair.rfind("#version 430\n", 0), 0u);
    // The leading newline and trailing space limit the count to lines that open a technique block.
    EXPECT_EQ(count(hair, "\ntechnique "), 1);
    EXPECT_NE(hair.find("technique Hair {"), std::string::npos);
    EXPECT_EQ(hair.find("float3"), std::string::npos);

    mayastandin::setDrawApi(MHWRender::kOpenGL);
    EXPECT_EQ(hairEffectSource("Hair"), "");
}

TEST_F(HairEffectSource, PiecesInOrder) {
    const std::string hlsl = hairEffectHlsl(hair_text::densityFunctions());
    // The newline after "technique11 Hair" keeps that entry from matching HairColored or HairCard.
    const char* order[] = {"float4x4 gWVPXf",
                           "float4 hairColor",
                           "float4 gLightPos0",
                           "float mix(",
                           "uint3 linePcg3d",
                           "float2 coverage(",
                           "Texture3D gDensityTexture",
                           "float hairCount(",
                           "float hairPi()",
                           "float3 hairIrradiance(",
                           "struct appdata",
                           "technique11 Hair\n",
                           "technique11 HairColored",
                           "technique11 HairCard"};
    std::size_t last = 0;
    for (const char* piece : order) {
        const std::size_t at = hlsl.find(piece);
        // Must stop here, because npos is the largest value and would pass the order check below.
        ASSERT_NE(at, std::string::npos) << piece;
        EXPECT_GE(at, last) << piece;
        last = at;
    }
    // The density functions are taken as given.
    EXPECT_NE(hairEffectHlsl("float hairCount(float3 P, float3 L, float j) { return 7.0; }\n").find("return 7.0;"),
              std::string::npos);
}

TEST_F(HairEffectSource, GlslStagesCompile) {
    if (!testing::glslangAvailable()) GTEST_SKIP() << "glslangValidator is not installed";
    const testing::OgsfxEffect fx = testing::parseOgsfx(hairEffectGlsl(hair_text::densityFunctions()));
    // One pass for each of the three techniques.
    ASSERT_EQ(fx.passes.size(), 3u);
    for (const testing::OgsfxPass& pass : fx.passes) {
        const auto stages = testing::passStages(fx, pass);
        std::string log;
        // The technique is part of the file name, so the passes do not overwrite each other's
        // output.
        const std::string base = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/hair_" + pass.technique;
        EXPECT_TRUE(testing::glslangAccepts(stages.first, "vert", base + ".vert", log)) << pass.technique << log;
        EXPECT_TRUE(testing::glslangAccepts(stages.second, "frag", base + ".frag", log)) << pass.technique << log;
    }
}

}  // namespace
}  // namespace quorvane::maya
