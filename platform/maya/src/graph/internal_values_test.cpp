// Internal attributes: every set of one reaches the node's setInternalValue
// with the new value; false stores it as usual, true leaves it to the node.

#include <maya/MDGModifier.h>
#include <maya/MDataHandle.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Logs each value offered to setInternalValue and answers differently for each attribute: watched
// goes on to the default handling, kept is claimed by the node, and plain is not internal and so
// is not offered. The fixture makes one such node in a fresh scene, and the tests compare its log
// with what the plugs read afterwards.
class WatchedNode : public MPxNode {
public:
    static void* creator() { return new WatchedNode; }
    static MStatus initialize() {
        MFnTypedAttribute t;
        MFnStringData empty;
        // Each string attribute gets a default data object, so its plug has a value to read before
        // the first set.
        watched = t.create("watched", "wa", MFnData::kString, empty.create(""));
        // Acts on the attribute created last, so it has to stand before the next create; plain
        // gets no such call.
        t.setInternal(true);
        kept = t.create("kept", "ke", MFnData::kString, empty.create(""));
        t.setInternal(true);
        plain = t.create("plain", "pl", MFnData::kString, empty.create(""));
        for (MObject* a : {&watched, &kept, &plain}) {
            const MStatus s = addAttribute(*a);
            if (!s) return s;
        }
        return MStatus::kSuccess;
    }
    bool setInternalValue(const MPlug& plug, const MDataHandle& handle) override {
        // Written down before the decision below, so claimed values are logged too. partialName
        // without arguments gives the short name, hence "wa=a.png".
        seen.push_back(std::string(plug.partialName().asChar()) + "=" + handle.asString().asChar());
        if (plug.attribute() == kept) return true;
        return MPxNode::setInternalValue(plug, handle);
    }
    static MObject watched, kept, plain;
    std::vector<std::string> seen;
};
MObject WatchedNode::watched, WatchedNode::kept, WatchedNode::plain;

class InternalValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        MObject plugin;
        MFnPlugin fn(plugin, "test", "1.0");
        // The type has to be registered before createNode can make a node of it, and the reset
        // above frees its name and id from the test before.
        ASSERT_TRUE(fn.registerNode("watchedNode", 0x7F910, WatchedNode::creator, WatchedNode::initialize));
        node = mayastandin::createNode("watchedNode", "watch1");
        // Points to an instance owned by the scene, valid only until the reset in TearDown.
        user = dynamic_cast<WatchedNode*>(MFnDependencyNode(node).userNode());
        ASSERT_NE(user, nullptr);
    }
    void TearDown() override { mayastandin::reset(); }
    MObject node;
    WatchedNode* user = nullptr;
};

TEST_F(InternalValueTest, SetsOfInternalAttributesReachTheNodeWithTheNewValue) {
    MPlug watched(node, WatchedNode::watched), kept(node, WatchedNode::kept), plain(node, WatchedNode::plain);
    ASSERT_TRUE(watched.setString("a.png"));
    ASSERT_TRUE(kept.setString("b.png"));
    ASSERT_TRUE(plain.setString("c.png"));
    // The log keeps the order of the sets, and plain's absence shows that the internal flag
    // decides what is offered.
    EXPECT_EQ(user->seen, (std::vector<std::string>{"wa=a.png", "ke=b.png"})) << "plain attributes are not offered";
    EXPECT_EQ(std::string(watched.asString().asChar()), "a.png") << "false: stored the default way";
    EXPECT_EQ(std::string(kept.asString().asChar()), "") << "true: the node kept it";
    EXPECT_EQ(std::string(plain.asString().asChar()), "c.png");
}

TEST_F(InternalValueTest, ModifierSetsAndTheirUndoAreOfferedToo) {
    MPlug watched(node, WatchedNode::watched);
    MDGModifier modifier;
    modifier.newPlugValueString(watched, "x");
    ASSERT_TRUE(modifier.doIt());
    ASSERT_TRUE(modifier.undoIt());
    // One doIt and one undoIt give two entries: the undo is itself a set, offering the value from
    // before the change.
    EXPECT_EQ(user->seen, (std::vector<std::string>{"wa=x", "wa="}));
    EXPECT_EQ(std::string(watched.asString().asChar()), "");
}

}  // namespace
