// Card map textures: which bakes load, the iridescence taken from a 32-bit
// Color alpha, the half-second file watch and reloads under a new name, and
// the bindings of the card item's shader.

#include "card_maps.h"
#include "texture_test_support.h"

#include <mayastandin/scene.h>
#include <mayastandin/textures.h>

#include <quorvane/cardmaps/card_preview.h>
#include <quorvane/display/display.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quorvane::maya::testing {
namespace {

// Gives each test a groom node, three small maps on disk and a CardMapTextures whose clock is the
// member now, so time passes only when a test adds to it.
class CardMaps : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        node = mayastandin::createGroom("groom1").shape;
        maps = std::make_unique<CardMapTextures>();
        maps->setClockForTest([this] { return now; });
        // The images are 4 x 2 and uniform. Color's alpha of 128 differs from its other channels,
        // so a test can tell which channel the iridescence came from.
        color = writeUniformTga("cardColor.tga", 4, 2, {200, 100, 50, 128});
        coverage = writeUniformTga("cardCoverage.tga", 4, 2, {255, 255, 255, 255});
        ao = writeUniformTga("cardAO.tga", 4, 2, {128, 128, 128, 255});
    }
    void TearDown() override {
        // The object is destroyed before the count, so a texture its destructor fails to give back
        // fails whichever test leaked it. The reset has to wait until after the count.
        maps.reset();
        EXPECT_EQ(mayastandin::liveTextures(), 0);
        mayastandin::reset();
    }
    // Builds the bake text as key=value pairs joined by semicolons. Atlas is a key the loader does
    // not look up, so it also shows that extra entries do no harm.
    std::string bake(bool withCoverage = true, bool withAo = false) const {
        std::string text = "Atlas=atlas.json;Color=" + color;
        if (withCoverage) text += ";Coverage=" + coverage;
        if (withAo) text += ";AO=" + ao;
        return text;
    }
    // Repeats the folding in loadCardMaps: Color, then Coverage, then AO, with 0 standing for an
    // absent AO. Change the two together, or the expected texture names no longer match.
    std::string combinedStamp(bool withAo = false) const {
        uint64_t combined = hashCombine(imageFileStamp(color), imageFileStamp(coverage));
        return std::to_string(hashCombine(combined, withAo ? imageFileStamp(ao) : 0));
    }

    MObject node;
    int64_t now = 1000;
    std::unique_ptr<CardMapTextures> maps;
    std::string color, coverage, ao;
};

TEST_F(CardMaps, ColorAndCoverageLoadWithoutAo) {
    ASSERT_TRUE(maps->loadCardMaps(node, bake()));
    MHWRender::MTexture* map = maps->cardMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::string(map->name().asChar()), "quorvaneCardMap:" + color + "@" + combinedStamp());
    MHWRender::MTextureDescription desc;
    map->textureDescription(desc);
    EXPECT_EQ(desc.fWidth, 4u);
    EXPECT_EQ(desc.fHeight, 2u);
    // The levels are 4 x 2, 2 x 1 and 1 x 1.
    EXPECT_EQ(desc.fMipmaps, 3u) << "the whole chain is generated";
    // The expected texels come from combineCardMaps itself, so this checks that its result reaches
    // the texture unchanged, not how the images are blended.
    const std::vector<uint8_t> expected = [&] {
        std::vector<uint8_t> c, v;
        for (int i = 0; i < 8; ++i) c.insert(c.end(), {200, 100, 50, 128}), v.insert(v.end(), {255, 255, 255, 255});
        return combineCardMaps(c, v, nullptr, 4, 2);
    }();
    EXPECT_EQ(map->standinData(), expected);
    // The bake text names no AO, so that slot keeps its empty path.
    EXPECT_EQ(maps->files()[2].path, "");

    // With AO the stamp and the texels change.
    ASSERT_TRUE(maps->loadCardMaps(node, bake(true, true)));
    EXPECT_EQ(std::string(maps->cardMap()->name().asChar()), "quorvaneCardMap:" + color + "@" + combinedStamp(true));
    EXPECT_NE(maps->cardMap()->standinData(), expected);
    // One map and one iridescence texture: the pair from the first load was released when the text
    // changed.
    EXPECT_EQ(mayastandin::liveTextures(), 2);
}

TEST_F(CardMaps, MissingOrMismatchedCoverageGivesNoTexture) {
    // With no Coverage entry its stamp stays 0, and the load stops before an image is read.
    EXPECT_FALSE(maps->loadCardMaps(node, bake(false)));
    EXPECT_EQ(maps->cardMap(), nullptr);
    // This file exists, so the stamps pass, and it is the size check, 2 x 2 against 4 x 2, that
    // refuses it.
    coverage = writeUniformTga("cardCoverageSmall.tga", 2, 2, {255, 255, 255, 255});
    EXPECT_FALSE(maps->loadCardMaps(node, bake()));
    EXPECT_EQ(maps->cardMap(), nullptr);
    // Iridescence is made only after the card map succeeds, so neither texture is left.
    EXPECT_EQ(maps->iridescence(), nullptr);
    // An AO of another size is left out.
    coverage = writeUniformTga("cardCoverage.tga", 4, 2, {255, 255, 255, 255});
    // The small AO still has a stamp that goes into the name, but the texels must equal those
    // combined without AO.
    ao = writeUniformTga("cardAOSmall.tga", 1, 1, {0, 0, 0, 255});
    ASSERT_TRUE(maps->loadCardMaps(node, bake(true, true)));
    std::vector<uint8_t> c, v;
    for (int i = 0; i < 8; ++i) c.insert(c.end(), {200, 100, 50, 128}), v.insert(v.end(), {255, 255, 255, 255});
    EXPECT_EQ(maps->cardMap()->standinData(), combineCardMaps(c, v, nullptr, 4, 2));
    EXPECT_EQ(mayastandin::liveTextures(), 2);
}

TEST_F(CardMaps, IridescenceComesFromA32BitColorAlpha) {
    ASSERT_TRUE(maps->loadCardMaps(node, bake()));
    MHWRender::MTexture* ir = maps->iridescence();
    ASSERT_NE(ir, nullptr);
    EXPECT_EQ(std::string(ir->name().asChar()), "quorvaneCardIridescence:" + color + "@" + combinedStamp());
    std::vector<uint8_t> expected;
    // Eight texels, each with Color's alpha of 128 in the first byte and zeros after it.
    for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {128, 0, 0, 0});
    EXPECT_EQ(ir->standinData(), expected);
    EXPECT_TRUE(ir->standinMipLevels().empty());

    // Three components write a 24-bit file, which has no alpha to take, so the one zero texel is
    // used in its place.
    color = writeUniformTga("cardColor24.tga", 4, 2, {200, 100, 50});
    ASSERT_TRUE(maps->loadCardMaps(node, bake()));
    MHWRender::MTextureDescription desc;
    maps->iridescence()->textureDescription(desc);
    EXPECT_EQ(desc.fWidth, 1u);
    EXPECT_EQ(desc.fHeight, 1u);
    EXPECT_EQ(maps->iridescence()->standinData(), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(CardMaps, TouchedCoverageReloadsWithinHalfASecondUnderANewName) {
    ASSERT_TRUE(maps->loadCardMaps(node, bake()));
    const std::string before = maps->cardMap()->name().asChar();
    const int acquired = mayastandin::texturesAcquired();
    EXPECT_TRUE(maps->loadCardMaps(node, bake()));
    EXPECT_EQ(mayastandin::texturesAcquired(), acquired) << "unchanged files make nothing";

    // Moving the write time is enough to change the stamp; the image bytes stay as they were.
    std::filesystem::last_write_time(coverage, std::filesystem::last_write_time(coverage) + std::chrono::seconds(10));
    // The last look was at the second load, with the clock at 1000. One nanosecond short of the
    // interval is still too early, and exactly the interval is enough.
    now += CardMapTextures::kCheckInterval - 1;
    EXPECT_FALSE(maps->cardMapsChanged()) << "looked at no sooner than half a second";
    now += 1;
    EXPECT_TRUE(maps->cardMapsChanged());
    EXPECT_FALSE(maps->cardMapsChanged()) << "the next look waits again";
    // The text is the same as before, so the reload happens because loadCardMaps compares the
    // stamps itself.
    ASSERT_TRUE(maps->loadCardMaps(node, bake()));
    EXPECT_NE(std::string(maps->cardMap()->name().asChar()), before);
    EXPECT_EQ(std::string(maps->cardMap()->name().asChar()), "quorvaneCardMap:" + color + "@" + combinedStamp());
    EXPECT_EQ(mayastandin::liveTextures(), 2);
    // The reload stored the new stamps, so a look after a full interval finds nothing moved.
    now += CardMapTextures::kCheckInterval;
    EXPECT_FALSE(maps->cardMapsChanged());
}

TEST_F(CardMaps, EmptyTextReleasesAndAnswersFalse) {
    // Nothing was loaded yet, so the empty text equals the stored one and the early return
    // answers.
    EXPECT_FALSE(maps->loadCardMaps(node, ""));
    EXPECT_FALSE(maps->cardMapsChanged());
    ASSERT_TRUE(maps->loadCardMaps(node, bake()));
    // Going from a bake to the empty text takes the release path, while the repeat below takes the
    // early return again.
    EXPECT_FALSE(maps->loadCardMaps(node, ""));
    EXPECT_EQ(mayastandin::liveTextures(), 0);
    EXPECT_FALSE(maps->loadCardMaps(node, ""));
    EXPECT_EQ(maps->cardBakeText(), "");
}

TEST_F(CardMaps, CardItemBindings) {
    ASSERT_TRUE(maps->loadCardMaps(node, bake()));
    ItemState cards;
    // The shader lists the parameters it accepts, so the bindings can be read back by name
    // afterwards.
    cards.shader =
        shaderWith("testCardSurface", {"map", "irMap", "irMapSampler", "coverageMap", "mapSize", "coverageMapSize"});
    maps->bindCardTextures(cards);
    const auto& p = cards.shader->standinParameters();
    EXPECT_TRUE(mayastandin::messagesOf("warning").empty());
    // The larger side of the 4 x 2 map.
    EXPECT_EQ(p.at("mapSize"), std::vector<float>{4.0f});
    EXPECT_EQ(p.at("coverageMapSize"), std::vector<float>{4.0f});
    // Both parameters get the same texture, the combined card map.
    EXPECT_EQ(p.at("map"), p.at("coverageMap"));
    EXPECT_NE(p.at("irMap"), p.at("map")) << "the iridescence texture, not the map";
    releaseShader(cards.shader);

    // The hair effect takes only the map; without maps the ramp stands in.
    cards.shader = shaderWith("testHairCard", {"map", "mapSize"});
    cards.hairEffect = true;
    maps->bindCardTextures(cards);
    // Exactly map and mapSize: the iridescence and coverage bindings are left out with the hair
    // effect.
    EXPECT_EQ(cards.shader->standinParameters().size(), 2u);
    releaseShader(cards.shader);
    // From here there is no map and no iridescence texture, so binding has to fall back to the
    // ramp.
    maps->releaseCardMaps();
    cards.shader = shaderWith("testCardSurface2", {"map", "irMap", "irMapSampler"});
    cards.hairEffect = false;
    maps->bindCardTextures(cards);
    // A null map leaves the parameter unset, while irMap is still filled.
    EXPECT_EQ(cards.shader->standinParameters().count("map"), 0u);
    EXPECT_EQ(cards.shader->standinParameters().count("irMap"), 1u);
    releaseShader(cards.shader);
    // The binding above already made the ramp, so this returns the kept texture. TearDown then
    // checks that the destructor releases it too.
    MHWRender::MTexture* ramp = maps->rootToTipTexture();
    ASSERT_NE(ramp, nullptr);
    EXPECT_EQ(std::string(ramp->name().asChar()), "quorvaneRootToTip");
    EXPECT_EQ(ramp->standinData(), rootToTipRamp(32));
    EXPECT_EQ(maps->rootToTipTexture(), ramp) << "made once";
}

}  // namespace
}  // namespace quorvane::maya::testing
