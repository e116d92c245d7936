/*
 * Drives the brush context with simulated presses, drags, hovers and releases and checks what they
 * leave behind: settings, drawn shapes, warnings, recorded commands, guide data and undo depth.
 * Most tests activate the tool, run a gesture at a pixel taken from a guide's tip, and compare the
 * state with a copy made before. Undo depth tells the gestures apart: sliders and hovers must
 * leave it at 0, while a finished stroke or selection adds exactly one entry.
 */
#include "brush_fixture.h"

#include "groom_shape.h"

#include <maya/MEvent.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

using Brush = BrushTest;

constexpr int kLeft = MEvent::kLeftMouse, kMiddle = MEvent::kMiddleMouse;

// Matches a whole drawing entry, not a part of one, so positions and number format must agree
// exactly.
bool drew(const std::string& text) {
    const auto& drawing = mayastandin::lastDrawing();
    return std::find(drawing.begin(), drawing.end(), text) != drawing.end();
}

TEST_F(Brush, TheMiddleButtonSlidesTheRadiusWithItsLabel) {
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    ASSERT_TRUE(mayastandin::press(300, 200, kMiddle));
    // Moving 20 pixels right adds 20 to the starting radius of 60; the 60 pixels moved in y do not
    // count.
    ASSERT_TRUE(mayastandin::drag(320, 260, kMiddle));
    EXPECT_FLOAT_EQ(context->settings().screen_radius, 80.0f);
    // The label stands above the press point by the radius plus 12: 200 + 80 + 12 = 292.
    EXPECT_TRUE(drew("text2d 300,292,0 radius 80")) << ::testing::PrintToString(mayastandin::lastDrawing());
    EXPECT_TRUE(drew("circle2d 300,200,0 80"));
    // These drags lie 5300 pixels left and 8700 right of the press, far past both ends, so the
    // radius stops at 5 and 2000.
    ASSERT_TRUE(mayastandin::drag(-5000, 200, kMiddle));
    EXPECT_FLOAT_EQ(context->settings().screen_radius, 5.0f);
    ASSERT_TRUE(mayastandin::drag(9000, 200, kMiddle));
    EXPECT_FLOAT_EQ(context->settings().screen_radius, 2000.0f);
    mayastandin::clearLogs();
    ASSERT_TRUE(mayastandin::release(9000, 200, kMiddle));
    // The release marks the tool's settings as changed, yet nothing in the scene was edited, so
    // there is nothing to undo.
    EXPECT_TRUE(MToolsInfo::isDirty(*context));
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

TEST_F(Brush, TheStrengthSliderMovesByAHundredthAPixelAndNeverStrokes) {
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    context->dragSlider = "strength";
    const std::string before = guideData();
    ASSERT_TRUE(mayastandin::press(320, 240, kLeft));
    // 50 pixels at 0.01 each raise the strength from 1 to 1.5.
    ASSERT_TRUE(mayastandin::drag(370, 240, kLeft));
    EXPECT_FLOAT_EQ(context->settings().brush.strength, 1.5f);
    EXPECT_TRUE(drew("text2d 320,312,0 strength 1.50"));
    // 3320 pixels left of the press would give -32.2, and the 2680 to the right below would give
    // 27.8; both are held at 10 either way.
    ASSERT_TRUE(mayastandin::drag(-3000, 240, kLeft));
    EXPECT_FLOAT_EQ(context->settings().brush.strength, -10.0f);
    ASSERT_TRUE(mayastandin::drag(3000, 240, kLeft));
    EXPECT_FLOAT_EQ(context->settings().brush.strength, 10.0f);
    ASSERT_TRUE(mayastandin::release(3000, 240, kLeft));
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    EXPECT_EQ(guideData(), before);
}

TEST_F(Brush, AShiftDragWithinThreePixelsIsAClickThatDeselectsOnEmptySpace) {
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    ASSERT_TRUE(mayastandin::press(8, 8, kLeft, MEvent::shiftKey));
    ASSERT_TRUE(mayastandin::drag(10, 9, kLeft, MEvent::shiftKey));  // |dx| + |dy| = 3
    // A sum of 3 does not exceed the threshold, so the drag must not have sent a selection step.
    EXPECT_TRUE(recordedGuidesCommands().empty());
    ASSERT_TRUE(mayastandin::release(10, 9, kLeft, MEvent::shiftKey));
    // The release picks at the press point, finds no guide there and replaces the selection with
    // nothing, which is recorded as a single -clearSelection.
    ASSERT_EQ(recordedGuidesCommands().size(), 1u);
    EXPECT_EQ(recordedGuidesCommands()[0], "quorvaneGuides -clearSelection -freezeOthers \"" + shapePath() + "\"");
    EXPECT_EQ(mayastandin::undoDepth(), 1u);
}

TEST_F(Brush, AShiftDragPaintsTheGuidesItPassesIntoOneUndoableSelection) {
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    const auto [x, y] = tipPixel(frameGuides()->guides.front());
    // The press itself paints nothing. The first drag moves 20 pixels, which passes the threshold,
    // and paints both the press point and its own.
    ASSERT_TRUE(mayastandin::press(x - 40, y, kLeft, MEvent::shiftKey));
    ASSERT_TRUE(mayastandin::drag(x - 20, y, kLeft, MEvent::shiftKey));
    ASSERT_TRUE(mayastandin::drag(x, y, kLeft, MEvent::shiftKey));
    ASSERT_FALSE(recordedGuidesCommands().empty());
    // rfind from position 0 compared with 0 is a test for how the text starts. The steps during
    // the drag append and carry no -freezeOthers.
    EXPECT_EQ(recordedGuidesCommands().front().rfind("quorvaneGuides -select -append -guide", 0), 0u);
    ASSERT_TRUE(mayastandin::release(x, y, kLeft, MEvent::shiftKey));
    const std::string& last = recordedGuidesCommands().back();
    // The last command replaces the selection instead of appending, and it is the one that freezes
    // the rest.
    EXPECT_EQ(last.rfind("quorvaneGuides -select -freezeOthers -guide", 0), 0u) << last;
    EXPECT_NE(last.find(std::to_string(frameGuides()->guides.front().id)), std::string::npos);
    EXPECT_EQ(mayastandin::undoDepth(), 1u);  // only the final selection is undoable
}

TEST_F(Brush, WithThePaintBrushShiftGoesToTheToolInsteadOfTheSelection) {
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    context->settings().parseBrushKind("paint");
    ASSERT_EQ(context->settings().brush.mode, BrushMode::Attribute);
    const auto [x, y] = tipPixel(frameGuides()->guides.front());
    ASSERT_TRUE(mayastandin::press(x, y, kLeft, MEvent::shiftKey));
    mayastandin::drag(x + 10, y, kLeft, MEvent::shiftKey);
    mayastandin::release(x + 10, y, kLeft, MEvent::shiftKey);
    // In Attribute mode the press goes to the tool with Shift as a flag, so the selection gesture
    // never starts and sends no command.
    EXPECT_TRUE(recordedGuidesCommands().empty());
}

TEST_F(Brush, LeavingTheShapeBrushSwitchesTheTubeDisplayOff) {
    context->settings().parseBrushKind("shape");
    // The mode was chosen while the tool was off, so it is the refresh in toolOnSetup that
    // switches the tubes on.
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    EXPECT_TRUE(shape->guideTubesWanted());
    context->settings().parseBrushKind("comb");
    // Changing the settings does not touch the display by itself; this call compares the new mode
    // with the groom that is marked.
    context->refreshDisplayAids();
    EXPECT_FALSE(shape->guideTubesWanted());
    context->settings().parseBrushKind("shape");
    context->refreshDisplayAids();
    EXPECT_TRUE(shape->guideTubesWanted());
    ASSERT_TRUE(mayastandin::setTool("brush1"));  // tool off, then on again
    // The mode is still the shape brush here, so only the inactive tool can be the reason for the
    // tubes going off.
    context->toolOffCleanup();
    EXPECT_FALSE(shape->guideTubesWanted());
}

// A hover draws the cursor and outlines the guides the brush would reach,
// and changes nothing.
TEST_F(Brush, AHoverOutlinesTheGuidesUnderTheBrushAndDrawsTheCursor) {
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    const std::string before = guideData();
    const auto outlines = [] {
        const auto& drawing = mayastandin::lastDrawing();
        // Each outline is drawn as one lineStrip and the cursor as a circle2d, so counting strips
        // leaves the cursor out.
        return std::count_if(drawing.begin(), drawing.end(),
                             [](const std::string& d) { return d.rfind("lineStrip", 0) == 0; });
    };
    const auto [x, y] = tipPixel(frameGuides()->guides[4]);
    ASSERT_TRUE(mayastandin::hover(x, y));
    EXPECT_GT(outlines(), 0) << ::testing::PrintToString(mayastandin::lastDrawing());
    EXPECT_TRUE(drew("circle2d " + std::to_string(x) + "," + std::to_string(y) + ",0 60"));
    // No guide is in reach of this corner: the outlines must vanish while the ring is still drawn.
    ASSERT_TRUE(mayastandin::hover(5, 5));
    EXPECT_EQ(outlines(), 0);
    EXPECT_TRUE(drew("circle2d 5,5,0 60"));
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    EXPECT_EQ(guideData(), before);
}

TEST_F(Brush, ADragCombsTheGroomIntoOneUndoableStroke) {
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    const std::string before = guideData();
    const auto [x, y] = tipPixel(frameGuides()->guides[4]);
    ASSERT_TRUE(mayastandin::press(x, y));
    // Six steps of 8 pixels end at x + 48, where the button is released.
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(mayastandin::drag(x + 8 * i, y));
    ASSERT_TRUE(mayastandin::release(x + 48, y));
    ASSERT_EQ(mayastandin::undoDepth(), 1u);
    BrushStrokeCmd* stroke = lastStroke();
    ASSERT_NE(stroke, nullptr);
    EXPECT_TRUE(stroke->interactive);
    // The words recorded for undo: the command, -mode with its value at index 2, then
    // -interactive, and the shape's name last.
    const std::vector<MString>& journal = stroke->standinJournal.standinWords();
    ASSERT_GE(journal.size(), 6u);
    EXPECT_EQ(journal[0], MString("quorvaneBrushStroke"));
    EXPECT_EQ(journal[1], MString("-mode"));
    EXPECT_EQ(journal[3], MString("-interactive"));
    EXPECT_EQ(journal.back(), MString("groom1Shape"));
    const std::string after = guideData();
    // Without this check, a stroke that changed nothing would pass the undo and redo comparisons
    // below.
    EXPECT_NE(after, before);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), before);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(guideData(), after);
    // A journaled interactive stroke cannot be replayed.
    EXPECT_FALSE(mayastandin::runCommand("quorvaneBrushStroke -mode comb -interactive true groom1Shape"));
    EXPECT_EQ(mayastandin::messagesOf("error").back(),
              "quorvaneBrushStroke: interactive strokes are recorded for undo and cannot be replayed");
}

TEST_F(Brush, AnExceptionInADragWarnsAndTheNextPressStartsFresh) {
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    const std::string guides = guideData();
    const auto [x, y] = tipPixel(frameGuides()->guides[4]);
    ASSERT_TRUE(mayastandin::press(x, y));
    ASSERT_TRUE(mayastandin::drag(x + 8, y));
    ASSERT_TRUE(context->brushTool().stroking());
    MObject deleted = groom.shape;
    // The fixture's pointer is cleared first, because the shape object goes away with its node.
    shape = nullptr;
    ASSERT_TRUE(MGlobal::deleteNode(deleted));
    // requireLiveGroom throws before the tool sees this point. guarded then cancels the stroke and
    // returns a failure, which is why the drag is expected to fail.
    EXPECT_FALSE(mayastandin::drag(x + 16, y));
    EXPECT_EQ(mayastandin::messagesOf("warning").back(),
              "Quorvane brush (drag): the groom node was deleted during the stroke");
    EXPECT_FALSE(context->brushTool().stroking());
    EXPECT_EQ(mayastandin::undoDepth(), 0u);

    // The same patch as another groom: the next press brushes it afresh.
    const PatchGroom other = buildPatchGroom("groom2");
    // The second groom gets the guides saved before the deletion, so the same pixel x, y meets a
    // guide again.
    setText(other.nodes.shape, "guideData", guides);
    // Reading an output plug makes the node compute, and a count above 0 shows that it has strands
    // before it is brushed.
    ASSERT_GT(plugOf(other.nodes.shape, "outStrandCount").asInt(), 0);
    ASSERT_TRUE(MGlobal::selectByName("groom2", MGlobal::kReplaceList));
    const std::string before = plugOf(other.nodes.shape, "guideData").asString().asChar();
    ASSERT_TRUE(mayastandin::press(x, y));
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(mayastandin::drag(x + 8 * i, y));
    ASSERT_TRUE(mayastandin::release(x + 32, y));
    // Only the new stroke is counted: the cancelled one left no entry.
    EXPECT_EQ(mayastandin::undoDepth(), 1u);
    EXPECT_NE(std::string(plugOf(other.nodes.shape, "guideData").asString().asChar()), before);
}

TEST_F(Brush, ALockedGroomIsRefusedWithItsWarning) {
    plugOf(groom.shape, "locked").setBool(true);
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    const auto [x, y] = tipPixel(frameGuides()->guides[4]);
    mayastandin::press(x, y);
    mayastandin::drag(x + 10, y);
    mayastandin::release(x + 10, y);
    // The press is refused, so the drag and release that follow have no stroke to work on and
    // record nothing.
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    EXPECT_EQ(mayastandin::messagesOf("warning").front(),
              "Quorvane brush: groom1Shape is locked (unlock it in the Groom Manager)");
}

// A stroke the node cannot record (its guideData locked) is no stroke: the
// tool warns naming the plug, and nothing joins the undo queue.
TEST_F(Brush, AStrokeTheNodeRefusesWarnsAndIsNotUndoable) {
    const std::string before = guideData();
    ASSERT_TRUE(plugOf(groom.shape, "guideData").setLocked(true));
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    const auto [x, y] = tipPixel(frameGuides()->guides[4]);
    // Cleared after the tool is set, so the count below covers this gesture alone.
    mayastandin::clearLogs();
    mayastandin::press(x, y);
    for (int i = 1; i <= 4; ++i) mayastandin::drag(x + 8 * i, y);
    mayastandin::release(x + 32, y);
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    EXPECT_EQ(guideData(), before);
    const std::vector<std::string> warnings = mayastandin::messagesOf("warning");
    // Six events reach the tool, one press, four drags and one release, but the refusal may be
    // reported only once.
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find("groom1Shape.guideData"), std::string::npos) << warnings[0];
}

TEST_F(Brush, AReferencedGroomWarnsOncePerGroom) {
    mayastandin::markFromReference(groom.shape, "/refs/hair.ma");
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    const auto [x, y] = tipPixel(frameGuides()->guides[4]);
    // The second round repeats the press on the same groom and must add no warning. As neither
    // round drags, no stroke is recorded.
    for (int i = 0; i < 2; ++i) {
        mayastandin::press(x, y);
        mayastandin::release(x, y);
    }
    const std::vector<std::string> warnings = mayastandin::messagesOf("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Quorvane brush: groom1Shape: the groom is from a referenced file; brushing", 0), 0u);
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

TEST_F(Brush, NoGroomWarnsAtSetUp) {
    ASSERT_TRUE(MGlobal::setActiveSelectionList(MSelectionList()));
    ASSERT_TRUE(mayastandin::setTool("brush1"));
    // A missing groom does not keep the tool from being activated. Comparing the whole list also
    // rules out a second warning.
    EXPECT_EQ(mayastandin::messagesOf("warning"),
              std::vector<std::string>{"Quorvane brush: select a groom (quorvaneShape) to brush"});
    MString name;
    context->getClassName(name);
    EXPECT_EQ(name, MString("quorvaneBrush"));
    EXPECT_EQ(context->standinTitle, MString("Quorvane Brush"));
}

}  // namespace
}  // namespace quorvane::maya::testing
