#pragma once

// The loaded plug-in in a fresh stand-in scene, the example groom on groom1
// at frame 1, scratch folders under the test output dir, and the message
// logs the asset commands' tests read.

#include "groom_shape.h"
#include "node_scene.h"
#include "plugin_entry.h"
#include "test_folders.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

// A fresh folder of the running test's own, so tests run side by side by
// ctest never share one.
inline std::string scratchFolder(const std::string& name) {
    const std::filesystem::path folder = testFolder(QUORVANE_TEST_OUTPUT_DIR, "asset_commands") / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.generic_string();
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process works in a folder of the test's own while it lives.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(before_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path before_;
};

class AssetCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        mayastandin::setMelAnswer("file -q -sceneName", "");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", "/projects/demo/");
        plugin = mayastandin::pluginObject("Quorvane");
        ASSERT_TRUE(initializePlugin(plugin));
        MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
        patch = buildPatchGroom("groom1");
        groom = patch.nodes;
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(groom.shape).userNode());
        ASSERT_NE(shape, nullptr);
        mayastandin::clearLogs();
    }
    void TearDown() override {
        // Maya keeps a plug-in loaded while nodes of its types exist.
        for (const std::string& name : madeNodes) {
            MObject doomed = mayastandin::nodeNamed(name);
            if (!doomed.isNull()) MGlobal::deleteNode(doomed);
        }
        for (const MObject& node : {groom.transform, groom.scalpTransform}) {
            MObject doomed = node;
            MGlobal::deleteNode(doomed);
        }
        EXPECT_TRUE(uninitializePlugin(plugin));
        mayastandin::reset();
    }

    static MStatus run(const std::string& text) { return mayastandin::runCommand(text, false); }
    static std::string last(const char* severity) {
        const std::vector<std::string> all = mayastandin::messagesOf(severity);
        return all.empty() ? std::string() : all.back();
    }
    static std::string lastError() { return last("error"); }
    static std::string lastWarning() { return last("warning"); }
    static std::string lastInfo() { return last("info"); }
    static std::vector<std::string> warnings() { return mayastandin::messagesOf("warning"); }
    // A text array result; the stand-in joins its items with spaces, and the
    // scratch paths hold none.
    static std::vector<std::string> resultList() {
        std::vector<std::string> items;
        std::istringstream words(mayastandin::lastResult());
        for (std::string word; words >> word;) items.push_back(word);
        return items;
    }

    // Puts a node of the given type between the example's strands and the output.
    void insertBeforeOutput(const nlohmann::json& node) {
        nlohmann::json graph = patch.document.at("graph");
        for (nlohmann::json& link : graph.at("connections"))
            if (link.at("to") == "output") link["to"] = node.at("name");
        graph.at("nodes").push_back(node);
        graph.at("connections").push_back({{"from", node.at("name")}, {"input", "strands"}, {"to", "output"}});
        setText(groom.shape, "graph", graph.dump());
    }

    // The example's scalp as it is, but without UVs.
    void stripScalpUvs() {
        MFnMesh scalp(groom.scalp);
        MPointArray points;
        scalp.getPoints(points);
        MIntArray counts, connects;
        scalp.getVertices(counts, connects);
        MeshLayout bare;
        for (unsigned i = 0; i < points.length(); ++i)
            for (unsigned k = 0; k < 3; ++k) bare.points.push_back(static_cast<float>(points[i][k]));
        for (unsigned i = 0; i < counts.length(); ++i) bare.counts.push_back(counts[i]);
        for (unsigned i = 0; i < connects.length(); ++i) bare.connects.push_back(connects[i]);
        setMeshGeometry(groom.scalp, bare);
    }

    MObject plugin;
    PatchGroom patch;
    mayastandin::GroomNodes groom;
    GroomShape* shape = nullptr;
    std::vector<std::string> madeNodes;  // top nodes a test made, deleted before unload
};

}  // namespace quorvane::maya::testing
