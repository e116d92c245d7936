// Commands are strict where Maya is: flags, argument kinds, objects and the
// undo queue.

#include <maya/MArgDatabase.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// Shared by every AddCommand object, because a run makes a new object and the total has to outlive
// it. SetUp sets it back to 0 so tests do not see each other's sums.
int counter = 0;

class AddCommand : public MPxCommand {
public:
    // Hands out a raw pointer. The dispatcher decides its fate after doIt: the undo side keeps the
    // object, or it is deleted.
    static void* creator() { return new AddCommand; }
    static MSyntax newSyntax() {
        MSyntax s;
        s.addFlag("-a", "-amount", MSyntax::kLong);
        s.addFlag("-n", "-name", MSyntax::kString);
        // Two kDouble kinds mean one use of the flag takes two numbers, so "-v 1 a" fails on its
        // second argument.
        s.addFlag("-v", "-value", MSyntax::kDouble, MSyntax::kDouble);
        s.makeFlagMultiUse("-n");
        s.setObjectType(MSyntax::kSelectionList, 1, 2);
        // With no object named, the current selection stands in and must still satisfy the limit
        // of 1 to 2 objects.
        s.useSelectionAsDefault(true);
        s.enableQuery();
        return s;
    }
    MStatus doIt(const MArgList& args) override {
        MStatus status;
        // Parsing reports its own error, so doIt just passes the failed status on. A second
        // displayError here would break the test that expects exactly one message.
        MArgDatabase db(syntax(), args, &status);
        if (!status) return status;
        // A query answers before amount_ is read or redoIt is reached, so it leaves the counter as
        // it was.
        if (db.isQuery()) {
            setResult(counter);
            return MStatus::kSuccess;
        }
        // When -a is missing, amount_ keeps its initial 1. Zero passes the check below; negative
        // amounts are refused before anything has changed.
        db.getFlagArgument("-a", 0, amount_);
        if (amount_ < 0) {
            displayError("amount must be positive");
            return MStatus::kInvalidParameter;
        }
        MSelectionList objects;
        db.getObjects(objects);
        MStringArray names;
        objects.getSelectionStrings(names);
        // A multi-use flag is read one use at a time: the index picks the use, and the argument
        // list then holds that use's words from position 0. Names follow the objects in the
        // result.
        for (unsigned int i = 0; i < db.numberOfFlagUses("-n"); ++i) {
            MArgList use;
            db.getFlagArgumentList("-n", i, use);
            names.append(use.asString(0));
        }
        setResult(names);
        // The first run and a redo share one path, so the change to the counter is written once.
        return redoIt();
    }
    MStatus redoIt() override {
        counter += amount_;
        return MStatus::kSuccess;
    }
    // Relies on amount_ staying as doIt left it: the object on the queue remembers how much to
    // take back.
    MStatus undoIt() override {
        counter -= amount_;
        return MStatus::kSuccess;
    }
    bool isUndoable() const override { return true; }

private:
    int amount_ = 1;
};

class CommandsTest : public ::testing::Test {
protected:
    // The reset comes first, since the command and the three nodes must be set up in the fresh
    // scene. Nothing is selected afterwards, which the "at least 1 object" case depends on.
    void SetUp() override {
        mayastandin::reset();
        counter = 0;
        MObject plugin;
        MFnPlugin fn(plugin, "test", "1.0");
        ASSERT_TRUE(fn.registerCommand("addIt", AddCommand::creator, AddCommand::newSyntax));
        mayastandin::createNode("transform", "a");
        mayastandin::createNode("transform", "b");
        mayastandin::createNode("transform", "c");
    }
};

TEST_F(CommandsTest, AFlagAddedTwiceFails) {
    MSyntax s;
    EXPECT_TRUE(s.addFlag("-r", "-radius", MSyntax::kDouble));
    // The short and the long name are checked separately: here "-r" is taken, on the next line
    // "-radius" is.
    EXPECT_FALSE(s.addFlag("-r", "-reset"));
    EXPECT_FALSE(s.addFlag("-rs", "-radius"));
    s.enableQuery();
    // enableQuery claims "-q" itself, so a command cannot add a flag of that name afterwards.
    EXPECT_FALSE(s.addFlag("-q", "-quick"));
    EXPECT_FALSE(s.addFlag("r", "radius")) << "flags begin with '-'";
}

TEST_F(CommandsTest, ParserFailuresNameTheWordAndQueueNothing) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The numbers sit just past the int range or wrap to a plausible value: 4294967298 is 2^32 + 2
    // and would become 2 if cut to 32 bits. In "-v 1 a" the object name is taken as the missing
    // second number.
    const Case cases[] = {
        {"addIt -x 1 a", "Invalid flag '-x'"},
        {"addIt -a one a", "Flag '-a' must be passed a int argument, not 'one'"},
        // Too large for an int: refused, not wrapped into range.
        {"addIt -a 2147483648 a", "Flag '-a' must be passed a int argument, not '2147483648'"},
        {"addIt -a 4294967298 a", "Flag '-a' must be passed a int argument, not '4294967298'"},
        {"addIt -a -2147483649 a", "Flag '-a' must be passed a int argument, not '-2147483649'"},
        {"addIt -v 1 a", "Flag '-v' must be passed a float argument, not 'a'"},
        {"addIt -a", "Flag '-a' must be passed a int argument"},
        {"addIt -a 1 -a 2 a", "Flag '-a' can only be used once"},
        {"addIt a nothing", "No object matches name: nothing"},
        {"addIt a b c", "The command takes at most 2 object(s)"},
        {"addIt", "The command needs at least 1 object(s)"},
        {"addIt \"a", "Unterminated string"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the count of one below belongs to this command text alone.
        mayastandin::clearLogs();
        EXPECT_FALSE(mayastandin::runCommand(c.text)) << c.text;
        const auto errors = mayastandin::messagesOf("error");
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0], c.message);
    }
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    EXPECT_EQ(counter, 0);
}

TEST_F(CommandsTest, ObjectsComeFromTheSelectionWhenNoneAreNamed) {
    MGlobal::selectByName("b");
    ASSERT_TRUE(mayastandin::runCommand("addIt -a 2"));
    EXPECT_EQ(mayastandin::lastResult(), "b");
    // No -a here, so the default 1 is added to the 2 from before; that is why the query below
    // answers 3. The quoted name stays one word although the joined result shows it with a blank.
    ASSERT_TRUE(mayastandin::runCommand("addIt -n \"two words\" -name x a c"));
    EXPECT_EQ(mayastandin::lastResult(), "a c two words x");
    ASSERT_TRUE(mayastandin::runCommand("addIt -q a"));
    EXPECT_EQ(mayastandin::lastResult(), "3");
}

TEST_F(CommandsTest, UndoAndRedoWalkTheQueueAndAFailedDoItIsNotQueued) {
    ASSERT_TRUE(mayastandin::runCommand("addIt -a 5 a"));
    ASSERT_TRUE(mayastandin::runCommand("addIt -a 2 a"));
    // "-1" is read as the flag's number and refused by doIt itself, not by the parser. Depth stays
    // 2 and the counter stays 5 + 2 = 7.
    EXPECT_FALSE(mayastandin::runCommand("addIt -a -1 a"));
    EXPECT_EQ(mayastandin::undoDepth(), 2u);
    EXPECT_EQ(counter, 7);
    EXPECT_TRUE(mayastandin::undo());
    EXPECT_EQ(counter, 5);
    EXPECT_TRUE(mayastandin::redo());
    EXPECT_EQ(counter, 7);
    EXPECT_TRUE(mayastandin::undo());
    EXPECT_TRUE(mayastandin::undo());
    // Two commands were queued and both are undone, so a third undo has nothing to take.
    EXPECT_FALSE(mayastandin::undo());
    EXPECT_EQ(counter, 0);
    ASSERT_TRUE(mayastandin::runCommand("addIt -a 1 a", false));
    EXPECT_EQ(mayastandin::undoDepth(), 0u) << "not undoable when run so";
}

TEST_F(CommandsTest, OtherMelAnswersFromTheModelAndIdleWorkRunsInOrder) {
    mayastandin::setMelAnswer("file -q -sceneName", "/scenes/shot.ma");
    MString result;
    ASSERT_TRUE(MGlobal::executeCommand("file -q -sceneName", result));
    EXPECT_EQ(result, "/scenes/shot.ma");
    EXPECT_FALSE(MGlobal::executeCommand("polySphere"));
    EXPECT_EQ(mayastandin::messagesOf("error").back(), "Cannot find procedure \"polySphere\".");
    MGlobal::executePythonCommandOnIdle("import quorvane");
    MGlobal::executeCommandOnIdle("addIt -a 4 a");
    // Still 0, because both idle calls have so far only been queued.
    EXPECT_EQ(counter, 0);
    mayastandin::runIdle();
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(mayastandin::pythonLog(), std::vector<std::string>{"import quorvane"});
    EXPECT_EQ(mayastandin::idleQueueLength(), 0u);
}

TEST_F(CommandsTest, ATakenCommandNameFailsAndTheFirstStays) {
    MObject plugin;
    MFnPlugin fn(plugin, "test", "1.0");
    EXPECT_FALSE(fn.registerCommand("addIt", AddCommand::creator, AddCommand::newSyntax));
    // The context name is new, but its tool command "addIt" is taken, and that fails the whole
    // registration.
    EXPECT_FALSE(fn.registerContextCommand("ctx", AddCommand::creator, "addIt", AddCommand::creator));
    EXPECT_TRUE(mayastandin::runCommand("addIt a"));
    EXPECT_FALSE(mayastandin::runCommand("ctx")) << "the context command was not registered";
}

}  // namespace

namespace {

// A Python text the plug-in runs, run for real under python3 with a stub
// maya.cmds that prints what it is asked.
TEST_F(CommandsTest, APythonTextRunsUnderPython3WithStubModules) {
    const std::string stubs = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/python_stubs";
    std::system(("mkdir -p '" + stubs + "/maya'").c_str());
    // The temporary stream closes at the end of the statement, so the file is complete before
    // python3 reads it.
    std::ofstream(stubs + "/maya/__init__.py") << "";
    std::ofstream(stubs + "/maya/cmds.py")
        << "def inViewMessage(**kw):\n    print('inViewMessage', sorted(kw.items()))\n";
    mayastandin::setPythonHandler([&](const std::string& text, std::string* result) {
        const std::string script = stubs + "/run.py";
        std::ofstream(script) << text << "\n";
        const std::string command =
            "PYTHONPATH='" + stubs + "' /usr/bin/python3 '" + script + "' > '" + stubs + "/out.txt'";
        const int code = std::system(command.c_str());
        std::ifstream in(stubs + "/out.txt");
        std::string line;
        // Just the first output line becomes the result, which suffices for the single print of
        // the stub.
        std::getline(in, line);
        // The result pointer may be null when the caller wants no output.
        if (result) *result = line;
        // A failed import makes python3 exit with a nonzero code, which is how the missing module
        // below turns into a failure.
        return code == 0 ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kFailure);
    });
    MString printed;
    ASSERT_TRUE(MGlobal::executePythonCommand(
        "import maya.cmds as cmds\ncmds.inViewMessage(amg='Quorvane: saved', pos='topCenter')", printed));
    // The stub sorts the keywords, so this text does not depend on the order of the arguments.
    EXPECT_EQ(printed, "inViewMessage [('amg', 'Quorvane: saved'), ('pos', 'topCenter')]");
    EXPECT_EQ(mayastandin::pythonLog().size(), 1u);
    EXPECT_FALSE(MGlobal::executePythonCommand("import quorvane_missing"));
}

}  // namespace
