// The bytes brush strokes hold for undo, as the context command reports
// them: a texture paint stroke's record adds to them until Maya drops it.

#include "brush_context_cmd_fixture.h"
#include "command_test_results.h"
#include "node_scene.h"
#include "scalp_maps_cmd.h"
#include "scene_folders.h"

#include <maya/M3dView.h>
#include <maya/MPoint.h>

#include <gtest/gtest.h>

#include <string>

namespace quorvane::maya::testing {
namespace {

class BrushHeldBytesTest : public BrushContextCmdTest {
protected:
    void SetUp() override {
        BrushContextCmdTest::SetUp();
        if (HasFatalFailure()) return;
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerCommand(ScalpMapsCmd::commandName, ScalpMapsCmd::creator, ScalpMapsCmd::newSyntax));
        useFreshSceneFolder(testFolder(QUORVANE_TEST_OUTPUT_DIR, "brush_held_bytes").generic_string());
        refreshSceneFolders();
        ASSERT_TRUE(mayastandin::runCommand(
            "quorvaneScalpMaps -make tint -kind texture -texture maps/tint.png -color -res 64 groom1"))
            << lastError();
        mayastandin::clearLogs();
    }
    static double held() { return std::stod(query("-heldUndoBytes")); }
    // Across the scalp at the root of the middle guide.
    std::string strokeOverGuides() const {
        const Vec3f& root = frameGuides()->guides.at(4).points.front();
        short x = 0, y = 0;
        EXPECT_TRUE(M3dView::active3dView().worldToView(MPoint(root.x, root.y, root.z), x, y));
        std::string words;
        for (int i = 0; i < 4; ++i) words += " " + std::to_string(x + 8 * i) + " " + std::to_string(y);
        return words;
    }
};

TEST_F(BrushHeldBytesTest, APaintStrokesRecordIsHeldUntilMayaDropsIt) {
    const double before = held();
    ASSERT_TRUE(edit("-mode paint -paintKind texture -paintTexture tint -attribute tint -paintColor 1 0 0 1"));
    ASSERT_TRUE(edit("-debugStroke \"" + strokeOverGuides() + "\"")) << lastError();
    ASSERT_EQ(mayastandin::lastResult(), "1")
        << ::testing::PrintToString(mayastandin::messagesOf("warning")) << ::testing::PrintToString(errors());
    const double painted = held();
    EXPECT_GT(painted, before);
    auto* stroke = dynamic_cast<BrushStrokeCmd*>(mayastandin::lastUndoCommand());
    ASSERT_NE(stroke, nullptr);
    EXPECT_DOUBLE_EQ(painted - before, static_cast<double>(stroke->heldBytes()));

    // Undone, Maya keeps the stroke for redo; a new command drops it.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_DOUBLE_EQ(held(), painted);
    ASSERT_TRUE(edit("-mode comb"));
    ASSERT_TRUE(edit("-debugStroke \"" + strokeOverGuides() + "\""));
    EXPECT_DOUBLE_EQ(held(), before);
}

}  // namespace
}  // namespace quorvane::maya::testing
