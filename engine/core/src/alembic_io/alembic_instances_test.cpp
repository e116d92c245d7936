// Objects instanced with the Alembic library's own instancing read as their
// sources in the instance's place, under the instance's transforms.
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "alembic_test_support.h"

namespace quorvane {
namespace {

using namespace abctest;

// /groom/groomShape holds two curves; /copy (moved by 10 along x) holds an
// instance of it, and /groomAgain is an instance of /groom; /scalpCopy (moved
// by 5 along z) holds an instance of the quad /scalp/scalpShape.
TEST(AlembicInstances, CurvesAndMeshesOfInstances) {
    const std::string path = fixture("instances.abc");
    const StrandSet all = readAlembicCurvesAt(path, 0.0, "");
    ASSERT_EQ(all.strandCount(), 6u);
    EXPECT_EQ(all.strandPoints(0)[1], Vec3f(0, 1, 0));
    EXPECT_EQ(all.strandPoints(2)[1], Vec3f(10, 1, 0));
    EXPECT_EQ(all.strandPoints(3)[2], Vec3f(11, 2, 0));
    EXPECT_EQ(all.strandPoints(5)[2], Vec3f(1, 2, 0));
    // Each copy has ids of its own.
    EXPECT_NE(all.ids()[0], all.ids()[2]);
    EXPECT_NE(all.ids()[2], all.ids()[4]);

    const StrandSet copy = readAlembicCurvesAt(path, 0.0, "copy");
    ASSERT_EQ(copy.strandCount(), 2u);
    EXPECT_EQ(copy.strandPoints(1)[0], Vec3f(11, 0, 0));
    EXPECT_EQ(AlembicCurvesReader(path, "groomAgain").curvesAt(0.0).strandCount(), 2u);

    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(path, "groom");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].strands.strandPoints(1)[2], Vec3f(1, 2, 0));

    const AlembicMeshReader mesh(path, "scalpCopy");
    EXPECT_EQ(mesh.meshName(), "scalpShape");
    const std::shared_ptr<ScalpMesh> moved = mesh.meshAt(0.0);
    ASSERT_EQ(moved->points.size(), 4u);
    EXPECT_EQ(moved->points[2], Vec3f(1, 0, 6));
    EXPECT_EQ(moved->triangles.size(), 2u);
}

}  // namespace
}  // namespace quorvane
