/*
 * Checks which shader makeItemShader gives each item kind, what gets warned on failure, and which
 * render states and shader parameters the draw callbacks set and put back. The fixture starts each
 * case from cleared process states and draw counters and swaps short effect texts in for the line
 * effects. Cases that need a failure arrange it before the first request for that effect or graph,
 * because the outcome is then remembered. Shaders made through make() are collected and released
 * at teardown, and the groom is shared by the requests of one case.
 */
#include "draw_callbacks.h"
#include "line_effect_source.h"
#include "shader_selection.h"
#include "shading_test_support.h"
#include "surface_graphs.h"

#include <maya/MHWGeometry.h>
#include <maya/MPassContext.h>
#include <maya/MRenderer.h>

namespace quorvane::maya {
namespace {

using testing::warnings;
using Names = std::vector<std::string>;

// Holds little more than the technique names: the table of kinds compares them with the shader's
// source, and the refusals below name a piece of these texts.
const char kLinesEffect[] = "technique Plain { } technique Colored { } lineSamples";
const char kOverlayEffect[] = "technique Main { } gColor gLineWidth";

class ShaderSelection : public testing::ShadingTest {
protected:
    // The base class goes first because it resets mayastandin and the shading states, so the first
    // request in a case compiles the texts set here.
    void SetUp() override {
        testing::ShadingTest::SetUp();
        resetDrawCallbacksForTests();
        setLineEffectTextsForTests(kLinesEffect, kOverlayEffect);
    }
    // The shaders go back to the manager before the base class resets mayastandin, which supplied
    // that manager.
    void TearDown() override {
        for (MShaderInstance* shader : made_) manager().releaseShader(shader);
        clearLineEffectTextsForTests();
        resetDrawCallbacksForTests();
        testing::ShadingTest::TearDown();
    }
    const MShaderManager& manager() { return *MHWRender::MRenderer::theRenderer()->getShaderManager(); }
    // A null passes through without being recorded, so a test can compare a failed request with
    // nullptr and teardown releases real shaders only.
    MShaderInstance* keep(MShaderInstance* shader) {
        if (shader) made_.push_back(shader);
        return shader;
    }
    // The braces fill ItemShaderRequest by position, so this order must follow the struct's
    // fields: make(9, false, true) asks for kind 9 with hairEffect on and coverage off.
    MShaderInstance* make(int kind, bool coverage = false, bool hairEffect = false, bool hairShading = false) {
        return keep(makeItemShader(manager(), {kind, coverage, hairEffect, hairShading}, groom_));
    }
    // The color semantic stands alone here; with a depth semantic beside it, isColorPass answers
    // false and the callbacks leave the states as they were.
    static MHWRender::MDrawContext colorPass(unsigned int samples) {
        MHWRender::MDrawContext context;
        MStringArray semantics;
        semantics.append(MHWRender::MPassContext::kColorPassSemantic);
        context.standinPass().standinSetSemantics(semantics);
        context.standinSetColorTargetSamples(samples);
        return context;
    }
    std::shared_ptr<HairGroomState> groom_;
    std::vector<MShaderInstance*> made_;
};

// Gives the first component, or -1 for a parameter that was never set, so an expected 0 also
// proves that something wrote it.
float parameter(const MShaderInstance* shader, const char* name) {
    auto it = shader->standinParameters().find(name);
    return it == shader->standinParameters().end() ? -1.0f : it->second[0];
}

// The hair tube graph is not among those registered up front, yet kind 2 must come back with it,
// so that request has to register the graph itself.
TEST_F(ShaderSelection, EachKindTakesItsShader) {
    ASSERT_TRUE(ensureCardSurfaceGraph() && ensureScaleSurfaceGraph() && ensureHairSurfaceGraph());
    struct Case {
        int kind;
        bool coverage;
        int stock;  // -1 fragment, -2 effect
        const char* source;
    };
    // Coverage moves kind 0 from stock 0 to the Plain technique and kind 1 from stock 18 to
    // Colored, while kind 3 gets a stock shader even with coverage asked for.
    const Case cases[] = {{0, false, 0, ""},         {1, false, 18, ""},
                          {0, true, -2, "Plain"},    {1, true, -2, "Colored"},
                          {3, true, 10, ""},         {4, false, 11, ""},
                          {5, false, 1, ""},         {8, false, 3, ""},
                          {7, false, -2, "Main"},    {6, false, -1, "quorvaneCardSurface"},
                          {10, false, -1, "quorvaneScaleSurface"}, {9, true, -1, "quorvaneHairSurface"},
                          {2, true, -1, "quorvaneHairTubeSurface"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        MShaderInstance* shader = make(c.kind, c.coverage);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->standinStock(), c.stock);
        EXPECT_EQ(shader->standinSource(), c.source);
        EXPECT_EQ(shader->isTransparent(), false);
    }
    // Coverage graphs start from one sample a pixel; the thin lines' effect
    // registers no fragment.
    const Names beforeLines = mayastandin::registeredFragments();
    make(0, true);
    EXPECT_EQ(mayastandin::registeredFragments(), beforeLines);
}

// These kinds must get their shaders without a call to the fragment manager, which is stricter
// than adding no fragment.
TEST_F(ShaderSelection, UnlitLinesTouchNoFragment) {
    make(0, true);
    make(1, false);
    make(3, false);
    EXPECT_EQ(mayastandin::fragmentManagerCalls(), 0);
}

TEST_F(ShaderSelection, StrandLinesCompileFailureWarnsOnceAndLinesDrawStock) {
    // The refusal is for the OpenGL core profile alone, so the null after the switch to DirectX 11
    // comes from the remembered failure and not from a second refusal.
    mayastandin::refuseEffectCompile("technique Plain", MHWRender::kOpenGLCoreProfile, "line 3: syntax error");
    EXPECT_FALSE(strandLinesShaderCompiles(manager()));
    EXPECT_FALSE(strandLinesShaderCompiles(manager()));
    // With coverage asked for, the failure gives null and no stock replacement; the same kind
    // without coverage still gets stock shader 18 below.
    EXPECT_EQ(make(1, true), nullptr);
    EXPECT_EQ(warnings(), Names{"Quorvane: the strand lines' shader did not compile, so they draw without width as "
                                "coverage: line 3: syntax error"});
    EXPECT_EQ(make(1, false)->standinStock(), 18);
    // A draw API switch does not retry.
    mayastandin::setDrawApi(MHWRender::kDirectX11);
    EXPECT_EQ(strandLinesShader(manager(), false), nullptr);
    EXPECT_EQ(warnings().size(), 1u);
}

// Begins with the shader request and runs the compile test second, the reverse of the strand
// lines' case, so the single warning is checked from the other side too.
TEST_F(ShaderSelection, OverlayFailureWarnsOnceWhicheverFunctionMeetsIt) {
    mayastandin::refuseEffectCompile("technique Main", MHWRender::kOpenGLCoreProfile, "no gColor");
    EXPECT_EQ(overlayShader(manager()), nullptr);
    EXPECT_FALSE(overlayShaderCompiles(manager()));
    EXPECT_EQ(make(7), nullptr);
    EXPECT_EQ(warnings(), Names{"Quorvane: the overlay shader did not compile, so guides, parts and flow draw "
                                "depth-tested with the strands: no gColor"});
}

// Having no text to compile gives the same false as a failed compile but is not reported, so the
// warning list stays empty after both tests.
TEST_F(ShaderSelection, ApisWithoutALinesTextFailTheTestsSilently) {
    mayastandin::setDrawApi(MHWRender::kOpenGL);
    EXPECT_FALSE(strandLinesShaderCompiles(manager()));
    setLineEffectTextsForTests(kLinesEffect, "");
    EXPECT_FALSE(overlayShaderCompiles(manager()));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ShaderSelection, OneHairEffectFailureKeepsItOffOnEveryApi) {
    mayastandin::setDrawApi(MHWRender::kDirectX11);
    mayastandin::refuseEffectCompile("technique11", MHWRender::kDirectX11, "X3000: bad register");
    EXPECT_EQ(make(2, false, true, true), nullptr);
    // The groom exists although the request returned null: a failed compile does not undo making
    // it.
    ASSERT_NE(groom_, nullptr);
    mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
    // Read after the API switch, so that a retry by either of the two requests below would raise
    // the count.
    const int compiles = mayastandin::effectCompileCount();
    EXPECT_EQ(make(9, true, true, true), nullptr);
    EXPECT_EQ(make(6, false, true, true), nullptr);
    EXPECT_EQ(mayastandin::effectCompileCount(), compiles);
    EXPECT_EQ(warnings(), Names{"Quorvane: the hair shader did not compile, so the lit strands draw with Maya's "
                                "hair shading: X3000: bad register"});
}

// One effect serves the three kinds and the technique tells them apart. Coverage is off here, and
// the instances must still be marked not transparent.
TEST_F(ShaderSelection, HairEffectTechniquePerItem) {
    struct Case {
        int kind;
        const char* technique;
    };
    for (const Case& c : {Case{2, "Hair"}, Case{9, "HairColored"}, Case{6, "HairCard"}}) {
        MShaderInstance* shader = make(c.kind, false, true, true);
        ASSERT_NE(shader, nullptr) << c.kind;
        EXPECT_EQ(shader->standinSource(), c.technique);
        EXPECT_FALSE(shader->isTransparent());
    }
}

TEST_F(ShaderSelection, LitStrandsWithoutTheirGraphFallBack) {
    std::string graph = testing::fixture("hair_tube_surface.xml");
    // This graph has none of the text adaptSurfaceGraph searches for, so both strand graphs fail:
    // kind 2 falls back to Blinn, while kind 9 gets null.
    mayastandin::setMayaFragment("mayaHairTubeShaderSurface", "<fragment_graph name=\"broken\" />");
    EXPECT_EQ(make(2)->standinStock(), MShaderManager::k3dBlinnShader);
    EXPECT_EQ(make(9), nullptr);
}

TEST_F(ShaderSelection, ColorAndDepthPassSetsNoState) {
    MHWRender::MDrawContext context;
    MStringArray semantics;
    semantics.append(MHWRender::MPassContext::kColorPassSemantic);
    semantics.append(MHWRender::MPassContext::kDepthPassSemantic);
    context.standinPass().standinSetSemantics(semantics);
    // Four samples would switch alpha-to-coverage on for cards in a plain color pass, so the
    // unchanged blend state is due to the added depth semantic.
    context.standinSetColorTargetSamples(4);
    EXPECT_FALSE(isColorPass(context));
    MHWRender::MRenderItemList items;
    const auto* blend = context.getStateManager()->getBlendState();
    linesPreDraw(context, items, nullptr);
    cardCoveragePreDraw(context, items, nullptr);
    EXPECT_EQ(context.getStateManager()->getBlendState(), blend);
    EXPECT_FALSE(blend->desc().targetBlends[0].blendEnable || blend->desc().alphaToCoverageEnable);
    EXPECT_EQ(lineDrawCounts().hashed + lineDrawCounts().sampled, 0u);
    EXPECT_EQ(cardDrawCounts().sampled + cardDrawCounts().tested, 0u);
}

// A count set on the target wins over anti-aliasing. With anti-aliasing on and no target count the
// answer is 2; a target count of 0 then gives 1, and 8 gives 8.
TEST_F(ShaderSelection, SampleCountFromTheTargetOrTheAntiAliasing) {
    MHWRender::MDrawContext context;
    EXPECT_EQ(targetSampleCount(context), 1u);
    context.standinSetAntiAliasing(true);
    EXPECT_EQ(targetSampleCount(context), 2u);
    context.standinSetColorTargetSamples(0);
    EXPECT_EQ(targetSampleCount(context), 1u);
    context.standinSetColorTargetSamples(8);
    EXPECT_EQ(targetSampleCount(context), 8u);
}

TEST_F(ShaderSelection, CoverageLinesBlendAndTheLodBlendItemKeepsDepth) {
    MHWRender::MDrawContext context = colorPass(1);
    MShaderInstance* lines = make(0, true);
    MHWRender::MRenderItem* blendItem =
        MHWRender::MRenderItem::Create("quorvaneStrandsLodBlend", MHWRender::MRenderItem::MaterialSceneItem,
                                       MHWRender::MGeometry::kLines);
    MHWRender::MRenderItemList items;
    items.standinAppend(blendItem);
    // The pointers are kept so that the post-draw is held to putting back the very same state
    // objects, not merely equal ones.
    const auto* mayaBlend = context.getStateManager()->getBlendState();
    const auto* mayaDepth = context.getStateManager()->getDepthStencilState();
    lines->standinPreDraw()(context, items, lines);
    const auto* blend = context.getStateManager()->getBlendState();
    ASSERT_NE(blend, nullptr);
    EXPECT_TRUE(blend->desc().targetBlends[0].blendEnable);
    EXPECT_EQ(blend->desc().targetBlends[0].sourceBlend, MHWRender::MBlendState::kSourceAlpha);
    // Alpha has its own source factor, one, while color is weighted by source alpha.
    EXPECT_EQ(blend->desc().targetBlends[0].alphaSourceBlend, MHWRender::MBlendState::kOne);
    const auto* depth = context.getStateManager()->getDepthStencilState();
    ASSERT_NE(depth, nullptr);
    // The blend item is still depth-tested, with less-or-equal, but must not write depth.
    EXPECT_FALSE(depth->desc().depthWriteEnable);
    EXPECT_EQ(depth->desc().depthFunc, MHWRender::MStateManager::kCompareLessEqual);
    lines->standinPostDraw()(context, items, lines);
    EXPECT_EQ(context.getStateManager()->getBlendState(), mayaBlend);
    EXPECT_EQ(context.getStateManager()->getDepthStencilState(), mayaDepth);
    // A single draw raises both counters: hashed for the one-sample target and blendItem for the
    // item in the list.
    EXPECT_EQ(lineDrawCounts().hashed, 1u);
    EXPECT_EQ(lineDrawCounts().blendItem, 1u);
    MHWRender::MRenderItem::Destroy(blendItem);
}

// With four samples the pre-draw sets alphaToCoverage to 1 and alphaTest to 0, and the post-draw
// swaps them back, so the next draw starts from the alpha test.
TEST_F(ShaderSelection, MultiSampledCardsDrawWithAlphaToCoverage) {
    ASSERT_TRUE(ensureCardSurfaceGraph());
    MShaderInstance* card = make(6);
    MHWRender::MRenderItemList items;
    MHWRender::MDrawContext multi = colorPass(4);
    card->standinPreDraw()(multi, items, card);
    EXPECT_EQ(parameter(card, "alphaToCoverage"), 1.0f);
    EXPECT_EQ(parameter(card, "alphaTest"), 0.0f);
    EXPECT_TRUE(multi.getStateManager()->getBlendState()->desc().alphaToCoverageEnable);
    card->standinPostDraw()(multi, items, card);
    EXPECT_EQ(parameter(card, "alphaToCoverage"), 0.0f);
    EXPECT_EQ(parameter(card, "alphaTest"), 1.0f);
    // Each callback changes two parameters but updates the shader once, which makes two updates
    // for the whole draw.
    EXPECT_EQ(card->standinUpdates(), 2);

    MHWRender::MDrawContext single = colorPass(1);
    const auto* mayaBlend = single.getStateManager()->getBlendState();
    // With one sample the parameters already hold the wanted 0 and 1, so the update count stays at
    // 2 and the draw counts as tested.
    mayastandin::drawWithShader(single, items, card);
    EXPECT_EQ(card->standinUpdates(), 2);
    EXPECT_EQ(single.getStateManager()->getBlendState(), mayaBlend);
    EXPECT_EQ(cardDrawCounts().sampled, 1u);
    EXPECT_EQ(cardDrawCounts().tested, 1u);
}

TEST_F(ShaderSelection, SameSwitchTwiceUpdatesOnce) {
    ASSERT_TRUE(ensureCardSurfaceGraph());
    MShaderInstance* card = make(6);
    MHWRender::MDrawContext context = colorPass(1);
    setShaderSwitch(context, card, "alphaToCoverage", 1.0f, std::string("alphaTest"));
    setShaderSwitch(context, card, "alphaToCoverage", 1.0f, std::string("alphaTest"));
    EXPECT_EQ(card->standinUpdates(), 1);
    // 0 is what a reset instance starts from: nothing to update.
    resetShaderSwitch(card);
    // Had the 1 from above still been remembered after the reset, asking for 0 would be a change
    // and would cost an update.
    setShaderSwitch(context, card, "alphaToCoverage", 0.0f, std::string("alphaTest"));
    EXPECT_EQ(card->standinUpdates(), 1);
}

// The graph's lineSamples input starts at 1.0, so the one-sample draw updates nothing. The first
// four-sample draw updates once and the second finds 4 already set, though both count as sampled.
TEST_F(ShaderSelection, CoverageGraphsFollowTheSampleCount) {
    MShaderInstance* strands = make(2, true);
    ASSERT_EQ(strands->standinSource(), "quorvaneHairTubeSurface");
    MHWRender::MRenderItemList items;
    MHWRender::MDrawContext single = colorPass(1);
    mayastandin::drawWithShader(single, items, strands);
    EXPECT_EQ(strands->standinUpdates(), 0);
    MHWRender::MDrawContext multi = colorPass(4);
    mayastandin::drawWithShader(multi, items, strands);
    mayastandin::drawWithShader(multi, items, strands);
    EXPECT_EQ(parameter(strands, "lineSamples"), 4.0f);
    EXPECT_EQ(strands->standinUpdates(), 1);
    EXPECT_EQ(lineDrawCounts().sampled, 2u);
}

TEST_F(ShaderSelection, CardPassFollowsTheShadowSemantics) {
    // The hairEffect flag gives the card the effect's HairCard technique; cardPass is not among
    // the inputs that the card surface graph adds.
    MShaderInstance* card = make(6, false, true, true);
    ASSERT_NE(card, nullptr);
    MHWRender::MDrawContext context;
    MStringArray semantics;
    semantics.append(MHWRender::MPassContext::kPointLightShadowPassSemantic);
    semantics.append(MHWRender::MPassContext::kShadowPassSemantic);
    context.standinPass().standinSetSemantics(semantics);
    cardPassPreDraw(context, card);
    EXPECT_EQ(parameter(card, "cardPass"), 1.0f);
    // Choosing the card's pass is not counted as a sampled or tested draw.
    EXPECT_EQ(cardDrawCounts().sampled + cardDrawCounts().tested, 0u);
}

}  // namespace
}  // namespace quorvane::maya
