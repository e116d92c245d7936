// Every command that changes the scene, on the example groom in a new scene
// with the plug-in loaded, made to fail at each of its changes in turn: the
// command fails, and the scene and the undo queue are as they were before it.

#include "crash_reporter.h"
#include "node_scene.h"
#include "plugin_entry.h"
#include "plugin_state.h"
#include "test_folders.h"

#include <maya/MMessage.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

// The first line where the scene's dumps differ, empty when they agree.
std::string firstDifference(const std::string& after, const std::string& before) {
    std::istringstream a(after), b(before);
    for (std::string left, right;;) {
        const bool more = static_cast<bool>(std::getline(a, left)),
                   moreBefore = static_cast<bool>(std::getline(b, right));
        if (!more && !moreBefore) return "";
        if (!more || !moreBefore || left != right)
            return "now: " + (more ? left.substr(0, 200) : "<end>") +
                   " | before: " + (moreBefore ? right.substr(0, 200) : "<end>");
    }
}

std::string lastError() {
    const std::vector<std::string> errors = mayastandin::messagesOf("error");
    return errors.empty() ? std::string() : errors.back();
}

class FailedCommands : public ::testing::Test {
protected:
    void TearDown() override { leave(); }
    void leave() {
        mayastandin::failSceneChange(0);
        MMessage::removeCallbacks(sceneCallbackIds());
        sceneCallbackIds().clear();
        removeCrashReporter();
        mayastandin::reset();
    }
    // The plug-in in a new scene saved in a folder of its own, the example
    // groom on its shape "patch".
    void freshScene() {
        leave();
        const std::filesystem::path folder = testFolder(QUORVANE_TEST_OUTPUT_DIR, "failed_commands");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "scenes");
        mayastandin::setMelAnswer("file -q -sceneName", (folder / "scenes/shot.ma").string());
        mayastandin::setMelAnswer("workspace -q -rootDirectory", folder.string() + "/");
        mayastandin::setMelAnswer("about -installedVersion", "Autodesk Maya 2027");
        ASSERT_TRUE(initializePlugin(mayastandin::pluginObject("Quorvane")));
        buildPatchGroom("patch");
        // Computed once, so that the dumps compare what the command changed.
        mayastandin::plugNamed("patchScalpShape.worldMesh[0]").asMObject();
    }
};

TEST_F(FailedCommands, ACommandThatFailsAtAnyChangeLeavesTheSceneAsItWas) {
    const std::string groomFile = examplesDir() + "/patch/patch.groom";
    const struct {
        const char* what;
        std::string command;
    } cases[] = {
        {"the file's scalp made", "quorvaneImportGroom -file \"" + groomFile + "\" -makeScalp"},
        {"the file read into the node", "quorvaneImportGroom -file \"" + groomFile + "\" patch"},
        {"strand curves", "quorvaneConvert -scv -mc 3 -at patch"},
        {"a strand mesh", "quorvaneConvert -smh -suv patch"},
        {"a scalp map", "quorvaneScalpMaps -make dense_2 -kind vertices patch"},
        {"guides mirrored", "quorvaneGuides -mirror \"*\" -center 0 patch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshScene();
        mayastandin::failSceneChange(0);
        ASSERT_TRUE(mayastandin::runCommand(c.command)) << c.command << ": " << lastError();
        const int changes = mayastandin::sceneChanges();
        ASSERT_GT(changes, 0) << "the command changes the scene";
        for (int n = 1; n <= changes; ++n) {
            SCOPED_TRACE("change " + std::to_string(n) + " of " + std::to_string(changes) + " fails");
            freshScene();
            const std::string before = mayastandin::savedDump();
            const size_t depth = mayastandin::undoDepth();
            mayastandin::failSceneChange(n);
            EXPECT_FALSE(mayastandin::runCommand(c.command));
            mayastandin::failSceneChange(0);
            EXPECT_EQ(mayastandin::undoDepth(), depth);
            EXPECT_EQ(firstDifference(mayastandin::savedDump(), before), "");
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
