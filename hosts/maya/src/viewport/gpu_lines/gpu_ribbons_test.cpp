// Ribbons built by the line frames on OpenGL into their payload's buffers,
// checked against the display builder's ribbons; the fall-backs to the CPU.

#include "gl_viewport_fixture.h"
#include "gpu_line_write.h"
#include "gpu_streams.h"
#include "line_frames_check.h"
#include "line_frames_holder.h"

#include <maya/MPlug.h>

#include <quorvane/platform/json.h>

#include <cstring>
#include <stdexcept>

namespace quorvane::maya::testing {
namespace {

using nlohmann::json;

TEST(GpuRibbonLimits, MoreRibbonVerticesThan32BitIndicesHoldIsRefused) {
    EXPECT_NO_THROW(ribbonsTooLarge(536870911ull));
    // Caught by hand to compare the text as well, since buildRibbonsOnGpu shows that text to the
    // user in its warning.
    try {
        ribbonsTooLarge(536870912ull);
        FAIL() << "no refusal";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "more ribbon vertices than 32-bit indices hold");
    }
}

// Covers the whole path through update(): the payload exists, the frames come from the GPU, the
// thin companion is there and no warning was given. The self-check then compares the buffers with
// the evaluation, allowing 1e-5 in position and 1e-6 in the unit directions.
TEST_F(GlViewportTest, ThePatchGroomsLitRibbonsAreBuiltOnTheGpuAndMatchTheEvaluation) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    update();
    ASSERT_NE(item(kRibbonsItem), nullptr);
    const ItemState& ribbons = override_->itemState(kRibbonsItem.asChar());
    ASSERT_TRUE(ribbons.ribbonStreams) << override_->lineFramesHolder().why();
    EXPECT_TRUE(publishedViewportStats().items[kRibbonsItem.asChar()].gpuFrames);
    // They face the camera, the part under a pixel drawn by the thin companion.
    EXPECT_TRUE(ribbons.thinRibbons);
    EXPECT_NE(item("quorvaneRibbonsThin"), nullptr);
    EXPECT_TRUE(warnings().empty());
    const json check = json::parse(checkLineFrames(*shape));
    const json& r = check["ribbons"];
    EXPECT_EQ(r["lit"], true) << check.dump();
    EXPECT_EQ(r["points"], 75933);
    EXPECT_EQ(r["facing"], true);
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
    // Off only for the one update. It is switched on again before the first assertion, so a
    // failing test can't leave it off for those that follow.
    setGpuFramesEnabled(false);
    update();
    setGpuFramesEnabled(true);
    const ItemState& ribbons = override_->itemState(kRibbonsItem.asChar());
    EXPECT_FALSE(ribbons.ribbonStreams);
    ASSERT_TRUE(ribbons.positions);
    EXPECT_EQ(ribbons.positions->vertexCount(), 2u * 75933);
    // A strand of k points has k - 1 segments: 75933 points in 8437 strands make 67496 segments,
    // at two triangles each 404976 indices.
    EXPECT_EQ(item(kRibbonsItem)->standinGeometry().indexCount, 6u * (75933 - 8437));
}

// Two strands with no widths at all, a few units before the camera.
std::shared_ptr<const StrandSet> unwidthedStrands() {
    auto s = std::make_shared<StrandSet>();
    s->addStrand(11, {{0, 0, 0}, {0, 1, 0}, {0.2f, 2, 0.5f}});
    s->addStrand(12, {{1, 0, -3}, {1, 1, -3}});
    // Leaves 0 widths for 5 points. The count then fails the builder's test for a widths-only
    // upload, and the pairs come from strandLineUvs.
    s->mutableWidths().clear();
    return s;
}

// Each point's pair of ribbon vertices: the half distance between them.
std::vector<float> halfWidths(GroomSubSceneOverride& o, const ItemState& state, std::size_t points) {
    const auto h = o.ribbonHandles(state);
    const std::vector<uint32_t> words = o.lineFramesHolder().held()->readBuffer(h[2], 6 * points);
    std::vector<float> v(words.size()), out;
    // The words are the floats' bit patterns, so they are copied as bytes and not converted as
    // numbers.
    std::memcpy(v.data(), words.data(), words.size() * 4);
    for (std::size_t p = 0; p < points; ++p) {
        const Vec3f a(v[6 * p], v[6 * p + 1], v[6 * p + 2]), b(v[6 * p + 3], v[6 * p + 4], v[6 * p + 5]);
        out.push_back(0.5f * (b - a).length());
    }
    return out;
}

// Checks that the half width is the larger of the scaled default and half a pixel at the point's
// distance. The four cases let each side win: in perspective the half pixel does at scale 1 and
// the default at scale 8, while in the orthographic view the default wins at both.
TEST_F(GlViewportTest, StrandsWithoutWidthsFaceAtHalfAPixelOrTheirDefaultWidth) {
    useEmptyGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    frame.standinSetViewport(0, 0, 640, 480);
    struct Case {
        bool orthographic;
        float widthScale;
    };
    for (const Case c : {Case{false, 1.0f}, Case{false, 8.0f}, Case{true, 1.0f}, Case{true, 8.0f}}) {
        MMatrix view, projection;  // the camera at z = 10 looking down -z
        view[3][2] = -10.0;
        projection[1][1] = 2.0;
        // These two entries make w equal to -z, the perspective divide. The identity's last column
        // leaves w at 1 for the orthographic cases.
        if (!c.orthographic) {
            projection[2][3] = -1.0;
            projection[3][3] = 0.0;
        }
        frame.standinSetView(view, projection);
        update();
        ASSERT_TRUE(override_->gpuRibbons()) << override_->lineFramesHolder().why();
        auto geometry = std::make_shared<DisplayGeometry>();
        geometry->lines = makeStrandLines(unwidthedStrands(), nullptr, true, nullptr);
        geometry->line_ribbons = true;
        geometry->ribbon_width_scale = c.widthScale;
        // A new state for each case has no payload and no keys, so nothing is carried over from
        // the case before.
        ItemState state;
        MHWRender::MVertexBufferArray buffers;
        GpuLineWrite write;
        ASSERT_TRUE(override_->buildRibbonsOnGpu(state, *geometry, buffers, write))
            << override_->lineFramesHolder().why();
        EXPECT_TRUE(state.thinRibbons);
        // Height of a pixel at distance 1: 2 / (viewport height * projection[1][1]), here about
        // 0.00208.
        const float pixel = 2.0f / (480.0f * 2.0f);
        const auto strands = unwidthedStrands();
        const std::vector<float> halves = halfWidths(*override_, state, strands->pointCount());
        for (std::size_t p = 0; p < halves.size(); ++p) {
            const Vec3f point = strands->positions()[p];
            const float distance = c.orthographic ? 1.0f : (Vec3f(0, 0, 10) - point).length();
            // At the origin, 10 from the camera, half a pixel is 0.0104. That beats the default
            // 0.005 at scale 1 and loses to 0.04 at scale 8.
            const float expected = std::max(0.005f * c.widthScale, 0.5f * pixel * distance);
            EXPECT_NEAR(halves[p], expected, 1e-6f) << c.orthographic << " " << c.widthScale << " point " << p;
        }
    }
}

// A resize keeps the projection but not the pixel size: the half-pixel
// minimum width moves, so the ribbons face the camera again.
TEST_F(GlViewportTest, AResizeThatKeepsTheProjectionRefacesTheRibbons) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    frame.standinSetViewport(0, 0, 640, 480);
    update();
    ASSERT_TRUE(override_->itemState(kRibbonsItem.asChar()).ribbonStreams) << override_->lineFramesHolder().why();
    // Both sizes keep the 4:3 shape of 640 by 480, so only the pixel size changes, halving at each
    // step.
    for (const auto& [width, height] : {std::pair{1280, 960}, std::pair{2560, 1920}}) {
        frame.standinSetViewport(0, 0, width, height);
        // The resize alone has to ask for an update; nothing else has changed since the last one.
        ASSERT_TRUE(requiresUpdate()) << height;
        update();
        EXPECT_EQ(publishedViewportStats().items[kRibbonsItem.asChar()].refaced, 1) << height;
        const json r = json::parse(checkLineFrames(*shape))["ribbons"];
        EXPECT_EQ(r["facing"], true) << r.dump();
        EXPECT_LE(r["positions"].get<double>(), 1e-5) << height << " " << r.dump();
    }
    EXPECT_TRUE(warnings().empty());
}

// Looks for the companion in both places, the container and the kept states, because
// removeThinRibbons clears them separately.
TEST_F(GlViewportTest, HiddenRibbonsTakeTheirThinCompanionAlong) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    update();
    ASSERT_NE(item("quorvaneRibbonsThin"), nullptr);
    MPlug(node, GroomShape::displayRibbons).setBool(false);
    update();
    EXPECT_EQ(item("quorvaneRibbonsThin"), nullptr);
    EXPECT_EQ(override_->itemStates().count("quorvaneRibbonsThin"), 0u);
}

TEST_F(GlViewportTest, WithoutFacingTheThinCompanionGoes) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    update();
    ASSERT_NE(item("quorvaneRibbonsThin"), nullptr);
    // The GPU switched off: the ribbons build on the CPU and the companion is removed.
    setGpuFramesEnabled(false);
    // Marks the strands for a rebuild, so that the update below builds them with the GPU off.
    override_->invalidateStrandsForRedraw();
    update();
    setGpuFramesEnabled(true);
    // Still false although the GPU is enabled again: the override keeps what its last update
    // decided.
    EXPECT_FALSE(override_->gpuRibbons());
    EXPECT_EQ(item("quorvaneRibbonsThin"), nullptr);
    EXPECT_EQ(override_->itemStates().count("quorvaneRibbonsThin"), 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing
