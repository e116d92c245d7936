// The guide selection tool on the patch groom framed in a perspective view:
// picks become one quorvaneGuides text, recorded by the fixture's command.

#include "guide_select_context.h"
#include "node_scene.h"
#include "tools_patch_fixture.h"
#include "view_tools.h"

#include <maya/M3dView.h>
#include <maya/MEvent.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MPoint.h>
#include <maya/MSelectionList.h>
#include <mayastandin/scene.h>

#include <quorvane/tools/brush_symmetry.h>
#include <quorvane/tools/brush_tool_settings.h>

#include <cmath>

namespace quorvane::maya::testing {
namespace {

// Adds the selection tool to the patch scene: each test starts with the context command
// registered, one context created and made the active tool. Picks go through the real command
// text, which the fixture records, so the tests compare strings and not a changed selection.
class GuideSelectTest : public ToolsPatchTest {
protected:
    void SetUp() override {
        ToolsPatchTest::SetUp();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerContextCommand("quorvaneSelectCtx", GuideSelectContextCmd::creator));
        ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx"));
        ASSERT_TRUE(mayastandin::setTool("quorvaneSelectCtx1"));
        // Creating the context without a name gave it the command's name plus 1. The pointer lets
        // tests look at the lasso, mode and request directly.
        context = static_cast<GuideSelectContext*>(mayastandin::contextNamed("quorvaneSelectCtx1"));
        ASSERT_NE(context, nullptr);
    }

    // The port pixel of a guide's tip.
    std::pair<short, short> tipOf(uint64_t id) const { return tipPixel(*frameGuides()->findGuide(id)); }
    // No drag lies between the two events, so the tool gets a lasso of one point.
    void click(short x, short y, int modifiers = 0) {
        mayastandin::press(x, y, MEvent::kLeftMouse, modifiers);
        mayastandin::release(x, y, MEvent::kLeftMouse, modifiers);
    }
    // Repeats the form in which runGuideSelect writes ids, including the order, so the ids passed
    // in must be in pick order.
    static std::string guideFlags(const std::vector<uint64_t>& ids) {
        std::string flags;
        for (uint64_t id : ids) flags += " -guide \"" + std::to_string(id) + "\"";
        return flags;
    }
    // A rectangular lasso around the pixels, 4 pixels out.
    std::vector<uint64_t> lassoAround(const std::vector<std::pair<short, short>>& centres, int modifiers) {
        // The extremes of short make the first centre set all four sides. A single centre at (100,
        // 50) gives the square from (96, 46) to (104, 54).
        short x0 = 32767, y0 = 32767, x1 = -32768, y1 = -32768;
        for (const auto& [x, y] : centres) {
            x0 = std::min<short>(x0, x - 4);
            y0 = std::min<short>(y0, y - 4);
            x1 = std::max<short>(x1, x + 4);
            y1 = std::max<short>(y1, y + 4);
        }
        // The press and the three drags supply the four corners. The release adds no point, so its
        // repeated position does not matter.
        mayastandin::press(x0, y0, MEvent::kLeftMouse, modifiers);
        mayastandin::drag(x1, y0, MEvent::kLeftMouse, modifiers);
        mayastandin::drag(x1, y1, MEvent::kLeftMouse, modifiers);
        mayastandin::drag(x0, y1, MEvent::kLeftMouse, modifiers);
        mayastandin::release(x0, y1, MEvent::kLeftMouse, modifiers);
        // The expected ids come from the fixture's own test of the rectangle, not from the tool's
        // pick.
        return guidesInside(x0, y0, x1, y1);
    }
    std::string guidesText(const std::string& flags) const { return "quorvaneGuides " + flags + " \"" + shapePath() + "\""; }
    static const std::vector<std::string>& ran() { return recordedGuidesCommands(); }

    GuideSelectContext* context = nullptr;
};

// Calls runGuideSelect directly, so the ids need not have been picked in the view.
TEST_F(GuideSelectTest, TheSelectionTextOfEachMode) {
    EXPECT_TRUE(runGuideSelect({17, 42}, "toggle", true, true));
    EXPECT_EQ(ran().back(), guidesText("-select -toggle -freezeOthers -guide \"17\" -guide \"42\""));
    EXPECT_EQ(mayastandin::undoDepth(), 1u) << "run with undo on";
    // With undo off the command still runs and is recorded, but the undo depth stays at 1.
    EXPECT_TRUE(runGuideSelect({5}, "add", false, false));
    EXPECT_EQ(ran().back(), guidesText("-select -append -guide \"5\""));
    EXPECT_EQ(mayastandin::undoDepth(), 1u);
    EXPECT_TRUE(runGuideSelect({5}, "deselect", false, true));
    EXPECT_EQ(ran().back(), guidesText("-select -deselect -guide \"5\""));
    EXPECT_TRUE(runGuideSelect({}, "replace", true, true));
    EXPECT_EQ(ran().back(), guidesText("-clearSelection -freezeOthers"));
    EXPECT_FALSE(runGuideSelect({}, "toggle", true, true));
    // Four commands from five calls: the empty toggle returned false and ran nothing.
    EXPECT_EQ(ran().size(), 4u);
}

TEST_F(GuideSelectTest, AShiftLassoTogglesTheGuidesInside) {
    const std::vector<uint64_t> inside = lassoAround({tipOf(1), tipOf(2)}, MEvent::shiftKey);
    // Guards the comparison below: were the rectangle to miss the two tips, an empty pick would
    // run no command at all.
    ASSERT_GE(inside.size(), 2u);
    ASSERT_EQ(ran().size(), 1u);
    EXPECT_EQ(ran()[0], guidesText("-select -toggle -freezeOthers" + guideFlags(inside)));
    EXPECT_TRUE(context->lasso.empty()) << "the release empties the lasso";
    EXPECT_GE(mayastandin::refreshCounts().refreshes, 1);
}

// The recorded drawing is that of the last drag. Three points give two lines, and no line leads
// from (20, 30) back to (10, 10), because the polygon is left open on screen.
TEST_F(GuideSelectTest, ADragDrawsTheOpenLasso) {
    mayastandin::press(10, 10);
    mayastandin::drag(20, 10);
    mayastandin::drag(20, 30);
    EXPECT_EQ(mayastandin::lastDrawing(),
              (std::vector<std::string>{"beginDrawable 2 0", "setColor 1,0.85,0.2,1", "setLineWidth 1.5",
                                        "line2d 10,10,0 20,10,0", "line2d 20,10,0 20,30,0", "endDrawable"}));
}

TEST_F(GuideSelectTest, ClicksOnNothingClearOnlyWithoutModifiers) {
    // The pixel lies in a corner, away from the patch, so nothing is picked. In replace mode that
    // still runs one command, which clears the selection.
    click(3, 3);
    ASSERT_EQ(ran().size(), 1u);
    EXPECT_EQ(ran()[0], guidesText("-clearSelection -freezeOthers"));
    for (int modifiers : {int(MEvent::shiftKey), int(MEvent::controlKey), MEvent::shiftKey | MEvent::controlKey})
        click(3, 3, modifiers);
    EXPECT_EQ(ran().size(), 1u) << "with Shift, Ctrl or both nothing runs";
    // With soloSelection off the clear loses its -freezeOthers.
    ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx -e -soloSelection false quorvaneSelectCtx1"));
    click(3, 3);
    EXPECT_EQ(ran().back(), guidesText("-clearSelection"));
}

// The first gesture has four points, but they stay within 2 pixels of the press, so the pick
// treats it as a click on the tip. The second moves 40 pixels and has only two points, which
// enclose no area, and it selects the same guide.
TEST_F(GuideSelectTest, ShortLassosAreClicks) {
    const auto [x, y] = tipOf(5);
    mayastandin::press(x, y);
    mayastandin::drag(x + 1, y + 1);
    mayastandin::drag(x + 2, y);
    mayastandin::drag(x, y + 1);
    mayastandin::release(x, y + 1);
    ASSERT_EQ(ran().size(), 1u);
    EXPECT_EQ(ran()[0], guidesText("-select -freezeOthers -guide \"5\"")) << "a drag within 3 pixels";
    mayastandin::press(x, y);
    mayastandin::drag(x + 40, y + 40);
    mayastandin::release(x + 40, y + 40);
    EXPECT_EQ(ran().back(), guidesText("-select -freezeOthers -guide \"5\"")) << "two points are a click";
}

TEST_F(GuideSelectTest, HiddenGroupsAndGroupLimitsAreNeverPicked) {
    // Hides the group by its name in a comma-separated list. The lasso covers the whole 640 by 480
    // port, so the count of 0 comes from the hiding and not from a miss.
    setText(groom.shape, "hiddenGuideGroups", "other, primary");
    EXPECT_EQ(mayastandin::runCommand("quorvaneSelectCtx -e -debugLasso \"0 0 640 0 640 480 0 480\" "
                                      "quorvaneSelectCtx1"),
              MStatus::kSuccess);
    EXPECT_EQ(mayastandin::lastResult(), "0");
    EXPECT_EQ(ran().back(), guidesText("-clearSelection -freezeOthers"));
    // The hidden list is emptied first, so that the next count of 0 can only come from the group
    // limit.
    setText(groom.shape, "hiddenGuideGroups", "");
    ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx -e -group nothing quorvaneSelectCtx1"));
    ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx -e -debugLasso \"0 0 640 0 640 480 0 480\" "
                                        "quorvaneSelectCtx1"));
    EXPECT_EQ(mayastandin::lastResult(), "0");
    // The group has to be emptied along with the level change, since a set group overrides the
    // level. Level -1 then admits any level, and the nine guides are found.
    ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx -e -group \"\" -level -1 quorvaneSelectCtx1"));
    ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx -e -debugLasso \"0 0 640 0 640 480 0 480\" "
                                        "quorvaneSelectCtx1"));
    EXPECT_EQ(mayastandin::lastResult(), "9");
}

TEST_F(GuideSelectTest, SymmetryAddsTheMirroredGuideOfTheGroup) {
    ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx -e -symmetry x quorvaneSelectCtx1"));
    const auto [x, y] = tipOf(1);
    click(x, y);
    BrushToolSettings settings;
    settings.parseSymmetry("x");
    // The expected partner is computed from the same symmetry map the pick uses. The two
    // assertions after it rule out that guide 1 has no partner or is its own, where the test would
    // not show an added guide.
    const uint64_t mirror = mirrorGuideOf(*frameGuides(), 1, symmetryMapOf(settings.brush, shape->frameScalp().get()));
    ASSERT_NE(mirror, 0u);
    ASSERT_NE(mirror, 1u);
    // The mirrored guide follows the picked one in the command.
    EXPECT_EQ(ran().back(),
              guidesText("-select -freezeOthers -guide \"1\" -guide \"" + std::to_string(mirror) + "\""));
}

TEST_F(GuideSelectTest, FlagsAreEditedAndQueried) {
    // Edits several flags in one command and reads them back one at a time, as a query answers a
    // single flag. Booleans come back as 1 or 0, and the symmetry "off" comes back as "none".
    ASSERT_TRUE(mayastandin::runCommand(
        "quorvaneSelectCtx -e -level 2 -group hair -rootsOnly true -soloSelection false -symmetry off "
        "quorvaneSelectCtx1"));
    const struct {
        const char* flag;
        const char* answer;
    } queries[] = {{"-level", "2"}, {"-group", "hair"}, {"-rootsOnly", "1"}, {"-soloSelection", "0"},
                   {"-symmetry", "none"}};
    for (const auto& q : queries) {
        ASSERT_TRUE(mayastandin::runCommand(std::string("quorvaneSelectCtx -q ") + q.flag + " quorvaneSelectCtx1"));
        EXPECT_EQ(mayastandin::lastResult(), q.answer) << q.flag;
    }
    EXPECT_TRUE(mayastandin::runCommand("quorvaneSelectCtx -q -debugLasso quorvaneSelectCtx1"));
    EXPECT_EQ(mayastandin::lastResult(), "");

    // Empties the log so that the error list holds just the refusal that follows.
    mayastandin::clearLogs();
    EXPECT_FALSE(mayastandin::runCommand("quorvaneSelectCtx -e -level 0 -symmetry w quorvaneSelectCtx1"));
    EXPECT_EQ(mayastandin::messagesOf("error"),
              std::vector<std::string>{"quorvaneSelectCtx: -symmetry takes x, y, z, topology or none"});
    // The level was 2 before this command, so 0 shows that -level was stored although -symmetry
    // was refused afterwards.
    EXPECT_EQ(context->request.level, 0) << "flags before the refusal stay applied";
    EXPECT_EQ(context->request.symmetry, "none");

    // Without -e or -q the command creates a context, here under the given name. makeObj has to
    // run before the flags are applied, as doEditFlags fails without a context.
    ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx -symmetry topology made"));
    auto* made = static_cast<GuideSelectContext*>(mayastandin::contextNamed("made"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->request.symmetry, "topology") << "flags apply at creation";
}

TEST_F(GuideSelectTest, ADebugLassoCountsAndLeavesTheToolsLasso) {
    // The press leaves the tool in the middle of a gesture with one point, which the debug lasso
    // must not disturb.
    mayastandin::press(50, 60);
    ASSERT_TRUE(mayastandin::runCommand(
        "quorvaneSelectCtx -e -debugLasso \"210 150 320 150 320 300 210 300 7\" -debugMode add quorvaneSelectCtx1"));
    // The text holds nine numbers: eight make the four corners of this rectangle, and the trailing
    // 7 has no partner and is dropped.
    const std::vector<uint64_t> inside = guidesInside(210, 150, 320, 300);
    EXPECT_EQ(mayastandin::lastResult(), std::to_string(inside.size()));
    EXPECT_EQ(context->lasso, (std::vector<ScreenPoint>{{50.0f, 60.0f}}));
    // The -debugMode of add applied to that one pick; the mode taken at the press is still there.
    EXPECT_EQ(context->mode, "replace");
    ASSERT_FALSE(inside.empty()) << "the square covers part of the patch";
    EXPECT_EQ(ran().back(), guidesText("-select -append -freezeOthers" + guideFlags(inside)));
}

TEST_F(GuideSelectTest, WithoutAToolGroomNothingRuns) {
    // The tools find their groom through the selection, so an empty one leaves them without it.
    // The edit still succeeds, with a result of 0 and a single warning, because selectGuidesInView
    // returns before it picks or runs anything.
    MGlobal::setActiveSelectionList(MSelectionList());
    ASSERT_TRUE(mayastandin::runCommand("quorvaneSelectCtx -e -debugLasso \"0 0 640 0 640 480\" quorvaneSelectCtx1"));
    EXPECT_EQ(mayastandin::lastResult(), "0");
    EXPECT_EQ(mayastandin::messagesOf("warning"),
              std::vector<std::string>{"Quorvane select: select a groom (quorvaneShape) first"});
    EXPECT_TRUE(ran().empty());
    // Called directly, the pick returns an empty list when there is no groom.
    EXPECT_TRUE(pickViewGuides({{1.0f, 1.0f}}, GuidePickRequest()).empty());
}

TEST_F(GuideSelectTest, TheToolsTexts) {
    EXPECT_EQ(context->standinTitle, "Quorvane Select Guides");
    EXPECT_EQ(context->standinHelp,
              "Lasso or click guides of the selected groom: the rest freeze, so brushes work on the selection "
              "(nothing picked: all unfrozen). Shift: toggle, Ctrl: deselect, Ctrl+Shift: add.");
    MString name;
    context->getClassName(name);
    EXPECT_EQ(name, "quorvaneSelect");
}

// End to end on the framed patch: the pick matrix is trusted, and the whole
// port selects the nine guides in hierarchy order in one command.
TEST_F(GuideSelectTest, TheWholePortSelectsTheNineGuides) {
    const ToolView tools = toolView(M3dView::active3dView());
    ASSERT_TRUE(tools.projection.valid);
    for (const HierarchyGuide& guide : frameGuides()->guides)
        for (const Vec3f& p : guide.points) {
            // Compares two routes from a guide point to the port: the projection the tools use, in
            // floats, and the view's worldToView, in whole pixels. Rounding alone can part them by
            // up to a pixel, hence the tolerance of 1.5.
            float fx, fy;
            short sx, sy;
            ASSERT_TRUE(tools.projection.project(p, fx, fy));
            ASSERT_TRUE(M3dView::active3dView().worldToView(MPoint(p.x, p.y, p.z), sx, sy));
            EXPECT_LE(std::fabs(fx - sx), 1.5f);
            EXPECT_LE(std::fabs(fy - sy), 1.5f);
        }
    ASSERT_TRUE(mayastandin::runCommand(
        "quorvaneSelectCtx -e -debugLasso \"0 0 640 0 640 480 0 480\" quorvaneSelectCtx1"));
    EXPECT_EQ(mayastandin::lastResult(), "9");
    // The ids are listed as the hierarchy stores them, so the text comparison checks the order of
    // the pick as well as its content.
    std::string ids;
    for (const HierarchyGuide& guide : frameGuides()->guides) ids += " -guide \"" + std::to_string(guide.id) + "\"";
    ASSERT_EQ(ran().size(), 1u);
    EXPECT_EQ(ran()[0], guidesText("-select -freezeOthers" + ids));
}

}  // namespace
}  // namespace quorvane::maya::testing
