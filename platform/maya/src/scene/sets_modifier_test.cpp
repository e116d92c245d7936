// Conformance of "sets -edit -forceElement", of a DAG modifier's queued
// transform as the parent and rename target of a shape queued after it, and
// of the commands a modifier runs, which its undoIt takes back.

#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnSet.h>
#include <maya/MGlobal.h>
#include <maya/MPxCommand.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Makes a transform named by its argument, and deletes it again on undo.
class MakeTransformCmd : public MPxCommand {
public:
    static void* creator() { return new MakeTransformCmd; }
    // Both calls only queue work, and the rename uses the handle of a transform that does not
    // exist yet. redoIt then runs the queue, so the first run and a redo take the same path.
    MStatus doIt(const MArgList& args) override {
        MObject made = modifier_.createNode("transform", MObject::kNullObj);
        modifier_.renameNode(made, args.asString(0));
        return redoIt();
    }
    MStatus redoIt() override { return modifier_.doIt(); }
    MStatus undoIt() override { return modifier_.undoIt(); }
    // Returning true lets the command be undone, which the modifier test below depends on.
    bool isUndoable() const override { return true; }

private:
    // Kept as a member because undoIt and redoIt need the same queue that doIt filled.
    MDagModifier modifier_;
};

class SetsAndModifiers : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    // The scene is also reset afterwards, so the nodes made here are not left behind for whatever
    // runs next.
    void TearDown() override { mayastandin::reset(); }
};

TEST_F(SetsAndModifiers, ForceElementMovesAShapeBetweenShadingGroups) {
    const MObject initial = mayastandin::nodeNamed("initialShadingGroup");
    const MObject other = mayastandin::createNode("shadingEngine", "otherSG");
    const MObject plain = mayastandin::createNode("objectSet", "plainSet");
    const MObject transform = mayastandin::createNode("transform", "box");
    const MObject mesh = mayastandin::createNode("mesh", "boxShape", transform);
    // The commands vary on purpose: short and long flags, a full path, a bare name and a quoted
    // path all have to reach the same shape.
    ASSERT_TRUE(MGlobal::executeCommand("sets -e -fe otherSG |box|boxShape"));
    ASSERT_TRUE(MGlobal::executeCommand("sets -edit -forceElement plainSet boxShape"));
    // This force has to take the shape out of otherSG, while plainSet, which is not a shading
    // group, keeps it.
    ASSERT_TRUE(MGlobal::executeCommand("sets -edit -forceElement initialShadingGroup \"|box|boxShape\""));
    EXPECT_TRUE(MFnSet(initial).isMember(mesh));
    EXPECT_FALSE(MFnSet(other).isMember(mesh));  // one shading group at a time
    EXPECT_TRUE(MFnSet(plain).isMember(mesh));   // other sets keep it
    // Twice is still one membership.
    ASSERT_TRUE(MGlobal::executeCommand("sets -edit -forceElement initialShadingGroup boxShape"));
    MSelectionList members;
    MFnSet(initial).getMembers(members, false);
    // The repeated force succeeds without adding a second connection, so there is still one
    // member.
    EXPECT_EQ(members.length(), 1u);

    // The log is emptied so that front() below is the error of the first failing command.
    mayastandin::clearLogs();
    EXPECT_FALSE(MGlobal::executeCommand("sets -edit -forceElement noSG boxShape"));
    // The set is valid here and the member is not, so the failure comes from resolving the member.
    EXPECT_FALSE(MGlobal::executeCommand("sets -edit -forceElement initialShadingGroup nothing"));
    EXPECT_FALSE(MGlobal::executeCommand("sets -edit -forceElement box boxShape"));  // not a set
    // The -query flag is refused while the words are read, before any name is looked up.
    EXPECT_FALSE(MGlobal::executeCommand("sets -query -forceElement initialShadingGroup boxShape"));
    EXPECT_EQ(mayastandin::messagesOf("error").front(), "No object matches name: noSG");
}

TEST_F(SetsAndModifiers, AQueuedTransformParentsAndRenamesBeforeDoIt) {
    MDagModifier modifier;
    MStatus status;
    MObject transform = modifier.createNode("transform", MObject::kNullObj, &status);
    ASSERT_TRUE(status);
    // The parent is a handle to a transform that is queued in the same modifier and not yet in the
    // scene.
    MObject shape = modifier.createNode("mesh", transform, &status);
    ASSERT_TRUE(status);
    ASSERT_TRUE(modifier.renameNode(transform, "made"));
    ASSERT_TRUE(modifier.renameNode(shape, "madeShape"));
    EXPECT_TRUE(mayastandin::nodeNamed("made").isNull());  // nothing before doIt
    ASSERT_TRUE(modifier.doIt());
    MDagPath path;
    ASSERT_TRUE(MDagPath::getAPathTo(mayastandin::nodeNamed("madeShape"), path));
    // One path checks both results: the shape sits under the queued transform, and both renames
    // took effect.
    EXPECT_EQ(std::string(path.fullPathName().asChar()), "|made|madeShape");
    ASSERT_TRUE(modifier.undoIt());
    EXPECT_TRUE(mayastandin::nodeNamed("made").isNull());
    EXPECT_TRUE(mayastandin::nodeNamed("madeShape").isNull());
    // The queue survives an undo, so a second doIt makes the same nodes under the same names.
    ASSERT_TRUE(modifier.doIt());
    EXPECT_FALSE(mayastandin::nodeNamed("madeShape").isNull());
    // A parent another modifier has queued but not made is refused.
    MDagModifier stranger;
    // The modifier has run already, but this new transform is only queued. The other modifier has
    // no such node in its own queue or in the scene, so it must refuse it as a parent.
    MObject pending = modifier.createNode("transform", MObject::kNullObj, &status);
    stranger.createNode("mesh", pending, &status);
    EXPECT_FALSE(status);
}

TEST_F(SetsAndModifiers, UndoItTakesBackTheCommandsTheModifierRanLastFirst) {
    MObject plugin;
    MFnPlugin fn(plugin, "test", "1.0");
    ASSERT_TRUE(fn.registerCommand("makeTransform", MakeTransformCmd::creator));
    mayastandin::createNode("shadingEngine", "otherSG");
    mayastandin::createNode("shadingEngine", "thirdSG");
    const MObject transform = mayastandin::createNode("transform", "box");
    const MObject mesh = mayastandin::createNode("mesh", "boxShape", transform);
    ASSERT_TRUE(MGlobal::executeCommand("sets -e -fe initialShadingGroup boxShape"));
    // The text of the whole scene serves as the reference, so an undo that left a node or
    // connection behind would show up.
    const std::string before = mayastandin::dump();
    // Taken before the modifier runs, to show later that its commands put nothing on the scene's
    // own undo stack.
    const size_t depth = mayastandin::undoDepth();
    // Undone first to last, the shape would end in two shading groups: each
    // force takes it out of the group the one before put it in.
    const struct {
        const char* what;
        bool python;
        std::string text;
    } cases[] = {
        {"MEL", false, "sets -e -fe otherSG boxShape"},
        {"MEL", false, "sets -e -fe thirdSG boxShape"},
        {"a plug-in command", false, "makeTransform madeByCommand"},
        {"Python", true, "maya.cmds.makeTransform('madeByPython')"},
    };
    mayastandin::setPythonHandler([](const std::string& text, std::string*) {
        // Cuts the name out from between (' and '). In the Python case open is 23 and close is 37,
        // so 37 - 23 - 2 = 12 characters are taken from 25, giving madeByPython. The text must
        // contain both marks.
        const size_t open = text.find("('"), close = text.find("')");
        // The handler runs an ordinary command, so a Python entry ends up making its transform
        // just as the MEL one does.
        return mayastandin::runCommand("makeTransform " + text.substr(open + 2, close - open - 2));
    });
    MDGModifier modifier;
    for (const auto& c : cases)
        ASSERT_TRUE(c.python ? modifier.pythonCommandToExecute(MString(c.text.c_str()))
                             : modifier.commandToExecute(MString(c.text.c_str())))
            << c.what;
    ASSERT_TRUE(modifier.doIt());
    // The two forces run in order, from initialShadingGroup to otherSG and on to thirdSG, so the
    // last one decides where the shape is.
    EXPECT_TRUE(MFnSet(mayastandin::nodeNamed("thirdSG")).isMember(mesh));
    EXPECT_FALSE(mayastandin::nodeNamed("madeByCommand").isNull());
    EXPECT_FALSE(mayastandin::nodeNamed("madeByPython").isNull());
    EXPECT_EQ(mayastandin::undoDepth(), depth) << "the modifier's commands are its own to undo";

    // Going backwards, the two transforms go first, then the shape returns from thirdSG to otherSG
    // and from there to initialShadingGroup.
    ASSERT_TRUE(modifier.undoIt());
    EXPECT_EQ(mayastandin::dump(), before);
    EXPECT_TRUE(MFnSet(mayastandin::nodeNamed("initialShadingGroup")).isMember(mesh));
    // Done again, it runs them again; undone again, they go again.
    ASSERT_TRUE(modifier.doIt());
    EXPECT_TRUE(MFnSet(mayastandin::nodeNamed("thirdSG")).isMember(mesh));
    EXPECT_FALSE(mayastandin::nodeNamed("madeByCommand").isNull());
    // The second undo must take back what the second run did, so it cannot rely on records left
    // from the first.
    ASSERT_TRUE(modifier.undoIt());
    EXPECT_EQ(mayastandin::dump(), before);
}

TEST_F(SetsAndModifiers, AForceThatFailsPartWayLeavesEverySetAsItWas) {
    mayastandin::createNode("shadingEngine", "otherSG");
    const MObject first = mayastandin::createNode("transform", "first");
    mayastandin::createNode("mesh", "firstShape", first);
    const MObject second = mayastandin::createNode("transform", "second");
    mayastandin::createNode("mesh", "secondShape", second);
    // Both shapes start in initialShadingGroup, so the force below has to take each one out before
    // it adds it.
    ASSERT_TRUE(MGlobal::executeCommand("sets -e -fe initialShadingGroup firstShape secondShape"));
    const std::string before = mayastandin::dump();
    // Each shape is one change out of initialShadingGroup and one into otherSG.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("change " + std::to_string(n) + " fails");
        mayastandin::failSceneChange(n);
        EXPECT_FALSE(MGlobal::executeCommand("sets -e -fe otherSG firstShape secondShape"));
        // Switched off before the next round, so that a failure that was not reached could not hit
        // a later change.
        mayastandin::failSceneChange(0);
        // The dump must match exactly, so a connection put back in another place could show up as
        // well as one that was lost.
        EXPECT_EQ(mayastandin::dump(), before);
    }
}

}  // namespace
