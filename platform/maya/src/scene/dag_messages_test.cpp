// DAG paths, selection by name, and callbacks.

#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDGMessage.h>
#include <maya/MEventMessage.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnTransform.h>
#include <maya/MGlobal.h>
#include <maya/MItDag.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MNodeMessage.h>
#include <maya/MSceneMessage.h>
#include <maya/MSelectionList.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Every test starts from a new scene, so counts of nodes and callbacks do not depend on which
// tests ran before.
class DagMessagesTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
};

TEST_F(DagMessagesTest, PathsNamesAndShapes) {
    MObject top = mayastandin::createNode("transform", "top");
    MObject mid = mayastandin::createNode("transform", "mid", top);
    MObject shape = mayastandin::createNode("mesh", "midShape", mid);
    MFnTransform(top).setTranslation(MVector(1, 2, 3), MSpace::kTransform);
    MFnTransform(mid).setTranslation(MVector(10, 0, 0), MSpace::kTransform);
    MSelectionList list;
    // Three spellings of the same node: the full path, the bare name and a partial path without
    // the leading bar.
    ASSERT_TRUE(list.add("|top|mid"));
    ASSERT_TRUE(list.add("mid"));
    ASSERT_TRUE(list.add("top|mid"));
    EXPECT_FALSE(list.add("nothing"));
    EXPECT_FALSE(list.add("|mid")) << "mid is not at the world";
    MDagPath path;
    ASSERT_TRUE(list.getDagPath(0, path));
    EXPECT_EQ(path.fullPathName(), "|top|mid");
    EXPECT_EQ(path.partialPathName(), "mid");
    ASSERT_TRUE(path.extendToShape());
    EXPECT_EQ(path.fullPathName(), "|top|mid|midShape");
    EXPECT_TRUE(path.hasFn(MFn::kMesh));
    // The translations add up along the path, 10 from mid and 1 from top, and the mesh adds
    // nothing. The inverse on the next line therefore takes the origin to -11.
    EXPECT_EQ(path.inclusiveMatrix()[3][0], 11.0);
    EXPECT_EQ((MPoint() * path.inclusiveMatrixInverse()).x, -11.0);
    // Steps back to mid, so that extendToShape has to choose again once a second mesh exists. Its
    // failure must leave the path at mid.
    ASSERT_TRUE(path.pop());
    EXPECT_EQ(path.node(), mid);
    mayastandin::createNode("mesh", "second", mid);
    EXPECT_FALSE(path.extendToShape()) << "two shapes below";
    EXPECT_EQ(path.fullPathName(), "|top|mid");
    MItDag it(MItDag::kDepthFirst, MFn::kMesh);
    int meshes = 0;
    for (; !it.isDone(); it.next()) ++meshes;
    EXPECT_EQ(meshes, 2);
    (void)shape;
}

TEST_F(DagMessagesTest, AShapeWithoutAParentGetsATransformAndUndoRemovesBoth) {
    // The dump is compared after the undo, so a transform left behind by the shape's creation
    // would show up as a difference.
    const std::string before = mayastandin::dump();
    MDagModifier m;
    MObject shape = m.createNode("mesh");
    ASSERT_TRUE(m.doIt());
    MFnDagNode fn(shape);
    ASSERT_EQ(fn.parentCount(), 1u);
    EXPECT_EQ(MFnDagNode(fn.parent(0)).typeName(), "transform");
    m.undoIt();
    EXPECT_EQ(mayastandin::dump(), before);
}

// Shared by the callbacks below and kept between tests, so each test that uses it sets it to 0
// first.
int fired = 0;
void count(void*) { ++fired; }
void countNode(MObject&, void*) { ++fired; }
void countAttribute(MNodeMessage::AttributeMessage message, MPlug&, MPlug&, void*) {
    // The message is a set of flags, so the bit is tested rather than the whole value compared.
    // Changes that do not set a value are not counted.
    if (message & MNodeMessage::kAttributeSet) ++fired;
}

TEST_F(DagMessagesTest, RemovedCallbacksNeverFireAndUnknownIdsFail) {
    fired = 0;
    MStatus status;
    const MCallbackId a = MSceneMessage::addCallback(MSceneMessage::kBeforeNew, count, nullptr, &status);
    ASSERT_TRUE(status);
    const MCallbackId b = MSceneMessage::addCallback(MSceneMessage::kBeforeOpen, count);
    const MCallbackId idle = MEventMessage::addEventCallback("idle", count);
    EXPECT_EQ(MEventMessage::addEventCallback("noSuchEvent", count, nullptr, &status), 0u);
    EXPECT_FALSE(status);
    mayastandin::fireSceneMessage(MSceneMessage::kBeforeNew);
    mayastandin::fireSceneMessage(MSceneMessage::kBeforeOpen);
    // One for each scene message. The idle callback is registered but has not run yet.
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(MMessage::removeCallback(a));
    EXPECT_FALSE(MMessage::removeCallback(a));
    EXPECT_FALSE(MMessage::removeCallback(9999));
    mayastandin::fireSceneMessage(MSceneMessage::kBeforeNew);
    mayastandin::runIdle();
    // With its callback removed, kBeforeNew adds nothing; the third call comes from runIdle.
    EXPECT_EQ(fired, 3);
    MCallbackIdArray ids;
    ids.append(b);
    ids.append(idle);
    EXPECT_TRUE(MMessage::removeCallbacks(ids));
    mayastandin::runIdle();
    mayastandin::fireSceneMessage(MSceneMessage::kBeforeOpen);
    // Firing both again must leave the count at 3, since the array removed the remaining two
    // callbacks together.
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
}

TEST_F(DagMessagesTest, NodeCallbacksFollowTheirNodeAndAddsCanBeMadeToFail) {
    fired = 0;
    MObject node = mayastandin::createNode("transform", "t");
    MStatus status;
    MNodeMessage::addAttributeChangedCallback(node, countAttribute, nullptr, &status);
    ASSERT_TRUE(status);
    // Registered for a node type rather than for one node, so it survives the deletion below and
    // is the one callback still counted.
    MDGMessage::addNodeRemovedCallback(countNode, "transform");
    mayastandin::plugNamed("t.translateX").setDouble(1.0);
    EXPECT_EQ(fired, 1);
    MGlobal::deleteNode(node);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(mayastandin::callbackCount(), 1u) << "the node's callback went with it";
    // From here a registration has to fail the way callers must handle it, with an id of 0 and a
    // failed status.
    mayastandin::setCallbackAddsFail(true);
    EXPECT_EQ(MSceneMessage::addCallback(MSceneMessage::kBeforeNew, count, nullptr, &status), 0u);
    EXPECT_FALSE(status);
}

TEST_F(DagMessagesTest, AnApiCallOffTheScenesThreadIsLogged) {
    MObject node = mayastandin::createNode("transform", "t");
    MPlug plug = mayastandin::plugNamed("t.translateY");
    // The thread is joined before the log is read, so the message is certain to be there.
    std::thread([&] { plug.asDouble(); }).join();
    const auto logged = mayastandin::messagesOf("thread");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "MPlug read called off the scene's thread");
    (void)node;
}

// A node's compute reads its own values through its data block, which Maya
// allows on any thread: a mesh's world mesh pulled on a worker (its points,
// its transform's matrix) logs the worker's plug read alone.
TEST_F(DagMessagesTest, AComputesOwnReadsOffTheScenesThreadAreNotLogged) {
    const mayastandin::GroomNodes nodes = mayastandin::createGroom("g");
    const MPlug world =
        mayastandin::plugNamed(std::string(MFnDependencyNode(nodes.scalp).name().asChar()) + ".worldMesh[0]");
    MFnTransform(nodes.scalpTransform).setTranslation(MVector(0, 1, 0), MSpace::kTransform);
    // Drops whatever the setup logged, so the comparison at the end sees the worker's messages
    // alone.
    mayastandin::clearLogs();
    MObject mesh;
    std::thread([&] { mesh = world.asMObject(); }).join();
    EXPECT_FALSE(mesh.isNull());
    // Comparing the whole list proves that there is exactly one entry, the asMObject call itself.
    // Reads made inside the compute would add more.
    EXPECT_EQ(mayastandin::messagesOf("thread"), std::vector<std::string>{"MPlug read called off the scene's thread"});
}

TEST_F(DagMessagesTest, IteratorsFilterByType) {
    mayastandin::createNode("camera", "camShape");
    mayastandin::createNode("lambert", "skin");
    int cameras = 0, lamberts = 0;
    for (MItDependencyNodes it(MFn::kCamera); !it.isDone(); it.next()) ++cameras;
    for (MItDependencyNodes it(MFn::kLambert); !it.isDone(); it.next()) ++lamberts;
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(lamberts, 2);  // skin and the new scene's own lambert1
}

}  // namespace

namespace {

int dirtyCount = 0;
// The counter arrives through the data pointer, so whoever registers this callback must pass the
// address of an int.
void countDirty(MObject&, void* data) { ++*static_cast<int*>(data); }

TEST(NodeDirtyMessages, AWrittenPlugFiresItsNodesCallbackUntilRemoved) {
    // This test has no fixture, so it resets the scene itself at the start and at the end.
    mayastandin::reset();
    MObject node = mayastandin::createNode("lambert", "lambert2");
    MObject other = mayastandin::createNode("lambert", "lambert3");
    MStatus status;
    const MCallbackId id = MNodeMessage::addNodeDirtyCallback(node, countDirty, &dirtyCount, &status);
    ASSERT_TRUE(status);
    mayastandin::plugNamed("lambert2.color").child(0).setFloat(0.5f);
    // Writes to a different node of the same type, which must not reach the callback. The count of
    // 1 is therefore due to lambert2 alone.
    mayastandin::plugNamed("lambert3.color").child(0).setFloat(0.5f);
    EXPECT_EQ(dirtyCount, 1);
    MMessage::removeCallback(id);
    mayastandin::plugNamed("lambert2.color").child(0).setFloat(0.25f);
    EXPECT_EQ(dirtyCount, 1);
    MObject none;
    // A null node cannot be watched: the id is 0 and the status fails.
    EXPECT_EQ(MNodeMessage::addNodeDirtyCallback(none, countDirty, &dirtyCount, &status), 0u);
    EXPECT_FALSE(status);
    (void)other;
    mayastandin::reset();
}

}  // namespace
