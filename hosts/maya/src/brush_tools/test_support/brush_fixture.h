#pragma once

// The tools' patch groom with the brush registered: the stroke command and a
// context command that makes the brush context, made current as the tool.

#include "brush_context.h"
#include "brush_stroke_cmd.h"
#include "node_scene.h"
#include "tools_patch_fixture.h"

#include <maya/MFnPlugin.h>
#include <maya/MPxContextCommand.h>
#include <mayastandin/scene.h>

#include <string>

namespace quorvane::maya::testing {

class TestBrushContextCmd : public MPxContextCommand {
public:
    static void* creator() { return new TestBrushContextCmd; }
    MPxContext* makeObj() override { return new BrushContext; }
};

class BrushTest : public ToolsPatchTest {
protected:
    void SetUp() override {
        ToolsPatchTest::SetUp();
        if (HasFatalFailure()) return;
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerContextCommand("quorvaneBrushCtx", TestBrushContextCmd::creator, BrushStrokeCmd::kName,
                                              BrushStrokeCmd::creator, BrushStrokeCmd::newSyntax));
        ASSERT_TRUE(mayastandin::runCommand("quorvaneBrushCtx brush1"));
        context = static_cast<BrushContext*>(mayastandin::contextNamed("brush1"));
        ASSERT_NE(context, nullptr);
        mayastandin::clearLogs();
    }
    std::string guideData() const { return plugOf(groom.shape, "guideData").asString().asChar(); }
    // The newest command on the undo queue.
    static BrushStrokeCmd* lastStroke() { return dynamic_cast<BrushStrokeCmd*>(mayastandin::lastUndoCommand()); }

    BrushContext* context = nullptr;
};

}  // namespace quorvane::maya::testing
