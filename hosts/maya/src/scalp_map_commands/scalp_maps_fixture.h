#pragma once

// A scene for the scalp-maps command: the groom shape types and the command
// registered, the example groom on groom1 evaluated once (so that its frame
// has a cage scalp), and a saved scene under this test's own output folder.

#include "command_test_results.h"
#include "groom_shape.h"
#include "node_scene.h"
#include "scalp_maps_cmd.h"
#include "scene_file_io.h"
#include "scene_folders.h"
#include "shape_types.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MPlug.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/image/texture.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

namespace fs = std::filesystem;

class ScalpMapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "1.0");
        ASSERT_TRUE(fn.registerCommand(ScalpMapsCmd::commandName, ScalpMapsCmd::creator, ScalpMapsCmd::newSyntax));
        folder = testFolder(QUORVANE_TEST_OUTPUT_DIR, "scalp_map_tests");
        useFreshSceneFolder(folder.generic_string());
        groom = buildPatchGroom("groom1").nodes;
        mayastandin::plugNamed("groom1Shape.outStrandCount").asInt();
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(groom.shape).userNode());
        ASSERT_NE(shape, nullptr);
        ASSERT_NE(shape->frameCageScalp(), nullptr);
        refreshSceneFolders();
        mayastandin::clearLogs();
    }
    void TearDown() override { mayastandin::reset(); }

    std::string text(const char* attribute) const { return plugOf(groom.shape, attribute).asString().asChar(); }
    int tick() const { return plugOf(groom.shape, "brushTick").asInt(); }
    ScalpMaps maps() const { return parseScalpMaps(text("scalpMaps")); }
    std::string resolved(const std::string& path) const { return resolveNodePath(groom.shape, path); }
    size_t cageVertices() const { return shape->frameCageScalp()->points.size(); }

    static std::string refusal(const std::string& message) { return "quorvaneScalpMaps: " + message; }

    // A guide hierarchy of one root group with a guide standing on each of
    // the first cage vertices, stored on guideData.
    void storeGuides(size_t count) {
        const auto cage = shape->frameCageScalp();
        GuideHierarchy hierarchy;
        const int32_t group = hierarchy.addGroup("main", 0);
        for (size_t i = 0; i < count && i < cage->points.size(); ++i) {
            const Vec3f p = cage->points[i];
            hierarchy.addGuide(group, {p, Vec3f{p.x, p.y + 1.0f, p.z}}, TubeProfile{});
        }
        hierarchy.evaluate(cage.get());
        setText(groom.shape, "guideData", hierarchy.toJson());
    }
    void writeFile(const std::string& path, const std::string& bytes) const {
        fs::create_directories(fs::u8path(path).parent_path());
        writeFileBytes(path, bytes, "test");
    }

    // A 2 x 2 image of gray 0.5 as PNG at the path, with its folders.
    static void writeGrayPng(const std::string& path) {
        fs::create_directories(fs::u8path(path).parent_path());
        writeImagePng(Texture(2, 2, std::vector<float>(16, 0.5f)), path);
    }

    fs::path folder;
    mayastandin::GroomNodes groom;
    GroomShape* shape = nullptr;
};

}  // namespace quorvane::maya::testing
