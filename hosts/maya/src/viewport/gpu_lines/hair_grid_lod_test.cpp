// The patch groom seen from afar on OpenGL with clump level of detail: the
// level items draw instead of the strands item, so each of their shaders
// takes the density grid in the same update that makes it, and the grid's
// statistics name them.

#include "gl_viewport_fixture.h"
#include "hair_grid.h"
#include "lod_test_support.h"

#include "hair_shader_registry.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>

#include <quorvane/platform/json.h>

#include <string>

namespace quorvane::maya::testing {
namespace {

using nlohmann::json;

class HairGridLod : public GlViewportTest {
protected:
    void SetUp() override {
        GlViewportTest::SetUp();
        if (IsSkipped()) return;
        resetTumbleModeForTests();
        viewportCounters().lod = LodStats();
    }
    void TearDown() override {
        GlViewportTest::TearDown();
        resetTumbleModeForTests();
    }
    json report() { return json::parse(hairGridReport(*shape)); }
    // The patch with clump level of detail, drawn once without it after the
    // level of detail learnt the groom's centre: no level item is left.
    void usePatchGroomWithLod() {
        usePatchGroom();
        mayastandin::setMayaState(MGlobal::kBatch);  // tumble mode 1: the centre of interest
        MPlug(node, GroomShape::displayWidthCoverage).setBool(true);
        MPlug(node, GroomShape::displayClumpLod).setBool(true);
        MPlug(node, GroomShape::displayCoverageDensity).setBool(false);
        camera = mayastandin::createCamera("persp");
        frame.standinSetCurrentCameraPath(dagPathOf("perspShape"));
        update();
        center = override_->lodItems().lod.groomCenter();
        MPlug(node, GroomShape::displayClumpLod).setBool(false);
        update();
        MPlug(node, GroomShape::displayClumpLod).setBool(true);
    }
    // The camera `extents` of the groom's largest extent in front of its centre.
    void drawFrom(float extents) {
        const MBoundingBox box = shape->boundingBox();
        const float distance = extents * float(std::max({box.width(), box.height(), box.depth()}));
        lookFrom(frame, {center.x, center.y, center.z + distance});
        MFnDependencyNode(camera).findPlug("centerOfInterest", true).setDouble(distance);
        update();
    }
    Vec3f center;
    MObject camera;
};

TEST_F(HairGridLod, EveryLevelItemShaderTakesTheGridInTheUpdateThatMakesIt) {
    usePatchGroomWithLod();
    ASSERT_FALSE(override_->lodItems().shown);
    for (const LodSlot& slot : override_->lodItems().slots) ASSERT_EQ(slot.shader, nullptr);
    drawFrom(25.0f);
    const LodItems& lod = override_->lodItems();
    ASSERT_TRUE(lod.shown);
    ASSERT_TRUE(override_->itemState(lod.baseName).hairEffect);
    ASSERT_FALSE(item(MString(lod.baseName.c_str()))->isEnabled());
    const std::shared_ptr<HairGroomState>& state = override_->hairGroomState();
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(state->gridValid) << report().dump();

    // What each slot's shader was last given, checked against the report.
    const auto expectSlotsGiven = [&](uint64_t wantTexture, uint64_t wantGrid) {
        const json given = report()["shadersGiven"];
        int slots = 0;
        for (int slot = 0; slot < kLodSlots; ++slot) {
            const MHWRender::MShaderInstance* shader = lod.slots[size_t(slot)].shader;
            if (!shader) continue;
            ++slots;
            SCOPED_TRACE(slot);
            EXPECT_NE(item(lodItemName(slot)), nullptr);
            uint64_t texture = ~0ull, grid = ~0ull;
            EXPECT_TRUE(hairShaderGridBinding(shader, texture, grid));
            EXPECT_EQ(texture, wantTexture);
            EXPECT_EQ(grid, wantGrid);
            const std::string name = "lod" + std::to_string(slot);
            EXPECT_EQ(given.value(name, json()), json::array({wantTexture, wantGrid})) << given.dump();
        }
        return slots;
    };
    // The grid follows the level items: the slots made in this update are
    // given it already.
    EXPECT_EQ(expectSlotsGiven(state->textureIdentity, state->gridIdentity), 7) << "the patch's seven drawn levels";
    EXPECT_EQ(report()["staleShaders"], 0);

    // A new frame's grid reaches them again; none keeps the old one.
    const uint64_t first = state->gridIdentity;
    MAnimControl::setCurrentTime(secondsToMayaTime(2.0 / 24.0));
    update();
    ASSERT_TRUE(lod.shown);
    EXPECT_GT(state->gridIdentity, first);
    EXPECT_EQ(expectSlotsGiven(state->textureIdentity, state->gridIdentity), 7);
    EXPECT_EQ(report()["staleShaders"], 0) << report().dump();

    // Without self-shadowing the level items are told there is no grid.
    MPlug(node, GroomShape::displaySelfShadowing).setFloat(0.0f);
    update();
    ASSERT_TRUE(lod.shown);
    EXPECT_EQ(expectSlotsGiven(0, 0), 7);

    // Inside the sphere the camera orbits the strands item draws alone, and
    // the statistics name no level item.
    MPlug(node, GroomShape::displaySelfShadowing).setFloat(1.0f);
    const double orbit = MFnDependencyNode(camera).findPlug("centerOfInterest", true).asDouble();
    MFnDependencyNode(camera).findPlug("centerOfInterest", true).setDouble(orbit / 4.0);
    update();
    ASSERT_FALSE(lod.shown);
    const json near = report();
    EXPECT_EQ(near["valid"], true) << near.dump();
    EXPECT_FALSE(near["shadersGiven"].empty());
    for (const auto& entry : near["shadersGiven"].items()) EXPECT_NE(entry.key().rfind("lod", 0), 0u) << entry.key();
}

}  // namespace
}  // namespace quorvane::maya::testing
