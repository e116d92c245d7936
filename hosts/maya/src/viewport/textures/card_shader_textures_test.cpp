// Texture parameters of item shaders: the warning naming what a shader has,
// and the samplers set beside the maps.

#include "card_shader_textures.h"
#include "texture_test_support.h"
#include "texture_uploads.h"

#include <maya/MStateManager.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace quorvane::maya::testing {
namespace {

class ShaderTextures : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        texture = acquireRgbaTexture(*textureManager(), "t", 1, 1, {1, 2, 3, 4}, false);
        ASSERT_NE(texture, nullptr);
    }
    void TearDown() override {
        releaseTexture(texture);
        for (MHWRender::MShaderInstance* shader : shaders) releaseShader(shader);
        mayastandin::reset();
    }
    // The new shader joins the list for TearDown. The list's size before the push numbers its
    // name, so the first is testShader0 and the next testShader1.
    MHWRender::MShaderInstance* shader(const std::vector<std::string>& names) {
        shaders.push_back(shaderWith("testShader" + std::to_string(shaders.size()), names));
        return shaders.back();
    }
    // The floats recorded for a parameter, or an empty vector if it was not set. The empty one is
    // static because the function returns a reference.
    const std::vector<float>& parameter(MHWRender::MShaderInstance* s, const std::string& name) {
        static const std::vector<float> none;
        const auto it = s->standinParameters().find(name);
        return it == s->standinParameters().end() ? none : it->second;
    }
    MHWRender::MTexture* texture = nullptr;
    std::vector<MHWRender::MShaderInstance*> shaders;
};

// The expected text ends in a blank because the list is built by adding one after each name, the
// last included.
TEST_F(ShaderTextures, MissingIridescenceParameterWarnsWithTheShadersNames) {
    MHWRender::MShaderInstance* card = shader({"map", "mapSize"});
    bindIridescenceMap(card, texture);
    EXPECT_EQ(
        mayastandin::messagesOf("warning"),
        std::vector<std::string>{"Quorvane: the card shader has no texture parameter 'irMap'; it has: map mapSize "});
    EXPECT_TRUE(parameter(card, "map").empty()) << "nothing else is bound";
}

TEST_F(ShaderTextures, IridescenceMapAndItsSampler) {
    MHWRender::MShaderInstance* card = shader({"irMap", "irMapSampler"});
    bindIridescenceMap(card, texture);
    EXPECT_TRUE(mayastandin::messagesOf("warning").empty());
    ASSERT_EQ(parameter(card, "irMap").size(), 4u);
    EXPECT_EQ(parameter(card, "irMap")[2], 1.0f) << "a texture is bound";
    // Linear without mip blending; U keeps the default wrap, V and W clamp.
    EXPECT_EQ(parameter(card, "irMapSampler"), (std::vector<float>{20, 1, 3, 3}));
}

// Both null checks come before any parameter is looked up. That is why asking for irMap, which
// this shader lacks, gives no warning here.
TEST_F(ShaderTextures, NullTextureSetsNothingAndWarnsNot) {
    MHWRender::MShaderInstance* card = shader({"map"});
    setCardShaderTexture(card, "irMap", nullptr);
    setTextureShaderMap(card, nullptr);
    setCardShaderTexture(nullptr, "map", texture);
    EXPECT_TRUE(mayastandin::messagesOf("warning").empty());
    EXPECT_TRUE(card->standinParameters().empty());
}

TEST_F(ShaderTextures, TextureShaderMapAndSampler) {
    MHWRender::MShaderInstance* solid = MHWRender::MRenderer::theRenderer()->getShaderManager()->getStockShader(
        MHWRender::MShaderManager::k3dSolidTextureShader);
    // The stock shader is not made by shader(), so it is added by hand for TearDown to release.
    shaders.push_back(solid);
    setTextureShaderMap(solid, texture);
    EXPECT_EQ(parameter(solid, "map")[2], 1.0f);
    EXPECT_EQ(parameter(solid, "textureSampler"), (std::vector<float>{21, 3, 3, 1}));

    // This shader has the sampler but no map. The warning therefore comes from the texture alone,
    // and the names are listed in the order given here.
    MHWRender::MShaderInstance* other = shader({"color", "textureSampler"});
    setTextureShaderMap(other, texture);
    EXPECT_EQ(mayastandin::messagesOf("warning"),
              std::vector<std::string>{
                  "Quorvane: the texture shader has no texture parameter 'map'; it has: color textureSampler "});
}

}  // namespace
}  // namespace quorvane::maya::testing
