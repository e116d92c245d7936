// The patch example's strands drawn through the shading choice with Maya's
// hair shading selected: with Maya's hair tube graph they take the adapted
// graph with width as coverage; with none they fall back to Maya's Blinn
// shader without a word.

#include "shading_test_support.h"
#include "shaded_viewport_fixture.h"

namespace quorvane::maya::testing {
namespace {

class ViewportShading : public ShadedViewportTest {
protected:
    void useMayasHairShading() { MPlug(node, GroomShape::displayHairShading).setShort(0); }
    float parameter(const MHWRender::MShaderInstance* shader, const char* name) {
        auto it = shader->standinParameters().find(name);
        return it == shader->standinParameters().end() ? -1.0f : it->second[0];
    }
};

TEST_F(ViewportShading, LitStrandsDrawThroughTheHairTubeGraph) {
    usePatchGroom();
    mayastandin::setMayaFragment("mayaHairTubeShaderSurface", fixture("hair_tube_surface.xml"));
    mayastandin::setMayaFragment("mayaHairTubeShaderSpecular", fixture("hair_tube_specular.xml"));
    useMayasHairShading();
    update();
    MHWRender::MRenderItem* strands = item(kStrandsItem);
    ASSERT_NE(strands, nullptr);
    MHWRender::MShaderInstance* shader = strands->getShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->standinSource(), "quorvaneHairTubeSurface");
    EXPECT_EQ(parameter(shader, "lineCoverage"), 1.0f);
    EXPECT_EQ(parameter(shader, "lineBlend"), 0.0f);
    EXPECT_FALSE(shader->isTransparent());
    const ShaderStats& report = currentViewportStats().shaders[kStrandsItem.asChar()];
    EXPECT_EQ(report.kind, 2);
    EXPECT_TRUE(report.coverage);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ViewportShading, WithoutMayasGraphLitStrandsDrawBlinn) {
    usePatchGroom();
    useMayasHairShading();
    update();
    MHWRender::MRenderItem* strands = item(kStrandsItem);
    ASSERT_NE(strands, nullptr);
    ASSERT_NE(strands->getShader(), nullptr);
    EXPECT_EQ(strands->getShader()->standinStock(), MHWRender::MShaderManager::k3dBlinnShader);
    EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace quorvane::maya::testing
