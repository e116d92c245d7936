// The patch groom following its scalp: the frame hands the viewport its
// strands at rest, and the GPU moves them to where the CPU would carry them.

#include "gl_viewport_fixture.h"
#include "follow_capture.h"
#include "gpu_line_write.h"
#include "line_frames_holder.h"

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstdio>

namespace quorvane::maya::testing {
namespace {

class GpuFollowTest : public GlViewportTest {
protected:
    // The patch groom on a rest copy of its scalp, following it.
    void usePatchGroomFollowing(bool follow = true) {
        usePatchGroom();
        layout = patchScalpLayout(patch.document.at("scalp"));
        createMesh("rest", layout);
        ASSERT_TRUE(mayastandin::connect("restShape.worldMesh[0]", "groom1Shape.restMesh"));
        setNumber(node, "scaleSource", 2);  // off: the rest pose as it is
        MPlug(node, GroomShape::followScalp).setBool(follow);
    }
    // Bends the scalp: a shear and a lift that grow along x, so that every
    // root's frame turns and moves differently.
    void bendScalp(float amount) {
        MeshLayout bent = layout;
        for (size_t i = 0; i + 2 < bent.points.size(); i += 3) {
            const float x = bent.points[i];
            bent.points[i + 1] += amount * (0.3f + 0.2f * x * x);
            bent.points[i + 2] += amount * 0.1f * x;
        }
        setMeshGeometry(patch.nodes.scalp, bent);
    }
    // The largest coordinate gap between the strands item's points on the
    // device and the strands the CPU carries onto the scalp.
    double gapToCpuFollow() {
        const std::vector<float> drawn = mayastandin::vertexBufferFloats(*strandsState().positions);
        const auto cpu = shape->shownStrands();
        EXPECT_EQ(drawn.size(), 3 * cpu->pointCount());
        double worst = 0.0;
        for (size_t i = 0; i < cpu->pointCount() && 3 * i + 2 < drawn.size(); ++i) {
            const Vec3f& p = cpu->positions()[i];
            worst = std::max({worst, std::fabs(double(drawn[3 * i]) - p.x), std::fabs(double(drawn[3 * i + 1]) - p.y),
                              std::fabs(double(drawn[3 * i + 2]) - p.z)});
        }
        return worst;
    }
    double restGap() {
        const std::vector<float> drawn = mayastandin::vertexBufferFloats(*strandsState().positions);
        const auto rest = shape->frameStrands();
        double worst = 0.0;
        for (size_t i = 0; i < rest->pointCount() && 3 * i + 2 < drawn.size(); ++i)
            worst = std::max(worst, std::fabs(double(drawn[3 * i + 1]) - rest->positions()[i].y));
        return worst;
    }
    MeshLayout layout;
};

TEST_F(GpuFollowTest, TheStrandsFollowTheBentScalpOnTheGpuWhereTheCpuWouldCarryThem) {
    usePatchGroomFollowing();
    update();
    // The first frame was carried on the CPU; the viewport asks for the strands at rest from now on.
    EXPECT_TRUE(shape->gpuFollow()) << override_->lineFramesHolder().why();
    EXPECT_EQ(override_->followState(), nullptr);

    bendScalp(1.0f);
    update();
    ASSERT_NE(shape->frameFollowState(), nullptr);
    ASSERT_NE(override_->followState(), nullptr);
    ASSERT_FALSE(override_->followOnCpu()) << override_->lineFramesHolder().why();
    EXPECT_TRUE(warnings().empty());
    EXPECT_TRUE(publishedViewportStats().items[kStrandsItem.asChar()].follow);
    EXPECT_EQ(strandsState().restVersion, override_->followState()->restVersion);
    EXPECT_EQ(strandsState().scalpVersion, override_->followState()->currentScalp->version | 1u);
    const double gap = gapToCpuFollow();
    RecordProperty("largestGap", std::to_string(gap));
    std::printf("largest gap between the GPU and CPU follow: %.9g\n", gap);
    EXPECT_LT(gap, 1e-4);
    EXPECT_GT(restGap(), 0.1) << "the drawn strands are still at rest";

    // The scalp bends further: a new frame, the same strands at rest, moved again.
    const uint64_t restVersion = override_->followState()->restVersion;
    bendScalp(1.5f);
    update();
    ASSERT_FALSE(override_->followOnCpu()) << override_->lineFramesHolder().why();
    EXPECT_EQ(override_->followState()->restVersion, restVersion);
    EXPECT_EQ(strandsState().scalpVersion, override_->followState()->currentScalp->version | 1u);
    EXPECT_LT(gapToCpuFollow(), 1e-4);
}

TEST_F(GpuFollowTest, GpuRibbonsAreBuiltFromTheStrandsTheGpuMoved) {
    usePatchGroomFollowing();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    update();
    bendScalp(1.0f);
    update();
    ASSERT_NE(override_->followState(), nullptr);
    EXPECT_FALSE(override_->followOnCpu()) << override_->lineFramesHolder().why();
    EXPECT_TRUE(warnings().empty());
    ASSERT_NE(item(kRibbonsItem), nullptr);
    EXPECT_TRUE(publishedViewportStats().items[kRibbonsItem.asChar()].follow);
    const ItemState& ribbons = override_->itemState(kRibbonsItem.asChar());
    EXPECT_EQ(ribbons.restVersion, override_->followState()->restVersion);
    EXPECT_EQ(ribbons.scalpVersion, override_->followState()->currentScalp->version | 1u);
}

TEST_F(GpuFollowTest, WithoutFollowScalpNoFrameHasAFollowState) {
    usePatchGroomFollowing(false);
    update();
    bendScalp(1.0f);
    update();
    EXPECT_FALSE(shape->gpuFollow());
    EXPECT_EQ(shape->frameFollowState(), nullptr);
    EXPECT_EQ(override_->followState(), nullptr);
    EXPECT_FALSE(publishedViewportStats().items[kStrandsItem.asChar()].follow);
}

TEST_F(GpuFollowTest, AFailedFollowHandsTheStrandsBackToTheCpu) {
    usePatchGroomFollowing();
    update();
    bendScalp(1.0f);
    update();
    ASSERT_NE(override_->followState(), nullptr);
    ASSERT_FALSE(override_->followOnCpu()) << override_->lineFramesHolder().why();
    // The item's buffers lose their device names: the next follow pass fails.
    // The buffer is swapped behind the override's back, so the level items,
    // which draw from the item's listed buffers, are off here.
    MPlug(node, GroomShape::displayClumpLod).setBool(false);
    update();
    bendScalp(1.5f);
    strandsState().positions.reset(new MHWRender::MVertexBuffer(
        MHWRender::MVertexBufferDescriptor("", MHWRender::MGeometry::kPosition, MHWRender::MGeometry::kFloat, 3)));
    update();
    EXPECT_TRUE(override_->followOnCpu());
    EXPECT_FALSE(shape->gpuFollow());
    ASSERT_FALSE(warnings().empty());
    EXPECT_EQ(warnings().back().rfind("Quorvane: the strands following the scalp are carried on the CPU (", 0), 0u)
        << warnings().back();
    // The next update draws the strands the CPU carried.
    update();
    EXPECT_EQ(override_->followState(), nullptr);
    EXPECT_EQ(gapToCpuFollow(), 0.0);
    // Once the frames are carried on the CPU again, the GPU may be offered the follow.
    bendScalp(2.0f);
    update();
    EXPECT_EQ(shape->frameFollowState(), nullptr);
    EXPECT_FALSE(override_->followOnCpu());
    EXPECT_EQ(gapToCpuFollow(), 0.0);
}

// A follow state of the strands at rest on the rest mesh, the current pose
// the rest one lifted by dy.
std::shared_ptr<const FrameFollowState> liftedState(const std::shared_ptr<const StrandSet>& rest,
                                                    const std::shared_ptr<const ScalpMesh>& restMesh, float dy) {
    std::vector<Vec3f> points = restMesh->points;
    for (Vec3f& p : points) p.y += dy;
    auto current = std::make_shared<const ScalpMesh>(restMesh->withPoints(points));
    return frameFollowStateOf(rest, restMesh, current, nullptr);
}

TEST_F(GpuFollowTest, TheStrandTableIsMadeAgainOnlyForANewRestScalpOrNewRoots) {
    usePatchGroom();
    update();
    const auto rest = shape->frameStrands();
    const auto restMesh = shape->frameScalp();
    ASSERT_TRUE(rest && restMesh);
    override_->keepFollowState(liftedState(rest, restMesh, 1.0f));
    ASSERT_NE(override_->followState(), nullptr);
    const FollowKept& kept = override_->followKept();
    EXPECT_EQ(kept.tableBuilds, 1u);
    ASSERT_NE(kept.table, nullptr);
    EXPECT_EQ(kept.table->size(), rest->strandCount());
    const auto* table = kept.table.get();
    const uint64_t restVersion = kept.restVersion;

    // Only the scalp moved: the same table, the same rest version.
    override_->keepFollowState(liftedState(rest, restMesh, 2.0f));
    EXPECT_EQ(kept.tableBuilds, 1u);
    EXPECT_EQ(kept.table.get(), table);
    EXPECT_EQ(kept.restVersion, restVersion);
    EXPECT_EQ(override_->followState()->restRecords.get(), table);

    // New strands at rest on the same roots: a new rest version, the table kept.
    auto longer = std::make_shared<StrandSet>(*rest);
    for (Vec3f& p : longer->mutablePositions()) p.y += 0.01f;
    override_->keepFollowState(liftedState(longer, restMesh, 2.0f));
    EXPECT_EQ(kept.tableBuilds, 1u);
    EXPECT_NE(kept.restVersion, restVersion);

    // Other roots, and another rest scalp, make it again.
    const auto fewer = std::make_shared<const StrandSet>(longer->subset({0, 2, 4}));
    override_->keepFollowState(liftedState(fewer, restMesh, 2.0f));
    EXPECT_EQ(kept.tableBuilds, 2u);
    EXPECT_EQ(kept.table->size(), 3u);
    std::vector<Vec3f> moved = restMesh->points;
    for (Vec3f& p : moved) p.x += 0.5f;
    const auto otherRest = std::make_shared<const ScalpMesh>(restMesh->withPoints(moved));
    override_->keepFollowState(liftedState(fewer, otherRest, 2.0f));
    EXPECT_EQ(kept.tableBuilds, 3u);

    // No follow state: everything kept goes, the version stays for the next strands.
    override_->keepFollowState(nullptr);
    EXPECT_EQ(override_->followState(), nullptr);
    EXPECT_EQ(kept.table, nullptr);
    EXPECT_EQ(kept.tableVersion, 0u);
    EXPECT_EQ(kept.restStrands, nullptr);
}

TEST(RestVersions, CountUpWithTheirMarkBitsSet) {
    const uint64_t mark = 0xF01100000000000ull;
    const uint64_t a = nextRestVersion(), b = nextRestVersion();
    EXPECT_EQ(a & mark, mark);
    EXPECT_EQ(b & mark, mark);
    EXPECT_EQ((b & ~mark) - (a & ~mark), 1u);
}

}  // namespace
}  // namespace quorvane::maya::testing
