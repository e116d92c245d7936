#include "line_coverage_source.h"
#include "line_effect_source.h"
#include "ogsfx_stages.h"
#include "shader_selection.h"
#include "shading_test_support.h"

#include <maya/MRenderer.h>

namespace quorvane::maya {
namespace {

// Counts matches that do not overlap, because each search resumes past the last match: "aaa" holds
// "aa" once. `part` must not be empty, or the search would find the same position for ever.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(LineEffectSource, EachApiGetsItsTextWithTheCoverageSourceInPlace) {
    const std::string hlsl = strandLinesEffectText(MHWRender::kDirectX11);
    const std::string glsl = strandLinesEffectText(MHWRender::kOpenGLCoreProfile);
    // Both counts are unsigned, so their sum is zero only when neither text has a marker left.
    EXPECT_EQ(count(hlsl, "@LINE_COVERAGE@") + count(glsl, "@LINE_COVERAGE@"), 0u);
    EXPECT_EQ(count(hlsl, lineCoverageSource(true)), 1u);
    EXPECT_EQ(count(hlsl, lineCoverageSource(false)), 0u);
    // The GLSL effect carries the library three times where the HLSL one has it once, so a change
    // in which shader blocks include it changes this number.
    EXPECT_EQ(count(glsl, lineCoverageSource(false)), 3u);
    // `rfind` from position 0 can match only at the start, so this says the text begins with the
    // version line.
    EXPECT_EQ(glsl.rfind("#version 430", 0), 0u);
    for (const char* technique : {"technique11 Plain", "technique11 Colored", "vs_5_0", "ps_5_0", "SV_Coverage"})
        EXPECT_NE(hlsl.find(technique), std::string::npos) << technique;
    EXPECT_TRUE(strandLinesEffectText(MHWRender::kOpenGL).empty());
    EXPECT_TRUE(strandLinesEffectText(MHWRender::kNone).empty());

    struct Case {
        MHWRender::DrawAPI api;
        std::vector<const char*> parts;
    };
    const Case overlays[] = {
        {MHWRender::kDirectX11, {"technique10 Main", "vs_4_0", "gs_4_0", "ps_4_0", "gViewport"}},
        {MHWRender::kOpenGLCoreProfile, {"technique Main", "GeometryShader", "gViewport"}},
        {MHWRender::kOpenGL, {"technique Main", "compile glslv", "compile glslf", "row_major float4x4 gWXf"}},
    };
    for (const Case& c : overlays) {
        const std::string text = overlayEffectText(c.api);
        for (const char* part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << c.api << " " << part;
        // The defaults are matched as written, spacing included, and must read the same in all
        // three overlay texts.
        for (const char* tweak : {"gPull = 0.0", "gLineWidth = 2.0", "gUseVertexColor = 0.0"})
            EXPECT_NE(text.find(tweak), std::string::npos) << c.api << " " << tweak;
    }
    EXPECT_EQ(overlayEffectText(MHWRender::kOpenGL).find("gViewport"), std::string::npos);
    EXPECT_TRUE(overlayEffectText(MHWRender::kNone).empty());
}

TEST(LineEffectSource, SubstitutionReplacesEveryPlaceholder) {
    // The replacement holds the marker itself, and that copy must survive: a substitution that
    // searched its own output again would never end.
    EXPECT_EQ(substituteLineCoverage("a @LINE_COVERAGE@ b @LINE_COVERAGE@", "x@LINE_COVERAGE@"),
              "a x@LINE_COVERAGE@ b x@LINE_COVERAGE@");
    EXPECT_EQ(substituteLineCoverage("none", "x"), "none");
}

std::string outputPath(const std::string& name) { return std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + name; }

TEST(LineEffectSource, GlslStagesCompile) {
    if (!testing::glslangAvailable()) GTEST_SKIP() << "glslangValidator is not installed";
    std::string log;
    const testing::OgsfxEffect lines = testing::parseOgsfx(strandLinesEffectText(MHWRender::kOpenGLCoreProfile));
    // The pass count is asserted before the loop because an empty parse would otherwise compile
    // nothing and still succeed.
    ASSERT_EQ(lines.passes.size(), 2u);
    for (const testing::OgsfxPass& pass : lines.passes) {
        const auto stages = testing::passStages(lines, pass);
        // The technique name keeps the files of the two passes apart, so the second pass does not
        // overwrite the first.
        const std::string base = outputPath("lines_" + pass.technique);
        EXPECT_TRUE(testing::glslangAccepts(stages.first, "vert", base + ".vert", log)) << pass.technique << log;
        EXPECT_TRUE(testing::glslangAccepts(stages.second, "frag", base + ".frag", log)) << pass.technique << log;
    }
    const testing::OgsfxEffect overlay = testing::parseOgsfx(overlayEffectText(MHWRender::kOpenGLCoreProfile));
    // Needed before `passes[0]` is read below.
    ASSERT_EQ(overlay.passes.size(), 1u);
    const testing::OgsfxPass& pass = overlay.passes[0];
    ASSERT_EQ(pass.geometryShader, "overlayGS");
    const auto stages = testing::passStages(overlay, pass);
    EXPECT_TRUE(testing::glslangAccepts(stages.first, "vert", outputPath("overlay.vert"), log)) << log;
    EXPECT_TRUE(testing::glslangAccepts(testing::geometryStage(overlay, pass), "geom", outputPath("overlay.geom"), log))
        << log;
    EXPECT_TRUE(testing::glslangAccepts(stages.second, "frag", outputPath("overlay.frag"), log)) << log;
}

class LineEffects : public testing::ShadingTest {};

// Copies the instance's parameter names into a list and compares each in full, so a name that is
// only a prefix does not count.
bool declares(const MShaderInstance* shader, const std::string& name) {
    MStringArray names;
    shader->parameterList(names);
    for (unsigned int i = 0; i < names.length(); ++i)
        if (name == names[i].asChar()) return true;
    return false;
}

// The plug-in's own texts go through the shader manager on both APIs with
// their tweakables as parameters.
TEST_F(LineEffects, TextsCompileToInstancesWithTheirParameters) {
    const MShaderManager& manager = *MHWRender::MRenderer::theRenderer()->getShaderManager();
    for (int api : {MHWRender::kOpenGLCoreProfile, MHWRender::kDirectX11}) {
        SCOPED_TRACE(api);
        // The API has to be set before the shaders are requested, since the request takes no API
        // argument.
        mayastandin::setDrawApi(api);
        for (bool colored : {false, true}) {
            MShaderInstance* lines = strandLinesShader(manager, colored);
            ASSERT_NE(lines, nullptr);
            EXPECT_EQ(lines->standinSource(), colored ? "Colored" : "Plain");
            for (const char* name :
                 {"solidColor", "lineWidthScale", "lineCoverageFloor", "lineDensity", "lineLod", "lineBlend"})
                EXPECT_TRUE(declares(lines, name)) << name;
            manager.releaseShader(lines);
        }
        MShaderInstance* overlay = overlayShader(manager);
        ASSERT_NE(overlay, nullptr);
        for (const char* name : {"gPull", "gLineWidth", "gUseVertexColor", "gColor"})
            EXPECT_TRUE(declares(overlay, name)) << name;
        manager.releaseShader(overlay);
    }
    // Checked after both APIs, so a warning from either one fails the test.
    EXPECT_TRUE(testing::warnings().empty());
}

}  // namespace
}  // namespace quorvane::maya
