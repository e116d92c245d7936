// The follow state a groom shape's frame hands the viewport while the GPU
// moves its strands: only with the GPU-follow flag and a scalp that follows,
// with the strands at rest and poses shared while their meshes stay.

#include "node_scene.h"
#include "shape_fixture.h"

#include <maya/MAnimControl.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane::maya::testing {
namespace {

class ShapeFollowState : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        patch = buildPatchGroom("groom2");
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
        ASSERT_NE(shape, nullptr);
        layout = patchScalpLayout(patch.document.at("scalp"));
        createMesh("rest", layout);
        ASSERT_TRUE(mayastandin::connect("restShape.worldMesh[0]", "groom2Shape.restMesh"));
        setNumber(patch.nodes.shape, "scaleSource", 2);
    }
    void lift(float dy) {
        MeshLayout moved = layout;
        for (size_t i = 1; i < moved.points.size(); i += 3) moved.points[i] += dy;
        setMeshGeometry(patch.nodes.scalp, moved);
    }
    void TearDown() override { mayastandin::reset(); }
    PatchGroom patch;
    GroomShape* shape = nullptr;
    MeshLayout layout;
};

TEST_F(ShapeFollowState, OnlyAFrameCarriedLazilyForTheGpuHasAFollowState) {
    setNumber(patch.nodes.shape, "followScalp", 1);
    lift(0.5f);
    EXPECT_EQ(shape->frameFollowState(), nullptr) << "the CPU carries the strands without the GPU-follow flag";

    shape->setGpuFollow(true);
    lift(1.0f);
    const auto follow = shape->frameFollowState();
    ASSERT_NE(follow, nullptr);
    EXPECT_EQ(follow->restStrands, shape->frameStrands());
    ASSERT_TRUE(follow->restScalp && follow->currentScalp);
    const auto scalp = shape->frameScalp();
    ASSERT_NE(scalp, nullptr);
    ASSERT_EQ(follow->currentScalp->positions.size(), 3 * scalp->points.size());
    EXPECT_EQ(follow->currentScalp->normals.size(), follow->currentScalp->positions.size());
    EXPECT_FLOAT_EQ(follow->currentScalp->positions[1], layout.points[1] + 1.0f);
    EXPECT_FLOAT_EQ(follow->restScalp->positions[1], layout.points[1]);
    EXPECT_NE(follow->restScalp->version, follow->currentScalp->version);
    // The count is the strands' at rest; the shown strands are carried onto the lifted scalp.
    EXPECT_EQ(MPlug(patch.nodes.shape, GroomShape::outStrandCount).asInt(), int(follow->restStrands->strandCount()));
    const auto shown = shape->shownStrands();
    ASSERT_EQ(shown->pointCount(), follow->restStrands->pointCount());
    EXPECT_NEAR(shown->positions()[0].y, follow->restStrands->positions()[0].y + 1.0f, 1e-4);

    // The scalp moves on: the rest pose is shared, the current one is new.
    lift(2.0f);
    const auto next = shape->frameFollowState();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, follow);
    EXPECT_EQ(next->restScalp, follow->restScalp);
    EXPECT_NE(next->currentScalp->version, follow->currentScalp->version);

    // Without following there is no follow state, whatever the flag says.
    setNumber(patch.nodes.shape, "followScalp", 0);
    lift(3.0f);
    EXPECT_EQ(shape->frameFollowState(), nullptr);
}

TEST(FollowScalpPoses, TheVersionMovesWithThePointsOnly) {
    const ScalpMesh a({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    const ScalpMesh same({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    const ScalpMesh moved = a.withPoints({{0, 1, 0}, {1, 1, 0}, {0, 1, 1}});
    EXPECT_EQ(followScalpOf(a)->version, followScalpOf(same)->version);
    EXPECT_NE(followScalpOf(a)->version, followScalpOf(moved)->version);
    EXPECT_EQ(followScalpOf(moved)->positions, (std::vector<float>{0, 1, 0, 1, 1, 0, 0, 1, 1}));
    EXPECT_EQ(followScalpOf(a)->normals.size(), 9u);
    EXPECT_EQ(frameFollowStateOf(nullptr, nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace quorvane::maya::testing
