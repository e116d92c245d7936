// The scales of a groom with a Scales node: built into a mesh per frame
// unless -scales none, and the USD writer's own modes; the scale commands'
// one-shot scales mesh.

#include "export_fixture.h"
#include "scene_scales.h"

#include <maya/MSelectionList.h>

#include <quorvane/scales/scales.h>

namespace quorvane::maya::testing {
namespace {

// Puts a Scales node between the example graph and its output. The graph is edited as a copy and
// set on the shape as text, so the patch document keeps its own links.
class ScalesExportTest : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        // Builtin scale plates on the example's strands.
        nlohmann::json graph = patch.document.at("graph");
        // The links into output are moved before the new node's own link is added. In the other
        // order that link would be moved too and would feed scales from itself.
        for (nlohmann::json& link : graph.at("connections"))
            if (link.at("to") == "output") link["to"] = "scales";
        graph.at("nodes").push_back({{"name", "scales"}, {"type", "Scales"}, {"params", nlohmann::json::object()}});
        graph.at("connections").push_back({{"from", "scales"}, {"input", "strands"}, {"to", "output"}});
        setText(groom.shape, "graph", graph.dump());
    }
    // Searches the file's contents as plain text, for the binary Alembic file as well, where it
    // looks for the object's name among the bytes.
    static bool holds(const std::string& path, const std::string& text) {
        return fileText(path).find(text) != std::string::npos;
    }
};

// Both runs write the same path, so the second check also needs the second export to replace the
// first one's contents.
TEST_F(ScalesExportTest, AlembicWritesTheScalesMeshUnlessToldNone) {
    const std::string file = outputPath("scales.abc");
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" groom1")) << lastError();
    EXPECT_TRUE(holds(file, "scalesShape"));
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -scl none groom1")) << lastError();
    EXPECT_FALSE(holds(file, "scalesShape"));
}

// Goes through the modes over one file: no flag gives the mesh alone, then instancer, both and
// none. A part left behind by the run before would fail the checks for absence.
TEST_F(ScalesExportTest, UsdWritesTheModeItIsGiven) {
    const std::string file = outputPath("scales.usda");
    ASSERT_TRUE(run("quorvaneExportUsd -f \"" + file + "\" groom1")) << lastError();
    EXPECT_TRUE(holds(file, "def Mesh \"scales\""));
    EXPECT_FALSE(holds(file, "def PointInstancer \"scaleInstances\""));
    ASSERT_TRUE(run("quorvaneExportUsd -f \"" + file + "\" -scl instancer groom1")) << lastError();
    EXPECT_FALSE(holds(file, "def Mesh \"scales\""));
    EXPECT_TRUE(holds(file, "def PointInstancer \"scaleInstances\""));
    ASSERT_TRUE(run("quorvaneExportUsd -f \"" + file + "\" -scl both groom1")) << lastError();
    EXPECT_TRUE(holds(file, "def Mesh \"scales\""));
    EXPECT_TRUE(holds(file, "def PointInstancer \"scaleInstances\""));
    ASSERT_TRUE(run("quorvaneExportUsd -f \"" + file + "\" -scl none groom1")) << lastError();
    EXPECT_FALSE(holds(file, "def Mesh \"scales\""));
    // The bare name is a wider search than the def line, so any other mention of the instancer
    // fails it too.
    EXPECT_FALSE(holds(file, "scaleInstances"));
}

// Finds the shape by name in the current scene, so the fixture has to have built its groom first.
MDagPath groomShapePath() {
    MSelectionList list;
    list.add("groom1Shape");
    MDagPath path;
    list.getDagPath(0, path);
    return path;
}

TEST_F(ScalesExportTest, TheOneShotScalesMeshHasTrianglesAndItsScalp) {
    std::shared_ptr<const ScaleMesh> mesh;
    std::shared_ptr<const ScalpMesh> scalp;
    ASSERT_TRUE(sceneScaleMesh("probe", groomShapePath(), mesh, scalp)) << lastError();
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->triangles.empty());
    EXPECT_NE(scalp, nullptr);
}

// Runs on the plain fixture, whose graph has no Scales node. The command name passed in comes back
// as the prefix of the error, and the mesh stays null.
TEST_F(ExportTest, AGroomWithoutScalesHasNoOneShotScalesMesh) {
    std::shared_ptr<const ScaleMesh> mesh;
    std::shared_ptr<const ScalpMesh> scalp;
    EXPECT_FALSE(sceneScaleMesh("probe", groomShapePath(), mesh, scalp));
    EXPECT_EQ(lastError(), "probe: groom1Shape has no scales (a Scales node)");
    EXPECT_EQ(mesh, nullptr);
}

// Has no fixture, so it clears the scene itself before and after.
TEST(ScenePrototypes, ASceneMeshIsReadOnceAndAMissingOneIsNull) {
    mayastandin::reset();
    createMesh("leaf", gridMesh(2, 1, 1.0f));
    SceneScales scales;
    const PrototypeLookup lookup = scales.lookup();
    const InstancePrototype* leaf = lookup("leaf");
    ASSERT_NE(leaf, nullptr);
    EXPECT_TRUE(leaf->usable);
    // Two grid faces, two triangles each, three corners per triangle: 12 entries.
    EXPECT_EQ(leaf->triangles.size(), 2u * 2u * 3u);
    EXPECT_EQ(leaf->points.size(), leaf->normals.size());
    EXPECT_NE(leaf->hash, 0u);
    // Compares addresses, not contents, so the prototype also has to stay where it is between
    // lookups.
    EXPECT_EQ(lookup("leaf"), leaf) << "answered from the first reading";
    EXPECT_EQ(lookup("nothing"), nullptr);
    mayastandin::reset();
}

}  // namespace
}  // namespace quorvane::maya::testing
