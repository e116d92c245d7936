#include "hair_tube_specular.h"
#include "line_coverage_source.h"
#include "shade_fragments.h"
#include "shading_test_support.h"
#include "text_edits.h"

#include <maya/MRenderer.h>

namespace quorvane::maya {
namespace {

using testing::fixture;
using testing::ShadingTest;
using testing::warnings;

// The source of the implementation of `language` and `version`.
std::string implementationOf(const std::string& xml, const std::string& language, const std::string& version) {
    // Returns the text from the `language` attribute up to the closing tag, or an empty string
    // when there is no such implementation. The version is part of the search because HLSL appears
    // twice.
    const std::string head = "language=\"" + language + "\" lang_version=\"" + version + "\"";
    const size_t at = xml.find(head);
    if (at == std::string::npos) return {};
    return xml.substr(at, xml.find("</implementation>", at) - at);
}

TEST(ShadeFragments, EveryTextIsWellFormedWithFourImplementationsInOrder) {
    if (!testing::haveXmllint()) GTEST_SKIP() << "xmllint is not installed";
    // The strand coverage entry is the text with the library inserted, so the library's own code
    // is checked inside the XML as well.
    const std::pair<const char*, const std::string*> texts[] = {
        {"quorvaneCardColor", &cardColorFragmentText()},
        {"quorvaneCardCoverage", &cardCoverageFragmentText()},
        {"quorvaneCardShaderGeom", &cardShaderGeomFragmentText()},
        {"quorvaneHairColor", &hairColorFragmentText()},
        {"quorvaneStrandCoverage", &strandCoverageFragmentText()},
        {"quorvaneUvPassThrough", &uvPassThroughFragmentText()},
        {"quorvaneLineUv", &lineUvFragmentText()}};
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(testing::wellFormed(*text, name));
        EXPECT_NE(text->find(std::string("<fragment uiName=\"") + name + "\" name=\"" + name +
                             "\" type=\"plumbing\" class=\"ShadeFragment\" version=\"1.0\" feature_level=\"0\">"),
                  std::string::npos);
        const size_t cg = text->find("language=\"Cg\" lang_version=\"2.1\"");
        const size_t hlsl11 = text->find("language=\"HLSL\" lang_version=\"11.0\"");
        const size_t glsl = text->find("language=\"GLSL\" lang_version=\"3.0\"");
        const size_t hlsl10 = text->find("language=\"HLSL\" lang_version=\"10.0\"");
        ASSERT_NE(cg, std::string::npos);
        // A missing entry gives npos, the largest value, which breaks the comparison to its right.
        // Only the last one has nothing after it and needs its own check.
        EXPECT_TRUE(cg < hlsl11 && hlsl11 < glsl && glsl < hlsl10 && hlsl10 != std::string::npos);
    }
}

TEST(ShadeFragments, StrandCoverageCarriesEachLanguagesLibraryWhateverTheDrawApi) {
    mayastandin::setDrawApi(MHWRender::kDirectX11);
    const std::string& text = strandCoverageFragmentText();
    mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
    // Comparing addresses shows that the second call, under another API, returns the same string
    // and not a rebuilt one.
    EXPECT_EQ(&text, &strandCoverageFragmentText());
    EXPECT_EQ(text.find("@LINE_COVERAGE@"), std::string::npos);
    for (const char* version : {"11.0", "10.0"}) {
        const std::string hlsl = implementationOf(text, "HLSL", version);
        // Both HLSL implementations need their own copy, so a replacement that stopped at the
        // first marker would fail for 10.0.
        EXPECT_NE(hlsl.find(lineCoverageSource(true)), std::string::npos) << version;
    }
    const std::string glsl = implementationOf(text, "GLSL", "3.0");
    EXPECT_NE(glsl.find(lineCoverageSource(false)), std::string::npos);
    EXPECT_EQ(glsl.find(lineCoverageSource(true)), std::string::npos);
    // Cg carries its own arithmetic.
    EXPECT_EQ(implementationOf(text, "Cg", "2.1").find("lineCoverageOf"), std::string::npos);
}

TEST(ShadeFragments, InsertedLibraryIsNotSearchedAgain) {
    // Each marker looks back to the nearest attribute, so the first takes the HLSL form and the
    // second the GLSL form, although HLSL also appears before it.
    const std::string text = "language=\"HLSL\" @LINE_COVERAGE@ language=\"GLSL\" @LINE_COVERAGE@";
    EXPECT_EQ(insertLineCoverage(text, "[h @LINE_COVERAGE@]", "[g]"),
              "language=\"HLSL\" [h @LINE_COVERAGE@] language=\"GLSL\" [g]");
    // With no attribute before the marker the GLSL form is the fallback.
    EXPECT_EQ(insertLineCoverage("@LINE_COVERAGE@", "[h]", "[g]"), "[g]");
}

TEST(TextEdits, ReplaceAllSearchesOnAfterTheInsertedText) {
    std::string text = "aXa";
    // The replacement contains the search text, so a search that did not step past it would never
    // finish.
    EXPECT_TRUE(replaceAll(text, "a", "aa"));
    EXPECT_EQ(text, "aaXaa");
    EXPECT_FALSE(replaceAll(text, "b", "c"));
    EXPECT_TRUE(replaceFirst(text, "aa", "b"));
    EXPECT_EQ(text, "bXaa");
    // An empty search text counts as not found and leaves the string alone.
    EXPECT_FALSE(replaceFirst(text, "", "b"));
}

TEST(HairTubeSpecular, AdaptationReadsTheTangentAndLeavesNoBitangent) {
    const auto adapted = adaptHairTubeSpecular(fixture("hair_tube_specular.xml"));
    // Asserted because the lines below read through the optional.
    ASSERT_TRUE(adapted);
    // "Bw" must be gone from every implementation: with the bitangent property removed, a use left
    // behind would have nothing to refer to.
    EXPECT_EQ(adapted->find("Bw"), std::string::npos);
    EXPECT_EQ(adapted->find("bitangent"), std::string::npos);
    EXPECT_EQ(adapted->find("mayaHairTubeShaderSpecular"), std::string::npos);
    EXPECT_NE(adapted->find("float3 quorvaneHairTubeSpecular(float3 Tw, float3 color)"), std::string::npos);
    EXPECT_NE(adapted->find("vec4 d = vec4(Tw, 0.0f);"), std::string::npos);
    if (testing::haveXmllint()) EXPECT_TRUE(testing::wellFormed(*adapted, "adapted_specular"));
}

TEST(HairTubeSpecular, EachMissingAnchorFailsTheAdaptation) {
    const std::string good = fixture("hair_tube_specular.xml");
    // Each pair breaks one thing the adaptation looks for, starting from an unspoiled copy. The
    // last pair leaves every anchor in place and adds a "Bwx", so only the final search for
    // leftovers can refuse it.
    const std::pair<const char*, const char*> spoils[] = {
        {"mayaHairTubeShaderSpecular", "someSpecular"},       // no name to replace
        {"name=\"mayaBitangentIn\"", "name=\"otherIn\""},     // no bitangent property line
        {"Bw, ", "Cw, "},                                     // no bitangent parameter
        {"(Bw, 0.0f)", "(Cw, 0.0f)"},                         // no bitangent use
        {"float3 color)", "float3 color, float3 Bwx)"}};      // a "Bw" left after the edits
    for (const auto& [from, to] : spoils) {
        std::string text = good;
        // Without this assert a pair that no longer matched the fixture would test the unspoiled
        // text.
        ASSERT_TRUE(replaceAll(text, from, to)) << from;
        EXPECT_FALSE(adaptHairTubeSpecular(text)) << from;
    }
}

TEST_F(ShadingTest, SpecularWithoutBwWarnsOnceAndLeavesTheLitStrandsPlain) {
    std::string text = fixture("hair_tube_specular.xml");
    // The fragment is still there under its own name but has no "Bw" to edit, which is the case
    // that warns, unlike a fragment that is absent.
    replaceAll(text, "Bw", "Qq");
    mayastandin::setMayaFragment("mayaHairTubeShaderSpecular", text);
    auto& manager = *MHWRender::MRenderer::theRenderer()->getFragmentManager();
    EXPECT_FALSE(ensureHairTubeSpecularFragment(manager));
    // The second call must fail again without adding a second warning; the exact comparison of the
    // list below checks that.
    EXPECT_FALSE(ensureHairTubeSpecularFragment(manager));
    EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane: this Maya's hair specular fragment could not be "
                                                   "adapted; the lit strands draw plain"});
    EXPECT_FALSE(manager.hasFragment("quorvaneHairTubeSpecular"));
}

TEST_F(ShadingTest, SpecularRegistersOnceOrReportsTheRefusal) {
    auto& manager = *MHWRender::MRenderer::theRenderer()->getFragmentManager();
    EXPECT_TRUE(ensureHairTubeSpecularFragment(manager));
    EXPECT_TRUE(manager.hasFragment("quorvaneHairTubeSpecular"));
    EXPECT_TRUE(warnings().empty());

    resetShadingStatesForTests();
    mayastandin::reset();
    mayastandin::setMayaFragment("mayaHairTubeShaderSpecular", fixture("hair_tube_specular.xml"));
    mayastandin::refuseFragmentRegistration("quorvaneHairTubeSpecular");
    EXPECT_FALSE(ensureHairTubeSpecularFragment(*MHWRender::MRenderer::theRenderer()->getFragmentManager()));
    EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane: the strands' specular fragment did not register; "
                                                   "the lit strands draw plain"});

    // A Maya without the fragment: no adapted specular and nothing said.
    resetShadingStatesForTests();
    // Here the fixture is not put back after the reset, and that is what makes the fragment
    // absent.
    mayastandin::reset();
    EXPECT_FALSE(ensureHairTubeSpecularFragment(*MHWRender::MRenderer::theRenderer()->getFragmentManager()));
    EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace quorvane::maya
