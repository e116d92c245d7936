// The shading stand-in is strict where Maya is: registrations need a name
// and are refused twice, fragment shaders take only declared parameters,
// effects need their technique and fail as told per draw API.

#include <gtest/gtest.h>
#include <maya/MFragmentManager.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <maya/MStateManager.h>
#include <mayastandin/scene.h>
#include <mayastandin/shading.h>

namespace {

using namespace MHWRender;

class Vp2Shading : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
    MFragmentManager& fragments() { return *MRenderer::theRenderer()->getFragmentManager(); }
    const MShaderManager& shaders() { return *MRenderer::theRenderer()->getShaderManager(); }
};

TEST_F(Vp2Shading, FragmentRegistrationNeedsANewName) {
    const char* text = "<fragment name=\"f\"><properties><float name=\"a\" /></properties>"
                       "<outputs><float name=\"out\" /></outputs></fragment>";
    EXPECT_EQ(fragments().addShadeFragmentFromBuffer(text, false), MString("f"));
    // A refused registration answers with an empty name rather than a status, so the length is
    // what tells failure.
    EXPECT_EQ(fragments().addShadeFragmentFromBuffer(text, false).length(), 0u);
    EXPECT_EQ(fragments().addShadeFragmentFromBuffer("<fragment />", false).length(), 0u);
    EXPECT_EQ(fragments().addFragmentGraphFromBuffer(text).length(), 0u);  // not a graph
    EXPECT_TRUE(fragments().hasFragment("f"));
    MString xml;
    EXPECT_TRUE(fragments().getFragmentXML("f", xml));
    EXPECT_FALSE(fragments().getFragmentXML("g", xml));

    MShaderInstance* shader = shaders().getFragmentShader("f", "out", true);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->setParameter("a", 1.0f), MStatus::kSuccess);
    EXPECT_EQ(shader->setParameter("b", 1.0f), MStatus::kInvalidParameter);
    float a = 0.0f;
    EXPECT_EQ(shader->getParameter("a", a), MStatus::kSuccess);
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(shaders().releaseShader(shader), MStatus::kSuccess);
    // The fragment exists, but its only declared output is "out"; an unknown output gives null
    // just as the unknown fragment below does.
    EXPECT_EQ(shaders().getFragmentShader("f", "outSurfaceFinal", true), nullptr);
    EXPECT_EQ(shaders().getFragmentShader("g", "out", true), nullptr);
}

TEST_F(Vp2Shading, EffectsCompileOrFailPerDrawApi) {
    const std::string text = "technique Main { } gColor";
    const auto compile = [&](const char* technique) {
        return shaders().getEffectsBufferShader(text.data(), static_cast<unsigned>(text.size()), technique);
    };
    EXPECT_EQ(compile("Other"), nullptr);
    EXPECT_EQ(MShaderManager::getLastError(), MString("technique Other not found"));
    // The refusal is keyed by a piece of the effect text and a draw API, so the same text still
    // compiles until setDrawApi switches to kDirectX11.
    mayastandin::refuseEffectCompile("gColor", kDirectX11, "bad");
    MShaderInstance* core = compile("Main");
    ASSERT_NE(core, nullptr);
    shaders().releaseShader(core);
    mayastandin::setDrawApi(kDirectX11);
    EXPECT_EQ(compile("Main"), nullptr);
    EXPECT_EQ(MShaderManager::getLastError(), MString("bad"));
    // Failed compiles count too: "Other", then "Main" twice.
    EXPECT_EQ(mayastandin::effectCompileCount(), 3);
}

TEST_F(Vp2Shading, StatesRefuseNoneAndStartFromMayasDefaults) {
    MStateManager states;
    ASSERT_NE(states.getBlendState(), nullptr);
    EXPECT_FALSE(states.getBlendState()->desc().targetBlends[0].blendEnable);
    // Null is turned away before anything is assigned, so it does not serve as a way back to the
    // default state.
    EXPECT_EQ(states.setBlendState(nullptr), MStatus::kInvalidParameter);
    EXPECT_EQ(states.setDepthStencilState(nullptr), MStatus::kInvalidParameter);
}

}  // namespace
