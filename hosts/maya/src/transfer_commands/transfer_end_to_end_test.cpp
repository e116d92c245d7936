// The transfer command through the loaded plug-in on the example groom: moved
// by bounds onto a copy of its scalp shifted by (2, 0, 0), the shape's
// strands against the console program's evaluation of the exported groom,
// and undo back to the first scalp, strands and texts.

#include "command_test_results.h"
#include "console_evaluation.h"
#include "groom_shape.h"
#include "node_evaluator.h"
#include "node_scene.h"
#include "plugin_entry.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <mayastandin/scene.h>

#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

// Evaluates the strands of the shape itself. A failure is recorded with its error text but null is
// still returned, so callers assert on the result before they use it.
std::shared_ptr<const StrandSet> ownStrands(const MObject& shape) {
    std::string error;
    auto strands = strandsOnce(shape, 1.0f, &error, nullptr, false, nullptr);
    EXPECT_NE(strands, nullptr) << error;
    return strands;
}

TEST(TransferEndToEnd, MovedOntoAShiftedCopyOfTheScalp) {
    mayastandin::reset();
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "transfer_tests" / "end_to_end";
    useFreshSceneFolder(folder.generic_string());
    MObject plugin = mayastandin::pluginObject("Quorvane");
    ASSERT_TRUE(initializePlugin(plugin));
    // Fixes the time, so the evaluations before and after the move are made at the same frame.
    MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
    const PatchGroom patch = buildPatchGroom("groom1");
    const MObject shape = patch.nodes.shape;
    MeshLayout copy = patchScalpLayout(patch.document.at("scalp"));
    // Points are stored as flat x, y, z triples, so a step of 3 shifts x alone: indices 0, 3, 6
    // and so on.
    for (size_t i = 0; i < copy.points.size(); i += 3) copy.points[i] += 2.0f;
    createMesh("copy", copy);

    const auto before = ownStrands(shape);
    ASSERT_NE(before, nullptr);
    const char* texts[] = {"guideData", "partData", "flowData", "scalpMaps", "scalpTopology", "transferMarkers"};
    std::vector<std::string> firstTexts;
    // Copied into a std::string at once, because asChar points into a temporary MString that is
    // gone after the statement.
    for (const char* t : texts) firstTexts.push_back(plugOf(shape, t).asString().asChar());

    answerOf("quorvaneTransfer -fitBounds -scalp copy groom1");
    EXPECT_EQ(std::string(plugOf(shape, "inMesh").source().name().asChar()), "copyShape.worldMesh[0]");

#ifdef QUORVANE_CLI_PATH
    // Exported after the move, so the console program evaluates the groom on its new scalp.
    // Without the program's path this block is left out and only the connection and the undo are
    // tested.
    const std::string groomPath = (folder / "moved.groom").generic_string();
    answerOf("quorvaneExportGroom -f \"" + groomPath + "\" groom1");
    const StrandSet console = consoleEvaluation(groomPath, "transfer_end_to_end");
    const auto moved = ownStrands(shape);
    ASSERT_NE(moved, nullptr);
    // Counts are asserted first so that the difference below is taken between strands of the same
    // layout.
    ASSERT_EQ(console.strandCount(), moved->strandCount());
    ASSERT_EQ(console.pointCount(), moved->pointCount());
    const StrandDifference worst = strandDifference(console, *moved);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);
#endif

    // One undo has to restore the connection and all six texts listed above.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(std::string(plugOf(shape, "inMesh").source().name().asChar()), "groom1ScalpShape.worldMesh[0]");
    for (size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(plugOf(shape, texts[i]).asString().asChar(), firstTexts[i]) << texts[i];
    const auto after = ownStrands(shape);
    ASSERT_NE(after, nullptr);
    ASSERT_EQ(after->pointCount(), before->pointCount());
    const StrandDifference back = strandDifference(*before, *after);
    // Exact equality is asked for here, unlike the 1e-6 above: the same evaluator runs again on
    // restored input, whereas the console result has passed through a file and another program.
    EXPECT_EQ(back.point, 0.0);
    EXPECT_EQ(back.width, 0.0);
    // This test has no fixture to clean up after it, so it resets the scene itself at its start
    // and its end.
    mayastandin::reset();
}

}  // namespace
}  // namespace quorvane::maya::testing
