// The scale commands: the bake's checks and files, the scales mesh with its
// per-scale sets on the right faces, and its undo and redo.

#include "asset_fixture.h"
#include "scale_commands.h"
#include "scale_faces.h"
#include "scene_scales.h"

#include <maya/MColorArray.h>
#include <maya/MFloatArray.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>

#include <quorvane/scales/scales.h>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

TEST(TriangleScales, EachTriangleTakesTheScaleWhoseTrianglesHoldIt) {
    ScaleMesh mesh;
    mesh.triangles.resize(7 * 3);
    ScaleMesh::Scale first, second;
    first.firstVertex = 0, first.vertexCount = 4, first.firstTriangle = 0, first.triangleCount = 2;
    second.firstVertex = 4, second.vertexCount = 8, second.firstTriangle = 2, second.triangleCount = 4;
    mesh.scales = {first, second};
    // The seventh triangle lies in no scale's range.
    EXPECT_EQ(triangleScales(mesh), (std::vector<int>{0, 0, 1, 1, 1, 1, 0}));
    // A range reaching past the triangles stops at their end.
    mesh.scales[1].triangleCount = 40;
    EXPECT_EQ(triangleScales(mesh), (std::vector<int>{0, 0, 1, 1, 1, 1, 1}));
}

MDagPath pathNamed(const std::string& name) {
    MSelectionList list;
    list.add(name.c_str());
    MDagPath path;
    list.getDagPath(0, path);
    return path;
}

class ScaleCommandsTest : public AssetCommandTest {
protected:
    void addScales() {
        insertBeforeOutput({{"name", "scales"}, {"type", "Scales"}, {"params", nlohmann::json::object()}});
    }
};

TEST_F(ScaleCommandsTest, BakeChecksComeBeforeAnyEvaluation) {
    // Without a Scales node, each of these fails on its own check, not on the scales.
    struct Case {
        const char* flags;
        const char* message;
    };
    const Case cases[] = {
        {"-n skin", "-directory and -name are required"},
        {"-d x", "-directory and -name are required"},
        {"-d x -n skin -r 15", "-resolution must be 16 to 8192"},
        {"-d x -n skin -r 8193", "-resolution must be 16 to 8192"},
        {"-d x -n skin -r 16 -mh -1", "-maxHeight must be 0 (measured) or more"},
        {"-d x -n skin -r 8192 -mh -1", "-maxHeight must be 0 (measured) or more"},
        // Each number by its own flag, before any range check.
        {"-d x -n skin -r nan", "-resolution is a finite number"},
        {"-d x -n skin -r inf -mh -1", "-resolution is a finite number"},
        {"-d x -n skin -mh 1e39", "-maxHeight is a finite number"},
        {"-d x -n skin -mh nan", "-maxHeight is a finite number"},
        {"-d x -n skin -p nan", "-padding is a finite number"},
        {"-d x -n skin -p -inf", "-padding is a finite number"},
        {"-d x -n skin -r 16", "groom1Shape has no scales (a Scales node)"},
        {"-d x -n skin -mh 0", "groom1Shape has no scales (a Scales node)"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(run(std::string("quorvaneBakeScaleMaps ") + c.flags + " groom1")) << c.flags;
        EXPECT_EQ(lastError(), std::string("quorvaneBakeScaleMaps: ") + c.message) << c.flags;
    }
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(ScaleCommandsTest, BakeWritesThreeImagesBesideTheName) {
    addScales();
    const std::string folder = scratchFolder("scale_maps") + "/D";
    ASSERT_TRUE(run("quorvaneBakeScaleMaps -d \"" + folder + "\" -n skin -r 32 groom1")) << lastError();
    const std::vector<std::string> result = resultList();
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0], folder + "/skin_ScaleNormal.png");
    EXPECT_EQ(result[1], folder + "/skin_ScaleHeight.png");
    EXPECT_EQ(result[2], folder + "/skin_ScaleColor.png");
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(result[i])) << result[i];
    EXPECT_GT(std::stod(result[3]), 0.0);
    const std::string info = lastInfo();
    EXPECT_EQ(info.rfind("quorvaneBakeScaleMaps: 1 tile(s), max height " + result[3] + ", ", 0), 0u) << info;
    const std::string ending = "% covered, to " + folder + "/skin_*";
    EXPECT_EQ(info.substr(info.size() - ending.size()), ending) << info;
}

// A folder at a map's name is named before the bake: a height the bake
// itself would refuse is never reached.
TEST_F(ScaleCommandsTest, AFolderAtAMapIsRefusedBeforeTheBake) {
    addScales();
    const std::string folder = scratchFolder("folder_at_map") + "/D";
    fs::create_directories(folder + "/skin_ScaleHeight.png");
    EXPECT_FALSE(run("quorvaneBakeScaleMaps -d \"" + folder + "\" -n skin -r 16 -mh 3.35e38 groom1"));
    EXPECT_EQ(lastError(), "quorvaneBakeScaleMaps: can't write " + folder + "/skin_ScaleHeight.png: Is a directory");
    EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "skin_ScaleHeight.png");
}

TEST_F(ScaleCommandsTest, ASkinWithoutUvsIsRefusedBeforeAnyFile) {
    addScales();
    stripScalpUvs();
    const std::string folder = scratchFolder("bare") + "/D";
    EXPECT_FALSE(run("quorvaneBakeScaleMaps -d \"" + folder + "\" -n skin -r 16 groom1"));
    EXPECT_EQ(lastError(), "quorvaneBakeScaleMaps: groom1Shape's scalp has no uvs to bake onto");
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ScaleCommandsTest, TheScalesMeshCarriesEachScalesDataOnItsOwnFaces) {
    addScales();
    ASSERT_TRUE(run("quorvaneScaleMesh groom1")) << lastError();
    madeNodes.push_back("groom1Scales");
    EXPECT_EQ(mayastandin::lastResult(), "|groom1Scales");

    std::shared_ptr<const ScaleMesh> expected;
    std::shared_ptr<const ScalpMesh> scalp;
    ASSERT_TRUE(sceneScaleMesh("probe", pathNamed("groom1Shape"), expected, scalp));
    MFnMesh fn(pathNamed("groom1ScalesShape"));
    ASSERT_EQ(fn.numVertices(), static_cast<int>(expected->points.size()));
    const int triangles = static_cast<int>(expected->triangles.size() / 3);
    ASSERT_EQ(fn.numPolygons(), triangles);
    EXPECT_EQ(fn.currentColorSetName(), "scaleColor");
    EXPECT_EQ(fn.currentUVSetName(), "map1");

    const MString dataSet = "scaleData", rootSet = "scaleRootColor";
    MIntArray uvCounts, uvIds;
    ASSERT_TRUE(fn.getAssignedUVs(uvCounts, uvIds, &dataSet));
    MFloatArray u, v;
    fn.getUVs(u, v, &dataSet);
    MColorArray rootColors;
    fn.getFaceVertexColors(rootColors, &rootSet);
    ASSERT_EQ(uvIds.length(), static_cast<unsigned>(triangles * 3));
    ASSERT_EQ(rootColors.length(), static_cast<unsigned>(triangles * 3));
    size_t checked = 0;
    for (size_t s = 0; s < expected->scales.size(); ++s) {
        const ScaleMesh::Scale& scale = expected->scales[s];
        for (uint32_t t = scale.firstTriangle; t < scale.firstTriangle + scale.triangleCount; ++t)
            for (unsigned c = 0; c < 3; ++c) {
                const unsigned corner = t * 3 + c;
                ASSERT_EQ(u[static_cast<unsigned>(uvIds[corner])], scale.random) << "triangle " << t;
                ASSERT_EQ(v[static_cast<unsigned>(uvIds[corner])], static_cast<float>(scale.variant));
                ASSERT_EQ(rootColors[corner].r, scale.color.x) << "triangle " << t;
                ASSERT_EQ(rootColors[corner].b, scale.color.z);
                ++checked;
            }
    }
    EXPECT_EQ(checked, static_cast<size_t>(triangles * 3));
}

TEST_F(ScaleCommandsTest, UndoRemovesTheMeshAndRedoBringsItBackUnchanged) {
    addScales();
    ASSERT_TRUE(mayastandin::runCommand("quorvaneScaleMesh -n plates groom1", true)) << lastError();
    madeNodes.push_back("plates");
    EXPECT_EQ(mayastandin::lastResult(), "|plates");
    MPointArray before;
    MFnMesh(pathNamed("platesShape")).getPoints(before);
    ASSERT_GT(before.length(), 0u);

    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(mayastandin::nodeNamed("plates").isNull());
    EXPECT_TRUE(mayastandin::nodeNamed("platesShape").isNull());

    // The groom changes; the redone mesh is the one the command made.
    setText(groom.shape, "graph", patch.document.at("graph").dump());
    ASSERT_TRUE(mayastandin::redo());
    MPointArray after;
    MFnMesh(pathNamed("platesShape")).getPoints(after);
    ASSERT_EQ(after.length(), before.length());
    for (unsigned i = 0; i < after.length(); ++i) ASSERT_EQ(after[i], before[i]) << i;
}

}  // namespace
}  // namespace quorvane::maya::testing
