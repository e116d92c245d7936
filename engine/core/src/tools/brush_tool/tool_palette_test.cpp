#include <quorvane/tools/tool_palette.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

std::vector<std::string> ids(const std::vector<const ToolInfo*>& tools) {
    std::vector<std::string> out;
    for (const ToolInfo* t : tools) out.push_back(t->id);
    return out;
}

TEST(ToolPalette, ToolsInOrderWithTheirSettings) {
    const std::vector<ToolInfo>& tools = toolCatalog();
    ASSERT_EQ(tools.size(), 21u);
    EXPECT_EQ(tools.front().id, "place");
    EXPECT_EQ(tools.back().id, "freeze");
    for (size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(tools[i].order, static_cast<int32_t>(i));
        EXPECT_EQ(tools[i].icon, tools[i].id);
        EXPECT_FALSE(tools[i].hint.empty()) << tools[i].id;
    }
    EXPECT_EQ(ids(toolsInCategory(ToolCategory::Trim)), (std::vector<std::string>{"cut", "length", "erase"}));
    EXPECT_EQ(ids(toolsInCategory(ToolCategory::Paint)), (std::vector<std::string>{"paint"}));
    EXPECT_EQ(ids(toolsInCategory(ToolCategory::Guides)), (std::vector<std::string>{"select", "freeze"}));
    EXPECT_EQ(findTool("paint")->settings,
              (std::vector<std::string>{"radius", "strength", "falloff", "falloffProfile", "symmetry", "selectedOnly",
                                        "pressure", "frontFacingOnly", "map", "alpha", "smoothStrength"}));
    const ToolInfo* shape = findTool("shape");
    ASSERT_NE(shape, nullptr);
    EXPECT_FALSE(shape->hasSetting("collide"));
    EXPECT_TRUE(shape->hasSetting("strengthProfile"));
    EXPECT_EQ(shape->settings.back(), "tube");
    EXPECT_EQ(shape->settings.size(), 11u);
    EXPECT_TRUE(findTool("lift")->isSigned);
    EXPECT_FLOAT_EQ(findTool("smooth")->defaultStrength, 0.5f);
    EXPECT_EQ(findTool("comb")->settings.back(), "targets");
    EXPECT_EQ(findTool("Comb"), nullptr);
    EXPECT_EQ(findTool("comb")->hint,
              "Drag guides along the stroke, roots pinned (Stretch: they get longer or shorter as you pull).");
}

TEST(ToolPalette, CategoriesAndSettings) {
    ASSERT_EQ(toolCategories().size(), 5u);
    const char* names[] = {"Create", "Shape", "Trim", "Paint", "Guides"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(toolCategoryName(toolCategories()[i]), names[i]);
    EXPECT_STREQ(toolCategoryName(static_cast<ToolCategory>(5)), "");
    EXPECT_STREQ(toolCategoryName(static_cast<ToolCategory>(-1)), "");
    EXPECT_EQ(settingCatalog().size(), 25u);
    ASSERT_NE(findSetting("falloff"), nullptr);
    EXPECT_EQ(findSetting("falloff")->label, "Falloff");
    EXPECT_EQ(findSetting("collide")->label, "Keep off scalp");
    EXPECT_EQ(findSetting("nothing"), nullptr);
    // Every setting a card shows is in the catalog.
    for (const ToolInfo& tool : toolCatalog())
        for (const std::string& id : tool.settings) EXPECT_NE(findSetting(id), nullptr) << tool.id << " " << id;
}

}  // namespace
}  // namespace quorvane
