#include "tools_patch_fixture.h"

#include "node_scene.h"
#include "shape_types.h"
#include "view_tools.h"

#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MPoint.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>

#include <quorvane/groom/groom_file.h>

#include <cmath>
#include <fstream>
#include <quorvane/platform/json_parse.h>

namespace quorvane::maya::testing {

namespace {

// Command objects come and go with each run, so the texts live outside them; the reference lets
// doIt append and SetUp clear the same list.
std::vector<std::string>& guidesCommands() {
    static std::vector<std::string> texts;
    return texts;
}

// Undoable, so a run with undo on lands on the undo queue.
class RecordedGuidesCmd : public MPxCommand {
public:
    static void* creator() { return new RecordedGuidesCmd; }
    MStatus doIt(const MArgList&) override {
        // The whole command text is kept rather than parsed arguments, so a test can compare the
        // exact string a tool issued.
        guidesCommands().push_back(commandString().asChar());
        return MStatus::kSuccess;
    }
    // Undo and redo succeed without touching the list, so a text is recorded for its first run and
    // not again for a redo.
    MStatus undoIt() override { return MStatus::kSuccess; }
    MStatus redoIt() override { return MStatus::kSuccess; }
    bool isUndoable() const override { return true; }
};

// The file's flat guide list as the stored hierarchy: one root group.
std::string patchGuideData() {
    const GroomFile file = readGroomFile(examplesDir() + "/patch/patch.groom");
    GuideHierarchy hierarchy;
    const int32_t primary = hierarchy.addGroup("primary", 0);
    hierarchy.addGuides(primary, *file.data.guides, TubeProfile());
    return hierarchy.toJson();
}

}  // namespace

const std::vector<std::string>& recordedGuidesCommands() { return guidesCommands(); }

mayastandin::ViewSettings perspectiveView(double x, double y, double z, double fovDegrees, int width, int height) {
    mayastandin::ViewSettings v;
    v.width = width;
    v.height = height;
    MMatrix modelView;  // the camera's world matrix inverted: a translation
    // With row vectors the translation sits in the fourth row. For an eye at (0, 14, 40) the world
    // point (0, 14, 0) becomes (0, 0, -40), straight ahead of the camera.
    modelView(3, 0) = -x;
    modelView(3, 1) = -y;
    modelView(3, 2) = -z;
    const double nearPlane = 0.1, farPlane = 1000.0;
    // Dividing by 360 rather than 180 takes half the angle in radians: 30 degrees gives
    // tan(0.2618) = 0.268 and f = 3.73. At 640 x 480 the x scale is then 3.73 * 480 / 640 = 2.80,
    // which keeps pixels square.
    const double f = 1.0 / std::tan(fovDegrees * M_PI / 360.0);
    MMatrix projection;
    projection(0, 0) = f * height / width;
    projection(1, 1) = f;
    projection(2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
    // This makes w equal to -z, the distance in front of the camera, so a point behind it gets a
    // negative w.
    projection(2, 3) = -1.0;
    projection(3, 2) = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
    // A new MMatrix is the identity, so the 1 in this corner has to be cleared or it would be
    // added to w.
    projection(3, 3) = 0.0;
    v.modelView = modelView;
    v.projection = projection;
    return v;
}

void ToolsPatchTest::SetUp() {
    mayastandin::reset();
    guidesCommands().clear();
    ASSERT_TRUE(registerShapeTypes());
    MObject plugin;
    MFnPlugin fn(plugin, "Quorvane", "0.35.2");
    ASSERT_TRUE(fn.registerCommand("quorvaneGuides", RecordedGuidesCmd::creator));

    std::ifstream in(examplesDir() + "/patch/patch.groom", std::ios::binary);
    const nlohmann::json document = quorvane::platform::parseJsonC(in);
    groom = createGroomOn("groom1", patchScalpLayout(document.at("scalp")));
    setText(groom.shape, "scalpTopology", document.at("scalp").at("topology").get<std::string>());
    setText(groom.shape, "graph", document.at("graph").dump());
    setText(groom.shape, "guideData", patchGuideData());
    // The cast gives null when the node is not a GroomShape, which the next assertion catches
    // before the pointer is used.
    shape = dynamic_cast<GroomShape*>(MFnDependencyNode(groom.shape).userNode());
    ASSERT_NE(shape, nullptr);
    // Reading the output plug makes the node evaluate, so this has to come before the check of
    // frameGuides.
    ASSERT_GT(plugOf(groom.shape, "outStrandCount").asInt(), 0);
    ASSERT_NE(shape->frameGuides(), nullptr);

    MObject camera = mayastandin::createCamera("persp");
    MFnDependencyNode transform(MFnDagNode(camera).parent(0));
    transform.findPlug("translateY", true).setDouble(14.0);
    transform.findPlug("translateZ", true).setDouble(40.0);
    // The position repeats the transform set above: the eye is read from the camera node but
    // pixels come from these matrices, so a change to one needs the same change to the other.
    view = perspectiveView(0.0, 14.0, 40.0, 30.0, 640, 480);
    view.camera = "perspShape";
    mayastandin::setView(view);

    ASSERT_TRUE(MGlobal::selectByName("groom1", MGlobal::kReplaceList));
    mayastandin::clearLogs();
}

void ToolsPatchTest::TearDown() { mayastandin::reset(); }

std::string ToolsPatchTest::shapePath() const {
    MDagPath path;
    MSelectionList list;
    list.add("groom1Shape");
    list.getDagPath(0, path);
    return path.fullPathName().asChar();
}

// The guide must have at least one point. A failed projection is reported with EXPECT, since
// ASSERT cannot be used in a function that returns a value, and the test goes on.
std::pair<short, short> ToolsPatchTest::tipPixel(const HierarchyGuide& guide) {
    const Vec3f& tip = guide.points.back();
    short x = 0, y = 0;
    EXPECT_TRUE(M3dView::active3dView().worldToView(MPoint(tip.x, tip.y, tip.z), x, y));
    return {x, y};
}

std::vector<uint64_t> ToolsPatchTest::guidesInside(float x0, float y0, float x1, float y1) const {
    const SelectionProjector projector = selectionProjector(M3dView::active3dView());
    std::vector<uint64_t> ids;
    for (const HierarchyGuide& guide : frameGuides()->guides) {
        bool any = false;
        for (const Vec3f& p : guide.points) {
            float pixel[2];
            // The projection is tested before pixel is read, because a failed one may leave it
            // unset. Once a point is inside, the rest are skipped. A guide that crosses the
            // rectangle between two of its points, with neither inside, is not counted.
            any = any ||
                  (projector.project(p, pixel) && pixel[0] > x0 && pixel[0] < x1 && pixel[1] > y0 && pixel[1] < y1);
        }
        if (any) ids.push_back(guide.id);
    }
    return ids;
}

}  // namespace quorvane::maya::testing
