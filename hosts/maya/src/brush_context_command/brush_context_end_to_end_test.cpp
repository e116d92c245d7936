// A drawn debug stroke on the patch groom end to end: one undoable brush
// stroke whose strands the console program makes of the exported groom, and
// whose undo gives the fixture's strands back.

#include "brush_context_cmd_fixture.h"
#include "console_evaluation.h"
#include "export_groom_command.h"
#include "node_scene.h"

#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
class BrushContextEndToEnd : public BrushContextCmdTest {
protected:
    void SetUp() override {
        BrushContextCmdTest::SetUp();
        if (HasFatalFailure()) return;
        exportFromTestWorkspace();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerCommand(ExportGroomCmd::commandName, ExportGroomCmd::creator, exportGroomSyntax));
    }
    // The strands of the shape's evaluated frame, after a fresh compute.
    StrandSet shapeStrands() const {
        plugOf(groom.shape, "outStrandCount").asInt();
        return *shape->frameStrands();
    }
};

TEST_F(BrushContextEndToEnd, ADrawnStrokeMatchesTheConsoleProgramAndUndoGivesTheFixtureBack) {
    const StrandSet before = shapeStrands();
    const std::string original = guideData();
    // Across the middle guides' tips.
    const auto [x, y] = tipAt(4);
    std::string pairs;
    const int count = 8;
    for (int i = 0; i < count; ++i) pairs += " " + std::to_string(x - 28 + 8 * i) + " " + std::to_string(y);
    const size_t depth = mayastandin::undoDepth();
    ASSERT_TRUE(edit("-debugStroke \"draw" + pairs + "\"")) << ::testing::PrintToString(errors());
    EXPECT_EQ(mayastandin::lastResult(), "1");
    ASSERT_EQ(mayastandin::undoDepth(), depth + 1);
    EXPECT_NE(dynamic_cast<BrushStrokeCmd*>(mayastandin::lastUndoCommand()), nullptr);
    const nlohmann::json draws = nlohmann::json::parse(query("-debugStrokeDraws"));
    ASSERT_TRUE(draws.is_array());
    EXPECT_EQ(draws.size(), static_cast<size_t>(count + 1));
    EXPECT_NE(guideData(), original);

    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/brush_debug_stroke.groom";
    std::filesystem::remove(path);
    ASSERT_TRUE(mayastandin::runCommand("quorvaneExportGroom -f \"" + path + "\" groom1"))
        << ::testing::PrintToString(errors());
    const StrandSet brushed = shapeStrands();
    expectSameStrandSets(brushed, consoleEvaluation(path, "brush_debug_stroke"));
    EXPECT_GT(strandDifference(brushed, before).point, 1e-4) << "the stroke moved strands";

    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), original);
    expectSameStrandSets(shapeStrands(), before);
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
