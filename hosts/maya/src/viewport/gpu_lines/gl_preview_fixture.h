#pragma once

// The patch groom drawn on OpenGL with the GPU look preview at hand: its
// command registered and the look kernels compiled, for the tests that drag
// a param and watch what the viewport's items do with the preview.

#include "gl_viewport_fixture.h"
#include "gpu_kernels_wait.h"
#include "gpu_preview_cmd.h"

#include <maya/MFnPlugin.h>
#include <mayastandin/scene.h>

#include <string>

namespace quorvane::maya::testing {

class GlPreviewTest : public GlViewportTest {
protected:
    void SetUp() override {
        GlViewportTest::SetUp();
        if (IsSkipped()) return;
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerCommand(GpuPreviewCmd::commandName, GpuPreviewCmd::creator, GpuPreviewCmd::newSyntax));
        ASSERT_TRUE(waitForGpuKernels(true));
    }
    static std::string answer(const std::string& command) {
        EXPECT_TRUE(mayastandin::runCommand(command)) << command;
        return mayastandin::lastResult();
    }
};

}  // namespace quorvane::maya::testing
