/*
 * Checks which parameters and item flags each kind of item receives, using an effect that declares
 * all the names the plug-in sets. The fixture's run() makes a fresh shader, applies
 * setItemShaderParameters and returns the recorded values, so a name missing from the map means
 * the code did not set it, not that the shader refused it. Tests steer the outcome through the
 * fixture's inputs_ and state_, which keep their values from one run() to the next within a test.
 */
#include "card_maps.h"
#include "shader_parameters.h"
#include "shading_test_support.h"

#include <maya/MGlobal.h>
#include <maya/MHWGeometry.h>
#include <maya/MRenderer.h>
#include <quorvane/display/display.h>

namespace quorvane::maya {
namespace {

using MHWRender::MShaderInstance;
using MHWRender::MShaderManager;
using Values = std::vector<float>;

// An effect with every parameter name the plug-in sets, so each set lands.
const char kEveryParameter[] =
    "technique Main { } solidColor color diffuseColor specularColor specularPower iridescenceColor "
    "iridescenceShift gColor gUseVertexColor gLineWidth gPull lineWidth lineWidthScale lineCoverageFloor "
    "lineDensity lineCoverage lineLod lineBlend ambientColor diffuse specularShift scatter scatterPower "
    "translucence translucenceFocus translucenceDepth tubeDirection isSingleSided textureSampler "
    "coverageMapSampler map coverageMap";

class ShaderParameters : public testing::ShadingTest {
protected:
    // The base fixture goes first here and last in TearDown, so the item and the shader exist only
    // while its set-up is in force.
    void SetUp() override {
        testing::ShadingTest::SetUp();
        item_ = MHWRender::MRenderItem::Create("quorvaneStrands", MHWRender::MRenderItem::MaterialSceneItem,
                                               MHWRender::MGeometry::kLines);
    }
    // The shader and the item are given back before the base fixture is torn down, since releasing
    // the shader still needs the renderer's shader manager.
    void TearDown() override {
        if (state_.shader) manager().releaseShader(state_.shader);
        MHWRender::MRenderItem::Destroy(item_);
        testing::ShadingTest::TearDown();
    }
    const MShaderManager& manager() { return *MHWRender::MRenderer::theRenderer()->getShaderManager(); }
    // Sets the parameters of a fresh all-names shader for an item of `kind`.
    const std::map<std::string, Values>& run(int kind, float lineWidth = 2.0f, bool coverage = false,
                                              bool hairEffect = false) {
        // Releases the shader of the previous run, so a map reference that run returned must be
        // read before run() is called again. The tests finish with one result before asking for
        // the next.
        if (state_.shader) manager().releaseShader(state_.shader);
        const std::string text = kEveryParameter;
        state_.shader = manager().getEffectsBufferShader(text.data(), static_cast<unsigned>(text.size()), "Main");
        // Only these three fields and the shader are replaced. state_.hasColors, inputs_ and
        // report_ carry over, which lets a test set them once before several runs.
        state_.kind = kind;
        state_.coverage = coverage;
        state_.hairEffect = hairEffect;
        setItemShaderParameters(*item_, state_, color_, lineWidth, inputs_, report_);
        return state_.shader->standinParameters();
    }
    MHWRender::MRenderItem* item_ = nullptr;
    ItemState state_;
    ShaderParameterInputs inputs_;
    ShaderStats report_;
    // Four different components, so a swapped channel shows. The alpha of 0.8 also tells
    // parameters that keep the item's alpha from those that force it to 1.
    const float color_[4] = {0.2f, 0.4f, 0.6f, 0.8f};
};

TEST_F(ShaderParameters, ThickLinesTakeTheirWidthAndOneColorLinesTheirColor) {
    const auto& thick = run(3, 3.0f);
    EXPECT_EQ(thick.at("solidColor"), (Values{0.2f, 0.4f, 0.6f, 0.8f}));
    EXPECT_EQ(thick.at("lineWidth"), (Values{3.0f, 3.0f, 0.0f, 0.0f}));
    // Kind 4 takes the width but no solidColor, while kind 0 below is the reverse: colour and no
    // width.
    const auto& colored = run(4, 3.0f);
    EXPECT_EQ(colored.count("solidColor"), 0u);
    EXPECT_EQ(colored.at("lineWidth"), (Values{3.0f, 3.0f, 0.0f, 0.0f}));
    EXPECT_EQ(run(0).count("lineWidth"), 0u);
}

TEST_F(ShaderParameters, OverlaysWidenToAPixelAndPullOnlyOnTop) {
    // The pull is set while overlaysOnTop is still false, so the first run proves that the flag,
    // not the distance, decides whether gPull leaves 0.
    inputs_.overlayPull = 0.25f;
    state_.hasColors = true;
    const auto& off = run(7, 0.5f);
    EXPECT_EQ(off.at("gLineWidth"), Values{1.0f});
    EXPECT_EQ(off.at("gPull"), Values{0.0f});
    EXPECT_EQ(off.at("gUseVertexColor"), Values{1.0f});
    EXPECT_EQ(off.at("gColor"), (Values{0.2f, 0.4f, 0.6f, 0.8f}));
    inputs_.overlaysOnTop = true;
    const auto& on = run(7, 2.5f);
    EXPECT_EQ(on.at("gLineWidth"), Values{2.5f});
    EXPECT_EQ(on.at("gPull"), Values{0.25f});
    EXPECT_EQ(on.count("lineWidth"), 0u);
}

TEST_F(ShaderParameters, ShadowsFollowTheDisplayForLitKindsOnly) {
    struct Case {
        int kind, shadows;
        bool casts, receives;
    };
    // Kinds 5 and 0 ask for full shadows and must get none. Kind 2 at 1 separates casting from
    // receiving, and kind 10 at 0 shows that a hair tube kind still obeys "Off".
    const Case cases[] = {{5, 2, false, false}, {0, 2, false, false}, {2, 1, true, false},
                          {6, 2, true, true},   {9, 2, true, true},   {10, 0, false, false}};
    for (const auto& c : cases) {
        inputs_.displayShadows = c.shadows;
        run(c.kind);
        EXPECT_EQ(item_->castsShadows(), c.casts) << c.kind;
        EXPECT_EQ(item_->receivesShadows(), c.receives) << c.kind;
    }
}

TEST_F(ShaderParameters, PostEffectsLeaveOutFlatItemsAndTexturedCards) {
    // The bool is the expected exclusion with card textures off. Cards are tested apart below,
    // because their answer changes with cardTexturesOn.
    const std::pair<int, bool> cases[] = {{2, false}, {9, false}, {10, false}, {0, true}, {5, true}, {7, true}};
    for (const auto& [kind, excluded] : cases) {
        run(kind);
        EXPECT_EQ(item_->excludedFromPostEffects(), excluded) << kind;
    }
    run(6);
    EXPECT_FALSE(item_->excludedFromPostEffects());
    inputs_.cardTexturesOn = true;
    run(6);
    EXPECT_TRUE(item_->excludedFromPostEffects());
}

TEST_F(ShaderParameters, LitStrandsColorAndCoverageInputs) {
    inputs_.ribbonWidthScale = 1.5f;
    inputs_.frameDensity = 0.25f;
    // Neither coverage nor the hair effect is on, so kind 2 takes the item's colour directly:
    // "color" keeps the alpha of 0.8 while "diffuseColor" ends in 1.
    const auto& plain = run(2);
    EXPECT_EQ(plain.at("color"), (Values{0.2f, 0.4f, 0.6f, 0.8f}));
    EXPECT_EQ(plain.at("diffuseColor"), (Values{0.2f, 0.4f, 0.6f, 1.0f}));
    EXPECT_EQ(plain.at("lineCoverage"), Values{0.0f});
    EXPECT_EQ(plain.at("lineWidthScale"), Values{1.5f});
    EXPECT_EQ(plain.at("lineDensity"), Values{1.0f});  // the frame's density only with the density display on
    EXPECT_EQ(plain.count("iridescenceShift"), 0u);
    const HairHighlight highlight = hairHighlight(inputs_.look.specular, inputs_.look.roughness);
    EXPECT_EQ(plain.at("specularPower"), Values{highlight.power});

    inputs_.coverageDensity = true;
    // With the hair effect on, "color" and "diffuseColor" must stay unset, and the density of 0.25
    // now gets through because coverageDensity was switched on.
    const auto& effect = run(2, 1.0f, true, true);
    EXPECT_EQ(effect.count("color"), 0u);
    EXPECT_EQ(effect.count("diffuseColor"), 0u);
    EXPECT_EQ(effect.at("lineCoverage"), Values{1.0f});
    EXPECT_EQ(effect.at("lineDensity"), Values{0.25f});
    EXPECT_EQ(report_.kind, 2);
    EXPECT_TRUE(report_.hair && report_.coverage);
    EXPECT_EQ(report_.lineDensity, 0.25f);
    EXPECT_EQ(report_.widthScale, 1.5f);
    EXPECT_EQ(report_.registered, 1);  // the hair registry now holds the instance with coverage

    // Back to no coverage and no hair effect: kind 9 gets white where kind 2 got the item's
    // colour, and iridescence, which kind 2 lacks.
    const auto& colored = run(9);
    EXPECT_EQ(colored.at("color"), (Values{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(colored.at("iridescenceShift"), Values{inputs_.look.iridescenceShift});
    EXPECT_EQ(run(0).count("lineWidthScale"), 0u);
}

TEST_F(ShaderParameters, SurfacesAndCards) {
    const auto& mesh = run(5);
    EXPECT_EQ(mesh.at("diffuseColor"), (Values{0.2f, 0.4f, 0.6f, 1.0f}));
    EXPECT_EQ(mesh.at("specularColor"), (Values{0.0f, 0.0f, 0.0f, 1.0f}));
    const auto& card = run(6);
    EXPECT_EQ(card.at("solidColor"), (Values{0.2f, 0.4f, 0.6f, 0.8f}));
    EXPECT_EQ(card.at("color"), (Values{1.0f, 1.0f, 1.0f, 1.0f}));
}

// A texture parameter as the stand-in keeps it: the texture's address bits.
Values boundTexture(const MHWRender::MTexture* texture) {
    // The address is split into 24-bit pieces because a float holds whole numbers exactly only up
    // to 2^24. For 0x7f12345678 the low piece is 0x345678 and the next is 0x7f12. The shift binds
    // tighter than the mask, so no parentheses are needed.
    const auto handle = reinterpret_cast<std::uintptr_t>(texture);
    return {float(handle & 0xffffffu), float(handle >> 24 & 0xffffffu), 1.0f, 0.0f};
}

TEST_F(ShaderParameters, HairTubeDefaultsForLitKindsOnly) {
    CardMapTextures maps;
    MHWRender::MTexture* ramp = maps.rootToTipTexture();
    ASSERT_NE(ramp, nullptr);
    struct Case {
        int kind;
        bool withRamp;
        bool map, coverageMap, coverageSampler;
    };
    // Columns are the kind, whether the ramp is passed, then whether map, coverageMap and the
    // coverage sampler are expected. The last row shows that a card gets its coverage sampler even
    // without a ramp.
    const Case cases[] = {
        {2, true, true, false, false}, {9, true, true, false, false},   {10, true, true, false, false},
        {6, true, false, true, true},  {2, false, false, false, false}, {6, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.withRamp ? " with the ramp" : " without it"));
        run(c.kind);
        setHairTubeDefaults(state_.shader, c.kind, c.withRamp ? ramp : nullptr);
        const auto& p = state_.shader->standinParameters();
        // An unset name reads as an empty list, so comparing with Values{} asserts that the
        // parameter was never written.
        const auto at = [&p](const char* name) { return p.count(name) ? p.at(name) : Values{}; };
        const Values sampler{21.0f, 3.0f, 3.0f, 1.0f};
        EXPECT_EQ(at("ambientColor"), (Values{0.06f, 0.06f, 0.06f, 1.0f}));
        EXPECT_EQ(at("diffuse"), Values{0.85f});
        EXPECT_EQ(at("specularShift"), Values{6.0f});
        EXPECT_EQ(at("translucenceDepth"), Values{0.5f});
        EXPECT_EQ(at("tubeDirection"), Values{0.0f});
        EXPECT_EQ(at("isSingleSided"), Values{0.0f});
        EXPECT_EQ(at("textureSampler"), sampler);
        EXPECT_EQ(at("coverageMapSampler"), c.coverageSampler ? sampler : Values{});
        EXPECT_EQ(at("map"), c.map ? boundTexture(ramp) : Values{});
        EXPECT_EQ(at("coverageMap"), c.coverageMap ? boundTexture(ramp) : Values{});
    }
    // Other kinds get nothing.
    for (int kind : {0, 1, 3, 4, 5, 7, 8}) {
        run(kind);
        // A copy, not a reference: the live map would change along with the shader and always
        // equal itself.
        const auto before = state_.shader->standinParameters();
        setHairTubeDefaults(state_.shader, kind, ramp);
        EXPECT_EQ(state_.shader->standinParameters(), before) << kind;
    }
}

TEST_F(ShaderParameters, HairDebugModeIsZeroWithoutTheOptionVariable) {
    // Must come before the variable is set, since it checks the fallback for a variable that does
    // not exist.
    EXPECT_EQ(hairDebugMode(), 0);
    MGlobal::setOptionVarValue("quorvaneHairDebug", 3);
    EXPECT_EQ(hairDebugMode(), 3);
}

}  // namespace
}  // namespace quorvane::maya
