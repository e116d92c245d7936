#pragma once

// The tool palette every host shows: five sections of tools, each with its
// label, icon, default strength, hint and the settings its card offers, and
// the label and help of every setting. It describes the palette only.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

enum class ToolCategory : int32_t { Create = 0, Shape = 1, Trim = 2, Paint = 3, Guides = 4 };

struct ToolInfo {
    std::string id;
    std::string label;
    ToolCategory category = ToolCategory::Create;
    int32_t order = 0;
    std::string icon;
    float defaultStrength = 1.0f;
    bool isSigned = false;  // a negative strength reverses the tool
    std::string hint;
    std::vector<std::string> settings;

    bool hasSetting(const std::string& id) const;
};

struct SettingInfo {
    std::string id;
    std::string label;
    std::string hint;
};

const std::vector<ToolInfo>& toolCatalog();
const std::vector<ToolCategory>& toolCategories();
// "Create" ... "Guides"; empty for any other value.
const char* toolCategoryName(ToolCategory category);
// Exact, case-sensitive; null when no tool has the id.
const ToolInfo* findTool(const std::string& id);
std::vector<const ToolInfo*> toolsInCategory(ToolCategory category);
const std::vector<SettingInfo>& settingCatalog();
const SettingInfo* findSetting(const std::string& id);

}  // namespace quorvane
