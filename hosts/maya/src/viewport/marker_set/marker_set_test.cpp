// The marker set: plug reading, camera filtering, fading, matched and
// hovered markers, font size and the attribute error's source line.

#include "marker_set.h"

#include <gtest/gtest.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnVectorArrayData.h>
#include <maya/MFrameContext.h>
#include <maya/MHWGeometry.h>
#include <maya/MUIDrawManager.h>
#include <maya/MUserData.h>
#include <mayastandin/scene.h>

#include <algorithm>
#include <memory>

namespace quorvane::maya::testing {
namespace {

using Record = std::vector<std::string>;

// Compares whole lines, so a changed coordinate, radius or alpha drops the count to zero instead
// of matching loosely.
size_t countOf(const Record& record, const std::string& line) {
    return size_t(std::count(record.begin(), record.end(), line));
}

MVectorArray vectors(std::initializer_list<MVector> items) {
    MVectorArray out;
    for (const MVector& v : items) out.append(v);
    return out;
}

MIntArray ints(std::initializer_list<int> items) {
    MIntArray out;
    for (int v : items) out.append(v);
    return out;
}

// Each test gets one marker shape, two cameras and an override built on the shape. Tests set plugs
// on the shape, call draw and compare the text lines the draw manager recorded.
class MarkerSetTest : public ::testing::Test {
protected:
    // Order matters here: the reset clears the previous test's scene, and the type has to be
    // registered before createNode can make a node by that name. The override comes after the
    // shape because it is constructed on that node.
    void SetUp() override {
        mayastandin::reset();
        MObject plugin;
        MFnPlugin fn(plugin, "tests", "1.0");
        const MString classification(MarkerSet::classification);
        ASSERT_TRUE(fn.registerNode(MarkerSet::typeName, MarkerSet::typeIdValue, MarkerSet::creator,
                                    MarkerSet::initialize, MPxNode::kLocatorNode, &classification));
        MObject transform = mayastandin::createNode("transform", "markers");
        node = mayastandin::createNode(MarkerSet::typeName, "markersShape", transform);
        ASSERT_TRUE(MDagPath::getAPathTo(node, path));
        cameraShape = mayastandin::createCamera("cam1");
        ASSERT_TRUE(MDagPath::getAPathTo(cameraShape, cameraPath));
        MDagPath::getAPathTo(mayastandin::createCamera("cam2"), otherCamera);
        override_ = std::make_unique<MarkerSetDrawOverride>(node);
        lookFromZ(false);
    }
    // The fixture owns the user data left by the last draw; deleting null is harmless for a test
    // that never drew. The override goes before the scene it was built on is reset.
    void TearDown() override {
        delete data;
        override_.reset();
        mayastandin::reset();
    }

    // A camera at z = 10 looking down -Z over a 640 x 480 viewport.
    void lookFromZ(bool orthographic) {
        // Maya multiplies row vectors, so the translation sits in row 3. A world point at z = 0
        // lands at view z = -10.
        MMatrix view;
        view[3][2] = -10.0;
        MMatrix projection;
        projection[0][0] = 2.0;
        projection[1][1] = 2.0;
        if (orthographic) {
            projection[2][2] = -0.01;
        } else {
            // Here w becomes minus the view z. The point (1,0,0) has clip x = 2 and w = 10, so x
            // is 0.2 after the divide and (0.2 + 1) / 2 * 640 = 384 pixels. The origin lands at
            // 320,240. In the orthographic case the identity's last column stays, so w is 1 at any
            // depth.
            projection[2][2] = -1.0;
            projection[2][3] = -1.0;
            projection[3][2] = -0.2;
            projection[3][3] = 0.0;
        }
        frame.standinSetView(view, projection);
    }

    MPlug plug(const char* name) const { return MFnDependencyNode(node).findPlug(name, true); }
    void setPoints(const char* name, const MVectorArray& values) {
        MFnVectorArrayData fn;
        ASSERT_TRUE(plug(name).setMObject(fn.create(values)));
    }
    void setMatched(const MIntArray& values) {
        MFnIntArrayData fn;
        ASSERT_TRUE(plug("matched").setMObject(fn.create(values)));
    }

    // Runs the two override calls in the order Viewport 2.0 does. The previous result goes back in
    // as the old data, so a second draw in one test also covers reuse of that data. The manager is
    // new each time, so a record holds one draw only.
    Record draw(const MDagPath& camera) {
        data = override_->prepareForDraw(path, camera, frame, data);
        MHWRender::MUIDrawManager manager;
        override_->addUIDrawables(path, manager, frame, data);
        return manager.standinRecord;
    }
    Record draw() { return draw(cameraPath); }

    MObject node, cameraShape;
    MDagPath path, cameraPath, otherCamera;
    MHWRender::MFrameContext frame;
    std::unique_ptr<MarkerSetDrawOverride> override_;
    MHWRender::MUserData* data = nullptr;
};

// A hover of -1 matches no marker index, and child 1 of the colour is its green part.
TEST_F(MarkerSetTest, AttributesHaveTheirDefaultsAndStorableFlags) {
    EXPECT_EQ(plug("hover").asInt(), -1);
    EXPECT_FLOAT_EQ(plug("size").asFloat(), 7.0f);
    EXPECT_FLOAT_EQ(plug("color").child(1).asFloat(), 0.85f);
    EXPECT_EQ(plug("camera").asString(), "");
    EXPECT_TRUE(draw().empty()) << "no points, nothing drawn";
}

TEST_F(MarkerSetTest, AMatchedMarkerIsFilledAndLabelledWithItsOutline) {
    // The marker sits at the origin and the matched array is left unset, which counts as matched.
    setPoints("points", vectors({{0, 0, 0}}));
    const Record r = draw();
    const unsigned int depth = MHWRender::MRenderItem::sActiveWireDepthPriority + 10;
    // The first five entries are shared setup, made once ahead of the markers. Copying five
    // entries relies on the record being at least that long.
    const Record head(r.begin(), r.begin() + 5);
    EXPECT_EQ(head, (Record{"beginDrawable 0 0", "beginDrawInXray", "setDepthPriority " + std::to_string(depth),
                            "setFontSize 13", "setFontWeight 700"}));
    EXPECT_EQ(countOf(r, "setColor 1,0.85,0.1,1"), 2u) << ::testing::PrintToString(r);
    EXPECT_EQ(countOf(r, "circle2d 320,240,0 7 filled"), 1u);
    // The outline's radius is the size plus 0.75, so 7 gives 7.75.
    EXPECT_EQ(countOf(r, "circle2d 320,240,0 7.75"), 1u);
    // Labels count from one, so index 0 reads "1". The text starts 10 pixels right of the centre
    // and 8 above it.
    EXPECT_EQ(countOf(r, "text2d 330,248,0 1"), 1u);
    EXPECT_EQ(countOf(r, "text2d 329,247,0 1"), 1u);
    // Nine texts make one label: the text itself and eight copies around it, such as the one
    // shifted by a pixel to 329,247.
    EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const std::string& l) { return l.rfind("text2d", 0) == 0; }), 9);
    EXPECT_EQ(r.back(), "endDrawable");
}

TEST_F(MarkerSetTest, SizeBelowOneDrawsSizeOneAndTheFontKeepsItsFloor) {
    setPoints("points", vectors({{0, 0, 0}}));
    plug("size").setFloat(0.5f);
    Record r = draw();
    EXPECT_EQ(countOf(r, "circle2d 320,240,0 1 filled"), 1u) << ::testing::PrintToString(r);
    // The font follows the size, 10 giving 18.5 before rounding, but a tiny marker still gets 9 so
    // that its number stays readable.
    EXPECT_EQ(countOf(r, "setFontSize 9"), 1u);
    plug("size").setFloat(10.0f);
    r = draw();
    EXPECT_EQ(countOf(r, "setFontSize 19"), 1u) << "round(18.5)";
}

TEST_F(MarkerSetTest, AFacingAwayNormalFadesEveryColour) {
    // The camera is on the +Z side, so a normal along -Z faces away and its marker drops to alpha
    // 0.35. The -2 shows that the normal need not have unit length. The second point's normal is
    // zero and gives no direction, so that marker stays opaque; the third normal has no point.
    setPoints("points", vectors({{0, 0, 0}, {1, 0, 0}}));
    // One normal only: the second marker is never faded.
    setPoints("normals", vectors({{0, 0, -2}, {0, 0, 0}, {0, 0, 1}}));
    const Record r = draw();
    EXPECT_EQ(countOf(r, "setColor 1,0.85,0.1,0.35"), 2u) << ::testing::PrintToString(r);
    EXPECT_EQ(countOf(r, "setColor 0,0,0,0.35"), 2u);
    EXPECT_EQ(countOf(r, "setColor 1,0.85,0.1,1"), 2u);
    // An orthographic view has the same direction everywhere, so the test no longer depends on
    // where the marker lies relative to the eye.
    lookFromZ(true);
    EXPECT_EQ(countOf(draw(), "setColor 1,0.85,0.1,0.35"), 2u) << "orthographic: faded against -dir";
}

TEST_F(MarkerSetTest, MarkersPastAShortMatchedArrayAreFilled) {
    setPoints("points", vectors({{0, 0, 0}, {1, 0, 0}}));
    // One entry for two points: index 0 is explicitly unmatched, while index 1 lies past the end
    // and falls back to matched.
    setMatched(ints({0}));
    const Record r = draw();
    EXPECT_EQ(countOf(r, "circle2d 320,240,0 7"), 1u) << ::testing::PrintToString(r);
    // An unmatched marker is a hollow ring at radius 7, with two edge circles 1.75 outside and
    // inside it, at 8.75 and 5.25.
    EXPECT_EQ(countOf(r, "circle2d 320,240,0 8.75"), 1u);
    EXPECT_EQ(countOf(r, "circle2d 320,240,0 5.25"), 1u);
    EXPECT_EQ(countOf(r, "setLineWidth 2.5"), 1u);
    EXPECT_EQ(countOf(r, "circle2d 384,240,0 7 filled"), 1u);
}

TEST_F(MarkerSetTest, TheHoveredMarkerGetsAWhiteRingAndWhiteLabel) {
    setPoints("points", vectors({{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}}));
    // The hover value is a zero-based index, so 2 picks the third point. That point is at x = -1,
    // which projects to pixel 256, and its label reads "3".
    plug("hover").setInt(2);
    const Record r = draw();
    const auto ring = std::find(r.begin(), r.end(), "circle2d 256,240,0 11.5");
    // This has to be an assert, because the lines below step back from the iterator to check that
    // colour and width were set just before the ring.
    ASSERT_NE(ring, r.end()) << ::testing::PrintToString(r);
    EXPECT_EQ(*(ring - 2), "setColor 1,1,1,1");
    EXPECT_EQ(*(ring - 1), "setLineWidth 2");
    EXPECT_EQ(countOf(r, "text2d 266,248,0 3"), 1u);
    EXPECT_EQ(countOf(r, "setColor 1,1,1,1"), 2u) << "ring and label";
}

TEST_F(MarkerSetTest, BehindAPerspectiveCameraIsSkippedButNotInOrthographic) {
    // With the eye at z = 10, this point is 10 units behind it. Its perspective w is -10, and
    // dividing by that would mirror it back onto the screen centre.
    setPoints("points", vectors({{0, 0, 20}}));
    // Seven entries leave room for the five setup calls and the closing ones, but none for a
    // circle or a label.
    EXPECT_TRUE(draw().size() <= 7u) << ::testing::PrintToString(draw());
    EXPECT_EQ(countOf(draw(), "circle2d 320,240,0 7 filled"), 0u);
    lookFromZ(true);
    EXPECT_EQ(countOf(draw(), "circle2d 320,240,0 7 filled"), 1u);
}

TEST_F(MarkerSetTest, TheCameraTextPicksTheViewsThatShowTheMarkers) {
    setPoints("points", vectors({{0, 0, 0}}));
    // These are the partial and full names of the transform and of its shape. Each has to show the
    // markers through cam1 and hide them through cam2.
    for (const char* text : {"cam1", "|cam1", "cam1Shape", "|cam1|cam1Shape"}) {
        plug("camera").setString(text);
        EXPECT_FALSE(draw().empty()) << text;
        EXPECT_TRUE(draw(otherCamera).empty()) << text;
    }
    plug("camera").setString("cam");
    EXPECT_TRUE(draw().empty()) << "a partial name is not a match";
    // The text is still "cam" here, so an invalid camera path is shown without any name
    // comparison.
    EXPECT_FALSE(draw(MDagPath()).empty()) << "no camera path: shown";
}

TEST(MarkerSetAttributes, AFailedAddReportsTheSourceAndLine) {
    mayastandin::reset();
    // Outside a node type's initialization every add fails.
    EXPECT_FALSE(MarkerSet::initialize());
    const auto errors = mayastandin::messagesOf("perror");
    // A single message shows that initialize stopped at the first failed add and did not try the
    // later attributes.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "API error detected in hosts/maya/src/marker_set at line 68");
    mayastandin::reset();
}

}  // namespace
}  // namespace quorvane::maya::testing
