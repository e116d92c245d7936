// Conformance of "sets -edit -forceElement" and of a DAG modifier's queued
// transform as the parent and rename target of a shape queued after it.

#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MFnSet.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace {

class SetsAndModifiers : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
};

TEST_F(SetsAndModifiers, ForceElementMovesAShapeBetweenShadingGroups) {
    const MObject initial = mayastandin::nodeNamed("initialShadingGroup");
    const MObject other = mayastandin::createNode("shadingEngine", "otherSG");
    const MObject plain = mayastandin::createNode("objectSet", "plainSet");
    const MObject transform = mayastandin::createNode("transform", "box");
    const MObject mesh = mayastandin::createNode("mesh", "boxShape", transform);
    ASSERT_TRUE(MGlobal::executeCommand("sets -e -fe otherSG |box|boxShape"));
    ASSERT_TRUE(MGlobal::executeCommand("sets -edit -forceElement plainSet boxShape"));
    ASSERT_TRUE(MGlobal::executeCommand("sets -edit -forceElement initialShadingGroup \"|box|boxShape\""));
    EXPECT_TRUE(MFnSet(initial).isMember(mesh));
    EXPECT_FALSE(MFnSet(other).isMember(mesh));  // one shading group at a time
    EXPECT_TRUE(MFnSet(plain).isMember(mesh));   // other sets keep it
    // Twice is still one membership.
    ASSERT_TRUE(MGlobal::executeCommand("sets -edit -forceElement initialShadingGroup boxShape"));
    MSelectionList members;
    MFnSet(initial).getMembers(members, false);
    EXPECT_EQ(members.length(), 1u);

    mayastandin::clearLogs();
    EXPECT_FALSE(MGlobal::executeCommand("sets -edit -forceElement noSG boxShape"));
    EXPECT_FALSE(MGlobal::executeCommand("sets -edit -forceElement initialShadingGroup nothing"));
    EXPECT_FALSE(MGlobal::executeCommand("sets -edit -forceElement box boxShape"));  // not a set
    EXPECT_FALSE(MGlobal::executeCommand("sets -query -forceElement initialShadingGroup boxShape"));
    EXPECT_EQ(mayastandin::messagesOf("error").front(), "No object matches name: noSG");
}

TEST_F(SetsAndModifiers, AQueuedTransformParentsAndRenamesBeforeDoIt) {
    MDagModifier modifier;
    MStatus status;
    MObject transform = modifier.createNode("transform", MObject::kNullObj, &status);
    ASSERT_TRUE(status);
    MObject shape = modifier.createNode("mesh", transform, &status);
    ASSERT_TRUE(status);
    ASSERT_TRUE(modifier.renameNode(transform, "made"));
    ASSERT_TRUE(modifier.renameNode(shape, "madeShape"));
    EXPECT_TRUE(mayastandin::nodeNamed("made").isNull());  // nothing before doIt
    ASSERT_TRUE(modifier.doIt());
    MDagPath path;
    ASSERT_TRUE(MDagPath::getAPathTo(mayastandin::nodeNamed("madeShape"), path));
    EXPECT_EQ(std::string(path.fullPathName().asChar()), "|made|madeShape");
    ASSERT_TRUE(modifier.undoIt());
    EXPECT_TRUE(mayastandin::nodeNamed("made").isNull());
    EXPECT_TRUE(mayastandin::nodeNamed("madeShape").isNull());
    ASSERT_TRUE(modifier.doIt());
    EXPECT_FALSE(mayastandin::nodeNamed("madeShape").isNull());
    // A parent another modifier has queued but not made is refused.
    MDagModifier stranger;
    MObject pending = modifier.createNode("transform", MObject::kNullObj, &status);
    stranger.createNode("mesh", pending, &status);
    EXPECT_FALSE(status);
}

}  // namespace
