// The patch example seen from afar through a camera: the level items stand
// in for the strands item and draw exactly the index buffers the engine's
// clump level of detail plans for that view; moving the camera inside the
// sphere it orbits turns the level of detail off again.

#include "lod_test_support.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>

#include <quorvane/platform/json.h>

#include <quorvane/foundation/strand_set.h>

#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

TEST_F(LodTest, AFarCameraDrawsTheEnginesPlanAndACameraInsideItsOrbitDrawsTheStrands) {
    usePatchGroom();
    mayastandin::setMayaState(MGlobal::kBatch);  // tumble mode 1: the centre of interest
    MPlug(node, GroomShape::displayWidthCoverage).setBool(true);
    MPlug(node, GroomShape::displayClumpLod).setBool(true);
    MPlug(node, GroomShape::displayCoverageDensity).setBool(false);
    MObject camera = mayastandin::createCamera("persp");
    frame.standinSetCurrentCameraPath(dagPathOf("perspShape"));
    update();  // the level of detail learns the groom's centre
    const Vec3f c = override_->lodItems().lod.groomCenter();
    const float distance = 25.0f * extent();
    const Vec3f eye{c.x, c.y, c.z + distance};
    lookFrom(frame, eye);
    MFnDependencyNode(camera).findPlug("centerOfInterest", true).setDouble(distance);
    EXPECT_TRUE(requiresUpdate());
    update();

    ASSERT_NE(item(kStrandsItem), nullptr);
    EXPECT_FALSE(item(kStrandsItem)->isEnabled()) << "the level items replace the strands item";
    const nlohmann::json stats = nlohmann::json::parse(viewportStatsJson());
    EXPECT_EQ(stats["lod"]["on"], true);
    EXPECT_EQ(stats["lod"]["totalStrands"], 8437);

    // The same strands, key and settings planned here.
    ClumpLod lod;
    lod.setStrands(shape->shownStrands(), "clumpId");
    const MMatrix projection = frame.getMatrix(MHWRender::MFrameContext::kProjectionMtx);
    const float focal = float(projection[1][1] * 0.5 * 480.0);
    const LodViewKey key = lodViewKey(eye, {0.0f, 0.0f, -1.0f}, focal, false, lod.groomCenter(),
                                      {eye.x, eye.y, eye.z - distance}, INT32_MIN, INT32_MIN);
    ASSERT_NE(key.level, INT32_MIN);
    EXPECT_EQ(stats["lod"]["level"], key.level);
    ClumpLodSettings settings;
    settings.coverageError = MPlug(node, GroomShape::clumpLodError).asFloat();
    settings.widthScale = MPlug(node, GroomShape::ribbonWidthScale).asFloat();
    settings.blend = true;  // no multisampling
    const ClumpLodPlan& plan = lod.plan(key, settings);
    ASSERT_TRUE(plan.on);
    EXPECT_EQ(stats["lod"]["drawnStrands"], plan.drawnStrands);
    int compared = 0;
    for (int slot = 0; slot < kLodSlots; ++slot) {
        const int buffer = std::min(slot, kLodBlendSlot);
        const uint64_t n = plan.segmentCounts[size_t(buffer)];
        const MHWRender::MRenderItem* level = item(lodItemName(slot));
        ASSERT_EQ(level != nullptr, n != 0) << slot;
        if (!level) continue;
        std::vector<uint32_t> expected(2 * n);
        lod.writeSegmentIndices(buffer < kLodLevels ? buffer : 0, buffer == kLodLevels, expected.data(),
                                expected.size());
        ASSERT_NE(level->standinGeometry().indices, nullptr);
        EXPECT_EQ(level->standinGeometry().indices->standinIndices(), expected) << slot;
        EXPECT_EQ(level->standinGeometry().indexCount, 2 * n) << slot;
        ++compared;
    }
    EXPECT_GT(compared, 0);

    // Inside the sphere the camera orbits: no levels, the strands item alone.
    MFnDependencyNode(camera).findPlug("centerOfInterest", true).setDouble(distance / 4.0);
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_EQ(override_->lodItems().key.level, INT32_MIN);
    ASSERT_NE(item(kStrandsItem), nullptr);
    EXPECT_TRUE(item(kStrandsItem)->isEnabled());
    for (const std::string& name : container.standinNames()) {
        EXPECT_EQ(name.rfind("quorvaneStrandsLod", 0), std::string::npos) << name;
    }
    EXPECT_EQ(nlohmann::json::parse(viewportStatsJson())["lod"]["on"], false);
    EXPECT_TRUE(mayastandin::melLog().empty());
}

}  // namespace
}  // namespace quorvane::maya::testing
