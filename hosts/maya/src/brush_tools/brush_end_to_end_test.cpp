// A scripted comb and the same comb through the brush context on the patch
// groom: each one stroke on the undo queue; then the shape's strands equal
// the console program's evaluation of the node's inputs, and undo gives the
// fixture's strands back.

#include "brush_fixture.h"

#include "groom_shape.h"
#include "node_inputs.h"
#include "node_scene.h"

#include <maya/MAnimControl.h>
#include <mayastandin/scene.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

using BrushEndToEnd = BrushTest;

StrandSet shapeStrands(const MObject& shapeNode, GroomShape& shape) {
    plugOf(shapeNode, "outStrandCount").asInt();
    const std::shared_ptr<const StrandSet> strands = shape.frameStrands();
    EXPECT_NE(strands, nullptr);
    return strands ? *strands : StrandSet();
}

void expectSameStrands(const StrandSet& a, const StrandSet& b) {
    ASSERT_EQ(a.strandCount(), b.strandCount());
    ASSERT_EQ(a.pointCount(), b.pointCount());
    const StrandDifference worst = strandDifference(a, b);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);
}

TEST_F(BrushEndToEnd, ScriptedAndInteractiveCombsMatchTheConsoleProgram) {
    MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
    const StrandSet fixture = shapeStrands(groom.shape, *shape);
    ASSERT_GT(fixture.strandCount(), 0u);

    const Vec3f tip = frameGuides()->guides[4].points.back();
    char points[160];
    std::snprintf(points, sizeof points, "-p %g %g %g -p %g %g %g", tip.x, tip.y, tip.z, tip.x + 1.0f, tip.y, tip.z);
    ASSERT_TRUE(mayastandin::runCommand(std::string("quorvaneBrushStroke -radius 2 ") + points + " groom1"));
    EXPECT_EQ(mayastandin::undoDepth(), 1u);

    ASSERT_TRUE(mayastandin::setTool("brush1"));
    const auto [x, y] = tipPixel(frameGuides()->guides[2]);
    ASSERT_TRUE(mayastandin::press(x, y));
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(mayastandin::drag(static_cast<short>(x + 6 * i), y));
    ASSERT_TRUE(mayastandin::release(static_cast<short>(x + 30), y));
    ASSERT_EQ(mayastandin::undoDepth(), 2u);
    ASSERT_NE(dynamic_cast<BrushStrokeCmd*>(mayastandin::lastUndoCommand()), nullptr);

    const StrandSet brushed = shapeStrands(groom.shape, *shape);
    StrandDifference moved = strandDifference(brushed, fixture);
    EXPECT_GT(moved.point, 1e-3);

#ifdef QUORVANE_CLI_PATH
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "brush_end_to_end";
    fs::create_directories(folder);
    GroomFile file;
    file.data = readNodeInputs(groom.shape, nullptr, nullptr);
    file.framesPerSecond = 24.0;
    const std::string groomPath = (folder / "brushed.groom").generic_string();
    writeGroomFile(groomPath, file);
    const std::string archive = (folder / "brushed.abc").generic_string();
    const std::string command =
        std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" + archive + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expectSameStrands(readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), "groom"), brushed);
#endif

    ASSERT_TRUE(mayastandin::undo());
    ASSERT_TRUE(mayastandin::undo());
    expectSameStrands(shapeStrands(groom.shape, *shape), fixture);
}

// A stroke in shot-sculpt mode without a layer name records a layer named
// after the current frame; a time past the frames an int32 names is on its
// end frame rather than wrapping to another frame's layer.
TEST_F(BrushEndToEnd, AShotSculptNamesItsLayerAfterTheNearestFrame) {
    const struct {
        double frame;
        const char* layer;
    } cases[] = {{12.4, "\"shot12\""}, {-2.5, "\"shot-3\""}, {3e9, "\"shot2147483647\""},
                 {-3e9, "\"shot-2147483648\""}};
    ASSERT_TRUE(plugOf(groom.shape, "shotSculpt").setBool(true));
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    for (const auto& c : cases) {
        // The stroke before names the layer the next one adds to; unnamed, it makes its own.
        ASSERT_TRUE(plugOf(groom.shape, "shotLayer").setString(""));
        MAnimControl::setCurrentTime(MTime(c.frame, MTime::uiUnit()));
        const auto [x, y] = tipPixel(frameGuides()->guides[2]);
        ASSERT_TRUE(mayastandin::press(x, y));
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(mayastandin::drag(static_cast<short>(x + 6 * i), y));
        ASSERT_TRUE(mayastandin::release(static_cast<short>(x + 18), y));
        const std::string correctives = plugOf(groom.shape, "correctiveData").asString().asChar();
        EXPECT_NE(correctives.find(c.layer), std::string::npos) << c.frame << ": " << correctives;
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
