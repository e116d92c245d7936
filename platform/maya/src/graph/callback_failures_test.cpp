/*
 * Registers callbacks through Maya's message classes and checks which registrations are turned
 * down: those a test has refused by name, and those with a number outside the scene messages. A
 * refusal shows in three places, the returned id of 0, the status and the count of live callbacks.
 * Refusals and callbacks both live in the shared scene, so each test starts and ends with reset()
 * to keep its state from the others.
 */
#include <maya/MDGMessage.h>
#include <maya/MEventMessage.h>
#include <maya/MMessage.h>
#include <maya/MSceneMessage.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace {

// The bodies stay empty because the tests look at registration alone.
void onScene(void*) {}
void onNode(MObject&, void*) {}

TEST(CallbackFailures, OnlyTheRefusedKindFailsUntilReset) {
    mayastandin::reset();
    // The key of a scene message is its number, here 5 for kBeforeOpen. The other kinds use the
    // kind followed by the event or node type, as in the next line.
    mayastandin::setCallbackAddFails("scene 5", true);
    mayastandin::setCallbackAddFails("nodeRemoved quorvaneShape", true);
    MStatus status;
    EXPECT_EQ(MSceneMessage::addCallback(MSceneMessage::kBeforeOpen, onScene, nullptr, &status), 0u);
    EXPECT_FALSE(status);
    EXPECT_NE(MSceneMessage::addCallback(MSceneMessage::kBeforeNew, onScene, nullptr, &status), 0u);
    EXPECT_TRUE(status);
    EXPECT_EQ(MDGMessage::addNodeRemovedCallback(onNode, "quorvaneShape", nullptr, &status), 0u);
    EXPECT_FALSE(status);
    // The same kind of callback with another node type passes, so the type is part of what is
    // refused.
    EXPECT_NE(MDGMessage::addNodeRemovedCallback(onNode, "mesh", nullptr, &status), 0u);
    // The two are kBeforeNew and the one for "mesh"; the refused registrations left nothing
    // behind.
    EXPECT_EQ(mayastandin::callbackCount(), 2u);

    mayastandin::setCallbackAddFails("event idle", true);
    EXPECT_EQ(MEventMessage::addEventCallback("idle", onScene, nullptr, &status), 0u);
    EXPECT_FALSE(status);
    // Lifts this one refusal and leaves the others in place.
    mayastandin::setCallbackAddFails("event idle", false);
    EXPECT_NE(MEventMessage::addEventCallback("idle", onScene, nullptr, &status), 0u);

    mayastandin::reset();
    // "scene 5" was never lifted by hand, so success here shows that reset() clears refusals too.
    EXPECT_NE(MSceneMessage::addCallback(MSceneMessage::kBeforeOpen, onScene, nullptr, &status), 0u);
    mayastandin::reset();
}

// The numbers are Maya's own: a plug-in built against Maya registers by
// them, so every message the stand-in fires by name must carry Maya's value.
TEST(SceneMessages, AreNumberedAsMayaNumbersThemAndNoOtherNumberIsTaken) {
    // The values are written out instead of taken from the enum, so renumbering a message makes
    // its row fail.
    const struct {
        MSceneMessage::Message message;
        int maya;
    } table[] = {
        {MSceneMessage::kBeforeNew, 1},
        {MSceneMessage::kAfterNew, 2},
        {MSceneMessage::kAfterImport, 4},
        {MSceneMessage::kBeforeOpen, 5},
        {MSceneMessage::kAfterOpen, 6},
        {MSceneMessage::kAfterExport, 11},
        {MSceneMessage::kBeforeSave, 12},
        {MSceneMessage::kAfterSave, 13},
        {MSceneMessage::kAfterRemoveReference, 17},
        {MSceneMessage::kAfterImportReference, 19},
        {MSceneMessage::kAfterUnloadReference, 23},
        {MSceneMessage::kAfterLoadReference, 37},
        {MSceneMessage::kBeforeCreateReferenceCheck, 39},
        {MSceneMessage::kAfterPluginLoad, 41},
        {MSceneMessage::kBeforePluginUnload, 42},
        {MSceneMessage::kAfterCreateReference, 45},
        {MSceneMessage::kExportStarted, 46},
        {MSceneMessage::kAfterCreateReferenceAndRecordEdits, 50},
        {MSceneMessage::kLast, 51},
    };
    for (const auto& row : table) EXPECT_EQ(static_cast<int>(row.message), row.maya) << row.maya;

    mayastandin::reset();
    MStatus status;
    // One below the range, kLast itself, which is the end mark and no message, and one far above.
    for (int number : {-1, 51, 1000}) {
        EXPECT_EQ(MSceneMessage::addCallback(static_cast<MSceneMessage::Message>(number), onScene, nullptr, &status),
                  0u)
            << number;
        // The code is checked as well as the id, since a refused registration also returns 0.
        EXPECT_EQ(status.statusCode(), MStatus::kInvalidParameter) << number;
    }
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
    mayastandin::reset();
}

}  // namespace
