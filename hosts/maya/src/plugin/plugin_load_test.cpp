// Loading and unloading the plug-in in the stand-in: the registrations in
// table order and back, the callbacks, the script job and the menu, and a
// failed load that leaves nothing behind.

#include "crash_reporter.h"
#include "file_path_type.h"
#include "package_bridge.h"
#include "plugin_entry.h"
#include "plugin_registration.h"
#include "plugin_state.h"
#include "scene_callbacks.h"
#include "scene_folders.h"

#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/operator_registry.h>

#include <maya/MFnPlugin.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MGlobal.h>
#include <maya/MSceneMessage.h>
#include <maya/MMessage.h>
#include <mayastandin/draw_registry.h>
#include <mayastandin/file_path_editor.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

namespace quorvane::maya {
namespace {

using Texts = std::vector<std::string>;

// Both class strings go into the expected log entries below and serve as the keys for looking up
// the creators. They must stand above loadTable and drawDeregistered, because the namespace-scope
// strings of one source file are built in the order they are written.
const std::string shapeClass = "drawdb/subscene/quorvaneShape";
const std::string markerClass = "drawdb/geometry/quorvaneMarkerSet";

// The plug-in's registrations in load order: the Maya name of each row and
// what the stand-in records for it, in the plug-in registry's log, the draw
// registry's log or the file path editor's.
struct Row {
    // Counted from 1, so the row at index i has number i + 1. logOf picks the log by this number,
    // so a row inserted among the first seven means changing the numbers there too.
    int number;
    std::string name;
    std::string log;
};
enum class Log { plugin, draw, editor };
// Rows 3 and 7 are the two draw overrides and row 5 is the file path editor's type. The other rows
// go through MFnPlugin and are found in the plug-in registry's log.
Log logOf(const Row& row) {
    return row.number == 3 || row.number == 7 ? Log::draw : row.number == 5 ? Log::editor : Log::plugin;
}
// The first test compares these rows with registrationTable() index by index, so a new
// registration needs its row at the same place here. Row 23 makes two commands in one call, the
// context command and quorvaneBrushStroke, and the second has no row of its own.
const std::vector<Row> loadTable = {
    {1, "quorvaneFrameData", "registerData quorvaneFrameData"},
    {2, "quorvaneShape", "registerShape quorvaneShape"},
    {3, "QuorvaneSubSceneOverride", "registerSubSceneOverrideCreator " + shapeClass + " QuorvaneSubSceneOverride"},
    {4, "quorvaneFile", "registerNode quorvaneFile"},
    {5, "quorvaneFile.fileName", "registerType quorvaneFile.fileName Quorvane temporary"},
    {6, "quorvaneMarkerSet", "registerNode quorvaneMarkerSet"},
    {7, "quorvaneMarkerSetOverride", "registerDrawOverrideCreator " + markerClass + " quorvaneMarkerSetOverride"},
    {8, "quorvaneVersion", "registerCommand quorvaneVersion"},
    {9, "quorvaneDefaultGraph", "registerCommand quorvaneDefaultGraph"},
    {10, "quorvaneOperators", "registerCommand quorvaneOperators"},
    {11, "quorvanePaths", "registerCommand quorvanePaths"},
    {12, "quorvaneExpression", "registerCommand quorvaneExpression"},
    {13, "quorvaneDisplayTheme", "registerCommand quorvaneDisplayTheme"},
    {14, "quorvaneGuides", "registerCommand quorvaneGuides"},
    {15, "quorvaneBakeCards", "registerCommand quorvaneBakeCards"},
    {16, "quorvaneSimulate", "registerCommand quorvaneSimulate"},
    {17, "quorvaneGraphStats", "registerCommand quorvaneGraphStats"},
    {18, "quorvaneParts", "registerCommand quorvaneParts"},
    {19, "quorvaneScalpMaps", "registerCommand quorvaneScalpMaps"},
    {20, "quorvaneTransfer", "registerCommand quorvaneTransfer"},
    {21, "quorvaneCopyColorSets", "registerCommand quorvaneCopyColorSets"},
    {22, "quorvaneConvert", "registerCommand quorvaneConvert"},
    {23, "quorvaneBrushCtx", "registerContextCommand quorvaneBrushCtx quorvaneBrushStroke"},
    {24, "quorvaneSelectCtx", "registerContextCommand quorvaneSelectCtx"},
    {25, "quorvaneReferenceFlowCtx", "registerContextCommand quorvaneReferenceFlowCtx"},
    {26, "quorvaneCameraSolve", "registerCommand quorvaneCameraSolve"},
    {27, "quorvaneExportUsd", "registerCommand quorvaneExportUsd"},
    {28, "quorvaneExportVrscene", "registerCommand quorvaneExportVrscene"},
    {29, "quorvaneExportGroom", "registerCommand quorvaneExportGroom"},
    {30, "quorvaneImportGroom", "registerCommand quorvaneImportGroom"},
    {31, "quorvaneExportGltf", "registerCommand quorvaneExportGltf"},
    {32, "quorvaneScaleMesh", "registerCommand quorvaneScaleMesh"},
    {33, "quorvaneBakeScaleMaps", "registerCommand quorvaneBakeScaleMaps"},
    {34, "quorvaneExportAlembic", "registerCommand quorvaneExportAlembic"},
    {35, "quorvaneGpuPreview", "registerCommand quorvaneGpuPreview"},
};

// The load's entries of one log, in table order.
Texts loadLogOf(Log log) {
    // Keeps the order within one log and drops the order between logs: for Log::draw it gives the
    // entries of row 3 and then row 7, without saying that rows 4 to 6 came in between.
    Texts out;
    for (const Row& row : loadTable)
        if (logOf(row) == log) out.push_back(row.log);
    return out;
}

// Unload's deregistrations through the plug-in registry, in its order.
const Texts deregistered = {"deregisterCommand quorvaneGpuPreview",
                            "deregisterCommand quorvaneExportAlembic",
                            "deregisterCommand quorvaneBakeScaleMaps",
                            "deregisterCommand quorvaneScaleMesh",
                            "deregisterCommand quorvaneExportGltf",
                            "deregisterCommand quorvaneImportGroom",
                            "deregisterCommand quorvaneExportGroom",
                            "deregisterCommand quorvaneExportUsd",
                            "deregisterCommand quorvaneExportVrscene",
                            "deregisterCommand quorvaneCameraSolve",
                            "deregisterContextCommand quorvaneReferenceFlowCtx",
                            "deregisterContextCommand quorvaneSelectCtx",
                            "deregisterContextCommand quorvaneBrushCtx quorvaneBrushStroke",
                            "deregisterCommand quorvaneParts",
                            "deregisterCommand quorvaneScalpMaps",
                            "deregisterCommand quorvaneGraphStats",
                            "deregisterCommand quorvaneSimulate",
                            "deregisterCommand quorvaneBakeCards",
                            "deregisterCommand quorvaneConvert",
                            "deregisterCommand quorvaneCopyColorSets",
                            "deregisterCommand quorvaneTransfer",
                            "deregisterCommand quorvaneGuides",
                            "deregisterCommand quorvaneOperators",
                            "deregisterCommand quorvanePaths",
                            "deregisterCommand quorvaneExpression",
                            "deregisterCommand quorvaneDisplayTheme",
                            "deregisterCommand quorvaneDefaultGraph",
                            "deregisterCommand quorvaneVersion",
                            "deregisterNode 0x7f102",
                            "deregisterNode 0x7f103",
                            "deregisterNode 0x7f100",
                            "deregisterData 0x7f101"};
// The two overrides go in the order they were made, the shape's first, unlike the commands, which
// start from the last one registered.
const Texts drawDeregistered = {"deregisterSubSceneOverrideCreator " + shapeClass + " QuorvaneSubSceneOverride",
                                "deregisterDrawOverrideCreator " + markerClass + " quorvaneMarkerSetOverride"};

// Entries a log gained since it had `from` of them.
Texts since(const Texts& log, size_t from) { return Texts(log.begin() + std::min(from, log.size()), log.end()); }

// New, open and save callbacks, the playback condition and five reference messages.
const size_t releasedCallbacks = 15;
// The crash reporter follows plug-ins loading.
const size_t crashReporterCallbacks = 1;

class PluginLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The answers are given after the reset. Tests that reset again for each of their cases
        // call answerSceneQueries again for the same reason: the load that follows asks these
        // questions.
        mayastandin::reset();
        answerSceneQueries();
        plugin = mayastandin::pluginObject("Quorvane");
    }
    // What Maya answers for an untitled scene in a project.
    static void answerSceneQueries() {
        // With no scene name, the project's root is the one scene folder the load is expected to
        // find. The version text below comes back later from crashHostVersion().
        mayastandin::setMelAnswer("file -q -sceneName", "");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", "/projects/shot/");
        mayastandin::setMelAnswer("about -installedVersion", "Autodesk Maya 2027");
        mayastandin::setMelAnswer("pluginInfo -query -loaded mtoa", "0");
    }
    void TearDown() override {
        // The unload test puts in actions that refer to its own local list, so the defaults must
        // be back before another test fires a message.
        sceneActions() = defaultSceneActions();
        // The ids are needed to remove the callbacks, so the list is cleared only afterwards. Left
        // filled, it would carry this test's ids into the next load, which is expected to hold
        // exactly releasedCallbacks of them.
        MMessage::removeCallbacks(sceneCallbackIds());
        sceneCallbackIds().clear();
        removeCrashReporter();
        mayastandin::reset();
    }
    // Asks the registry that belongs to the row, since a draw override or an editor type cannot be
    // found as a command, node or data type.
    static bool registeredInMaya(const Row& row) {
        switch (logOf(row)) {
            case Log::draw:
                // Both draw rows get the same answer: while either creator is registered, rows 3
                // and 7 both count as registered. An empty result from leftRegistered therefore
                // means that both are gone.
                return mayastandin::subSceneOverrideCreator(shapeClass) ||
                       mayastandin::drawOverrideCreator(markerClass);
            case Log::editor:
                return !mayastandin::filePathEditorTypes().empty();
            case Log::plugin:
                break;
        }
        // The plug-in rows mix data types, nodes and commands, so the name is looked up as each of
        // the three. It does not matter who registered it: another plug-in's command of the same
        // name counts as well.
        return mayastandin::commandExists(row.name) || mayastandin::nodeTypeExists(row.name) ||
               mayastandin::dataTypeExists(row.name);
    }
    // Lists what is still registered, in table order with quorvaneBrushStroke last. Tests compare
    // the whole list, so a failure shows the names that stayed behind.
    static Texts leftRegistered() {
        Texts left;
        for (const Row& row : loadTable)
            if (registeredInMaya(row)) left.push_back(row.name);
        if (mayastandin::commandExists("quorvaneBrushStroke")) left.push_back("quorvaneBrushStroke");
        return left;
    }
    static const Texts& editorLog() { return mayastandin::filePathEditorLog(); }
    // Reads the MEL global that startPathsJobMel fills with the job's id and stopPathsJobMel sets
    // back to -1. A value of 0 or more means a job is running.
    static int pathsJob() { return mayastandin::melGlobalInt("$quorvanePathsJob"); }
    MObject plugin;
};

// Runs the table's add and remove functions directly, without initializePlugin, so a wrong row is
// reported by its number instead of as one difference between two long logs.
TEST_F(PluginLoadTest, TheTableHasTheRowsInOrderAndEachRowMakesItsOneCall) {
    const auto& table = registrationTable();
    ASSERT_EQ(table.size(), loadTable.size());
    MFnPlugin fn(plugin, "Quorvane", "0.35.2");
    for (size_t i = 0; i < table.size(); ++i) {
        const Row& row = loadTable[i];
        EXPECT_EQ(table[i].name, row.name) << "row " << row.number;
        // The lengths of all three logs are taken before the call, so that since() returns only
        // what this one row added.
        const size_t pluginAt = mayastandin::pluginLog().size(), drawAt = mayastandin::drawRegistryLog().size(),
                     editorAt = editorLog().size();
        ASSERT_TRUE(table[i].add(fn)) << row.name;
        // Entries from the three logs are joined before the comparison, so a row that also wrote
        // to a second log fails. For row 5 the plug-in and draw logs must add nothing and the
        // editor's log exactly one entry.
        Texts made = since(mayastandin::pluginLog(), pluginAt);
        for (const auto& t : since(mayastandin::drawRegistryLog(), drawAt)) made.push_back(t);
        for (const auto& t : since(editorLog(), editorAt)) made.push_back(t);
        EXPECT_EQ(made, Texts{row.log}) << "row " << row.number;
    }
    // The test i-- > 0 compares first and then counts down, so with 35 rows the body sees 34 down
    // to 0 and the unsigned index never wraps inside it. The rows go in reverse, the last one made
    // first.
    for (size_t i = table.size(); i-- > 0;) ASSERT_TRUE(table[i].remove(fn)) << table[i].name;
    EXPECT_EQ(leftRegistered(), Texts{});
}

TEST_F(PluginLoadTest, TheRowsMakeTheirTypesAndCommands) {
    ASSERT_TRUE(initializePlugin(plugin));
    MObject markers = mayastandin::createNode("quorvaneMarkerSet", "markers1");
    EXPECT_TRUE(markers.hasFn(MFn::kLocator)) << "the marker set is a locator";
    EXPECT_NE(mayastandin::subSceneOverrideCreator(shapeClass), nullptr);
    EXPECT_NE(mayastandin::drawOverrideCreator(markerClass), nullptr);
    // The creator hands back a plain pointer that the test owns, hence the delete below once the
    // override has been checked.
    MHWRender::MPxDrawOverride* draw = mayastandin::drawOverrideCreator(markerClass)(markers);
    EXPECT_EQ(draw->standinCallback(), nullptr);
    EXPECT_TRUE(draw->standinAlwaysDirty());
    delete draw;
    // The brush context command makes a context under its own name.
    for (const char* command : {"quorvaneBrushCtx"}) {
        EXPECT_TRUE(mayastandin::runCommand(command)) << command;
        // A context command answers with the name of the context it made, here the command's name
        // and a number: quorvaneBrushCtx1 for the first.
        EXPECT_EQ(mayastandin::lastResult(), std::string(command) + "1") << command;
    }
    EXPECT_TRUE(mayastandin::commandExists("quorvaneBrushStroke"));
    EXPECT_TRUE(mayastandin::messagesOf("error").empty());
    // The marker set must go before the unload, which refuses while a node of one of the plug-in's
    // types is in the scene.
    MGlobal::deleteNode(markers);
    ASSERT_TRUE(uninitializePlugin(plugin));
}

TEST_F(PluginLoadTest, LoadRegistersTheTableInOrderAndSetsUpTheScene) {
    ASSERT_TRUE(initializePlugin(plugin));
    // Each log is compared whole, so an extra or repeated registration fails as well as a missing
    // one. The order between the three logs is covered by the first test.
    EXPECT_EQ(mayastandin::pluginLog(), loadLogOf(Log::plugin));
    EXPECT_EQ(mayastandin::drawRegistryLog(), loadLogOf(Log::draw));
    EXPECT_EQ(editorLog(), loadLogOf(Log::editor));
    const mayastandin::PluginInfo info = mayastandin::pluginInfo(plugin);
    EXPECT_EQ(info.vendor + " " + info.version + " " + info.apiVersion, "Quorvane 0.35.2 Any");
    EXPECT_EQ(loadedPluginName(), "Quorvane");
    EXPECT_TRUE(OperatorRegistry::builtin().contains("ImportCurves"));
    // Only the package call is in the Python log so far. The menu's text has been queued for idle
    // time, and appears as the last entry after runIdle() below.
    EXPECT_EQ(mayastandin::pythonLog(), Texts{packageCallText("remember_scene_folder")});
    EXPECT_EQ(sceneFolders(), Texts{"/projects/shot/"});
    // Sixteen callbacks in all: the 15 whose ids are in sceneCallbackIds(), and the crash
    // reporter's own, which is not in that list and is taken away by removeCrashReporter().
    EXPECT_EQ(mayastandin::callbackCount(), releasedCallbacks + crashReporterCallbacks);
    EXPECT_EQ(sceneCallbackIds().length(), releasedCallbacks);
    EXPECT_TRUE(crashReporterArmed());
    EXPECT_STREQ(crashHostVersion(), "Autodesk Maya 2027");
    EXPECT_EQ(mayastandin::scriptJobs(), Texts{std::to_string(pathsJob()) + " workspaceChanged quorvanePaths"});
    EXPECT_EQ(mayastandin::idleQueueLength(), 1u) << "the menu, once Maya is idle";
    mayastandin::runIdle();
    EXPECT_EQ(mayastandin::pythonLog().back(), installMenuPython);
    EXPECT_TRUE(mayastandin::messagesOf("perror").empty());
    EXPECT_EQ(mayastandin::messagesOf("error"), Texts{});
}

TEST_F(PluginLoadTest, BatchMayaGetsNoMenuEitherWay) {
    mayastandin::setMayaState(MGlobal::kBatch);
    ASSERT_TRUE(initializePlugin(plugin));
    EXPECT_EQ(mayastandin::idleQueueLength(), 0u);
    // The load itself ran one Python call, the package's. Clearing the logs here lets the empty
    // log at the end show that the unload ran none.
    mayastandin::clearLogs();
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_TRUE(mayastandin::pythonLog().empty());
}

TEST_F(PluginLoadTest, ADevelopmentBuildRegistersTheSameNamesAndArmsTheSaveHandling) {
    // The name comes from the plug-in object Maya passes in, not from the vendor text, so the same
    // entry points load under a second name.
    plugin = mayastandin::pluginObject("QuorvaneDev");
    ASSERT_TRUE(initializePlugin(plugin));
    EXPECT_EQ(loadedPluginName(), "QuorvaneDev");
    EXPECT_EQ(mayastandin::pluginLog(), loadLogOf(Log::plugin));
    EXPECT_EQ(mayastandin::drawRegistryLog(), loadLogOf(Log::draw));
    EXPECT_EQ(editorLog(), loadLogOf(Log::editor));
    // One callback more than a load under the usual name, 17 instead of 16. The afterSave message
    // fired below shows its effect as a single warning.
    EXPECT_EQ(mayastandin::callbackCount(), releasedCallbacks + crashReporterCallbacks + 1);
    mayastandin::setCurrentFile("/scenes/a.mb");
    mayastandin::fireSceneMessage(scene_message::afterSave);
    ASSERT_EQ(mayastandin::messagesOf("warning").size(), 1u);
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
    EXPECT_EQ(leftRegistered(), Texts{});
}

// Follows one whole cycle of load, unload, stray messages, reload and unload. The idle queue is
// run first, so the menu is installed before the unload has to take it away.
TEST_F(PluginLoadTest, UnloadTakesEverythingBackAndAReloadStartsOneJob) {
    ASSERT_TRUE(initializePlugin(plugin));
    mayastandin::runIdle();
    mayastandin::clearLogs();
    const size_t pluginAt = mayastandin::pluginLog().size(), drawAt = mayastandin::drawRegistryLog().size(),
                 editorAt = editorLog().size();
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_EQ(since(mayastandin::pluginLog(), pluginAt), deregistered);
    EXPECT_EQ(since(mayastandin::drawRegistryLog(), drawAt), drawDeregistered);
    EXPECT_EQ(since(editorLog(), editorAt), Texts{"deregisterType quorvaneFile.fileName temporary"});
    EXPECT_EQ(mayastandin::filePathEditorTypes(), Texts{});
    // The file path editor is asked and edited between the marker set's and
    // the file node's deregistration.
    const Texts& calls = mayastandin::calls();
    // Collects where the three nodes are deregistered in the list of calls: the marker set, the
    // file node and then the shape. The count of three is asserted before the first two positions
    // are used as a range.
    std::vector<size_t> nodeCalls;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == "MFnPlugin::deregisterNode") nodeCalls.push_back(i);
    ASSERT_EQ(nodeCalls.size(), 3u);
    EXPECT_EQ(std::count(calls.begin() + nodeCalls[0], calls.begin() + nodeCalls[1], "command"), 2);
    const mayastandin::PluginInfo info = mayastandin::pluginInfo(plugin);
    EXPECT_EQ(info.vendor + " " + info.version + " " + info.apiVersion, "Unknown Unknown Any");
    EXPECT_EQ(leftRegistered(), Texts{});
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
    EXPECT_EQ(sceneCallbackIds().length(), 0u);
    EXPECT_FALSE(crashReporterInstalled());
    // The global must be back at -1, because startPathsJobMel starts a job only when the value is
    // below 0. With the old id left in it, the reload further down would start none.
    EXPECT_EQ(pathsJob(), -1);
    EXPECT_TRUE(mayastandin::scriptJobs().empty());
    EXPECT_EQ(mayastandin::pythonLog(), Texts{uninstallMenuPython}) << "at once, not on idle";
    EXPECT_EQ(mayastandin::idleQueueLength(), 0u);
    // A message after unload runs nothing of the plug-in's.
    Texts actions;
    // Each of the five scene actions is replaced by one that notes its call. A callback that
    // outlived the unload would then show up in the list whichever message it listens to.
    sceneActions() =
        SceneActions{[&] { actions.push_back("folders"); }, [&](const std::string& f) { actions.push_back(f); },
                     [&] { actions.push_back("caches"); }, [&] { actions.push_back("pools"); },
                     [&] { actions.push_back("playback"); }};
    for (int message = 0; message < MSceneMessage::kLast; ++message) mayastandin::fireSceneMessage(message);
    mayastandin::fireCondition("playingBack", false);
    mayastandin::runIdle();
    EXPECT_TRUE(actions.empty());
    // The recording actions refer to the local list, so the defaults come back before the reload
    // adds callbacks that would call them.
    sceneActions() = defaultSceneActions();
    ASSERT_TRUE(initializePlugin(plugin));
    EXPECT_EQ(mayastandin::scriptJobs().size(), 1u);
    EXPECT_GE(pathsJob(), 0);
    EXPECT_EQ(mayastandin::filePathEditorTypes(), Texts{"quorvaneFile.fileName Quorvane temporary"})
        << "registered again";
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_TRUE(mayastandin::scriptJobs().empty());
}

// Each case fills the editor as others would have left it, loads, compares the complete list, and
// unloads. The label tells who registered a type: Other for the test's own calls, Quorvane for the
// load's.
TEST_F(PluginLoadTest, TheFilePathEditorLosesAnEarlierBuildsTypesAndListsOursOnce) {
    struct Case {
        const char* what;
        Texts before;  // registered (saved) by others before the load
        Texts loaded;  // what the editor lists after the load
    };
    const std::string ours = "quorvaneFile.fileName Quorvane temporary";
    for (const Case& c : {
             // Of the second case's three types, the two starting with quorvane go, otherNode.file
             // stays and ours is added, which leaves two. In the third, ours is already listed, so
             // the load keeps that entry with its label and does not register a second one.
             Case{"an empty editor", {}, {ours}},
             Case{"an earlier build's types and another plug-in's",
                  {"quorvaneGroom.path", "otherNode.file", "quorvane\"; quit -f; \"x"},
                  {"otherNode.file Other saved", ours}},
             Case{"ours already saved", {"quorvaneFile.fileName"}, {"quorvaneFile.fileName Other saved"}},
         }) {
        mayastandin::reset();
        answerSceneQueries();
        for (const std::string& type : c.before) {
            std::string quoted;
            // Quotes in the name are escaped so that it reaches the editor as one MEL string.
            // Without this, the name with quotes in the second case would end the string early and
            // its middle would run as commands.
            for (char ch : type) quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
            ASSERT_TRUE(MGlobal::executeCommand(
                MString(("filePathEditor -registerType \"" + quoted + "\" -typeLabel \"Other\"").c_str())))
                << type;
        }
        ASSERT_TRUE(initializePlugin(plugin)) << c.what;
        EXPECT_EQ(mayastandin::filePathEditorTypes(), c.loaded) << c.what;
        EXPECT_EQ(mayastandin::messagesOf("error"), Texts{}) << c.what;
        ASSERT_TRUE(uninitializePlugin(plugin));
        // Only our type leaves: two become one in the second case, and one becomes none in the
        // third, where the entry had been saved before the load.
        EXPECT_EQ(mayastandin::filePathEditorTypes().size(), c.loaded.size() - 1) << "ours goes at unload: " << c.what;
    }
}

// Another plug-in first takes an id or a command name that one of the rows needs, so the load
// stops at a chosen place: after one row, after five, or after twelve.
TEST_F(PluginLoadTest, AFailedRegistrationTakesBackThisLoadsRowsAndALaterLoadSucceeds) {
    struct Case {
        std::string taken;  // what another plug-in holds
        std::string failedRow;
        // Also the index of the failed row, because the table's index starts at 0: with five rows
        // before it, loadTable[5] is row 6, quorvaneMarkerSet.
        size_t rowsBefore;  // the rows registered before it
    };
    for (const Case& c : {Case{"id 0x7F102", "quorvaneMarkerSet", 5}, Case{"id 0x7F100", "quorvaneShape", 1},
                          Case{"command", "quorvaneDisplayTheme", 12}}) {
        mayastandin::reset();
        answerSceneQueries();
        MObject other = mayastandin::pluginObject("otherPlugin");
        MFnPlugin otherFn(other, "Other", "1");
        // Used only by the two id cases. The command case registers and releases by name and never
        // reads it.
        const unsigned int takenId = c.taken == "id 0x7F102" ? 0x7F102 : 0x7F100;
        if (c.taken == "command")
            ASSERT_TRUE(otherFn.registerCommand("quorvaneDisplayTheme", [] { return static_cast<void*>(nullptr); }));
        else
            ASSERT_TRUE(otherFn.registerData("otherData", takenId, [] { return static_cast<void*>(nullptr); }));
        const size_t pluginAt = mayastandin::pluginLog().size();
        const MStatus status = initializePlugin(plugin);
        EXPECT_FALSE(status) << c.failedRow;
        // What this load made is taken back in reverse: the failed row's call,
        // then the rows before it backwards.
        const Texts log = since(mayastandin::pluginLog(), pluginAt);
        Texts made;
        // Only rows of the plug-in registry's log count here. Five rows before the failure give
        // three entries, rows 1, 2 and 4, since row 3 is in the draw log and row 5 in the
        // editor's.
        for (size_t i = 0; i < c.rowsBefore; ++i)
            if (logOf(loadTable[i]) == Log::plugin) made.push_back(loadTable[i].log);
        // One entry more than the successful rows, because the refused call is logged too. The
        // check has to stop the test here, as the lines below index up to that entry.
        ASSERT_GE(log.size(), made.size() + 1) << c.failedRow;
        EXPECT_EQ(Texts(log.begin(), log.begin() + made.size()), made) << c.failedRow;
        EXPECT_EQ(log[made.size()], loadTable[c.rowsBefore].log) << c.failedRow;
        EXPECT_EQ(log.back(), "deregisterData 0x7f101") << "the reverse ends with the data";
        const Texts left = leftRegistered();
        // In the command case the name is still found, but it is the other plug-in's command,
        // which the roll-back must leave alone. In the id cases the other plug-in holds otherData,
        // a name that is in no row.
        EXPECT_EQ(left, c.taken == "command" ? Texts{"quorvaneDisplayTheme"} : Texts{}) << c.failedRow;
        // The editor's type is row 5, so it was made and taken back only when at least five rows
        // came first. With the shape's failure at row 2 the editor is never touched.
        EXPECT_EQ(editorLog(), c.rowsBefore >= 5 ? (Texts{"registerType quorvaneFile.fileName Quorvane temporary",
                                                          "deregisterType quorvaneFile.fileName temporary"})
                                                 : Texts{})
            << c.failedRow;
        const auto errors = mayastandin::messagesOf("perror");
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // message and leaves the number after it open.
        EXPECT_EQ(errors[0].rfind("API error detected in hosts/maya/src/plugin at line ", 0), 0u) << errors[0];
        EXPECT_EQ(mayastandin::callbackCount(), 0u) << "no later step ran";
        EXPECT_TRUE(mayastandin::scriptJobs().empty());
        EXPECT_EQ(mayastandin::idleQueueLength(), 0u);
        // What the other plug-in holds must be released first, or the second load would stop at
        // the same row.
        if (c.taken == "command")
            ASSERT_TRUE(otherFn.deregisterCommand("quorvaneDisplayTheme"));
        else
            ASSERT_TRUE(otherFn.deregisterData(takenId));
        ASSERT_TRUE(initializePlugin(plugin)) << "the ids are free again";
        ASSERT_TRUE(uninitializePlugin(plugin));
        EXPECT_EQ(leftRegistered(), Texts{});
    }
}

// Maya's thread with no room for its thread-local data (the entry hook's
// shortage stands for it): the load fails as a registration does, with the
// error shown and nothing registered, and a later load succeeds.
void refuseEntry() { throw std::bad_alloc(); }

TEST_F(PluginLoadTest, NoRoomForTheThreadsDataFailsTheLoadAndALaterLoadSucceeds) {
    // The hook is set for this one load and taken out before the first check, so a failed ASSERT
    // cannot leave it in place for later tests.
    quorvane::setThreadEntryHook(&refuseEntry);
    const MStatus status = initializePlugin(plugin);
    quorvane::setThreadEntryHook(nullptr);
    EXPECT_FALSE(status);
    const auto errors = mayastandin::messagesOf("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("not enough memory to load the plug-in"), std::string::npos) << errors[0];
    EXPECT_EQ(leftRegistered(), Texts{});
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
    // The same plug-in object loads now, which shows that the early return left nothing that would
    // block a second try.
    ASSERT_TRUE(initializePlugin(plugin));
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_EQ(leftRegistered(), Texts{});
}

TEST_F(PluginLoadTest, AnUnloadWhileNodesOfItsTypesExistTakesNothingBack) {
    ASSERT_TRUE(initializePlugin(plugin));
    mayastandin::runIdle();
    // Built in the same order as leftRegistered returns its names, with the brush stroke command
    // last, so the two lists can be compared directly.
    Texts all;
    for (const Row& row : loadTable) all.push_back(row.name);
    all.push_back("quorvaneBrushStroke");
    struct Case {
        const char* type;
        const char* name;
    };
    for (const Case& c : {Case{"quorvaneShape", "groom1Shape"}, Case{"quorvaneFile", "groomFile1"},
                          Case{"quorvaneMarkerSet", "markers1"}}) {
        MObject node = mayastandin::createNode(c.type, c.name);
        // Counted with the node already in the scene, so the comparison below sees only what the
        // refused unload changed.
        const size_t callbacks = mayastandin::callbackCount();
        mayastandin::clearLogs();
        const size_t pluginAt = mayastandin::pluginLog().size();
        EXPECT_FALSE(uninitializePlugin(plugin)) << c.type;
        EXPECT_EQ(mayastandin::messagesOf("error"),
                  Texts{std::string("Quorvane: the plug-in cannot unload while the scene holds ") + c.name + " (" +
                        c.type + "); delete the Quorvane nodes first"});
        EXPECT_EQ(since(mayastandin::pluginLog(), pluginAt), Texts{}) << "nothing deregistered: " << c.type;
        EXPECT_EQ(leftRegistered(), all) << c.type;
        EXPECT_EQ(mayastandin::callbackCount(), callbacks) << c.type;
        EXPECT_TRUE(crashReporterInstalled()) << c.type;
        EXPECT_EQ(mayastandin::scriptJobs().size(), 1u) << c.type;
        EXPECT_EQ(mayastandin::pythonLog(), Texts{}) << "the menu stays: " << c.type;
        // The node goes before the next case, so that each refusal names the node of its own case
        // and the unload after the loop finds none.
        ASSERT_TRUE(MGlobal::deleteNode(node)) << c.type;
    }
    // With the nodes gone the same plug-in unloads, and loads again.
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_EQ(leftRegistered(), Texts{});
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
    ASSERT_TRUE(initializePlugin(plugin));
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_EQ(leftRegistered(), Texts{});
}

}  // namespace
}  // namespace quorvane::maya
