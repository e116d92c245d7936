// Ribbons built by the line frames on OpenGL into their payload's buffers,
// checked against the display builder's ribbons; the fall-backs to the CPU.

#include "gl_viewport_fixture.h"
#include "gpu_line_write.h"
#include "gpu_streams.h"
#include "line_frames_check.h"
#include "line_frames_holder.h"

#include <maya/MPlug.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace quorvane::maya::testing {
namespace {

using nlohmann::json;

TEST(GpuRibbonLimits, MoreRibbonVerticesThan32BitIndicesHoldIsRefused) {
    EXPECT_NO_THROW(ribbonsTooLarge(536870911ull));
    try {
        ribbonsTooLarge(536870912ull);
        FAIL() << "no refusal";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "more ribbon vertices than 32-bit indices hold");
    }
}

TEST_F(GlViewportTest, ThePatchGroomsLitRibbonsAreBuiltOnTheGpuAndMatchTheEvaluation) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    update();
    ASSERT_NE(item(kRibbonsItem), nullptr);
    const ItemState& ribbons = override_->itemState(kRibbonsItem.asChar());
    ASSERT_TRUE(ribbons.ribbonStreams) << override_->lineFramesHolder().why();
    EXPECT_TRUE(publishedViewportStats().items[kRibbonsItem.asChar()].gpuFrames);
    EXPECT_EQ(item("quorvaneRibbonsThin"), nullptr);
    EXPECT_TRUE(warnings().empty());
    const json check = json::parse(checkLineFrames(*shape));
    const json& r = check["ribbons"];
    EXPECT_EQ(r["lit"], true) << check.dump();
    EXPECT_EQ(r["points"], 75933);
    EXPECT_EQ(r["facing"], false);
    EXPECT_LE(r["positions"].get<double>(), 1e-5);
    EXPECT_LE(r["normals"].get<double>(), 1e-6);
    EXPECT_LE(r["tangents"].get<double>(), 1e-6);
    std::printf("ribbons: %s\n", r.dump().c_str());
    RecordProperty("ribbons", r.dump());
    // Drawn from the payload's buffers: two vertices a point, two triangles a point.
    EXPECT_EQ(item(kRibbonsItem)->standinGeometry().indexCount, 75933u * 6);

    // The same groom again keeps its payload.
    const auto payload = ribbons.ribbonStreams;
    override_->invalidateStrandsForRedraw();
    update();
    EXPECT_EQ(override_->itemState(kRibbonsItem.asChar()).ribbonStreams, payload);
}

TEST_F(GlViewportTest, RibbonsTheGpuCannotBuildAreTheCpusOwn) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    setGpuFramesEnabled(false);
    update();
    setGpuFramesEnabled(true);
    const ItemState& ribbons = override_->itemState(kRibbonsItem.asChar());
    EXPECT_FALSE(ribbons.ribbonStreams);
    ASSERT_TRUE(ribbons.positions);
    EXPECT_EQ(ribbons.positions->vertexCount(), 2u * 75933);
    EXPECT_EQ(item(kRibbonsItem)->standinGeometry().indexCount, 6u * (75933 - 8437));
}

}  // namespace
}  // namespace quorvane::maya::testing
