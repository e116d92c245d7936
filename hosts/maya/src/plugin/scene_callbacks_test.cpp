// The scene callbacks: which message runs what, in which order, a failing
// body stopping only itself, the package texts under python3, and the save
// of a development build.

#include "package_bridge.h"
#include "playback_refresh.h"
#include "plugin_state.h"
#include "scene_callbacks.h"

#include <quorvane/foundation/named_cache.h>

#include <maya/MGlobal.h>
#include <maya/MMessage.h>
#include <maya/MSceneMessage.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::maya {
namespace {

using Calls = std::vector<std::string>;

// Replaces the real scene actions with ones that write their names into calls, so a test can
// compare both which actions ran and their order. The tests share the process-wide plug-in name
// and actions, which is why both are set before and restored after each test.
class SceneCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        loadedPluginName() = "Quorvane";
        record();
    }
    void TearDown() override {
        // The callbacks go first, while the recording actions are still in place. Those actions
        // hold a pointer to this fixture, so the default ones must be back before it is destroyed.
        MMessage::removeCallbacks(ids);
        sceneActions() = defaultSceneActions();
        loadedPluginName() = "Quorvane";
        mayastandin::reset();
    }
    // Package calls are recorded with their function name, as in "package sync_file_nodes"; the
    // other actions as one fixed word.
    void record() {
        sceneActions() = SceneActions{[this] { calls.push_back("folders"); },
                                      [this](const std::string& f) { calls.push_back("package " + f); },
                                      [this] { calls.push_back("caches"); }, [this] { calls.push_back("pools"); },
                                      [this] { calls.push_back("playback"); }};
    }
    // Clears the record first, so the result holds the calls of this one message and nothing from
    // the messages before it.
    Calls fired(int message) {
        calls.clear();
        mayastandin::fireSceneMessage(message);
        return calls;
    }
    MCallbackIdArray ids;
    Calls calls;
};

// The callbacks are added once and all messages are then fired in turn. afterNew and afterOpen
// each have two handlers, so their expected lists also fix the order between handlers: caches or
// pools come last.
TEST_F(SceneCallbacksTest, EveryMessageByItsNameReachesItsHandlers) {
    addSceneCallbacks(ids);
    const Calls folders{"folders"};
    const Calls opened{"folders", "package remember_scene_folder", "package sync_file_nodes"};
    struct Case {
        MSceneMessage::Message message;
        Calls expected;
    };
    // Every message Maya sends, by its name: those the plug-in follows run
    // their handlers, the others run nothing.
    const Case cases[] = {
        {MSceneMessage::kBeforeNew, {"caches"}},
        {MSceneMessage::kAfterNew, {"folders", "package remember_scene_folder", "package sync_file_nodes", "caches"}},
        {MSceneMessage::kBeforeImport, {}},
        {MSceneMessage::kAfterImport, {"package sync_file_nodes"}},
        {MSceneMessage::kBeforeOpen, {"caches"}},
        {MSceneMessage::kAfterOpen, {"folders", "package remember_scene_folder", "package sync_file_nodes", "pools"}},
        {MSceneMessage::kBeforeExport, {}},
        {MSceneMessage::kAfterExport, {}},
        {MSceneMessage::kExportStarted, {}},
        {MSceneMessage::kBeforeSave,
         {"folders", "package follow_scene_files", "package store_scale_references", "package sync_file_nodes"}},
        {MSceneMessage::kAfterSave, {"folders", "package remember_scene_folder"}},
        {MSceneMessage::kBeforeReference, {}},
        {MSceneMessage::kAfterReference, {}},
        {MSceneMessage::kBeforeCreateReference, {}},
        {MSceneMessage::kAfterCreateReference, folders},
        {MSceneMessage::kAfterLoadReference, folders},
        {MSceneMessage::kAfterUnloadReference, folders},
        {MSceneMessage::kAfterRemoveReference, folders},
        {MSceneMessage::kAfterImportReference, folders},
        {MSceneMessage::kAfterCreateReferenceAndRecordEdits, {}},
        {MSceneMessage::kMayaExiting, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(fired(c.message), c.expected) << "message " << c.message;
    // The condition is fired directly, not through fired, so the record of the last message has to
    // be cleared by hand.
    calls.clear();
    mayastandin::fireCondition("playingBack", true);
    EXPECT_EQ(calls, Calls{});
    mayastandin::fireCondition("playingBack", false);
    EXPECT_EQ(calls, Calls{"playback"});
}

// The throw comes from the first action of onNewOrOpened, so its package calls are missing too,
// while the second handler of the same message still runs. The second case throws an int, which a
// catch of std::exception alone would let through.
TEST_F(SceneCallbacksTest, AThrowingBodyStopsOnlyItself) {
    addSceneCallbacks(ids);
    // Replaced after the callbacks were added: the handlers read sceneActions when they fire.
    sceneActions().refreshFolders = [] { throw std::runtime_error("no workspace"); };
    EXPECT_EQ(fired(MSceneMessage::kAfterNew), Calls{"caches"});
    sceneActions().refreshFolders = [] { throw 1; };
    EXPECT_EQ(fired(MSceneMessage::kAfterOpen), Calls{"pools"});
}

TEST_F(SceneCallbacksTest, TheRealActionsReleaseCachesCallThePackageAndCountThePlaybackRedraw) {
    sceneActions() = defaultSceneActions();
    addSceneCallbacks(ids);
    // Statics, because the cache registration outlives the test: a repeated run in the same
    // process must not register it again, and the captureless lambda can still reach the counter.
    static int cleared = 0;
    static bool registered = false;
    if (!registered)
        registerNamedCache(
            "scene callbacks test", [] { ++cleared; }, nullptr);
    registered = true;
    const int before = cleared;
    mayastandin::fireSceneMessage(MSceneMessage::kBeforeNew);
    mayastandin::fireSceneMessage(MSceneMessage::kAfterNew);
    // Counted from before, since a repeated run starts above zero. beforeNew releases the caches
    // once and afterNew once more, hence 2.
    EXPECT_EQ(cleared, before + 2);
    // Only afterNew calls the package, and the whole log is compared, so one further Python call
    // would fail the test.
    EXPECT_EQ(mayastandin::pythonLog(),
              (Calls{packageCallText("remember_scene_folder"), packageCallText("sync_file_nodes")}));
    const int playbacks = refreshAfterPlaybackCalls();
    mayastandin::fireCondition("playingBack", true);
    mayastandin::fireCondition("playingBack", false);
    // Two condition changes but one refresh: the start of playback adds nothing.
    EXPECT_EQ(refreshAfterPlaybackCalls(), playbacks + 1);
}

// The package call run by python3 with stub modules: maya.cmds.warning
// prints what Maya would show, and the handler shows it as Maya does.
class PackageTextTest : public SceneCallbacksTest {
protected:
    void SetUp() override {
        SceneCallbacksTest::SetUp();
        stubs = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/package_stubs";
        // Removes what an earlier run left behind. A leftover quorvane package would spoil the
        // test that begins without one.
        std::system(("rm -rf '" + stubs + "' && mkdir -p '" + stubs + "/maya'").c_str());
        std::ofstream(stubs + "/maya/__init__.py") << "";
        std::ofstream(stubs + "/maya/cmds.py") << "def warning(text):\n    print('WARNING ' + text)\n";
        mayastandin::setPythonHandler([this](const std::string& text, std::string*) {
            const std::string script = stubs + "/run.py";
            // The stream is a temporary that closes at the end of this statement, so the script is
            // complete on disk before python3 reads it. Error output goes to the same file as
            // normal output, so a traceback also reaches the messages.
            std::ofstream(script) << text << "\n";
            const int code = std::system(
                ("PYTHONPATH='" + stubs + "' /usr/bin/python3 '" + script + "' > '" + stubs + "/out.txt' 2>&1")
                    .c_str());
            std::ifstream in(stubs + "/out.txt");
            for (std::string line; std::getline(in, line);) {
                // The prefix has 8 characters, so "WARNING no file" is shown as the warning "no
                // file". Lines without it are shown as information.
                if (line.rfind("WARNING ", 0) == 0)
                    MGlobal::displayWarning(MString(line.substr(8).c_str()));
                else
                    MGlobal::displayInfo(MString(line.c_str()));
            }
            return code == 0 ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kFailure);
        });
    }
    std::string stubs;
};

// First no quorvane package exists, then one whose function raises, then a function that returns
// normally. Only the raise may show anything, and it must show exactly one warning.
TEST_F(PackageTextTest, ARaisingFunctionWarnsOnceAndAMissingPackageIsSilent) {
    callPackageFunction("sync_file_nodes");
    EXPECT_TRUE(mayastandin::messages().empty()) << "no package: nothing";
    // Each call starts a new python3, so the package written now is found by the next call, with
    // no failed import remembered.
    std::system(("mkdir -p '" + stubs + "/quorvane'").c_str());
    std::ofstream(stubs + "/quorvane/__init__.py")
        << "def sync_file_nodes():\n    raise RuntimeError('no file nodes here')\n"
           "def remember_scene_folder():\n    pass\n";
    callPackageFunction("sync_file_nodes");
    EXPECT_EQ(mayastandin::messagesOf("warning"), Calls{"Quorvane: no file nodes here"});
    mayastandin::clearLogs();
    callPackageFunction("remember_scene_folder");
    // Looks at messages of all kinds, so stray printed output would fail it as well.
    EXPECT_TRUE(mayastandin::messages().empty());
}

class DevelopmentSaveTest : public SceneCallbacksTest {
protected:
    // Written and read in binary mode, so the comparisons see the exact bytes, line ends included.
    std::string scene(const std::string& name, const std::string& text) {
        const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(DevelopmentSaveTest, ABinarySaveWarnsAndAnAsciiSaveGetsTheReleasedName) {
    // Must come before addSceneCallbacks, which adds the save handler by this name. SetUp has
    // already set the released one.
    loadedPluginName() = "QuorvaneDev";
    addSceneCallbacks(ids);
    // The test never writes this file: the warning has to come without its contents.
    mayastandin::setCurrentFile("/scenes/a.mb");
    mayastandin::fireSceneMessage(scene_message::afterSave);
    EXPECT_EQ(mayastandin::messagesOf("warning"),
              Calls{"Quorvane: this scene requires the plugin as \"QuorvaneDev\" (a development build): save it as "
                    "Maya ASCII, or with Quorvane.mll loaded, for it to open anywhere"});
    mayastandin::clearLogs();
    // The development name also stands inside a note further down. It must survive, which shows
    // that the rewrite changes the requires line and not each place where the name occurs.
    const std::string body =
        "createNode quorvaneShape -n \"groomShape\";\n\tsetAttr \".note\" -type \"string\" "
        "\"\\\"QuorvaneDev\\\" \"QuorvaneDev\"\";\n";
    const std::string path = scene("dev_save.ma", "//Maya ASCII scene\nrequires \"QuorvaneDev\" \"0.35.2\";\n" + body);
    mayastandin::setCurrentFile(path);
    mayastandin::fireSceneMessage(scene_message::afterSave);
    EXPECT_EQ(read(path), "//Maya ASCII scene\nrequires \"Quorvane\" \"0.35.2\";\n" + body);
    // A rewrite that works says nothing to the user.
    EXPECT_TRUE(mayastandin::messages().empty());
}

// The text is one that a development build would be expected to rewrite, and the .mb name one it
// would warn about, so an unchanged file and no warning show that no save handler was added.
TEST_F(DevelopmentSaveTest, TheReleasedBuildHasNoSaveHandling) {
    addSceneCallbacks(ids);
    const unsigned int released = ids.length();
    const std::string text = "requires \"QuorvaneDev\" \"1\";\ncreateNode transform;\n";
    const std::string path = scene("released_save.ma", text);
    mayastandin::setCurrentFile(path);
    mayastandin::fireSceneMessage(scene_message::afterSave);
    mayastandin::setCurrentFile("/scenes/a.mb");
    mayastandin::fireSceneMessage(scene_message::afterSave);
    EXPECT_EQ(read(path), text);
    EXPECT_TRUE(mayastandin::messagesOf("warning").empty());
    // Removed before the ids are cleared, since without their ids the first set could no longer be
    // taken away.
    MMessage::removeCallbacks(ids);
    ids.clear();
    loadedPluginName() = "QuorvaneDev";
    addSceneCallbacks(ids);
    // The development build adds exactly one callback more: 16 ids against 15.
    EXPECT_EQ(ids.length(), released + 1);
}

}  // namespace
}  // namespace quorvane::maya
