// The patch example with the plug-in's hair shading selected: the strands
// draw through the hair effect's "Hair" technique with the look's lobes;
// when the effect does not compile they draw through the hair tube graph
// after one warning.

#include "hair_effect_source.h"
#include "hair_shader_registry.h"
#include "ogsfx_stages.h"
#include "shading_test_support.h"
#include "shaded_viewport_fixture.h"

#include <maya/MRenderer.h>
#include <quorvane/foundation/hair_color.h>

namespace quorvane::maya::testing {
namespace {

// Prepares what the choice of the strands' shader depends on: the OpenGL core profile, the patch
// groom and the two Maya fragments for the hair tube graph. No update runs here, so a test can
// still change the API or refuse the effect before the first shader is made.
class ViewportHairShading : public ShadedViewportTest {
protected:
    void SetUp() override {
        ShadedViewportTest::SetUp();
        mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
        usePatchGroom();
        mayastandin::setMayaFragment("mayaHairTubeShaderSurface", fixture("hair_tube_surface.xml"));
        mayastandin::setMayaFragment("mayaHairTubeShaderSpecular", fixture("hair_tube_specular.xml"));
    }
    std::vector<float> parameter(const MHWRender::MShaderInstance* shader, const char* name) {
        // A missing parameter gives an empty vector, so tests check the size before they index.
        auto it = shader->standinParameters().find(name);
        return it == shader->standinParameters().end() ? std::vector<float>{} : it->second;
    }
    MHWRender::MShaderInstance* strandsShader() {
        MHWRender::MRenderItem* strands = item(kStrandsItem);
        // Null when the item is missing as well as when it has no shader, so one check in the test
        // covers both.
        return strands ? strands->getShader() : nullptr;
    }
};

TEST_F(ViewportHairShading, StrandsDrawWithTheHairTechniqueAndTheLooksLobes) {
    update();
    MHWRender::MShaderInstance* shader = strandsShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->standinStock(), -2);
    EXPECT_EQ(shader->standinSource(), "Hair");
    EXPECT_EQ(currentViewportStats().shaders[kStrandsItem.asChar()].kind, 2);

    // The expected values come from the shape's own look, so the test follows the example groom if
    // its look changes.
    const RenderLobes lobes = renderShadingOf(shape->hairLook());
    const std::vector<float> weights = parameter(shader, "hairWeights");
    ASSERT_GE(weights.size(), 4u);
    // The four weights are the specular tint, two lobes at full strength and the width derived
    // from the roughness.
    EXPECT_EQ(weights[0], lobes.specularTint);
    EXPECT_EQ(weights[1], 1.0f);
    EXPECT_EQ(weights[2], 1.0f);
    EXPECT_EQ(weights[3], lobeWidth(lobes.roughness));
    EXPECT_TRUE(warnings().empty());

    // Everything above has been checked by now; only compiling the stages needs the external
    // validator.
    if (!glslangAvailable()) GTEST_SKIP() << "glslangValidator is not installed";
    const OgsfxEffect fx = parseOgsfx(hairEffectSource("Hair"));
    bool sawHair = false;
    for (const OgsfxPass& pass : fx.passes) {
        // Other techniques in the source are passed over. sawHair then makes sure that the loop
        // did not succeed merely because no "Hair" pass was found.
        if (pass.technique != "Hair") continue;
        sawHair = true;
        const auto stages = passStages(fx, pass);
        std::string log;
        const std::string base = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_hair";
        EXPECT_TRUE(glslangAccepts(stages.first, "vert", base + ".vert", log)) << log;
        EXPECT_TRUE(glslangAccepts(stages.second, "frag", base + ".frag", log)) << log;
    }
    EXPECT_TRUE(sawHair);
}

TEST_F(ViewportHairShading, ARefusedHairEffectDrawsTheHairTubeGraphAfterOneWarning) {
    mayastandin::refuseEffectCompile("hairWeights", MHWRender::kOpenGLCoreProfile, "0:12: syntax error");
    update();
    // The second update shows that the fallback stays in place and that the warning is not
    // repeated.
    update();
    MHWRender::MShaderInstance* shader = strandsShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->standinSource(), "quorvaneHairTubeSurface");
    // Comparing the whole list checks the text and the count together, including that the
    // compiler's message is passed on.
    EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane: the hair shader did not compile, so the lit strands "
                                                   "draw with Maya's hair shading: 0:12: syntax error"});
}

// One failure on DirectX 11 keeps the effect off when the API changes: no
// compile is tried again and nothing more is said.
TEST_F(ViewportHairShading, AFailureOnDirectX11KeepsTheEffectOffOnOpenGl) {
    // Replaces the OpenGL profile chosen in SetUp before anything has been drawn, so the first
    // compile happens on DirectX 11.
    mayastandin::setDrawApi(MHWRender::kDirectX11);
    // The refusal names DirectX 11 only, so the effect being off on OpenGL later has to come from
    // the remembered failure.
    mayastandin::refuseEffectCompile("hairWeights", MHWRender::kDirectX11, "X3000: bad register");
    update();
    mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
    // Taken after the first update, so any new attempt by the second one would raise the count.
    const int compiles = mayastandin::effectCompileCount();
    update();
    EXPECT_EQ(mayastandin::effectCompileCount(), compiles);
    ASSERT_NE(strandsShader(), nullptr);
    EXPECT_EQ(strandsShader()->standinSource(), "quorvaneHairTubeSurface");
    EXPECT_EQ(warnings().size(), 1u);
}

// The update stores the lights linked away from the groom where its hair
// effect instances find them.
TEST_F(ViewportHairShading, TheUpdateFindsTheLightsLinkedAway) {
    // The linker is created without links, so the spare light is not linked to the groom and has
    // to turn up among the ignored ones.
    mayastandin::createNode("lightLinker", "lightLinker1");
    const MObject transform = mayastandin::createNode("transform", "spare");
    mayastandin::createNode("pointLight", "spareShape", transform);
    update();
    ASSERT_NE(strandsShader(), nullptr);
    // Looked up by the shader the strands really draw with, which ties the stored lights to that
    // instance.
    const HairShaderEntry* entry = findHairShaderEntry(strandsShader());
    ASSERT_NE(entry, nullptr);
    // The entry does not keep the groom state alive; the locked pointer holds it for the checks
    // that follow.
    const std::shared_ptr<HairGroomState> groom = entry->groom.lock();
    ASSERT_NE(groom, nullptr);
    ASSERT_EQ(groom->ignoredLights.size(), 1u);
    EXPECT_EQ(std::string(groom->ignoredLights[0].partialPathName().asChar()), "spareShape");
}

TEST_F(ViewportHairShading, SelectingMayasShadingLeavesTheEffect) {
    update();
    ASSERT_NE(strandsShader(), nullptr);
    // Confirms the starting point, so the later change of shader can only come from the attribute.
    EXPECT_EQ(strandsShader()->standinSource(), "Hair");
    MPlug(node, GroomShape::displayHairShading).setShort(0);
    update();
    ASSERT_NE(strandsShader(), nullptr);
    // The same graph as after a failed compile, reached here by choice while the effect itself
    // works.
    EXPECT_EQ(strandsShader()->standinSource(), "quorvaneHairTubeSurface");
}

}  // namespace
}  // namespace quorvane::maya::testing
