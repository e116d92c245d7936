// Guide edits on the patch groom end to end: after a resample and a child
// generation the shape's strands are what the console program makes of the
// groom the export command writes; two undos give the fixture back.

#include "console_evaluation.h"
#include "export_groom_command.h"
#include "guides_command_fixture.h"
#include "parts_command.h"
#include "node_scene.h"
#include "scene_folders.h"

#include <maya/MPoint.h>

#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
// Adds the export and parts commands to the guides command the base fixture has registered, so one
// scene can be edited, written out and evaluated by the console program.
class GuidesEndToEnd : public GuidesCommandTest {
protected:
    void SetUp() override {
        GuidesCommandTest::SetUp();
        exportFromTestWorkspace();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerCommand(ExportGroomCmd::commandName, ExportGroomCmd::creator, exportGroomSyntax));
        ASSERT_TRUE(fn.registerCommand("quorvaneParts", PartsCmd::creator, PartsCmd::newSyntax));
    }
    // The strands of the shape's evaluated frame, after a fresh compute.
    StrandSet shapeStrands() const {
        // The value is dropped; asking for it makes the node compute, and without that
        // frameStrands could still hold the strands from before the last edit. The set is returned
        // by value, so a copy taken earlier survives later edits.
        plugOf(groom.shape, "outStrandCount").asInt();
        return *shape->frameStrands();
    }
};

// Both edits are applied before the comparison, so the export has to carry their combined result.
// The text and the strands are captured first because the undo checks at the end compare against
// both.
TEST_F(GuidesEndToEnd, EditsMatchTheConsoleProgramAndUndoGivesTheFixtureBack) {
    const std::string original = guideData();
    const StrandSet before = shapeStrands();
    ASSERT_TRUE(guides("-resample 4")) << lastError();
    ASSERT_TRUE(guides("-generateChildren primary -count 3")) << lastError();
    EXPECT_EQ(mayastandin::lastResult(), "27");

    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/guides_edits.groom";
    // A file left by an earlier run would otherwise let a failed export pass as a fresh one.
    std::filesystem::remove(path);
    ASSERT_TRUE(mayastandin::runCommand("quorvaneExportGroom -f \"" + path + "\" groom1")) << lastError();
    const StrandSet console = consoleEvaluation(path, "guides_edits");
    expectSameStrandSets(shapeStrands(), console);

    // One undo for each of the two edits; this reaches the original text only because the export
    // in between adds no undo step.
    ASSERT_TRUE(mayastandin::undo());
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), original);
    expectSameStrandSets(shapeStrands(), before);
}

// A curve of four CVs rising from a guide's root, leaning along x.
void curveFrom(const std::string& name, const Vec3f& root, double lean) {
    std::vector<MPoint> cvs;
    // The first CV is the root itself. With a lean of 0.1 the x offsets are 0, 0.1, 0.2 and 0.3,
    // and the y offsets 0, 0.2, 0.4 and 0.6.
    for (int k = 0; k < 4; ++k) cvs.emplace_back(root.x + lean * k, root.y + 0.2 * k, root.z);
    // A fatal assertion leaves just this helper, so the calling test runs on and would then fail
    // at the command that names the missing curve.
    ASSERT_FALSE(mayastandin::createCurve(name, cvs).isNull());
}

TEST_F(GuidesEndToEnd, CurvesAndPartsMatchTheConsoleProgramAndUndoGivesTheFixtureBack) {
    const std::string original = guideData();
    const std::string originalParts = mayastandin::plugNamed("groom1Shape.partData").asString().asChar();
    const StrandSet before = shapeStrands();
    const GuideHierarchy fixture = stored();
    // Guides 0, 1 and 2 are indexed below, so fewer would read past the end.
    ASSERT_GE(fixture.guides.size(), 3u);
    curveFrom("new1", fixture.guides[0].points[0], 0.05);
    curveFrom("new2", fixture.guides[1].points[0], -0.05);
    curveFrom("reshapeTo", fixture.guides[2].points[0], 0.1);
    curveFrom("parting", fixture.guides[0].points[0], 0.3);

    // Two curves in one call make a single undo step, which the undo count at the end relies on.
    ASSERT_TRUE(guides("-fromCurves new1 -fromCurves new2")) << lastError();
    ASSERT_TRUE(guides("-reshape " + std::to_string(fixture.guides[2].id) + " reshapeTo")) << lastError();
    EXPECT_EQ(mayastandin::lastResult(), std::to_string(fixture.guides[2].id));
    ASSERT_TRUE(mayastandin::runCommand("quorvaneParts -fromCurves parting groom1")) << lastError();
    // The two new curves add a guide each; the reshape keeps the guide and its ID, so it adds
    // none.
    EXPECT_EQ(stored().guides.size(), fixture.guides.size() + 2);

    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/guides_curves.groom";
    std::filesystem::remove(path);
    ASSERT_TRUE(mayastandin::runCommand("quorvaneExportGroom -f \"" + path + "\" groom1")) << lastError();
    expectSameStrandSets(shapeStrands(), consoleEvaluation(path, "guides_curves"));

    // Three edits were made, two on guideData and one on partData, and they are taken back in
    // reverse order from the same undo stack.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), original);
    EXPECT_EQ(mayastandin::plugNamed("groom1Shape.partData").asString().asChar(), originalParts);
    expectSameStrandSets(shapeStrands(), before);
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
