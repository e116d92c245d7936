// The MEL scripts of a plug-in's load and unload: a global's initialiser
// applies once, if blocks, backquoted results and script jobs.

#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace {

// Sends MEL text through MGlobal::executeCommand and checks what it left in the scene through the
// mayastandin access functions. The fixture resets the scene on both sides of a test, so globals,
// job numbers and logs start fresh. The last test uses no MEL: it drives MFnPlugin directly and
// reads back the recorded plug-in details and log.
class MelScriptTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
};

TEST_F(MelScriptTest, AGlobalKeepsItsValueWhenDeclaredAgain) {
    ASSERT_TRUE(MGlobal::executeCommand("global int $job = -1;"));
    EXPECT_EQ(mayastandin::melGlobalInt("$job"), -1);
    ASSERT_TRUE(MGlobal::executeCommand("global int $job; $job = 4;"));
    ASSERT_TRUE(MGlobal::executeCommand("global int $job = -1;"));
    EXPECT_EQ(mayastandin::melGlobalInt("$job"), 4) << "the initialiser applies only to a new global";
    // Starts as true so that the false below has to come from the call.
    bool exists = true;
    mayastandin::melGlobalInt("$other", &exists);
    EXPECT_FALSE(exists);
}

TEST_F(MelScriptTest, ScriptJobsStartAndStopThroughTheGlobal) {
    const char* start = "global int $j = -1; if ($j < 0) $j = `scriptJob -event workspaceChanged somethingToRun`;";
    const char* stop = "global int $j; if ($j >= 0) { scriptJob -kill $j -force; $j = -1; }";
    ASSERT_TRUE(MGlobal::executeCommand(start));
    // The second run finds $j at 1, so the if body is skipped and no second job starts; the single
    // entry expected below proves it.
    ASSERT_TRUE(MGlobal::executeCommand(start));
    EXPECT_EQ(mayastandin::scriptJobs(), std::vector<std::string>{"1 workspaceChanged somethingToRun"});
    EXPECT_EQ(mayastandin::melGlobalInt("$j"), 1);
    ASSERT_TRUE(MGlobal::executeCommand(stop));
    // $j is -1 by now, so the kill inside the block is parsed but not run. Running it would fail,
    // as job 1 is gone.
    ASSERT_TRUE(MGlobal::executeCommand(stop)) << "nothing to stop the second time";
    EXPECT_TRUE(mayastandin::scriptJobs().empty());
    EXPECT_EQ(mayastandin::melGlobalInt("$j"), -1);
    int id = 0;
    ASSERT_TRUE(MGlobal::executeCommand("scriptJob -event SceneOpened other", id));
    // Job 1 was killed, yet its number is not given out again.
    EXPECT_EQ(id, 2);
}

TEST_F(MelScriptTest, MistakesFailWithMayasWords) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The first three fail while running, the last two while parsing: a semicolon where a value
    // belongs, and a brace where the closing bracket should be.
    const Case cases[] = {
        {"$never = 1;", "\"$never\" is an undeclared variable."},
        {"scriptJob -kill 9 -force", "Job number 9 does not exist."},
        {"scriptJob -event noSuchEvent x", "Unknown event: noSuchEvent"},
        {"global int $x = ;", "Syntax error"},
        {"global int $y; if ($y < 0 { }", "Syntax error"},
    };
    for (const Case& c : cases) {
        // Without clearing, errors of earlier cases would still be in the log, and the comparison
        // expects exactly one message.
        mayastandin::clearLogs();
        EXPECT_FALSE(MGlobal::executeCommand(c.text)) << c.text;
        EXPECT_EQ(mayastandin::messagesOf("error"), std::vector<std::string>{c.error}) << c.text;
    }
}

TEST_F(MelScriptTest, APluginObjectNamesThePluginAndRecordsWhatMFnPluginSaid) {
    MObject plugin = mayastandin::pluginObject("QuorvaneDev");
    {
        MFnPlugin fn(plugin, "Quorvane", "0.35.2", "Any");
        EXPECT_EQ(fn.name(), "QuorvaneDev");
        ASSERT_TRUE(fn.registerData("someData", 0x7F1FF, []() { return static_cast<void*>(nullptr); }));
        ASSERT_TRUE(fn.deregisterData(0x7F1FF));
    }
    // Read after fn has gone out of scope, so the details must be kept with the plug-in object and
    // not in the function set.
    mayastandin::PluginInfo info = mayastandin::pluginInfo(plugin);
    EXPECT_EQ(info.name + " " + info.vendor + " " + info.version + " " + info.apiVersion,
              "QuorvaneDev Quorvane 0.35.2 Any");
    // Attaching again without a vendor or version replaces the recorded ones with "Unknown".
    MFnPlugin later(plugin);
    info = mayastandin::pluginInfo(plugin);
    EXPECT_EQ(info.vendor + " " + info.version, "Unknown Unknown");
    // The id was written in upper-case hex but is logged in lower case, and removal is logged by
    // id, not by name.
    EXPECT_EQ(mayastandin::pluginLog(), (std::vector<std::string>{"registerData someData", "deregisterData 0x7f1ff"}));
    EXPECT_FALSE(mayastandin::dataTypeExists("someData"));
}

}  // namespace
