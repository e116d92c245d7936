// Loading and unloading the plug-in in the stand-in: the registrations in
// table order and back, the callbacks, the script job and the menu, and a
// failed load that leaves nothing behind.

#include "crash_reporter.h"
#include "package_bridge.h"
#include "plugin_entry.h"
#include "plugin_registration.h"
#include "plugin_state.h"
#include "scene_callbacks.h"
#include "scene_folders.h"

#include <quorvane/operator_registry.h>

#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MMessage.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

using Texts = std::vector<std::string>;

// The whole log a successful load leaves, in order. Tests compare it entry by entry, so adding,
// dropping or moving a registration means changing this list. The frame data comes before the
// shape, and the commands follow.
const Texts registered = {"registerData quorvaneFrameData",       "registerShape quorvaneShape",
                          "registerCommand quorvaneVersion",      "registerCommand quorvaneDefaultGraph",
                          "registerCommand quorvaneOperators",    "registerCommand quorvanePaths",
                          "registerCommand quorvaneExpression",   "registerCommand quorvaneDisplayTheme",
                          "registerCommand quorvaneBakeCards",    "registerCommand quorvaneGraphStats",
                          "registerCommand quorvaneExportUsd",    "registerCommand quorvaneExportVrscene",
                          "registerCommand quorvaneExportGroom",  "registerCommand quorvaneExportGltf",
                          "registerCommand quorvaneScaleMesh",    "registerCommand quorvaneBakeScaleMaps",
                          "registerCommand quorvaneExportAlembic"};
// Commands go first, then the shape, then the frame data, the last two logged by type id. This is
// not a plain reversal of the list above: quorvaneExportUsd still precedes quorvaneExportVrscene,
// and quorvaneOperators to quorvaneDisplayTheme keep their load order. The list is therefore
// written out and cannot be computed from the other.
const Texts deregistered = {"deregisterCommand quorvaneExportAlembic",
                            "deregisterCommand quorvaneBakeScaleMaps",
                            "deregisterCommand quorvaneScaleMesh",
                            "deregisterCommand quorvaneExportGltf",
                            "deregisterCommand quorvaneExportGroom",
                            "deregisterCommand quorvaneExportUsd",
                            "deregisterCommand quorvaneExportVrscene",
                            "deregisterCommand quorvaneGraphStats",
                            "deregisterCommand quorvaneBakeCards",
                            "deregisterCommand quorvaneOperators",
                            "deregisterCommand quorvanePaths",
                            "deregisterCommand quorvaneExpression",
                            "deregisterCommand quorvaneDisplayTheme",
                            "deregisterCommand quorvaneDefaultGraph",
                            "deregisterCommand quorvaneVersion",
                            "deregisterNode 0x7f100",
                            "deregisterData 0x7f101"};
// New, open and save callbacks, the playback condition and five reference messages.
const size_t releasedCallbacks = 15;
// The crash reporter follows plug-ins loading.
const size_t crashReporterCallbacks = 1;

class PluginLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        answerSceneQueries();
        plugin = mayastandin::pluginObject("Quorvane");
    }
    // What Maya answers for an untitled scene in a project.
    static void answerSceneQueries() {
        mayastandin::setMelAnswer("file -q -sceneName", "");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", "/projects/shot/");
        mayastandin::setMelAnswer("about -installedVersion", "Autodesk Maya 2027");
        mayastandin::setMelAnswer("pluginInfo -query -loaded mtoa", "0");
    }
    void TearDown() override {
        sceneActions() = defaultSceneActions();
        MMessage::removeCallbacks(sceneCallbackIds());
        sceneCallbackIds().clear();
        removeCrashReporter();
        mayastandin::reset();
    }
    // Checks a sample of the commands along with both types; the log comparisons cover the full
    // table.
    static bool nothingRegistered() {
        for (const char* command :
             {"quorvaneVersion", "quorvaneExpression", "quorvaneDisplayTheme", "quorvaneGraphStats"})
            if (mayastandin::commandExists(command)) return false;
        return !mayastandin::nodeTypeExists("quorvaneShape") && !mayastandin::dataTypeExists("quorvaneFrameData");
    }
    // The job's number is kept in a MEL global, which reads -1 after an unload.
    static int pathsJob() { return mayastandin::melGlobalInt("$quorvanePathsJob"); }
    MObject plugin;
};

TEST_F(PluginLoadTest, LoadRegistersTheTableInOrderAndSetsUpTheScene) {
    ASSERT_TRUE(initializePlugin(plugin));
    EXPECT_EQ(mayastandin::pluginLog(), registered);
    const mayastandin::PluginInfo info = mayastandin::pluginInfo(plugin);
    EXPECT_EQ(info.vendor + " " + info.version + " " + info.apiVersion, "Quorvane 0.35.2 Any");
    EXPECT_EQ(loadedPluginName(), "Quorvane");
    EXPECT_TRUE(OperatorRegistry::builtin().contains("ImportCurves"));
    EXPECT_EQ(mayastandin::pythonLog(), Texts{packageCallText("remember_scene_folder")});
    // An untitled scene has no folder of its own, so the workspace is the only entry.
    EXPECT_EQ(sceneFolders(), Texts{"/projects/shot/"});
    // 15 + 1 = 16 callbacks exist, but the id list below holds only 15, because the crash
    // reporter's is kept apart from it.
    EXPECT_EQ(mayastandin::callbackCount(), releasedCallbacks + crashReporterCallbacks);
    EXPECT_EQ(sceneCallbackIds().length(), releasedCallbacks);
    EXPECT_TRUE(crashReporterArmed());
    EXPECT_STREQ(crashHostVersion(), "Autodesk Maya 2027");
    // Building the expected text from the stored number shows that the global names the one job
    // that is running.
    EXPECT_EQ(mayastandin::scriptJobs(), Texts{std::to_string(pathsJob()) + " workspaceChanged quorvanePaths"});
    EXPECT_EQ(mayastandin::idleQueueLength(), 1u) << "the menu, once Maya is idle";
    mayastandin::runIdle();
    EXPECT_EQ(mayastandin::pythonLog().back(), installMenuPython);
    EXPECT_TRUE(mayastandin::messagesOf("perror").empty());
    EXPECT_EQ(mayastandin::messagesOf("error"), Texts{});
}

// Covers loading and unloading, since either could otherwise touch a menu that batch mode does not
// have.
TEST_F(PluginLoadTest, BatchMayaGetsNoMenuEitherWay) {
    mayastandin::setMayaState(MGlobal::kBatch);
    ASSERT_TRUE(initializePlugin(plugin));
    EXPECT_EQ(mayastandin::idleQueueLength(), 0u);
    // Drops the Python call made by the load, so the empty log below speaks for the unload alone.
    mayastandin::clearLogs();
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_TRUE(mayastandin::pythonLog().empty());
}

TEST_F(PluginLoadTest, ADevelopmentBuildRegistersTheSameNamesAndArmsTheSaveHandling) {
    plugin = mayastandin::pluginObject("QuorvaneDev");
    ASSERT_TRUE(initializePlugin(plugin));
    EXPECT_EQ(loadedPluginName(), "QuorvaneDev");
    EXPECT_EQ(mayastandin::pluginLog(), registered);
    // One callback more than a release build, 15 + 1 + 1 = 17; the save message fired below
    // reaches it.
    EXPECT_EQ(mayastandin::callbackCount(), releasedCallbacks + crashReporterCallbacks + 1);
    mayastandin::setCurrentFile("/scenes/a.mb");
    mayastandin::fireSceneMessage(scene_message::afterSave);
    ASSERT_EQ(mayastandin::messagesOf("warning").size(), 1u);
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
}

TEST_F(PluginLoadTest, UnloadTakesEverythingBackAndAReloadStartsOneJob) {
    ASSERT_TRUE(initializePlugin(plugin));
    mayastandin::runIdle();
    // This empties the Python log but leaves the plug-in log, which is why the expected log below
    // still begins with the load's rows.
    mayastandin::clearLogs();
    ASSERT_TRUE(uninitializePlugin(plugin));
    Texts log = registered;
    log.insert(log.end(), deregistered.begin(), deregistered.end());
    EXPECT_EQ(mayastandin::pluginLog(), log);
    const mayastandin::PluginInfo info = mayastandin::pluginInfo(plugin);
    // The vendor and version given at load are gone, and the plug-in object falls back to its
    // defaults.
    EXPECT_EQ(info.vendor + " " + info.version + " " + info.apiVersion, "Unknown Unknown Any");
    EXPECT_TRUE(nothingRegistered());
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
    EXPECT_EQ(sceneCallbackIds().length(), 0u);
    EXPECT_FALSE(crashReporterInstalled());
    EXPECT_EQ(pathsJob(), -1);
    EXPECT_TRUE(mayastandin::scriptJobs().empty());
    EXPECT_EQ(mayastandin::pythonLog(), Texts{uninstallMenuPython}) << "at once, not on idle";
    EXPECT_EQ(mayastandin::idleQueueLength(), 0u);
    // A message after unload runs nothing of the plug-in's.
    Texts calls;
    // Recording actions replace the real ones, so a callback that survived the unload would leave
    // an entry in calls.
    sceneActions() = SceneActions{[&] { calls.push_back("folders"); },
                                  [&](const std::string& f) { calls.push_back(f); }, [&] { calls.push_back("caches"); },
                                  [&] { calls.push_back("pools"); }, [&] { calls.push_back("playback"); }};
    for (int message : {1, 2, 4, 5, 6, 12, 13, 45, 37, 23, 17, 19}) mayastandin::fireSceneMessage(message);
    mayastandin::fireCondition("playingBack", false);
    EXPECT_TRUE(calls.empty());
    // The recorders refer to the local calls and must not be what the next load runs.
    sceneActions() = defaultSceneActions();
    ASSERT_TRUE(initializePlugin(plugin));
    // Exactly one job shows that the first load's job did not stay behind to run beside the new
    // one.
    EXPECT_EQ(mayastandin::scriptJobs().size(), 1u);
    EXPECT_GE(pathsJob(), 0);
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_TRUE(mayastandin::scriptJobs().empty());
}

TEST_F(PluginLoadTest, AFailedRegistrationTakesBackThisLoadsRowsAndALaterLoadSucceeds) {
    struct Case {
        std::string taken;  // what another plug-in holds
        std::string failedRow;
    };
    // The two cases fail at different depths. The taken id stops the load at the second row, with
    // only the frame data to take back; the taken command stops it at the eighth, after both types
    // and five commands. The first case also relies on node and data types sharing one id space,
    // since the other plug-in holds the shape's id with a data type.
    for (const Case& c : {Case{"id 0x7F100", "quorvaneShape"}, Case{"command", "quorvaneDisplayTheme"}}) {
        mayastandin::reset();
        answerSceneQueries();
        MObject other = mayastandin::pluginObject("otherPlugin");
        MFnPlugin otherFn(other, "Other", "1");
        if (c.taken == "command")
            ASSERT_TRUE(otherFn.registerCommand("quorvaneDisplayTheme", [] { return static_cast<void*>(nullptr); }));
        else
            ASSERT_TRUE(otherFn.registerData("otherData", 0x7F100, [] { return static_cast<void*>(nullptr); }));
        const MStatus status = initializePlugin(plugin);
        EXPECT_FALSE(status) << c.failedRow;
        // In the command case the other plug-in's quorvaneDisplayTheme still exists, so
        // nothingRegistered() is false whatever this plug-in did. The two checks below therefore
        // look at the types directly.
        EXPECT_TRUE(nothingRegistered() || c.taken == "command") << c.failedRow;
        EXPECT_FALSE(mayastandin::nodeTypeExists("quorvaneShape"));
        EXPECT_FALSE(mayastandin::dataTypeExists("quorvaneFrameData"));
        const auto errors = mayastandin::messagesOf("perror");
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 tests only the start of the text, which leaves the line number in
        // the message open.
        EXPECT_EQ(errors[0].rfind("API error detected in hosts/maya/src/plugin at line ", 0), 0u) << errors[0];
        EXPECT_EQ(mayastandin::callbackCount(), 0u) << "no later step ran";
        EXPECT_TRUE(mayastandin::scriptJobs().empty());
        EXPECT_EQ(mayastandin::idleQueueLength(), 0u);
        // The frame data is the first row registered, so it is the last one taken back in both
        // cases.
        EXPECT_EQ(mayastandin::pluginLog().back(), "deregisterData 0x7f101") << "the reverse ends with the data";
        if (c.taken == "command")
            ASSERT_TRUE(otherFn.deregisterCommand("quorvaneDisplayTheme"));
        else
            ASSERT_TRUE(otherFn.deregisterData(0x7F100));
        // Once the other plug-in lets go, a full load has to work, which it could not if the
        // failed one still held an id or a command name.
        ASSERT_TRUE(initializePlugin(plugin)) << "the ids are free again";
        ASSERT_TRUE(uninitializePlugin(plugin));
    }
}

TEST_F(PluginLoadTest, AFailedDeregistrationStopsTheUnloadThere) {
    ASSERT_TRUE(initializePlugin(plugin));
    // A living groom node is what makes Maya refuse to deregister the shape's type.
    MObject groom = mayastandin::createGroom("groom1").shape;
    mayastandin::clearLogs();
    const MStatus status = uninitializePlugin(plugin);
    EXPECT_FALSE(status) << "Maya keeps a type whose nodes exist";
    EXPECT_EQ(mayastandin::messagesOf("perror").size(), 1u);
    // The frame data comes after the shape in the unload order and so stays registered, while the
    // commands come before it and are already gone.
    EXPECT_TRUE(mayastandin::dataTypeExists("quorvaneFrameData")) << "the steps after the failure do not run";
    EXPECT_FALSE(mayastandin::commandExists("quorvaneDisplayTheme"));
}

}  // namespace
}  // namespace quorvane::maya
