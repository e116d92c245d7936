/*
 * Checks that a camera's tumble values follow its shape's plugs and that a frame context hands out
 * just a path it was given. Each test builds a camera in a freshly reset scene, changes a plug or
 * sets the path, and reads the result back. Both also cover the failing case, with no node
 * attached or no path set.
 */
#include <maya/MDagPath.h>
#include <maya/MFnCamera.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFrameContext.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace {

class CameraTumble : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
};

TEST_F(CameraTumble, CentreOfInterestAndPivotComeFromTheCameraShape) {
    MObject camera = mayastandin::createCamera("cam");
    MFnCamera fn(camera);
    MStatus status;
    EXPECT_EQ(fn.centerOfInterest(&status), 5.0);
    EXPECT_TRUE(status);
    MFnDependencyNode node(camera);
    node.findPlug("centerOfInterest", true).setDouble(12.5);
    // Writing one child alone shows that the pivot is put together from its three separate
    // channels.
    node.findPlug("tumblePivotY", true).setFloat(2.0f);
    EXPECT_EQ(fn.centerOfInterest(), 12.5);
    EXPECT_EQ(fn.tumblePivot(&status), MPoint(0.0, 2.0, 0.0));
    EXPECT_TRUE(status);
    MFnCamera none;
    none.tumblePivot(&status);
    EXPECT_FALSE(status);
}

TEST_F(CameraTumble, TheFrameContextNamesItsCameraOrFails) {
    MHWRender::MFrameContext frame;
    MStatus status;
    EXPECT_FALSE(frame.getCurrentCameraPath(&status).isValid());
    EXPECT_FALSE(status);
    mayastandin::createCamera("cam");
    MSelectionList list;
    list.add("camShape");
    MDagPath path;
    ASSERT_TRUE(list.getDagPath(0, path));
    frame.standinSetCurrentCameraPath(path);
    EXPECT_EQ(frame.getCurrentCameraPath(&status).fullPathName(), "|cam|camShape");
    EXPECT_TRUE(status);
}

}  // namespace
