/*
 * Runs the colour set copy command by its command string and checks the answer, the sets left on
 * the target mesh, and undo and redo. The fixture builds a painted source and a bare target that
 * match in topology, so a test needs only the flags it is about. Success is read through answerOf
 * and refusals through failureOf, while the state of the mesh is read back through MFnMesh. The
 * throwing callback test also reads the logged errors, which is why logs are cleared at chosen
 * points.
 */
#include "transfer_fixture.h"

#include <maya/MColorArray.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MMessage.h>
#include <maya/MNodeMessage.h>
#include <maya/MStringArray.h>

#include <stdexcept>

namespace quorvane::maya::testing {
namespace {

// The prefix is spelled out instead of taken from commandName, so a renamed command makes these
// tests fail.
std::string refusal(const std::string& message) { return std::string("quorvaneCopyColorSets: ") + message; }

class CopyColorSetsTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        source = createMesh("scalp", grid());
        target = createMesh("copy", grid(2.0f));
        ASSERT_TRUE(paintDensityColors(source));
        // Comes last, so that nothing logged while the meshes were built and painted is counted
        // against a test.
        mayastandin::clearLogs();
    }
    static std::vector<std::string> setsOf(const MObject& node) {
        MStringArray names;
        MFnMesh(node).getColorSetNames(names);
        std::vector<std::string> out;
        for (unsigned int i = 0; i < names.length(); ++i) out.push_back(names[i].asChar());
        return out;
    }
    MObject source, target;
};

TEST_F(CopyColorSetsTest, CopiesColoursRepresentationAndClampingThenUndoes) {
    EXPECT_EQ(answerOf("quorvaneCopyColorSets -source scalp -colorSet density copy"), "density");
    const MFnMesh from(source), to(target);
    const MString name("density");
    MColorArray a, b;
    from.getFaceVertexColors(a, &name);
    to.getFaceVertexColors(b, &name);
    // The loop below indexes b by the length of a, so a mismatch has to stop the test here.
    ASSERT_EQ(a.length(), b.length());
    for (unsigned int i = 0; i < a.length(); ++i) EXPECT_TRUE(a[i] == b[i]) << i;
    EXPECT_EQ(to.getColorRepresentation(name), MFnMesh::kRGB);
    EXPECT_TRUE(to.isColorClamped(name));
    // The target had no current set before, so the first copied set becomes the current one.
    EXPECT_EQ(std::string(to.currentColorSetName().asChar()), "density");

    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(setsOf(target).empty());
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(setsOf(target), std::vector<std::string>{"density"});
}

TEST_F(CopyColorSetsTest, ANameGivenTwiceIsCopiedOnceAndUndoneExactly) {
    // Taken before the command, so that undo is held to the whole dump and not only to the set
    // names of the target.
    const std::string before = mayastandin::dump();
    EXPECT_EQ(answerOf("quorvaneCopyColorSets -source scalp -colorSet density -colorSet density copy"), "density");
    EXPECT_EQ(setsOf(target), std::vector<std::string>{"density"});
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(setsOf(target).empty());
    EXPECT_EQ(mayastandin::dump(), before);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(setsOf(target), std::vector<std::string>{"density"});
}

TEST_F(CopyColorSetsTest, ExistingSetsAreSkippedAndTheCurrentOneStays) {
    MFnMesh to(target);
    to.createColorSet("density", nullptr);
    to.createColorSet("mine", nullptr);
    to.setCurrentColorSetName("mine");
    EXPECT_EQ(answerOf("quorvaneCopyColorSets -source scalp -colorSet density copy"), "");
    // With no -colorSet nothing is queued, and the command still succeeds with an empty answer.
    EXPECT_EQ(answerOf("quorvaneCopyColorSets -source scalp copy"), "");
    EXPECT_EQ(std::string(to.currentColorSetName().asChar()), "mine");
}

TEST_F(CopyColorSetsTest, RefusalsCreateNothing) {
    createMesh("other", gridMesh(3, 5, 2.0f));  // 15 quads against 16
    // In the first case density is already queued when nope is refused. Copying starts only after
    // the last name has been checked, so the target must still end up with no sets.
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"quorvaneCopyColorSets -source scalp -colorSet density -colorSet nope copy",
         "copy: the source has no color set nope"},
        {"quorvaneCopyColorSets -source scalp -colorSet density nowhere", "give the mesh to copy onto"},
        {"quorvaneCopyColorSets -colorSet density copy", "give the mesh to copy from with -source"},
        {"quorvaneCopyColorSets -source other -colorSet density copy", "the meshes differ in topology"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.command), refusal(c.message)) << c.command;
    EXPECT_TRUE(setsOf(target).empty());
}

// Another tool's callback on the target that throws while the sets are made
// or removed: the error names the method, and undo and redo fail cleanly.
TEST_F(CopyColorSetsTest, AnExceptionInRedoOrUndoIsReportedByTheGuard) {
    EXPECT_EQ(answerOf("quorvaneCopyColorSets -source scalp -colorSet density copy"), "density");
    MObject node = target;
    MStatus added;
    // Registered after the first copy, so that the copy itself goes through and only the later
    // steps meet the exception.
    const MCallbackId id = MNodeMessage::addNodeDirtyCallback(
        node, [](MObject&, void*) { throw std::runtime_error("a callback threw"); }, nullptr, &added);
    ASSERT_TRUE(added);
    // Undo comes first because the sets exist at this point; redo then follows on that undo.
    const struct {
        MStatus (*step)();
        const char* error;
    } steps[] = {
        {mayastandin::undo, "Quorvane CopyColorSetsCmd::undoIt: a callback threw"},
        {mayastandin::redo, "Quorvane CopyColorSetsCmd::redoIt: a callback threw"},
    };
    for (const auto& s : steps) {
        // Cleared for each step, so that the last error read below belongs to this step.
        mayastandin::clearLogs();
        EXPECT_FALSE(s.step()) << s.error;
        const auto errors = mayastandin::messagesOf("error");
        ASSERT_FALSE(errors.empty()) << s.error;
        EXPECT_EQ(errors.back(), s.error);
    }
    MMessage::removeCallback(id);
}

TEST_F(CopyColorSetsTest, SamePolygonCountWithOtherFaceVerticesDiffersInTopology) {
    MeshLayout quads = gridMesh(2, 1, 2.0f);  // two quads: 8 face-vertices
    // The counts 3 and 4 give 7 face-vertices against 8, while both meshes have two polygons. Only
    // the face-vertex comparison can refuse this pair.
    MeshLayout tris;
    tris.points = {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 2, 0, 0};
    tris.counts = {3, 4};
    tris.connects = {0, 1, 2, 1, 4, 3, 2};
    createMesh("quads", quads);
    createMesh("mixed", tris);
    EXPECT_EQ(failureOf("quorvaneCopyColorSets -source quads mixed"), refusal("the meshes differ in topology"));
}

}  // namespace
}  // namespace quorvane::maya::testing
