// The GPU preview's hand-off: what the override tells its shape's preview
// about the drawn strands, and a width drag through quorvaneGpuPreview drawn
// in the strands item's own OpenGL buffers until the drag ends.

#include "gl_preview_fixture.h"
#include "gpu_kernels_wait.h"
#include "gpu_look_preview.h"
#include "gpu_preview_cmd.h"
#include "gpu_line_write.h"
#include "line_frames_holder.h"
#include "patch_follow.h"
#include "ribbon_camera.h"
#include "viewport_stats.h"

#include <maya/MFnPlugin.h>

#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::maya::testing {
namespace {

class PreviewHandOff : public GlPreviewTest {};

TEST_F(PreviewHandOff, ThePreviewHearsWhyTheStrandsCannotTakeItsLines) {
    usePatchGroom();
    GpuShapePreview* preview = override_->lookPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(previewFor(shape), preview);
    override_->drawPreviewLines(container, shape->shownStrands());
    EXPECT_FALSE(preview->drawn);
    EXPECT_EQ(preview->drawnWhy, "the strands are not drawn");
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    override_->lineFramesHolder().disable("GPU frames: a test refusal");
    update();
    ASSERT_NE(item(kRibbonsItem), nullptr);
    // Ribbons on the CPU leave no strands item the preview could write.
    ASSERT_EQ(item(kStrandsItem), nullptr);
    EXPECT_EQ(preview->drawnWhy, "the ribbons are built on the CPU");
    EXPECT_FALSE(preview->drawn);
    override_.reset();
    EXPECT_EQ(previewFor(shape), nullptr);
}

TEST_F(PreviewHandOff, AWidthDragIsDrawnInTheStrandsItemUntilItEnds) {
    usePatchGroom();
    update();
    ASSERT_NE(item(kStrandsItem), nullptr);
    GpuShapePreview* preview = override_->lookPreview();
    EXPECT_TRUE(preview->drawn) << preview->drawnWhy;
    const StrandSet evaluated = *shape->shownStrands();
    const uint64_t points = evaluated.pointCount();
    ASSERT_FALSE(override_->previewRunning());

    ASSERT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.014 groom1"), "1") << preview->whyLines;
    EXPECT_TRUE(override_->previewRunning());
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_EQ(preview->whyLines, "");
    EXPECT_EQ(override_->gpuDrawnItem(), kStrandsItem.asChar());
    const uint64_t generation = dragEntryFor(shape, false)->generation;
    EXPECT_EQ(override_->previewEditRevision(), generation);
    EXPECT_TRUE(overrideShowsDrag(shape, generation));
    EXPECT_FALSE(overrideShowsDrag(shape, 0));
    const std::vector<float> positions = mayastandin::vertexBufferFloats(*strandsState().positions);
    ASSERT_EQ(positions.size(), points * 3);
    double pointGap = 0.0;
    for (uint64_t i = 0; i < points; ++i)
        for (int k = 0; k < 3; ++k)
            pointGap = std::max(pointGap, std::fabs(double(positions[i * 3 + k]) - (&evaluated.positions()[i].x)[k]));
    EXPECT_EQ(pointGap, 0.0);
    ASSERT_TRUE(strandsState().coverage);
    {
        // The width node scales linearly: twice the drawn 0.007.
        const std::vector<float> uvs = mayastandin::vertexBufferFloats(*strandsState().uvs);
        ASSERT_EQ(uvs.size(), points * 2);
        double widthGap = 0.0;
        for (uint64_t i = 0; i < points; ++i) {
            const double w = 2.0 * evaluated.widths()[i];
            widthGap = std::max(widthGap, std::fabs(uvs[i * 2 + 1] - w) / w);
        }
        EXPECT_LE(widthGap, 1e-5);
    }
    // The same generation draws nothing again.
    EXPECT_FALSE(requiresUpdate());
    // Each update's statistics name the preview's run when it wrote.
    const auto previewWrote = [] { return currentViewportStats().items.count("gpuPreview") == 1; };
    update();
    EXPECT_FALSE(previewWrote());
    // A CPU rewrite of another item leaves the preview's lines; one of the
    // strands item makes the preview write them again in the same update.
    EXPECT_TRUE(override_->itemRewritten(kRibbonsItem.asChar()));
    update();
    EXPECT_FALSE(previewWrote());
    EXPECT_FALSE(override_->itemRewritten(kStrandsItem.asChar()));
    update();
    EXPECT_TRUE(previewWrote());

    EXPECT_EQ(answer("quorvaneGpuPreview -endDrag groom1"), "");
    EXPECT_TRUE(shape->dragShown());
    EXPECT_FALSE(override_->previewRunning());
    update();
    update();
    // The CPU draws its own strands again.
    const std::vector<float> again = mayastandin::vertexBufferFloats(*strandsState().positions);
    ASSERT_EQ(again.size(), points * 3);
    EXPECT_EQ(again[3], evaluated.positions()[1].x);
}

// The worst gap, relative to the expected half width, between the ribbons'
// half widths read back from the device and the ones facing the camera at
// `factor` times the evaluated strands' widths (a float's rounding of the
// points is a few ten-thousandths of the thinnest half widths).
double ribbonHalfWidthGap(GroomSubSceneOverride& o, const StrandSet& evaluated, float factor) {
    ItemState& ribbons = o.itemState(kRibbonsItem.asChar());
    gpu::LineFrames* frames = o.lineFramesHolder().held();
    const auto h = o.ribbonHandles(ribbons);
    if (!frames || !h[2] || !o.ribbonCamera()) return -1.0;
    const std::size_t m = evaluated.pointCount();
    const std::vector<uint32_t> words = frames->readBuffer(h[2], 6 * m);
    std::vector<float> v(words.size());
    std::memcpy(v.data(), words.data(), words.size() * sizeof(float));
    const RibbonCamera& camera = *o.ribbonCamera();
    const Vec3f eye(camera.eye[0], camera.eye[1], camera.eye[2]);
    double worst = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const Vec3f lo(v[6 * i], v[6 * i + 1], v[6 * i + 2]), hi(v[6 * i + 3], v[6 * i + 4], v[6 * i + 5]);
        const Vec3f p = evaluated.positions()[i];
        const float d = camera.orthographic ? 1.0f : (eye - p).length();
        const double want = facingHalfWidth(factor * evaluated.widths()[i], ribbons.ribbonFactor, camera.pixelSize, d);
        const double gap = std::fabs(double((hi - lo).length()) / 2.0 - want) / want;
        worst = std::isnan(gap) ? 1e30 : std::max(worst, gap);
    }
    return worst;
}

// With ribbons the GPU builds, the drag writes the lines the ribbons are
// built from and the ribbons are built again from them: their half width
// follows the dragged width until the drag ends.
TEST_F(PreviewHandOff, AWidthDragIsDrawnInTheGpuRibbonsUntilItEnds) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    update();
    ASSERT_NE(item(kRibbonsItem), nullptr);
    ASSERT_TRUE(override_->itemState(kRibbonsItem.asChar()).ribbonStreams) << override_->lineFramesHolder().why();
    ASSERT_EQ(item(kStrandsItem), nullptr);
    GpuShapePreview* preview = override_->lookPreview();
    EXPECT_TRUE(preview->drawn) << preview->drawnWhy;
    const StrandSet evaluated = *shape->shownStrands();
    // The width node draws 0.007: the ribbons stand at the evaluated widths.
    EXPECT_LE(ribbonHalfWidthGap(*override_, evaluated, 1.0f), 1e-3);

    ASSERT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.014 groom1"), "1") << preview->drawnWhy;
    update();
    EXPECT_EQ(preview->whyLines, "");
    EXPECT_EQ(override_->gpuDrawnItem(), kRibbonsItem.asChar());
    EXPECT_EQ(override_->previewEditRevision(), dragEntryFor(shape, false)->generation);
    EXPECT_TRUE(warnings().empty()) << warnings().front();
    EXPECT_LE(ribbonHalfWidthGap(*override_, evaluated, 2.0f), 1e-3);
    // The ribbons are drawn from the payload the preview's lines went into.
    EXPECT_EQ(item(kRibbonsItem)->standinGeometry().indexCount, evaluated.pointCount() * 6);

    EXPECT_EQ(answer("quorvaneGpuPreview -endDrag groom1"), "");
    update();
    update();
    // The CPU's lines again, and the ribbons built from them.
    EXPECT_LE(ribbonHalfWidthGap(*override_, evaluated, 1.0f), 1e-3);
}

// Carrying the drawn ribbons onto the moving scalp replaces the lines the
// preview wrote: the preview writes them again in the same update.
TEST_F(PreviewHandOff, TheScalpFollowOfTheDrawnRibbonsHasThePreviewDrawAgain) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    override_->setFollowState(patchFollow(*shape, 1.0f, 40));
    update();
    ASSERT_EQ(override_->itemState(kRibbonsItem.asChar()).restVersion, 23u) << override_->lineFramesHolder().why();
    ASSERT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.014 groom1"), "1");
    update();
    ASSERT_EQ(override_->gpuDrawnItem(), kRibbonsItem.asChar());
    const auto previewWrote = [] { return currentViewportStats().items.count("gpuPreview") == 1; };
    update();
    EXPECT_FALSE(previewWrote());
    override_->setFollowState(patchFollow(*shape, 2.0f, 42));
    update();
    EXPECT_TRUE(currentViewportStats().items[kRibbonsItem.asChar()].follow);
    EXPECT_TRUE(previewWrote());
    EXPECT_LE(ribbonHalfWidthGap(*override_, *shape->shownStrands(), 2.0f), 1e-3);
}

// The lines are there but nothing can build the ribbons from them: the CPU
// builds them, with the reason.
TEST_F(PreviewHandOff, RibbonsWithNoLineFramesToBuildThemFallBackToTheCpu) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    update();
    ASSERT_TRUE(override_->itemState(kRibbonsItem.asChar()).ribbonStreams) << override_->lineFramesHolder().why();
    ASSERT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.014 groom1"), "1");
    override_->lineFramesHolder().disable("GPU frames: a test refusal");
    mayastandin::clearLogs();
    override_->drawPreviewLines(container, shape->shownStrands());
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "Quorvane: the ribbons are built on the CPU (no lines to make the ribbons from)"});
    // The next update builds them on the CPU, and the preview hears so.
    update();
    EXPECT_FALSE(override_->itemState(kRibbonsItem.asChar()).ribbonStreams);
    EXPECT_EQ(override_->lookPreview()->drawnWhy, "the ribbons are built on the CPU");
}

}  // namespace
}  // namespace quorvane::maya::testing
