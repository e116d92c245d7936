/*
 * Tests the uniforms, the grid binding, the density texture's lifetime and the shader registry
 * against mayastandin. The fixture makes a real instance from the OpenGL effect text, so the tests
 * set parameters by the effect's own names and read back the stored values. Live texture counts
 * show whether the old texture was released.
 */
#include "hair_effect_source.h"
#include "hair_grid_binding.h"
#include "hair_shader_registry.h"

#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <maya/MTextureManager.h>
#include <mayastandin/scene.h>
#include <mayastandin/textures.h>

#include <quorvane/foundation/hair_color.h>

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

using Values = std::vector<float>;

// The shader is released before the reset, while its manager is still in place.
struct HairParameters : ::testing::Test {
    const MHWRender::MShaderManager* manager = nullptr;
    MHWRender::MShaderInstance* shader = nullptr;

    void SetUp() override {
        mayastandin::reset();
        mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
        manager = MHWRender::MRenderer::theRenderer()->getShaderManager();
        // The API must be set before this call, because the text is chosen by it.
        const std::string& text = hairEffectSource("Hair");
        shader = manager->getEffectsBufferShader(text.data(), unsigned(text.size()), "Hair");
        ASSERT_NE(shader, nullptr);
    }
    void TearDown() override {
        // A failed assertion in SetUp leaves this null, and TearDown still runs.
        if (shader) manager->releaseShader(shader);
        mayastandin::reset();
    }
    // at() throws for a name that was not set, so a missing parameter fails the test instead of
    // reading as zero.
    const Values& value(const char* name) { return shader->standinParameters().at(name); }
};

TEST_F(HairParameters, LookUniforms) {
    HairLook look;
    look.specular = 0.15f;
    look.roughness = 0.4f;
    look.specularRandom = 0.2f;
    look.roughnessRandom = 0.1f;
    look.tilt = 4.0f;
    const float colour[4] = {0.3f, 0.2f, 0.1f, 1.0f};
    // With v = 0 only the look's own random amounts remain in hairVariation.
    setHairLookParameters(*shader, colour, look, 0.0f, 0);
    const RenderLobes lobes = renderShadingOf(look);
    EXPECT_EQ(value("hairVariation"), (Values{0.2f, 0.1f, 0.0f, 0.0f}));
    EXPECT_EQ(value("hairColor"), (Values{0.3f, 0.2f, 0.1f, 1.0f}));
    EXPECT_EQ(value("hairWeights"), (Values{lobes.specularTint, 1.0f, 1.0f, lobeWidth(lobes.roughness)}));
    // The tilt of 4 degrees must arrive in radians, about 0.0698.
    EXPECT_FLOAT_EQ(value("hairLobes")[2], 4.0f * 3.14159265f / 180.0f);
    EXPECT_EQ(value("hairDebug"), Values{0.0f});
    setHairLookParameters(*shader, colour, look, 1.0f, 2);
    // 0.3 * 1 from the strand variation plus 0.2 from specularRandom.
    EXPECT_FLOAT_EQ(value("hairVariation")[0], 0.5f);
    EXPECT_FLOAT_EQ(value("hairVariation")[2], 0.06981317f);
    EXPECT_EQ(value("hairDebug"), Values{2.0f});
    const WetLookUniform wet = wetShadingUniform(lobes.roughness);
    EXPECT_EQ(value("hairWetLook"), (Values{wet.x, wet.y, wet.z, wet.w}));
}

TEST_F(HairParameters, GridBindsOnlyWhenActive) {
    auto state = std::make_shared<HairGroomState>();
    // bindHairGrid records identities only for a registered instance, so this has to come before
    // the binding calls.
    registerHairShader(shader, state, true, false);
    ASSERT_NE(state->densityTextureFor(4, 3, 2), nullptr);
    state->gridValid = true;
    // The texture exists and the grid is valid, so the zero opacity alone must switch it off.
    bindHairGrid(*shader, state, 0.0f);
    EXPECT_EQ(value("gGridSize")[3], 0.0f);
    EXPECT_EQ(value("gGridParams"), (Values{0.0f, 1.3f, 24.0f, 1.0f}));
    // Starting from 1 shows that the zero below was really written.
    uint64_t texture = 1, grid = 1;
    ASSERT_TRUE(hairShaderGridBinding(shader, texture, grid));
    EXPECT_EQ(texture, 0u);

    // An arbitrary value that only has to come back unchanged from the registry.
    state->gridIdentity = 77;
    bindHairGrid(*shader, state, 0.6f);
    EXPECT_EQ(value("gGridSize"), (Values{4.0f, 3.0f, 2.0f, 1.0f}));
    EXPECT_FLOAT_EQ(value("gGridParams")[0], 0.6f);
    EXPECT_EQ(value("gDensityTexture")[2], 1.0f);
    EXPECT_EQ(shader->standinParameters().count("gDensitySampler"), 1u);
    ASSERT_TRUE(hairShaderGridBinding(shader, texture, grid));
    EXPECT_EQ(texture, state->textureIdentity);
    EXPECT_EQ(grid, 77u);
    // No state: grid off.
    bindHairGrid(*shader, nullptr, 0.6f);
    EXPECT_EQ(value("gGridSize")[3], 0.0f);
}

TEST_F(HairParameters, DensityTextureFollowsTheCellCounts) {
    HairGroomState state;
    MHWRender::MTexture* first = state.densityTextureFor(8, 8, 8);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(state.densityTextureFor(8, 8, 8), first);
    MHWRender::MTextureDescription desc;
    first->textureDescription(desc);
    EXPECT_EQ(desc.fTextureType, MHWRender::kVolumeTexture);
    // 8 bytes per cell times 8 x 8 cells, 512 bytes for a slice.
    EXPECT_EQ(desc.fBytesPerSlice, 8u * 8u * 8u);
    // Counted in bytes: 512 cells of 8 bytes make 4096.
    EXPECT_EQ(first->standinData().size(), 8u * 8u * 8u * 8u);
    const std::string firstName = first->name().asChar();
    MHWRender::MTexture* second = state.densityTextureFor(8, 8, 16);
    ASSERT_NE(second, nullptr);
    const std::string secondName = second->name().asChar();
    EXPECT_NE(secondName.find("_8x8x16_"), std::string::npos);
    // The counter is the last part of the texture name, after the final underscore.
    auto serial = [](const std::string& n) { return std::stoull(n.substr(n.rfind('_') + 1)); };
    // A growing number shows that the second texture did not reuse the first one's name.
    EXPECT_GT(serial(secondName), serial(firstName));
    EXPECT_EQ(mayastandin::liveTextures(), 1);  // the old one released
    // A refused texture leaves zero counts, so the next call tries again.
    mayastandin::refuseTextures("_2x2x2_");
    // The refusal matches on the counts inside the name, so this size fails while the earlier ones
    // succeeded.
    EXPECT_EQ(state.densityTextureFor(2, 2, 2), nullptr);
    EXPECT_EQ(state.cells[0], 0u);
    // Still the two that succeeded; a refused texture returns before the count is raised.
    EXPECT_EQ(state.texturesCreated, 2u);
    // The 8 x 8 x 16 texture is released even though its replacement was refused.
    EXPECT_EQ(mayastandin::liveTextures(), 0);
}

TEST_F(HairParameters, RegistryEntries) {
    // A made-up address that serves only as a registry key, so it must not be dereferenced.
    const auto* unseen = reinterpret_cast<const MHWRender::MShaderInstance*>(0x10);
    EXPECT_EQ(updateHairShaderEntry(nullptr, true, nullptr), -1);
    EXPECT_EQ(hairShaderCoverageState(unseen), -1);
    auto groom = std::make_shared<HairGroomState>();
    // The first update for a key reports -1 because there is no earlier state; the next one, with
    // the flag changed, reports 1.
    EXPECT_EQ(updateHairShaderEntry(unseen, true, groom), -1);
    EXPECT_EQ(updateHairShaderEntry(unseen, false, groom), 1);
    EXPECT_EQ(hairShaderCoverageState(unseen), 0);
    uint64_t t = 0, g = 0;
    // An unregistered key gives false, not a pair of zeros.
    EXPECT_FALSE(hairShaderGridBinding(reinterpret_cast<const MHWRender::MShaderInstance*>(0x20), t, g));
}

}  // namespace
}  // namespace quorvane::maya
