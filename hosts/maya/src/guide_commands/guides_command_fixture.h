#pragma once

// The tools' patch groom with the real quorvaneGuides in place of the
// recording one, and the plug texts and messages the tests compare.

#include "guides_command.h"
#include "tools_patch_fixture.h"

#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>

#include <string>
#include <vector>

namespace quorvane::maya::testing {

class GuidesCommandTest : public ToolsPatchTest {
protected:
    void SetUp() override {
        ToolsPatchTest::SetUp();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.deregisterCommand("quorvaneGuides"));
        ASSERT_TRUE(fn.registerCommand("quorvaneGuides", GuidesCommand::creator, GuidesCommand::newSyntax));
        mayastandin::clearLogs();
    }

    static MStatus guides(const std::string& flags) { return mayastandin::runCommand("quorvaneGuides " + flags); }
    static std::string guideData() { return mayastandin::plugNamed("groom1Shape.guideData").asString().asChar(); }
    static void setGuideData(const std::string& text) {
        mayastandin::plugNamed("groom1Shape.guideData").setString(text.c_str());
    }
    static std::string selection() {
        return mayastandin::runCommand("quorvaneGuides -listSelected") ? mayastandin::lastResult() : "<failed>";
    }
    static std::vector<std::string> errors() { return mayastandin::messagesOf("error"); }
    static std::string lastError() {
        const std::vector<std::string> all = errors();
        return all.empty() ? "" : all.back();
    }
    static GuideHierarchy stored() { return GuideHierarchy::fromJson(guideData()); }
    // The IDs of the stored guides in order, as decimal texts.
    static std::vector<std::string> guideIds() {
        std::vector<std::string> ids;
        for (const HierarchyGuide& g : stored().guides) ids.push_back(std::to_string(g.id));
        return ids;
    }
};

}  // namespace quorvane::maya::testing
