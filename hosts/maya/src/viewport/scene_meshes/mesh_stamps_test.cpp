// Mesh stamps: a world move changes the path stamp only, a geometry edit
// the name stamp too; names and paths without a mesh give 0.

#include "mesh_stamps.h"

#include "node_scene.h"

#include <gtest/gtest.h>
#include <maya/MDagPath.h>
#include <maya/MFnTransform.h>
#include <maya/MSelectionList.h>
#include <mayastandin/scene.h>

namespace quorvane::maya::testing {
namespace {

class MeshStampsTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
    static MDagPath pathOf(const char* name) {
        MSelectionList list;
        MDagPath path;
        list.add(name);
        list.getDagPath(0, path);
        return path;
    }
};

TEST_F(MeshStampsTest, MovingTheTransformChangesOnlyThePathStamp) {
    const MObject shape = createMesh("plane", gridMesh(3, 3, 2.0f));
    const MDagPath path = pathOf("planeShape");
    const uint64_t world = meshStamp(path), local = meshStampByName("plane");
    EXPECT_NE(world, 0u);
    EXPECT_NE(local, 0u);
    EXPECT_EQ(meshStampByName("planeShape"), local) << "a transform extends to its shape";
    MFnTransform(pathOf("plane")).setTranslation(MVector(0, 1, 0), MSpace::kTransform);
    EXPECT_NE(meshStamp(path), world);
    EXPECT_EQ(meshStampByName("plane"), local);
    // The same 3 x 3 grid raised to 0.5: the counts stay equal and only point positions differ.
    setMeshGeometry(shape, gridMesh(3, 3, 2.0f, 0.5f));
    EXPECT_NE(meshStampByName("plane"), local);
}

TEST_F(MeshStampsTest, NamesAndPathsThatGiveNoMeshAreZero) {
    mayastandin::createNode("transform", "empty");
    EXPECT_EQ(meshStampByName("nothing"), 0u);
    // The name resolves, but the transform has no mesh shape below it.
    EXPECT_EQ(meshStampByName("empty"), 0u);
    EXPECT_EQ(meshStamp(MDagPath()), 0u);
    EXPECT_EQ(meshStamp(pathOf("empty")), 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing
