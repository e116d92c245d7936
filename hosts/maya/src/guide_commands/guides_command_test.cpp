// The command's own rules on the patch groom: one action per call, the
// groom lookup, guideData read and committed through the modifier, undo.

#include "guides_command_fixture.h"

#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>

#include <gtest/gtest.h>

namespace quorvane::maya::testing {
namespace {

using GuidesCommandRules = GuidesCommandTest;

// The count covers just the flags marked as actions, so -append alone scores zero and fails like
// the empty call, while the two pairs score two. The count is checked before the command reads
// guideData, so a refused call cannot reach the text or the selection.
TEST_F(GuidesCommandRules, ExactlyOneActionFlag) {
    const std::string before = guideData();
    const std::string selected = selection();
    for (const char* flags : {"", "-select -clearSelection", "-append", "-addGroup a -clear"}) {
        SCOPED_TRACE(flags);
        // errors() is compared as a whole list, so the message from the previous pass has to go
        // first.
        mayastandin::clearLogs();
        EXPECT_FALSE(guides(flags));
        EXPECT_EQ(errors(), std::vector<std::string>{"quorvaneGuides: give exactly one action flag"});
        EXPECT_EQ(guideData(), before);
        EXPECT_EQ(selection(), selected);
    }
}

// The transform's name is passed, yet the message holds the shape's partial path: the lookup steps
// down from a transform to its shape before it checks the node's type.
TEST_F(GuidesCommandRules, AMeshTransformNamesItsMeshShape) {
    MDagPath scalp;
    MDagPath::getAPathTo(groom.scalpTransform, scalp);
    scalp.extendToShape();
    const std::string transform = MFnDagNode(groom.scalpTransform).name().asChar();
    EXPECT_FALSE(guides("-listGroups " + transform));
    EXPECT_EQ(lastError(),
              "quorvaneGuides: " + std::string(scalp.partialPathName().asChar()) + " is not a quorvaneShape");
}

// The hierarchy is parsed before the action runs, so unrelated actions, queries included, fail
// with the same text. The expected message is taken from the parser itself, which keeps its
// wording out of this test.
TEST_F(GuidesCommandRules, ABrokenGuideDataFailsEveryHierarchyAction) {
    setGuideData("{ not json");
    std::string parserMessage;
    try {
        GuideHierarchy::fromJson("{ not json");
    } catch (const std::exception& e) {
        parserMessage = e.what();
    }
    ASSERT_FALSE(parserMessage.empty());
    for (const char* flags : {"-addGroup g", "-select", "-listAttributes", "-clear", "-resample 3"}) {
        SCOPED_TRACE(flags);
        mayastandin::clearLogs();
        EXPECT_FALSE(guides(flags));
        EXPECT_EQ(lastError(), "quorvaneGuides: guideData: " + parserMessage);
        EXPECT_EQ(guideData(), "{ not json");
    }
    // The loaded shape reports its own parse of the text.
    std::string shapeError;
    // -listGroups is answered by the shape before guideData is read, so its error is passed on as
    // it stands, without the "guideData: " prefix expected above.
    shape->storedHierarchy(&shapeError);
    mayastandin::clearLogs();
    EXPECT_FALSE(guides("-listGroups"));
    EXPECT_EQ(lastError(), "quorvaneGuides: " + shapeError);
}

TEST_F(GuidesCommandRules, AnEmptyGuideDataIsAnEmptyHierarchy) {
    setGuideData("");
    ASSERT_TRUE(guides("-addGroup hair"));
    const GuideHierarchy one = stored();
    ASSERT_EQ(one.groups.size(), 1u);
    EXPECT_EQ(one.groups[0].name, "hair");
    EXPECT_TRUE(one.guides.empty());
    ASSERT_TRUE(guides("-clear"));
    // A hierarchy left with nothing in it is stored as the empty text, not as JSON with empty
    // lists.
    EXPECT_EQ(guideData(), "");
}

TEST_F(GuidesCommandRules, UndoRestoresTheTextByteForByteAndRedoRewritesIt) {
    const std::string before = guideData();
    const size_t depth = mayastandin::undoDepth();
    ASSERT_TRUE(guides("-addGroup extra -under primary"));
    const std::string edited = guideData();
    ASSERT_NE(edited, before);
    // One call queues one set of changes, so it adds exactly one step however much of the text it
    // rewrites.
    EXPECT_EQ(mayastandin::undoDepth(), depth + 1);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), before);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(guideData(), edited);
}

TEST_F(GuidesCommandRules, QueriesAndFailedCallsLeaveNothingToUndo) {
    const size_t depth = mayastandin::undoDepth();
    ASSERT_TRUE(guides("-listGroups"));
    ASSERT_TRUE(guides("-listSelected"));
    ASSERT_TRUE(guides("-listAttributes"));
    // The name is refused while the action runs, before commit sets undoable, so this edit leaves
    // the undo depth alone just as the queries do.
    EXPECT_FALSE(guides("-addGroup primary"));
    EXPECT_EQ(lastError(), "quorvaneGuides: a guide group named primary exists");
    EXPECT_EQ(mayastandin::undoDepth(), depth);
}

TEST_F(GuidesCommandRules, AnEngineRefusalComesThroughTheGuardAndWritesNothing) {
    const std::string before = guideData();
    ASSERT_TRUE(guides("-addGroup other"));
    const std::string withOther = guideData();
    EXPECT_FALSE(guides("-renameGroup primary other"));
    const std::string error = lastError();
    // This prefix is the guard's, not the command's own "quorvaneGuides: ": the engine throws and
    // the guard around doIt turns that into an error. The rename was tried on the hierarchy in
    // memory, so the plug still holds the text with both groups.
    EXPECT_EQ(error.rfind("Quorvane GuidesCmd::doIt: ", 0), 0u) << error;
    EXPECT_EQ(guideData(), withOther);
    EXPECT_NE(withOther, before);
}

// As an unsigned 64-bit number -1 would wrap to 18446744073709551615, and the twenty nines exceed
// that maximum. Such texts, like one without digits, read as ID 0, which no guide here has.
TEST_F(GuidesCommandRules, GuideIdTextsThatWouldWrapNameNoGuide) {
    for (const char* id : {"-1", "99999999999999999999", "abc"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(guides(std::string("-select -guide ") + id));
        EXPECT_EQ(lastError(), "quorvaneGuides: no guide 0");
    }
    // The largest ID is a real one when a guide has it.
    GuideHierarchy hierarchy = stored();
    const int32_t group = hierarchy.findGroup("primary");
    // This is the very value -1 would wrap to, so the call below shows that the written text
    // decides what is refused, not the size of the number.
    hierarchy.addGuide(group, hierarchy.guides[0].points, TubeProfile(), 18446744073709551615ull);
    setGuideData(hierarchy.toJson());
    ASSERT_TRUE(guides("-select -guide 18446744073709551615"));
    EXPECT_EQ(selection(), "18446744073709551615");
}

}  // namespace
}  // namespace quorvane::maya::testing
