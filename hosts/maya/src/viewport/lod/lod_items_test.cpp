// The level items of the patch example: the view key over several
// viewports, Maya's tumble mode, the slot table and the switches that take
// the level items away again.

#include "gpu_line_write.h"
#include "lod_test_support.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>

#include <cmath>
#include <string>

namespace quorvane::maya::testing {
namespace {

constexpr int64_t kSecond = 1000000000;

float parameter(const MHWRender::MShaderInstance* shader, const char* name) {
    auto it = shader->standinParameters().find(name);
    return it == shader->standinParameters().end() ? -1.0f : it->second[0];
}

bool sameKey(const LodViewKey& a, const LodViewKey& b) {
    return a.level == b.level && a.farLevel == b.farLevel && a.focalPixels == b.focalPixels &&
           a.orthographic == b.orthographic;
}

int lodItemCount(const MHWRender::MSubSceneContainer& container) {
    int count = 0;
    for (int slot = 0; slot < kLodSlots; ++slot) count += container.find(lodItemName(slot)) ? 1 : 0;
    return count;
}

TEST_F(LodTest, SlotNamesFollowTheCatalogue) {
    EXPECT_EQ(lodItemName(0), "quorvaneStrandsLod0");
    EXPECT_EQ(lodItemName(31), "quorvaneStrandsLod31");
    EXPECT_EQ(lodItemName(32), "quorvaneStrandsLodBlend");
    EXPECT_EQ(lodItemName(33), "quorvaneStrandsLodBlendOpaque");
}

TEST_F(LodTest, TheCloserOfTwoRecentViewsDecidesUntilItIsTwoSecondsOld) {
    usePatchGroom();
    cameraAt(frame, 20.0f);
    update();
    const LodViewKey far = override_->viewLodKey(frame);
    ASSERT_NE(far.level, INT32_MIN);
    EXPECT_FALSE(requiresUpdate());

    MHWRender::MFrameContext close;
    const Vec3f c = center();
    lookFrom(close, {c.x, c.y, c.z + 2.0f * extent()}, 800, 600);
    now += kSecond / 2;
    const LodViewKey near = override_->viewLodKey(close);
    EXPECT_GT(near.nearScale(0.0f), far.nearScale(0.0f));
    now += kSecond / 2;
    EXPECT_TRUE(sameKey(override_->viewLodKey(frame), near)) << "both views drawn within 2 s: the closer one";
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_EQ(viewportCounters().lod.level, near.level);
    EXPECT_EQ(override_->lodItems().views.count("?|640x480"), 1u);
    EXPECT_EQ(override_->lodItems().views.count("?|800x600"), 1u);

    now += 2 * kSecond + 1;
    EXPECT_TRUE(sameKey(override_->viewLodKey(frame), far)) << "the close view was last drawn over 2 s ago";
    EXPECT_EQ(override_->lodItems().views.size(), 2u) << "old views stay in the map";
}

TEST_F(LodTest, ARecentViewWithoutLevelsTurnsTheLevelOfDetailOff) {
    usePatchGroom();
    cameraAt(frame, 20.0f);
    update();
    ASSERT_GT(lodItemCount(container), 0);
    // A camera behind the groom centre, looking away from it, has no levels.
    MHWRender::MFrameContext behind;
    const Vec3f c = center();
    lookFrom(behind, {c.x, c.y, c.z - 3.0f * extent()}, 320, 240);
    now += kSecond;
    EXPECT_EQ(override_->viewLodKey(behind).level, INT32_MIN);
    EXPECT_EQ(override_->viewLodKey(frame).level, INT32_MIN);
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_EQ(lodItemCount(container), 0);
    ASSERT_NE(item(kStrandsItem), nullptr);
    EXPECT_TRUE(item(kStrandsItem)->isEnabled());
    EXPECT_FALSE(viewportCounters().lod.on);
    now += 3 * kSecond;
    EXPECT_TRUE(requiresUpdate()) << "the far view alone has levels again";
}

TEST_F(LodTest, TumbleModeIsAskedOnceASecondAndNeverInBatchMode) {
    mayastandin::setMelAnswer("contextInfo -exists tumbleContext", "1");
    mayastandin::setMelAnswer("tumbleCtx -q -localTumble tumbleContext", "0");
    mayastandin::setMayaState(MGlobal::kBatch);
    EXPECT_EQ(tumbleMode(), 1);
    EXPECT_TRUE(mayastandin::melLog().empty());

    mayastandin::setMayaState(MGlobal::kInteractive);
    EXPECT_EQ(tumbleMode(), 0);
    EXPECT_EQ(mayastandin::melLog().size(), 2u);
    mayastandin::setMelAnswer("tumbleCtx -q -localTumble tumbleContext", "2");
    now += kSecond;
    EXPECT_EQ(tumbleMode(), 0) << "asked at most once a second";
    EXPECT_EQ(mayastandin::melLog().size(), 2u);
    now += 1;
    EXPECT_EQ(tumbleMode(), 2);
    // No tumble context: the mode stays what it was.
    mayastandin::setMelAnswer("contextInfo -exists tumbleContext", "0");
    now += 2 * kSecond;
    EXPECT_EQ(tumbleMode(), 2);
    EXPECT_EQ(mayastandin::melLog().size(), 5u);
}

TEST_F(LodTest, TheOrbitPointFollowsTheTumbleMode) {
    usePatchGroom();
    cameraAt(frame, 20.0f);
    update();
    MObject camera = mayastandin::createCamera("persp");
    MFnDependencyNode fn(camera);
    const Vec3f c = override_->lodItems().lod.groomCenter();
    const float e = extent();
    const Vec3f eye{c.x, c.y, c.z + 20.0f * e};
    const Vec3f direction{0.0f, 0.0f, -1.0f};
    struct Case {
        const char* mode;
        double coi;
        Vec3f pivot;
        Vec3f orbit;
    };
    const Case cases[] = {
        {"1", 15.0 * e, {0, 0, 0}, {eye.x, eye.y, eye.z - 15.0f * e}},
        {"1", 0.0, {0, 0, 0}, c},                                               // no usable centre of interest
        {"0", 5.0, {c.x + 2.0f * e, c.y, c.z}, {c.x + 2.0f * e, c.y, c.z}},     // a world pivot
        {"2", 5.0, {e, 0, -12.0f * e}, {eye.x + e, eye.y, eye.z - 12.0f * e}},  // in the camera's frame
        {"3", 15.0 * e, {0, 0, 0}, c},                                          // a mode Maya does not have
    };
    int width = 500;
    for (const Case& k : cases) {
        now += 3 * kSecond;  // the earlier cases' views no longer count
        resetTumbleModeForTests();
        mayastandin::setMelAnswer("contextInfo -exists tumbleContext", "1");
        mayastandin::setMelAnswer("tumbleCtx -q -localTumble tumbleContext", k.mode);
        fn.findPlug("centerOfInterest", true).setDouble(k.coi);
        MPlug pivot = fn.findPlug("tumblePivot", true);
        pivot.child(0).setFloat(k.pivot.x);
        pivot.child(1).setFloat(k.pivot.y);
        pivot.child(2).setFloat(k.pivot.z);
        MHWRender::MFrameContext view;
        lookFrom(view, eye, ++width, 480);
        view.standinSetCurrentCameraPath(dagPathOf("perspShape"));
        const MMatrix p = view.getMatrix(MHWRender::MFrameContext::kProjectionMtx);
        const float focal = float(p[1][1] * 0.5 * 480.0);
        const LodViewKey expected = lodViewKey(eye, direction, focal, false, c, k.orbit, INT32_MIN, INT32_MIN);
        EXPECT_TRUE(sameKey(override_->viewLodKey(view), expected)) << "mode " << k.mode << " coi " << k.coi;
        EXPECT_EQ(override_->lodItems().views.count("|persp|perspShape|" + std::to_string(width) + "x480"), 1u);
    }
}

TEST_F(LodTest, OrthographicViewsAreToldApartWithinAMillionth) {
    usePatchGroom();
    struct Case {
        double p33, p23;
        bool orthographic;
    };
    const Case cases[] = {
        {1.0, 0.0, true}, {1.0 + 0.9e-6, -0.9e-6, true}, {1.0 + 1.1e-6, 0.0, false}, {1.0, 1.1e-6, false}};
    int width = 600;
    for (const Case& k : cases) {
        MMatrix view, projection;
        view[3][2] = -100.0;
        projection[0][0] = projection[1][1] = 0.05;
        projection[2][2] = -0.01;
        projection[3][3] = k.p33;
        projection[2][3] = k.p23;
        now += 3 * kSecond;  // the earlier cases' views no longer count
        MHWRender::MFrameContext context;
        context.standinSetViewport(0, 0, ++width, 400);
        context.standinSetView(view, projection);
        const LodViewKey key = override_->viewLodKey(context);
        EXPECT_EQ(key.orthographic, k.orthographic) << k.p33 << " " << k.p23;
        EXPECT_FLOAT_EQ(key.focalPixels, 0.05f * 0.5f * 400.0f);
        if (k.orthographic) {
            EXPECT_EQ(key.level, quantizeLodScale(10.0f, INT32_MIN));
            EXPECT_EQ(key.farLevel, key.level);
        }
    }
}

// A camera whose matrices are not numbers has a key that never equals
// itself field by field; unchanged, it must not redraw every idle frame.
TEST_F(LodTest, AnUnchangedBrokenCameraDoesNotUpdateEveryFrame) {
    usePatchGroom();
    cameraAt(frame, 20.0f);
    update();
    const double nan = std::nan("");
    struct Case {
        const char* what;
        bool nanView, nanProjection;
    };
    for (const Case& c : {Case{"view", true, false}, Case{"projection", false, true}, Case{"both", true, true}}) {
        MMatrix view, projection = perspectiveProjection(0.8, 640.0 / 480.0, 0.1, 1e5);
        view[3][2] = -20.0 * extent();
        if (c.nanView) view[3][0] = view[0][0] = nan;
        if (c.nanProjection) projection[1][1] = nan;
        frame.standinSetView(view, projection);
        now += kSecond / 10;
        update();
        int updates = 0;
        for (int idle = 0; idle < 5; ++idle) {
            now += kSecond / 30;
            updates += requiresUpdate() ? 1 : 0;
        }
        EXPECT_EQ(updates, 0) << c.what;
    }
}

TEST_F(LodTest, TheLevelItemsDrawTheSlotTableOverTheBaseBuffers) {
    usePatchGroom();
    cameraAt(frame, 2.0f);  // thinned levels and blended segments
    update();
    const MHWRender::MRenderItem* base = item(kStrandsItem);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->isEnabled());
    const LodItems& lod = override_->lodItems();
    ASSERT_TRUE(lod.shown);
    ASSERT_NE(lod.indices[kLodBlendSlot], nullptr);
    int drawn = 0;
    for (int slot = 0; slot < kLodSlots; ++slot) {
        MHWRender::MRenderItem* level = item(lodItemName(slot));
        const MHWRender::MIndexBuffer* indices = lod.indices[size_t(std::min(slot, kLodBlendSlot))].get();
        ASSERT_EQ(level != nullptr, indices != nullptr) << slot;
        if (!level) continue;
        ++drawn;
        EXPECT_TRUE(level->isEnabled());
        EXPECT_EQ(level->depthPriority(), base->depthPriority());
        EXPECT_EQ(level->standinGeometry().indices, indices);
        EXPECT_EQ(level->standinGeometry().buffers, base->standinGeometry().buffers) << "the base's own buffers";
        const MHWRender::MShaderInstance* shader = level->getShader();
        ASSERT_NE(shader, nullptr);
        const float lineLod = slot >= 1 && slot <= 31 ? lodLevelFactor(slot) : 0.0f;
        const float lineBlend = slot == 32 ? 2.0f : slot == 33 ? 1.0f : 0.0f;
        EXPECT_EQ(parameter(shader, "lineLod"), lineLod) << slot;
        EXPECT_EQ(parameter(shader, "lineBlend"), lineBlend) << slot;
        EXPECT_EQ(shader->isTransparent(), slot == 32) << slot;
        if (slot == 32) EXPECT_FALSE(level->castsShadows());
    }
    EXPECT_NE(item(lodItemName(0)), nullptr);
    EXPECT_EQ(uint64_t(drawn), viewportCounters().lod.items);
    EXPECT_EQ(item(lodItemName(33))->standinGeometry().indices, item(lodItemName(32))->standinGeometry().indices);

    // The same view again binds and writes nothing.
    const LodStats before = viewportCounters().lod;
    EXPECT_FALSE(requiresUpdate());
    override_->updateLodItems(container, frame);
    EXPECT_EQ(viewportCounters().lod.slotsBound, before.slotsBound);
    EXPECT_EQ(viewportCounters().lod.rebuilds, before.rebuilds);
    EXPECT_EQ(viewportCounters().lod.updates, before.updates + 1);
    EXPECT_EQ(viewportCounters().lod.staleSlots, 0u);
}

TEST_F(LodTest, TurningClumpLodOffTakesEveryLevelItemAway) {
    usePatchGroom();
    cameraAt(frame, 20.0f);
    update();
    ASSERT_GT(lodItemCount(container), 0);
    ASSERT_NE(item(kStrandsLodImpostorsItem), nullptr);
    MPlug(node, GroomShape::displayClumpLod).setBool(false);
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_EQ(lodItemCount(container), 0);
    EXPECT_EQ(item(kStrandsLodImpostorsItem), nullptr);
    EXPECT_EQ(override_->itemStates().count(kStrandsLodImpostorsItem.asChar()), 0u);
    MHWRender::MRenderItem* strands = item(kStrandsItem);
    ASSERT_NE(strands, nullptr);
    EXPECT_TRUE(strands->isEnabled());
    EXPECT_EQ(parameter(strands->getShader(), "lineBlend"), 0.0f);
    EXPECT_FALSE(viewportCounters().lod.on);
    EXPECT_EQ(viewportCounters().lod.items, 0u);
}

TEST_F(LodTest, ImpostorsFollowTheOptionVariable) {
    usePatchGroom();
    cameraAt(frame, 20.0f);
    update();
    MHWRender::MRenderItem* impostors = item(kStrandsLodImpostorsItem);
    ASSERT_NE(impostors, nullptr);
    EXPECT_GT(viewportCounters().lod.impostors, 0u);
    EXPECT_EQ(parameter(impostors->getShader(), "lineDensity"), 1.0f);
    EXPECT_EQ(parameter(impostors->getShader(), "lineLod"), 1.0f);

    MGlobal::setOptionVarValue("quorvaneLodImpostors", 0);
    update();
    EXPECT_EQ(item(kStrandsLodImpostorsItem), nullptr);
    EXPECT_EQ(viewportCounters().lod.impostors, 0u);
    EXPECT_GT(lodItemCount(container), 0);

    MGlobal::removeOptionVar("quorvaneLodImpostors");
    update();
    EXPECT_NE(item(kStrandsLodImpostorsItem), nullptr);

    // While the GPU carries the strands onto the scalp, impostors would stand
    // still beside them.
    override_->setFollowState(std::make_shared<const FollowState>());
    cameraAt(frame, 21.0f);
    update();
    EXPECT_EQ(item(kStrandsLodImpostorsItem), nullptr);
    EXPECT_GT(lodItemCount(container), 0);
    override_->setFollowState(nullptr);
    cameraAt(frame, 20.0f);
    update();
    EXPECT_NE(item(kStrandsLodImpostorsItem), nullptr);
}

TEST_F(LodTest, ANullIndexAcquireClearsTheDrawingWithOneWarning) {
    usePatchGroom();
    cameraAt(frame, 20.0f);
    update();
    cameraAt(frame, 2.0f);
    mayastandin::setNullAcquire(MHWRender::MGeometry::kInvalidSemantic, true);
    update();
    mayastandin::setNullAcquire(MHWRender::MGeometry::kInvalidSemantic, false);
    const auto warnings = mayastandin::messagesOf("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Quorvane: the viewport could not draw the groom (out of video memory for the level of detail's "
              "indices); lower previewDensity or previewPointBudget.");
    EXPECT_EQ(container.count(), 0u);
    EXPECT_FALSE(override_->lodItems().shown);
    EXPECT_EQ(override_->lodItems().key.level, INT32_MIN);
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_GT(lodItemCount(container), 0);
}

}  // namespace
}  // namespace quorvane::maya::testing
