#pragma once

// A fresh stand-in scene with the groom shape and the three curve export
// commands registered, the example groom on groom1, and the current time at
// frame 1.

#include "alembic_export_command.h"
#include "node_scene.h"
#include "scene_export_commands.h"
#include "shape_fixture.h"

#include <maya/MAnimControl.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quorvane::maya::testing {

inline MStatus registerExportCommands() {
    MObject plugin;
    MFnPlugin fn(plugin, "Quorvane", "1.0");
    MStatus status = fn.registerCommand(ExportAlembicCmd::commandName, ExportAlembicCmd::creator, exportAlembicSyntax);
    if (!status) return status;
    status = fn.registerCommand(ExportUsdCmd::commandName, ExportUsdCmd::creator, exportUsdSyntax);
    if (!status) return status;
    return fn.registerCommand(ExportVrsceneCmd::commandName, ExportVrsceneCmd::creator, exportVrsceneSyntax);
}

inline std::string outputPath(const std::string& name) { return std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + name; }

inline std::string fileText(const std::string& path) {
    // Binary mode keeps the bytes as they are, so two archives can be compared exactly. A file
    // that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        ASSERT_TRUE(registerExportCommands());
        MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
        patch = buildPatchGroom("groom1");
        groom = patch.nodes;
        // The pointer belongs to the node, so it is valid only while the groom exists.
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(groom.shape).userNode());
        ASSERT_NE(shape, nullptr);
        // Drops messages from building the scene, so errors() starts empty for the test.
        mayastandin::clearLogs();
    }
    void TearDown() override {
        // Clears an interrupt that a test has set, so the next one does not inherit it.
        mayastandin::setInterruptAt(0);
        mayastandin::reset();
    }

    // The command's error lines, in order.
    static std::vector<std::string> errors() { return mayastandin::messagesOf("error"); }
    static std::string lastError() {
        const std::vector<std::string> all = errors();
        return all.empty() ? std::string() : all.back();
    }
    static std::string lastInfo() {
        const std::vector<std::string> all = mayastandin::messagesOf("info");
        return all.empty() ? std::string() : all.back();
    }
    static MStatus run(const std::string& text) { return mayastandin::runCommand(text, false); }

    PatchGroom patch;
    mayastandin::GroomNodes groom;
    GroomShape* shape = nullptr;
};

}  // namespace quorvane::maya::testing
