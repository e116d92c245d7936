#pragma once

// Scenes for the transfer and colour-set commands: the groom shape types and
// both commands registered, a saved scene under this test's own folder, and
// grids to move grooms between.

#include "command_test_results.h"
#include "groom_shape.h"
#include "node_scene.h"
#include "scalp_nodes.h"
#include "scene_data_folders.h"
#include "scene_file_io.h"
#include "scene_folders.h"
#include "shape_types.h"
#include "transfer_cmd.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

namespace fs = std::filesystem;

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "1.0");
        ASSERT_TRUE(fn.registerCommand(TransferCmd::commandName, TransferCmd::creator, TransferCmd::newSyntax));
        ASSERT_TRUE(
            fn.registerCommand(CopyColorSetsCmd::commandName, CopyColorSetsCmd::creator, CopyColorSetsCmd::newSyntax));
        folder = testFolder(QUORVANE_TEST_OUTPUT_DIR, "transfer_tests");
        useFreshSceneFolder(folder.generic_string());
        refreshSceneFolders();
        mayastandin::clearLogs();
    }
    void TearDown() override { mayastandin::reset(); }

    // A 4 x 4 grid of size 2 lifted to y, moved along x.
    static MeshLayout grid(float dx = 0.0f, float y = 0.0f) {
        MeshLayout layout = gridMesh(4, 4, 2.0f, y);
        for (size_t i = 0; i < layout.points.size(); i += 3) layout.points[i] += dx;
        return layout;
    }

    static std::string text(const MObject& node, const char* attribute) {
        return plugOf(node, attribute).asString().asChar();
    }
    static std::string sourceOf(const MObject& node, const char* attribute) {
        const MPlug source = plugOf(node, attribute).source();
        return source.isNull() ? std::string() : source.name().asChar();
    }
    static MDagPath pathOf(const std::string& name) {
        MSelectionList list;
        list.add(name.c_str());
        MDagPath path;
        list.getDagPath(0, path);
        return path;
    }
    // Where projected images of a groom go.
    static std::string masksOf(const std::string& groomShape) {
        return paintedMapsFolder("masks") + "/" + mapOwnerName(pathOf(groomShape));
    }

    static std::vector<std::string> warnings() { return mayastandin::messagesOf("warning"); }

    // guideData of one group with a guide standing on each of the first
    // scalp vertices.
    static void storeGuides(const MObject& shape, const std::string& scalpMesh, size_t count) {
        const auto scalp = scalpFromMeshName(scalpMesh);
        ASSERT_NE(scalp, nullptr);
        GuideHierarchy hierarchy;
        const int32_t group = hierarchy.addGroup("main", 0);
        for (size_t i = 0; i < count && i < scalp->points.size(); ++i) {
            const Vec3f p = scalp->points[i];
            hierarchy.addGuide(group, {p, Vec3f{p.x, p.y + 1.0f, p.z}}, TubeProfile{});
        }
        hierarchy.evaluate(scalp.get());
        setText(shape, "guideData", hierarchy.toJson());
    }

    // A 4 x 4 image of gray 0.5 as PNG at the path, with its folders.
    static void writeGrayPng(const std::string& path) {
        fs::create_directories(fs::u8path(path).parent_path());
        writeImagePng(Texture(4, 4, std::vector<float>(64, 0.5f)), path);
    }
    // A catalogue of texture maps, each naming an image path as given.
    static void storeTextureMaps(const MObject& shape, const std::vector<std::pair<std::string, std::string>>& maps) {
        ScalpMaps catalogue;
        for (const auto& [name, path] : maps) {
            ScalpMap& map = catalogue.maps[name];
            map.kind = "texture";
            map.texture = path;
        }
        setText(shape, "scalpMaps", catalogue.toJson());
    }

    fs::path folder;
};

}  // namespace quorvane::maya::testing
