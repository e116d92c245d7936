// The example groom on the plug-in's shape, asked through the statistics and
// paths commands: the answers equal what the console program makes of the
// groom the node holds.

#include "console_evaluation.h"
#include "crash_reporter.h"
#include "node_scene.h"
#include "plugin_entry.h"
#include "plugin_state.h"
#include "scene_folders.h"

#include <maya/MMessage.h>

#include <maya/MAnimControl.h>

#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
// The plug-in loaded in the stand-in, in an untitled scene.
class PluginCommandsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        mayastandin::setMelAnswer("file -q -sceneName", "");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", std::string(QUORVANE_TEST_OUTPUT_DIR) + "/");
        mayastandin::setMelAnswer("about -installedVersion", "Autodesk Maya 2027");
        ASSERT_TRUE(initializePlugin(mayastandin::pluginObject("Quorvane")));
    }
    // The groom's nodes keep the shape's type, so the plug-in is not
    // unloaded; its callbacks and reporter are taken back with the scene.
    void TearDown() override {
        MMessage::removeCallbacks(sceneCallbackIds());
        sceneCallbackIds().clear();
        removeCrashReporter();
        mayastandin::reset();
    }
    static std::string answer(const std::string& command) {
        EXPECT_TRUE(mayastandin::runCommand(command)) << command;
        return mayastandin::lastResult();
    }
};

TEST_F(PluginCommandsEndToEnd, ThePatchGroomThroughTheCommands) {
    const PatchGroom patch = buildPatchGroom("patch");
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
    const StrandSet written = consoleEvaluationOfNode(patch.nodes.shape, "commands_patch");

    const MStatus status = mayastandin::runCommand("quorvaneGraphStats -points patchShape");
    ASSERT_TRUE(status);
    std::vector<double> values;
    std::istringstream in(mayastandin::lastResult());
    for (double v; in >> v;) values.push_back(v);
    ASSERT_EQ(values.size(), written.pointCount() * 3);
    double worst = 0.0;
    for (size_t i = 0; i < written.pointCount(); ++i) {
        const Vec3f& p = written.positions()[i];
        worst = std::max({worst, std::abs(values[i * 3] - p.x), std::abs(values[i * 3 + 1] - p.y),
                          std::abs(values[i * 3 + 2] - p.z)});
    }
    EXPECT_LE(worst, 1e-6);

    const std::string example = examplesDir() + "/patch/patch.groom";
    const StrandSet exampleStrands = consoleEvaluation(example, "commands_patch_example");
    const nlohmann::json info = nlohmann::json::parse(answer("quorvaneGraphStats -frameInfo patch"));
    EXPECT_EQ(info["strands"].get<size_t>(), exampleStrands.strandCount());

    // A scene saved beside the example finds its groom file.
    mayastandin::setMelAnswer("file -q -sceneName", examplesDir() + "/patch/patch_scene.ma");
    mayastandin::setMelAnswer("workspace -q -rootDirectory", std::string(QUORVANE_TEST_OUTPUT_DIR) + "/");
    const std::string found = answer("quorvanePaths -node patchShape -resolve patch.groom");
    EXPECT_TRUE(std::filesystem::equivalent(found, example)) << found;
}

// A report is once per process, so a child process of the loaded plug-in
// writes it.
TEST_F(PluginCommandsEndToEnd, AChildProcessWritesOneCrashLog) {
    namespace fs = std::filesystem;
    const fs::path folder = quorvane_testing::ownFolder("commands_crash_log");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The log's folder is taken when the reporter is installed.
        removeCrashReporter();
        ::setenv("TMPDIR", folder.c_str(), 1);
        installCrashReporter();
        writeCrashReport("std::terminate", "");
        writeCrashReport("abort()", "");
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(folder)) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    std::ifstream log(logs[0]);
    std::string first, second;
    std::getline(log, first);
    std::getline(log, second);
    EXPECT_EQ(first, "Maya is going down: std::terminate");
    EXPECT_EQ(second, "Quorvane 0.35.2 (built for Maya API 20270000), running in Autodesk Maya 2027");
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
