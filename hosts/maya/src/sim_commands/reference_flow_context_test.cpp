/*
 * Drives the reference flow tool by simulated mouse events and MEL commands, and checks the Python
 * calls, warnings and drawings that come out. The fixture registers the command, makes one
 * context, turns the persp camera into a reference camera by giving it a photo size, and puts a
 * recording handler in place of Python. No stroke is therefore really stored: a test that needs
 * stored strokes writes their JSON to the groom itself. Expected photo points are worked out here
 * from the camera's lens, apart from the tool's own conversion.
 */
#include "reference_flow_context.h"
#include "sim_fixture.h"

#include <maya/M3dView.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MPlug.h>
#include <mayastandin/scene.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

// The tool's thresholds scale with this width W: W / 300 is 3.33 photo pixels between kept points,
// W / 100 is 10 photo pixels for the shortest stroke.
constexpr double kPhotoWidth = 1000.0, kPhotoHeight = 750.0;

class ReferenceFlowTest : public SimCommandsTest {
protected:
    // Order matters: the command must be registered before it can make a context, and the camera
    // and groom must carry their attributes before the edit that names them.
    void SetUp() override {
        SimCommandsTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the set-up would go on with a half-built scene.
        if (HasFatalFailure()) return;
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerContextCommand(ReferenceFlowContextCmd::commandName, ReferenceFlowContextCmd::creator));
        // Run without a name, the command makes the context under its own name with a 1 added,
        // which is the name used from here on.
        ASSERT_TRUE(mayastandin::runCommand("quorvaneReferenceFlowCtx"));
        ASSERT_TRUE(mayastandin::setTool("quorvaneReferenceFlowCtx1"));
        // The cast is unchecked: it relies on this name belonging to the context the command above
        // has just made.
        context = static_cast<ReferenceFlowContext*>(mayastandin::contextNamed("quorvaneReferenceFlowCtx1"));
        ASSERT_NE(context, nullptr);
        // The fixture's view camera becomes the reference camera of a photo.
        addNumber("persp", "qvRefWidth", kPhotoWidth);
        addNumber("persp", "qvRefHeight", kPhotoHeight);
        MFnTypedAttribute views;
        MFnDependencyNode(groom.shape).addAttribute(views.create("qvReferenceViews", "qvrv", MFnData::kString));
        ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -camera persp -groom groom1 quorvaneReferenceFlowCtx1"));
        // Installed last, so that calls holds what the test's own strokes send. It reports success
        // for every text and runs nothing.
        mayastandin::setPythonHandler([this](const std::string& text, std::string*) {
            calls.push_back(text);
            return MStatus(MStatus::kSuccess);
        });
    }

    // Adds the attribute and then sets it, so it is meant for a node that lacks the name; to
    // change a value later, set the plug directly.
    static void addNumber(const std::string& node, const char* name, double value) {
        MFnNumericAttribute attribute;
        MFnDependencyNode fn(mayastandin::nodeNamed(node));
        fn.addAttribute(attribute.create(name, name, MFnNumericData::kDouble, value));
        fn.findPlug(name, true).setDouble(value);
    }

    // Replaces the whole stored text. The attribute exists because SetUp added it to the groom's
    // shape, not to its transform.
    void setViews(const std::string& text) {
        MFnDependencyNode(groom.shape).findPlug("qvReferenceViews", true).setString(text.c_str());
    }

    int strokeCount() {
        // EXPECT does not stop the function, so a failed query can leave the result empty.
        // std::stoi would throw on that; -1 matches no expected count and fails the comparison
        // instead.
        EXPECT_TRUE(run("quorvaneReferenceFlowCtx -q -strokeCount quorvaneReferenceFlowCtx1"));
        return std::stoi(result().empty() ? "-1" : result());
    }

    // The photo pixel of a view point by the camera's lens: the far point of
    // the view ray in the camera's space (it sits at (0, 14, 40), unturned).
    static std::string expectedPoint(short x, short y) {
        MPoint nearPoint, farPoint;
        M3dView::active3dView().viewToWorld(x, y, nearPoint, farPoint);
        // The camera is not turned, so subtracting its position is the whole change into camera
        // space. The camera looks down its negative z axis, hence the division by -cz below.
        const double cx = farPoint.x, cy = farPoint.y - 14.0, cz = farPoint.z - 40.0;
        MFnDependencyNode lens(mayastandin::nodeNamed("perspShape"));
        const double f = lens.findPlug("focalLength", true).asDouble();
        const double ah = lens.findPlug("horizontalFilmAperture", true).asDouble();
        const double av = lens.findPlug("verticalFilmAperture", true).asDouble();
        // Focal length times slope gives millimetres on the film, 25.4 turns them into the inches
        // of the aperture, and 0.5 moves the origin from the centre to the edge. A point on the
        // axis (cx = 0) gives 0.5 * 1000 = 500.
        const double u = ((f * cx / -cz / 25.4) / ah + 0.5) * kPhotoWidth;
        // Subtracted from 0.5, since v grows downward while camera y grows upward; the axis gives
        // 0.5 * 750 = 375.
        const double v = (0.5 - (f * cy / -cz / 25.4) / av) * kPhotoHeight;
        char buffer[64];
        // Three decimals and this spacing must match the tool's own format, since the tests
        // compare whole strings.
        std::snprintf(buffer, sizeof buffer, "(%.3f, %.3f)", u, v);
        return buffer;
    }

    size_t countOf(const std::string& entry) const {
        // Entries are compared whole, so a strip of 2 points is not mixed up with one of 20. The
        // list is that of the latest drawing, so call this right after the event of interest.
        const std::vector<std::string>& drawn = mayastandin::lastDrawing();
        return static_cast<size_t>(std::count(drawn.begin(), drawn.end(), entry));
    }

    ReferenceFlowContext* context = nullptr;
    std::vector<std::string> calls;
};

// The camera goes out by its full path, |persp, although SetUp names it persp. The text stops
// after the opening bracket, and each test adds its points and the closing "])".
const std::string kAdd = "import quorvane.from_reference as _fr; _fr.add_reference_stroke('groom1', '|persp', [";
const std::string kErase = "import quorvane.from_reference as _fr; _fr.erase_reference_strokes('groom1', '|persp', [";

TEST_F(ReferenceFlowTest, ADragSendsItsPhotoPointsByName) {
    ASSERT_TRUE(mayastandin::press(300, 200));
    ASSERT_TRUE(mayastandin::drag(310, 220));
    ASSERT_TRUE(mayastandin::drag(311, 220)) << "closer than W / 300: dropped";
    // This drag and the release share one position, yet the expected call holds it once: the
    // release must not add a second copy.
    ASSERT_TRUE(mayastandin::drag(330, 260));
    ASSERT_TRUE(mayastandin::release(330, 260));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              kAdd + expectedPoint(300, 200) + ", " + expectedPoint(310, 220) + ", " + expectedPoint(330, 260) + "])");
    // The handler saw exactly the texts that were logged, in the same order.
    EXPECT_EQ(mayastandin::pythonLog(), calls);

    // The debug flag takes a flat list of x y pairs and sends a whole stroke, from press to
    // release, in one command.
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -debugStroke \"300 200 400 250\" quorvaneReferenceFlowCtx1"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], kAdd + expectedPoint(300, 200) + ", " + expectedPoint(400, 250) + "])");
}

TEST_F(ReferenceFlowTest, ClicksShortDragsAndErasing) {
    ASSERT_TRUE(mayastandin::press(300, 200));
    ASSERT_TRUE(mayastandin::release(300, 200));
    EXPECT_TRUE(calls.empty()) << "a click adds nothing";
    // Three view pixels stay under the 10 photo pixels an added stroke needs at W = 1000.
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -debugStroke \"300 200 303 200\" quorvaneReferenceFlowCtx1"));
    EXPECT_TRUE(calls.empty()) << "a drag under W / 100 adds nothing";
    const int ctrl = MEvent::controlKey;
    // With Ctrl held the stroke erases, and the shortest length does not apply: one point is
    // enough to say what to erase.
    ASSERT_TRUE(mayastandin::press(300, 200, MEvent::kLeftMouse, ctrl));
    ASSERT_TRUE(mayastandin::release(300, 200, MEvent::kLeftMouse, ctrl));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], kErase + expectedPoint(300, 200) + "])");
    // A single pair is accepted here, and must give the same text as the Ctrl click above.
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -debugErase -debugStroke \"300 200\" quorvaneReferenceFlowCtx1"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], calls[0]);
    ASSERT_TRUE(mayastandin::press(300, 200, MEvent::kRightMouse));
    ASSERT_TRUE(mayastandin::release(300, 200, MEvent::kRightMouse));
    EXPECT_EQ(calls.size(), 2u) << "other buttons do nothing";
}

TEST_F(ReferenceFlowTest, RefusedCamerasWarnAndStartNoStroke) {
    MObject other = mayastandin::createCamera("side");
    (void)other;
    // The first camera exists but carries no photo size, the second is no node at all;
    // readReferenceView returns nothing for both, so they share one message.
    const struct {
        std::string camera, warning;
    } cases[] = {
        {"side", "Quorvane reference flow: side is not a reference camera"},
        {"nothing", "Quorvane reference flow: nothing is not a reference camera"},
    };
    for (const auto& c : cases) {
        // Naming an unusable camera is not an error of the edit. The refusal comes with the
        // stroke, as a warning, and the stroke command still succeeds.
        ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -camera " + c.camera + " quorvaneReferenceFlowCtx1"));
        ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -debugStroke \"300 200 400 250\" quorvaneReferenceFlowCtx1"));
        ASSERT_EQ(warnings().size(), 1u) << c.camera;
        EXPECT_EQ(warnings()[0], c.warning);
    }
    // With a size, side becomes a valid reference camera, but the view still looks through persp.
    // That is a different refusal with a message of its own.
    addNumber("side", "qvRefWidth", 100.0);
    addNumber("side", "qvRefHeight", 100.0);
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -camera side quorvaneReferenceFlowCtx1"));
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -debugStroke \"300 200 400 250\" quorvaneReferenceFlowCtx1"));
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0], "Quorvane reference flow: look through the reference camera to draw on its photo");
    EXPECT_TRUE(calls.empty());
    // A refused press must not leave a stroke open, or later drags would add points to it.
    EXPECT_FALSE(context->active);
}

// A lens of no aperture maps the photo to infinities: the camera is
// refused. A tiny one maps it to huge numbers, which reach Python whole.
TEST_F(ReferenceFlowTest, ALensOfNoApertureIsRefusedAndHugePointsArriveWhole) {
    MPlug aperture = MFnDependencyNode(mayastandin::nodeNamed("perspShape")).findPlug("horizontalFilmAperture", true);
    // Zero fails the check for a positive aperture in readReferenceView, so the camera is refused
    // before any division by it.
    aperture.setDouble(0.0);
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -debugStroke \"300 200 400 250\" quorvaneReferenceFlowCtx1"));
    EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane reference flow: persp is not a reference camera"});
    EXPECT_TRUE(calls.empty());

    // Positive and finite, so the camera is accepted. Dividing by it puts u near 1e302, which is
    // still a finite double but takes about 300 digits in %.3f.
    aperture.setDouble(1e-300);
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -debugStroke \"300 200 400 250\" quorvaneReferenceFlowCtx1"));
    ASSERT_EQ(calls.size(), 1u);
    // Two points of some 300 digits each pass 600 characters. The closing "])" and the balanced
    // brackets show that no fixed buffer cut the text short.
    EXPECT_GT(calls[0].size(), 600u);
    EXPECT_EQ(calls[0].substr(calls[0].size() - 2), "])") << calls[0];
    EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), '('), std::count(calls[0].begin(), calls[0].end(), ')'));

    // The first argument chooses the function: false adds, true erases. The NaN point must go, as
    // the bare word nan is no number in Python.
    const std::string huge = referenceStrokeCall(false, "g", "|cam", {{1e300, 2.0}, {std::nan(""), 1.0}});
    EXPECT_EQ(huge.find("nan"), std::string::npos) << "a point that is not finite is left out";
    char expected[400];
    // 1e300 prints as 301 digits and three decimals, so the expected text needs about 320 of the
    // 400 characters.
    std::snprintf(expected, sizeof expected, "[(%.3f, 2.000)])", 1e300);
    EXPECT_EQ(huge.substr(huge.find('[')), expected);
}

TEST_F(ReferenceFlowTest, NamesReachPythonEscaped) {
    MFnDependencyNode(mayastandin::nodeNamed("groom1")).setName("it's\\groom");
    // Two layers of escaping: the C++ literal yields two backslashes, and MEL turns those into the
    // single one in the node's name. The query below confirms that the plain name arrived.
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -groom \"it's\\\\groom\" quorvaneReferenceFlowCtx1"));
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -q -groom quorvaneReferenceFlowCtx1"));
    ASSERT_EQ(result(), "it's\\groom");
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -debugStroke \"300 200 400 250\" quorvaneReferenceFlowCtx1"));
    ASSERT_EQ(calls.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // In the Python literal both the quote and the backslash carry a backslash of their own.
    EXPECT_EQ(calls[0].rfind("import quorvane.from_reference as _fr; _fr.add_reference_stroke('it\\'s\\\\groom', "
                             "'|persp', [(",
                             0),
              0u)
        << calls[0];
    // Also shows the rounding to three decimals: 3.0004 goes out as 3.000.
    EXPECT_EQ(referenceStrokeCall(true, "a'b\\c", "|cam", {{1.0, 2.5}, {3.0004, 4.0}}),
              "import quorvane.from_reference as _fr; _fr.erase_reference_strokes('a\\'b\\\\c', '|cam', "
              "[(1.000, 2.500), (3.000, 4.000)])");
}

TEST_F(ReferenceFlowTest, DebugStrokeRefusesOddOrBrokenLists) {
    // Three numbers, one number and none: a stroke needs whole x y pairs and at least one of them.
    for (const char* list : {"1 2 3", "1", ""}) {
        EXPECT_FALSE(
            run(std::string("quorvaneReferenceFlowCtx -e -debugStroke \"") + list + "\" quorvaneReferenceFlowCtx1"))
            << list;
        ASSERT_EQ(errors().size(), 1u) << list;
        EXPECT_EQ(errors()[0], "quorvaneReferenceFlowCtx: -debugStroke takes \"x0 y0 x1 y1 ...\" (view coordinates)");
    }
    // Four words make whole pairs, so this list passes the count and fails on the word that is no
    // integer. That error names the method doEditFlags rather than the command.
    EXPECT_FALSE(run("quorvaneReferenceFlowCtx -e -debugStroke \"1 2 x 4\" quorvaneReferenceFlowCtx1"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Quorvane ReferenceFlowContextCmd::doEditFlags: -debugStroke takes integers, not 'x'");
    EXPECT_TRUE(calls.empty());
}

TEST_F(ReferenceFlowTest, StoredStrokesAreReadForTheirCamera) {
    // By the rules of storedStrokes: a stroke with an empty points list still counts, so the
    // fourth case gives 2; the fifth matches the full path and skips side, giving 1; the last has
    // one entry without a camera and one whose strokes are no array, giving 0.
    const struct {
        std::string views;
        int count;
    } cases[] = {
        {"", 0},
        {"{broken", 0},
        {"{\"other\": 1}", 0},
        {"{\"views\": [{\"camera\": \"persp\", \"strokes\": [{\"points\": [[1, 2], [30, 40]]}, {\"points\": []}]}]}",
         2},
        {"{\"views\": [{\"camera\": \"|persp\", \"strokes\": [{\"points\": [[1, 2]]}]}, {\"camera\": \"side\", "
         "\"strokes\": [{\"points\": []}]}]}",
         1},
        {"{\"views\": [{\"strokes\": [{\"points\": []}]}, {\"camera\": \"persp\", \"strokes\": {}}]}", 0},
    };
    for (const auto& c : cases) {
        setViews(c.views);
        EXPECT_EQ(strokeCount(), c.count) << c.views;
    }
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -q -camera quorvaneReferenceFlowCtx1"));
    EXPECT_EQ(result(), "persp");
    ASSERT_TRUE(run("quorvaneReferenceFlowCtx -e -camera nothing quorvaneReferenceFlowCtx1"));
    EXPECT_EQ(strokeCount(), 0) << "no reference camera";
}

TEST_F(ReferenceFlowTest, DrawsStoredStrokesAndTheOneUnderWay) {
    const std::string strip = "mesh " + std::to_string(MHWRender::MUIDrawManager::kLineStrip) + " ";
    setViews(
        "{\"views\": [{\"camera\": \"persp\", \"strokes\": [{\"points\": [[100, 100], [300, 300]]}, "
        "{\"points\": [[100, 100], [200, 150], [300, 300]]}, {\"points\": [[5, 5], [5, 5]]}]}]}");
    // The press triggers a drawing with the stored strokes; the counts below are taken from it.
    ASSERT_TRUE(mayastandin::press(300, 200));
    // Two points: straight with an arrow; three: refined to 9; coincident: no arrow.
    EXPECT_EQ(countOf(strip + "2"), 2u);
    // The number after the strip's name is its point count, so the refined three-point stroke is
    // told apart from an arrow head, which is a strip of 3.
    EXPECT_EQ(countOf(strip + "9"), 1u);
    // One arrow head each for the first two strokes. The third has coincident points, hence no
    // direction to point in.
    EXPECT_EQ(countOf(strip + "3"), 2u);
    EXPECT_EQ(countOf("setColor 1,0.62,0.15,1"), 1u);
    EXPECT_EQ(countOf("beginDrawInXray"), 1u);
    ASSERT_TRUE(mayastandin::drag(330, 260));
    EXPECT_EQ(countOf("setColor 1,0.9,0.4,1"), 1u) << "an add stroke under way";
    EXPECT_EQ(countOf(strip + "3"), 3u) << "with its arrow head";
    ASSERT_TRUE(mayastandin::release(330, 260));

    const int ctrl = MEvent::controlKey;
    ASSERT_TRUE(mayastandin::press(300, 200, MEvent::kLeftMouse, ctrl));
    ASSERT_TRUE(mayastandin::drag(330, 260, MEvent::kLeftMouse, ctrl));
    EXPECT_EQ(countOf("setColor 1,0.3,0.3,1"), 1u) << "an erase stroke under way";
    // Back to the two stored arrow heads: the handler only recorded the stroke released above, so
    // the groom did not gain it, and an erase stroke has none.
    EXPECT_EQ(countOf(strip + "3"), 2u) << "without an arrow head";

    // The text parses and the point has two entries, but the first is a string, so reading it as a
    // double in storedStrokes throws.
    setViews("{\"views\": [{\"camera\": \"persp\", \"strokes\": [{\"points\": [[\"a\", 2], [3, 4]]}]}]}");
    // Empties the log while the erase stroke is still under way, so that the single error counted
    // below comes from the next drag.
    mayastandin::clearLogs();
    ASSERT_TRUE(mayastandin::drag(340, 270, MEvent::kLeftMouse, ctrl)) << "the drag itself is fine";
    ASSERT_EQ(errors().size(), 1u) << "the drawing's guard reports the broken point";
    EXPECT_EQ(errors().back().rfind("Quorvane ReferenceFlowContext::drawFeedback: ", 0), 0u) << errors().back();
}

}  // namespace
}  // namespace quorvane::maya::testing
