/*
 * Checks the text edits on small literal inputs, mostly by comparing the whole result, so a stray
 * or lost newline fails the test as well.
 */
#include "shader_text_edits.h"

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

TEST(ShaderTextEdits, RenamingTouchesWholeIdentifiersOnly) {
    // hairVec2 and vec2x hold the letters of a type name but stay, the first by its capital V and
    // the second by the x that follows.
    EXPECT_EQ(hlslFromGlsl("uvec3 a; vec3 b; vec2 hairVec2; vec2x c; vec4(1.0, 2.0, 3.0, 4.0);"),
              "uint3 a; float3 b; float2 hairVec2; vec2x c; float4(1.0, 2.0, 3.0, 4.0);");
    EXPECT_EQ(glslFromHlsl("float3 x = float3(0,0,0); float4x4 m; float2_ q;"),
              "vec3 x = vec3(0,0,0); float4x4 m; float2_ q;");
    // The word is one letter and its replacement two, so this also checks that positions stay
    // right while the text grows; the runs aa and aaa are left alone.
    EXPECT_EQ(replaceIdentifier("aa a aaa a", "a", "aa"), "aa aa aaa aa");
    EXPECT_EQ(replaceIdentifier("vec3", "vec3", "vec3vec3"), "vec3vec3");
    EXPECT_EQ(replaceIdentifier("", "x", "y"), "");
}

TEST(ShaderTextEdits, KeepTechniqueLeavesOneBlock) {
    // The three blocks cover a brace on the line below the name and one on the same line, and two
    // names that begin with the third.
    const std::string text =
        "float4 f() { return float4(0,0,0,0); }\n"
        "technique11 Hair\n{\n  pass p0 { SetVertexShader(a); }\n}\n"
        "float g() { return 1.0; }\n"
        "technique11 HairColored {\n  pass p0 { SetVertexShader(b); }\n}\n"
        "technique11 HairCard\n{\n  pass p0 { }\n}\n";
    const std::string kept = keepTechnique(text, "HairColored");
    // Each cut block leaves the newline after its closing brace, which gives the empty line after
    // f and the one at the end.
    EXPECT_EQ(kept,
              "float4 f() { return float4(0,0,0,0); }\n\n"
              "float g() { return 1.0; }\n"
              "technique11 HairColored {\n  pass p0 { SetVertexShader(b); }\n}\n\n");
    EXPECT_EQ(keepTechnique(text, "Nothing").find("technique"), std::string::npos);
    EXPECT_EQ(keepTechnique("no techniques", "Hair"), "no techniques");
    // A name is matched exactly, not by prefix.
    const std::string hair = keepTechnique(text, "Hair");
    EXPECT_NE(hair.find("technique11 Hair\n"), std::string::npos);
    EXPECT_EQ(hair.find("HairCard"), std::string::npos);
    // An unclosed block is cut to the end without reading past it.
    EXPECT_EQ(keepTechnique("a\ntechnique X {\n{", "Y"), "a\n");
}

TEST(ShaderTextEdits, LightUniformDeclarations) {
    const std::string glsl = lightUniformDeclarations(ShaderLanguage::Glsl);
    const std::string hlsl = lightUniformDeclarations(ShaderLanguage::Hlsl);
    EXPECT_EQ(std::count(glsl.begin(), glsl.end(), '\n'), 32);
    EXPECT_EQ(glsl.substr(0, glsl.find('\n') + 1), "uniform vec4 gLightPos0 = {0.0, 0.0, 0.0, 0.0};\n");
    EXPECT_NE(glsl.find("uniform vec4 gLightCone7 = {0.0, 0.0, 0.0, 0.0};\n"), std::string::npos);
    EXPECT_EQ(hlsl.substr(0, hlsl.find('\n') + 1), "float4 gLightPos0 = float4(0.0, 0.0, 0.0, 0.0);\n");
    // Uniforms are grouped by light, not by kind: all four of light 0 come before the first of
    // light 1.
    EXPECT_LT(hlsl.find("gLightColor0"), hlsl.find("gLightCone0"));
    EXPECT_LT(hlsl.find("gLightCone0"), hlsl.find("gLightPos1"));
}

}  // namespace
}  // namespace quorvane::maya
