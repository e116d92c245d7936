#include <quorvane/cardmaps/card_bake_files.h>

#include "image/image_test_support.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(CardMapsText, FormatAndPrefix) {
    EXPECT_EQ(formatCardMaps("", "", 0), "Color=Color.tga;Coverage=Coverage.tga;AO=AO.tga;Atlas=Atlas.json;Bake=0");
    const std::string text = formatCardMaps("out/hero_", "Cards:123", 2);
    EXPECT_EQ(text,
              "Color=out/hero_Color.tga;Coverage=out/hero_Coverage.tga;AO=out/hero_AO.tga;Atlas=out/hero_Atlas.json;"
              "Strands=Cards:123;Bake=2");
    EXPECT_EQ(formatCardMaps("p", "", -1),
              "Color=pColor.tga;Coverage=pCoverage.tga;AO=pAO.tga;Atlas=pAtlas.json;Bake=-1");
    EXPECT_EQ(cardMapsPrefix(text), "out/hero_");
    EXPECT_EQ(cardMapsPrefix("AO=x/AO.tga"), "");
    EXPECT_EQ(cardMapsPrefix("Color=x/Colour.tga"), "");
    EXPECT_EQ(cardMapsPrefix("Color=Color.tga"), "");
    EXPECT_EQ(cardMapsPrefix("Color=a/Color.tga;Color=b/Color.tga"), "b/");
}

TEST(CardMapsText, MovingToAnotherPrefix) {
    const std::string text = formatCardMaps("out/hero_", "Cards:123", 2);
    EXPECT_EQ(withCardMapsPrefix(text, "bakes/h_"),
              "Color=bakes/h_Color.tga;Coverage=bakes/h_Coverage.tga;AO=bakes/h_AO.tga;Atlas=bakes/h_Atlas.json;"
              "Strands=Cards:123;Bake=2");
    EXPECT_EQ(withCardMapsPrefix("Color=out\\hero_Color.tga;AO=out\\hero_AO.tga", "x/"),
              "Color=x/Color.tga;AO=x/AO.tga");
    EXPECT_EQ(withCardMapsPrefix("Color=a/Color.tga;;Atlas=b/Atlas.json;note", "c/"),
              "Color=c/Color.tga;Atlas=b/Atlas.json;note");
    EXPECT_EQ(withCardMapsPrefix("AO=a/AO.tga;;x", "c/"), "AO=a/AO.tga;;x");
}

TEST(CardBakeFiles, NamesAndPaths) {
    EXPECT_EQ(cardBakeFiles("x_"),
              (std::vector<std::string>{"x_Depth.tga", "x_Coverage.tga", "x_Tangent.tga", "x_Attribute.tga",
                                        "x_Color.tga", "x_AO.tga", "x_Normal.tga", "x_Atlas.json"}));
    EXPECT_EQ(cardMapFiles("x_").size(), 7u);
    EXPECT_EQ(cardPreviewFile("x_"), "x_Preview.png");
    EXPECT_EQ(groomFileCardBakePrefix("hero"), "hero_cards/hero_");
    EXPECT_EQ(groomFileCardBakePath("grooms\\hero.groom"), "grooms/hero_cards/hero_");
    EXPECT_EQ(groomFileCardBakePath("hero.groom"), "hero_cards/hero_");
    EXPECT_EQ(groomFileCardBakePath("a/b/hero.final.groom"), "a/b/hero.final_cards/hero.final_");
    EXPECT_EQ(cardBakePrefix("out\\bakes", "hero"), "out/bakes/hero_");
    EXPECT_EQ(cardBakePrefix("out/bakes/", "hero"), "out/bakes/hero_");
    EXPECT_EQ(cardBakePrefix("", "hero"), "hero_");
}

TEST(CardBakeFiles, ExistsNeedsAtlasAndColor) {
    testing::ScratchDir dir;
    const std::string prefix = dir.file("h_");
    EXPECT_FALSE(cardBakeExists(""));
    EXPECT_FALSE(cardBakeExists(prefix));
    testing::writeBytes(cardAtlasFile(prefix), testing::textBytes("{}"));
    EXPECT_FALSE(cardBakeExists(prefix));
    testing::writeBytes(cardMapFile(prefix, "Color"), {0});
    EXPECT_TRUE(cardBakeExists(prefix));
}

}  // namespace
}  // namespace quorvane
