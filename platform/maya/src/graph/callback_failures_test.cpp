#include <maya/MDGMessage.h>
#include <maya/MEventMessage.h>
#include <maya/MMessage.h>
#include <maya/MSceneMessage.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace {

void onScene(void*) {}
void onNode(MObject&, void*) {}

TEST(CallbackFailures, OnlyTheRefusedKindFailsUntilReset) {
    mayastandin::reset();
    mayastandin::setCallbackAddFails("scene 5", true);
    mayastandin::setCallbackAddFails("nodeRemoved quorvaneShape", true);
    MStatus status;
    EXPECT_EQ(MSceneMessage::addCallback(MSceneMessage::kBeforeOpen, onScene, nullptr, &status), 0u);
    EXPECT_FALSE(status);
    EXPECT_NE(MSceneMessage::addCallback(MSceneMessage::kBeforeNew, onScene, nullptr, &status), 0u);
    EXPECT_TRUE(status);
    EXPECT_EQ(MDGMessage::addNodeRemovedCallback(onNode, "quorvaneShape", nullptr, &status), 0u);
    EXPECT_FALSE(status);
    EXPECT_NE(MDGMessage::addNodeRemovedCallback(onNode, "mesh", nullptr, &status), 0u);
    EXPECT_EQ(mayastandin::callbackCount(), 2u);

    mayastandin::setCallbackAddFails("event idle", true);
    EXPECT_EQ(MEventMessage::addEventCallback("idle", onScene, nullptr, &status), 0u);
    EXPECT_FALSE(status);
    mayastandin::setCallbackAddFails("event idle", false);
    EXPECT_NE(MEventMessage::addEventCallback("idle", onScene, nullptr, &status), 0u);

    mayastandin::reset();
    EXPECT_NE(MSceneMessage::addCallback(MSceneMessage::kBeforeOpen, onScene, nullptr, &status), 0u);
    mayastandin::reset();
}

}  // namespace
