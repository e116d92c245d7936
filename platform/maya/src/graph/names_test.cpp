// Conformance of node names: a taken name gets the lowest free number, also
// after nodes were deleted, renamed or brought back by undo.

#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnTransform.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nameOf(const MObject& node) { return MFnDependencyNode(node).name().asChar(); }

TEST(NodeNames, TheLowestFreeNumber) {
    mayastandin::reset();
    MFnTransform fn;
    MObject first = fn.create(), second = fn.create(), third = fn.create();
    EXPECT_EQ(nameOf(first) + nameOf(second) + nameOf(third), "transform1transform2transform3");
    MGlobal::deleteNode(second);
    EXPECT_EQ(nameOf(fn.create()), "transform2");
    EXPECT_EQ(nameOf(fn.create()), "transform4");
    // A rename frees the old name and takes the new one.
    EXPECT_EQ(std::string(MFnDependencyNode(first).setName("box").asChar()), "box");
    EXPECT_EQ(nameOf(fn.create()), "transform1");
    EXPECT_EQ(std::string(MFnDependencyNode(third).setName("box").asChar()), "box1");
    EXPECT_TRUE(mayastandin::nodeNamed("transform3").isNull());

    // A deleted node's name is free until undo brings the node back.
    MDGModifier modifier;
    ASSERT_TRUE(modifier.deleteNode(first));
    ASSERT_TRUE(modifier.doIt());
    EXPECT_TRUE(mayastandin::nodeNamed("box").isNull());
    ASSERT_TRUE(modifier.undoIt());
    EXPECT_EQ(nameOf(mayastandin::nodeNamed("box")), "box");
    EXPECT_EQ(std::string(MFnDependencyNode(fn.create()).setName("box").asChar()), "box2");
    mayastandin::reset();
}

}  // namespace
