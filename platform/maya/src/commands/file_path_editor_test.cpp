// The file path editor command: a type registers once, for the session or
// saved, is listed in registration order and deregisters only while listed.

#include <maya/MGlobal.h>
#include <maya/MStringArray.h>
#include <mayastandin/file_path_editor.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace {

using Texts = std::vector<std::string>;

// Resets on both sides of a test, since the editor's state belongs to the process and would
// otherwise carry over to the next one.
class FilePathEditorTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
    static Texts listed() {
        MStringArray types;
        // EXPECT is needed here: an ASSERT returns without a value, which a function returning
        // Texts does not allow.
        EXPECT_TRUE(MGlobal::executeCommand("filePathEditor -query -listRegisteredTypes", types));
        Texts out;
        for (unsigned i = 0; i < types.length(); ++i) out.push_back(types[i].asChar());
        return out;
    }
};

TEST_F(FilePathEditorTest, TypesRegisterOnceAndDeregisterWhileListed) {
    EXPECT_EQ(listed(), Texts{});
    ASSERT_TRUE(MGlobal::executeCommand("filePathEditor -registerType \"old.path\" -typeLabel \"Old\""));
    // The short flags, here with -tmp, must act just like the long ones above.
    ASSERT_TRUE(MGlobal::executeCommand("filePathEditor -rt \"node.fileName\" -tl \"Node files\" -tmp"));
    EXPECT_EQ(listed(), (Texts{"old.path", "node.fileName"}));
    EXPECT_EQ(mayastandin::filePathEditorTypes(), (Texts{"old.path Old saved", "node.fileName Node files temporary"}));

    EXPECT_FALSE(MGlobal::executeCommand("filePathEditor -registerType \"old.path\" -typeLabel \"Again\""));
    // Compares the whole list, which also proves that the two registrations before reported no
    // error.
    EXPECT_EQ(mayastandin::messagesOf("error"), Texts{"filePathEditor: the type \"old.path\" is already registered."});
    ASSERT_TRUE(MGlobal::executeCommand("filePathEditor -deregisterType \"old.path\""));
    // The type was removed one line earlier, so this fails although the name was once known, and
    // -temporary makes no difference.
    EXPECT_FALSE(MGlobal::executeCommand("filePathEditor -drt \"old.path\" -temporary"));
    EXPECT_EQ(mayastandin::messagesOf("error").back(), "filePathEditor: the type \"old.path\" is not registered.");
    // A label without a type to register is no request the command knows.
    EXPECT_FALSE(MGlobal::executeCommand("filePathEditor -typeLabel \"x\""));
    EXPECT_EQ(listed(), Texts{"node.fileName"});
    // The three refused commands left no trace: the log holds successful changes only, and the
    // queries made by listed() do not appear either.
    EXPECT_EQ(mayastandin::filePathEditorLog(),
              (Texts{"registerType old.path Old", "registerType node.fileName Node files temporary",
                     "deregisterType old.path"}));
    // Shows that the general reset reaches the editor too, which the fixture relies on.
    mayastandin::reset();
    EXPECT_EQ(listed(), Texts{});
}

}  // namespace
