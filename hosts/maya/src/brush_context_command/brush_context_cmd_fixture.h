#pragma once

// The tools' patch groom with the real guides command, the brush context
// command and its stroke command registered, and a context made current as
// the tool.

#include "brush_context.h"
#include "brush_context_cmd.h"
#include "brush_stroke_cmd.h"
#include "guides_command_fixture.h"

#include <maya/MFnPlugin.h>
#include <mayastandin/scene.h>

#include <string>

namespace quorvane::maya::testing {

class BrushContextCmdTest : public GuidesCommandTest {
protected:
    void SetUp() override {
        GuidesCommandTest::SetUp();
        if (HasFatalFailure()) return;
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerContextCommand(BrushContextCmd::kName, BrushContextCmd::creator, BrushStrokeCmd::kName,
                                              BrushStrokeCmd::creator, BrushStrokeCmd::newSyntax));
        ASSERT_TRUE(mayastandin::runCommand("quorvaneBrushCtx brush1"));
        context = static_cast<BrushContext*>(mayastandin::contextNamed("brush1"));
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(mayastandin::setTool("brush1"));
        mayastandin::clearLogs();
    }

    static MStatus edit(const std::string& flags) {
        return mayastandin::runCommand("quorvaneBrushCtx -e " + flags + " brush1");
    }
    // The answer of a query, "<failed>" when it fails.
    static std::string query(const std::string& flag) {
        return mayastandin::runCommand("quorvaneBrushCtx -q " + flag + " brush1") ? mayastandin::lastResult()
                                                                                  : "<failed>";
    }
    // The port pixel of the tip of the guide at `index` in hierarchy order.
    std::pair<short, short> tipAt(size_t index) const { return tipPixel(frameGuides()->guides.at(index)); }

    BrushContext* context = nullptr;
};

}  // namespace quorvane::maya::testing
