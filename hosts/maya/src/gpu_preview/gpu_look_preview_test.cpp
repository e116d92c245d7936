// The per-shape preview: its registries, the switch, the stroke plan's
// latch, and re-planning for lines when the graph object changes.

#include "gpu_preview_fixture.h"

#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>

namespace quorvane::maya::testing {
namespace {

using PreviewRegistry = GpuPreviewTest;

// The registry holds one preview per shape pointer, so making the second overwrites the first's
// entry while both objects are alive. When the first ends, it may remove the entry only if the
// entry still points to itself; otherwise the second would go on living but no lookup would find
// it.
TEST_F(PreviewRegistry, ASecondPreviewReplacesTheFirstWhoseEndKeepsIt) {
    auto first = std::make_unique<GpuShapePreview>(shape);
    EXPECT_EQ(previewFor(shape), first.get());
    EXPECT_EQ(gpuLookPreviewOf(shape), first.get());
    auto second = std::make_unique<GpuShapePreview>(shape);
    EXPECT_EQ(previewFor(shape), second.get());
    // Creates the entry with a recognisable value, so that its disappearance after the first
    // preview's end can be seen.
    dragEntryFor(shape, true)->generation = 3;
    first.reset();
    EXPECT_EQ(previewFor(shape), second.get());
    // Any preview of the shape going takes its dragged values with it.
    EXPECT_EQ(dragEntryFor(shape, false), nullptr);
    second.reset();
    EXPECT_EQ(previewFor(shape), nullptr);
    EXPECT_EQ(gpuLookPreviewOf(shape), nullptr);
}

// With `create` false the lookup is a pure query: it answers null and leaves the registry's size
// unchanged.
TEST_F(PreviewRegistry, LookingUpDraggedValuesMakesNoEntry) {
    EXPECT_EQ(dragEntryFor(shape, false), nullptr);
    EXPECT_EQ(dragRegistry().count(shape), 0u);
    DragEntry* made = dragEntryFor(shape, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->generation, 0u);
    EXPECT_TRUE(made->dragged.empty());
    // A std::map never moves its elements, so the pointer handed out stays good until the entry is
    // erased.
    EXPECT_EQ(dragEntryFor(shape, false), made);
    // No preview is made in this test whose end would remove the entry, and the registry outlives
    // the test, so it is erased by hand.
    dragRegistry().erase(shape);
}

// Being switched off must not count as giving up: a latched `gaveUp` would keep the preview silent
// after the switch comes back on.
TEST_F(PreviewRegistry, WithTheSwitchOffPlanLeavesTheStateAlone) {
    makePreview();
    setGpuPreviewEnabled(false);
    EXPECT_FALSE(preview->plan(*shape));
    EXPECT_FALSE(preview->planState.planned);
    EXPECT_FALSE(preview->planState.gaveUp);
    EXPECT_EQ(preview->why, "");
    setGpuPreviewEnabled(true);
    // On again, the next plan runs: no stroke shapes guides here.
    EXPECT_FALSE(preview->plan(*shape));
    EXPECT_TRUE(preview->planState.gaveUp);
    EXPECT_EQ(preview->why, "the stroke does not shape guides");
}

// An empty hierarchy is enough to count as a stroke that shapes guides, which takes plan past that
// refusal and on to the search for a device.
TEST_F(PreviewRegistry, AStrokeWithoutADeviceGivesUpNamingTheInterface) {
    makePreview();
    shape->ensureEvaluated();
    shape->session().setPreviewHierarchy(std::make_shared<const GuideHierarchy>(), false);
    mayastandin::setDrawApi(MHWRender::kDirectX11);
    EXPECT_FALSE(preview->plan(*shape));
    EXPECT_EQ(preview->why, "no device the viewport draws with (DirectX11)");
    EXPECT_TRUE(preview->planState.gaveUp);
    shape->session().setPreviewHierarchy(nullptr);
}

TEST_F(GpuPreviewTest, NotDrawnGivesUpUntilReset) {
    QV_NEED_GL();
    makePreview();
    preview->setDrawn(false, "");
    shape->ensureEvaluated();
    shape->session().setPreviewHierarchy(std::make_shared<const GuideHierarchy>(), false);
    EXPECT_FALSE(preview->plan(*shape));
    EXPECT_EQ(preview->why, "the strands are not drawn");
    EXPECT_TRUE(preview->planState.gaveUp);
    preview->setDrawn(true, "");
    // Emptied so that a reason written by the next plan would show. The strands are drawn again by
    // now, yet the latch alone makes plan return false without touching `why`.
    preview->why.clear();
    EXPECT_FALSE(preview->plan(*shape));
    EXPECT_EQ(preview->why, "") << "a preview that gave up stays silent";
    preview->reset(*shape);
    EXPECT_FALSE(preview->planState.gaveUp);
    // A reason given to setDrawn is reported as it stands; the empty one above yielded the default
    // wording.
    preview->setDrawn(false, "the strands draw as cards");
    EXPECT_FALSE(preview->plan(*shape));
    EXPECT_EQ(preview->why, "the strands draw as cards");
    shape->session().setPreviewHierarchy(nullptr);
}

TEST_F(GpuPreviewTest, LinesReplanForAnotherGraphAndReuseTheSame) {
    QV_NEED_GL();
    makePreview();
    const uint32_t points = shownPoints();
    ASSERT_GT(points, 0u);
    PreviewBuffers out;
    ViewportLines l = lines(points);
    ASSERT_TRUE(preview->evaluateLines(*shape, l, out)) << preview->whyLines;
    EXPECT_EQ(preview->stages, "interpolate length width");
    const LookPlan* first = preview->planState.plan.get();
    // Copied out because planning again may replace the plan that `first` points to.
    const uint64_t firstGeneration = first->documentGeneration;
    ASSERT_TRUE(preview->evaluateLines(*shape, l, out)) << preview->whyLines;
    EXPECT_EQ(preview->planState.plan.get(), first);
    // Reusing a plan still counts as a run: two calls, one plan, two on both counters.
    EXPECT_EQ(preview->lineRuns, 2u);
    EXPECT_EQ(preview->runs, 2u);
    // Another graph object: the same text read again.
    nlohmann::json graph = patch.document.at("graph");
    for (auto& node : graph["nodes"])
        if (node["name"] == "width") node["params"]["seed"] = 1;
    setText(patch.nodes.shape, "graph", graph.dump());
    shape->ensureEvaluated();
    ASSERT_TRUE(preview->evaluateLines(*shape, l, out)) << preview->whyLines;
    EXPECT_NE(preview->planState.plan->documentGeneration, firstGeneration);
    EXPECT_EQ(preview->planState.plan->document, shape->session().evaluationGraph());
    EXPECT_GE(preview->slowest.cpuMs, preview->last.cpuMs);
}

// A default ViewportLines has null positions. Both paths refuse it before they need a device, so
// this test runs without OpenGL.
TEST_F(GpuPreviewTest, LinesWithoutPositionsAreNotDrawnAsLines) {
    makePreview();
    PreviewBuffers out;
    EXPECT_FALSE(preview->evaluateLines(*shape, ViewportLines{}, out));
    EXPECT_EQ(preview->whyLines, "the strands are not drawn as lines");
    EXPECT_FALSE(preview->evaluateLinesLive(*shape, {}, ViewportLines{}, out));
    EXPECT_EQ(preview->whyLines, "the strands are not drawn as lines");
}

}  // namespace
}  // namespace quorvane::maya::testing
