#pragma once

// A scene for the import and convert commands: the plug-in's groom shape
// types and the two commands registered, the example groom on groom1, a
// saved scene and a workspace under this test's own output folder, and the
// initial shading group new meshes go into.

#include "command_test_results.h"
#include "convert_command.h"
#include "import_groom_command.h"
#include "node_scene.h"
#include "shape_fixture.h"

#include <maya/MFnPlugin.h>
#include <mayastandin/scene.h>

#include <quorvane/groom/groom_file.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

namespace fs = std::filesystem;


class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "1.0");
        ASSERT_TRUE(fn.registerCommand(ImportGroomCmd::commandName, ImportGroomCmd::creator, importSyntax));
        ASSERT_TRUE(fn.registerCommand(ConvertCmd::commandName, ConvertCmd::creator, convertSyntax));
        folder = testFolder(QUORVANE_TEST_OUTPUT_DIR, "import_tests");
        fs::remove_all(folder);
        fs::create_directories(folder / "scenes");
        fs::create_directories(folder / "source");
        mayastandin::setMelAnswer("file -q -sceneName", text(folder / "scenes/shot.ma"));
        mayastandin::setMelAnswer("workspace -q -rootDirectory", text(folder) + "/");
        patch = buildPatchGroom("groom1");
        // The scalp's world mesh is computed once, so that scene dumps
        // compare what the commands change.
        mayastandin::plugNamed("groom1ScalpShape.worldMesh[0]").asMObject();
        mayastandin::clearLogs();
    }
    void TearDown() override { mayastandin::reset(); }

    static std::string text(const fs::path& path) { return path.generic_string(); }
    static std::string example() { return examplesDir() + "/patch/patch.groom"; }
    static GroomFile exampleFile() { return readGroomFile(example()); }
    // The groom written into the source folder under the name.
    std::string writeSource(const std::string& name, const GroomFile& file) const {
        const std::string path = text(folder / "source" / name);
        fs::create_directories(fs::path(path).parent_path());
        writeGroomFile(path, file);
        return path;
    }
    static void writeBytes(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string bytesOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The scene's data folder of a sub-folder for groom1.
    std::string dataFolder(const std::string& sub) const {
        return text(folder / "scenes/quorvane/shot" / sub / "groom1");
    }
    // Every file below the folder, as sorted relative texts.
    std::vector<std::string> filesUnder(const fs::path& root) const {
        std::vector<std::string> out;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it)
            out.push_back(fs::relative(it->path(), root).generic_string() + (it->is_directory() ? "/" : ""));
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string shapeText(const char* attribute) {
        return mayastandin::plugNamed(std::string("groom1Shape.") + attribute).asString().asChar();
    }
    static MStatus run(const std::string& command) { return mayastandin::runCommand(command); }
    static std::vector<std::string> errors() { return mayastandin::messagesOf("error"); }
    static std::vector<std::string> warnings() { return mayastandin::messagesOf("warning"); }

    fs::path folder;
    PatchGroom patch;
};

}  // namespace quorvane::maya::testing
