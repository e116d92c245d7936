// The brush hooks: the brush target, the live flags, the preview setters and
// the hand-over of a pending stroke commit to the GPU look preview.

#include "gpu_preview_hook.h"
#include "preview_test_access.h"
#include "shape_fixture.h"
#include "stand_in_look_preview.h"

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/parts.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_preview.h>

#include <memory>
#include <vector>

namespace quorvane::maya::testing {
namespace {

using Access = PreviewTestAccess;

// A GPU look preview whose plan answers as told, counting what it is asked.
class ShapePreviews : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        plug(GroomShape::outStrandCount).asInt();  // a committed frame to settle onto
    }
    // The lookup, the switch and the brush target outlive a single test, so they are put back
    // here. The target is cleared before the base fixture ends, since setBrushTarget still works
    // on the old shape.
    void TearDown() override {
        setGpuLookPreviewLookup({});
        setGpuPreviewEnabled(true);
        setBrushTarget(nullptr);
        ShapeTest::TearDown();
    }

    // Answers for the fixture's shape only. The lambda hands out this fixture's gpu, which is why
    // TearDown has to clear the lookup.
    void installPreview() {
        setGpuLookPreviewLookup([this](GroomShape* s) -> GpuLookPreview* { return s == shape ? &gpu : nullptr; });
    }
    // Each bumpBrushTick adds one, so a difference counts how often a setter asked for the shape
    // to be evaluated again.
    int tick() const { return plug(GroomShape::brushTick).asInt(); }
    static int geometryDirty() { return mayastandin::refreshCounts().geometryDirty; }
    static std::shared_ptr<const GuideHierarchy> hierarchy() { return std::make_shared<const GuideHierarchy>(); }

    StandInLookPreview gpu;
};

// With the target unchanged, setBrushTarget skips settling and dropping and goes straight to
// armWarmup, so the held commit, the draw version and the dirty count stay as they were.
TEST_F(ShapePreviews, TheCurrentTargetAgainOnlyRearmsTheWarmup) {
    setBrushTarget(shape);
    ASSERT_TRUE(shape->isBrushTarget());
    Access::holdCommit(*shape, 1);
    const uint64_t draw = shape->drawVersion;
    const int dirty = geometryDirty();
    setBrushTarget(shape);
    EXPECT_TRUE(shape->isBrushTarget());
    EXPECT_TRUE(Access::commitPending(*shape));
    EXPECT_EQ(shape->drawVersion, draw);
    EXPECT_EQ(geometryDirty(), dirty);
}

// The pending commit is taken first. With neither a preview hierarchy nor a live stroke on the old
// target, its reduced graph then goes, which costs one draw version and a geometry redraw.
TEST_F(ShapePreviews, NoTargetSettlesTheOldOneAndReleasesItsWarmGraph) {
    setBrushTarget(shape);
    Access::holdCommit(*shape, 1);
    const uint64_t commits = Access::commitCount(*shape);
    const uint64_t draw = shape->drawVersion;
    const int dirty = geometryDirty();
    setBrushTarget(nullptr);
    EXPECT_FALSE(shape->isBrushTarget());
    EXPECT_EQ(GroomShape::brushTarget, nullptr);
    EXPECT_FALSE(Access::commitPending(*shape));
    EXPECT_EQ(Access::settledBy(*shape), "setBrushTarget");
    EXPECT_EQ(Access::commitCount(*shape), commits + 1);
    EXPECT_EQ(shape->drawVersion, draw + 1);
    EXPECT_GT(geometryDirty(), dirty);
}

TEST_F(ShapePreviews, AnOldTargetHeldByTheGpuOrStrokingKeepsWhatItShows) {
    const mayastandin::GroomNodes other = mayastandin::createGroom("groom2");
    auto* second = dynamic_cast<GroomShape*>(MFnDependencyNode(other.shape).userNode());
    ASSERT_NE(second, nullptr);

    // Held by the GPU preview: not settled.
    setBrushTarget(shape);
    // Kind 2 is the stroke commit, and hold 2 the state after an accepted GPU plan, in which
    // settleFor leaves the commit pending.
    Access::holdCommit(*shape, 2);
    Access::setStrokeHold(*shape, 2);
    setBrushTarget(second);
    EXPECT_TRUE(second->isBrushTarget());
    EXPECT_TRUE(Access::commitPending(*shape));

    // A stroke still shown on it: its warm graph and drawing stay.
    Access::setStrokeHold(*shape, 0);
    // Going live also takes the commit still pending from the first half. With no preview
    // hierarchy set, the live flag alone then keeps the graph.
    shape->setLiveStroke(true);
    setBrushTarget(shape);
    const uint64_t draw = shape->drawVersion;
    setBrushTarget(second);
    EXPECT_EQ(shape->drawVersion, draw);
    shape->setLiveStroke(false);
}

// The early return comes before settleFor, so an unchanged flag neither commits nor ticks. A
// changed one does both, once.
TEST_F(ShapePreviews, LiveDragOfTheSessionsValueChangesNothing) {
    Access::holdCommit(*shape, 1);
    const int before = tick();
    shape->setLiveDrag(false);
    EXPECT_EQ(tick(), before);
    EXPECT_TRUE(Access::commitPending(*shape));

    shape->setLiveDrag(true);
    EXPECT_TRUE(shape->session().liveDrag());
    EXPECT_EQ(tick(), before + 1);
    // Reading session() above can settle too, but setLiveDrag had already taken the commit, so its
    // name stays as the last reason.
    EXPECT_EQ(Access::settledBy(*shape), "setLiveDrag");
    shape->setLiveDrag(true);
    EXPECT_EQ(tick(), before + 1);
}

// The hold starts at 2, where queries leave the commit waiting. Raising the flag drops the hold
// and settles before the flag is even compared with the session's.
TEST_F(ShapePreviews, ALiveStrokeEndsAnyHoldAndCommits) {
    Access::holdCommit(*shape, 2);
    Access::setStrokeHold(*shape, 2);
    const uint64_t draw = shape->drawVersion;
    const int dirty = geometryDirty();
    shape->setLiveStroke(true);
    EXPECT_EQ(Access::strokeHold(*shape), 0u);
    EXPECT_FALSE(Access::commitPending(*shape));
    EXPECT_EQ(Access::settledBy(*shape), "setLiveStroke");
    EXPECT_TRUE(shape->session().liveStroke());
    EXPECT_EQ(shape->drawVersion, draw + 1);
    EXPECT_GT(geometryDirty(), dirty);

    // The same flag again: nothing more is drawn.
    shape->setLiveStroke(true);
    // The repeat settles again with nothing pending, then returns at the comparison, before the
    // draw version is raised.
    EXPECT_EQ(shape->drawVersion, draw + 1);
    // No view took the stroke's density, so ending it evaluates nothing new.
    const int before = tick();
    shape->setLiveStroke(false);
    EXPECT_FALSE(shape->session().liveStroke());
    // Lowering the flag skips the settling but still counts as a change to draw: one version for
    // on, one for off.
    EXPECT_EQ(shape->drawVersion, draw + 2);
    EXPECT_EQ(tick(), before);
}

// From the second refusal on, just one condition is missing at a time: the commit's kind, the look
// preview, the switch. When all are met the hold goes from 0 to 1, and that value itself refuses a
// second offer.
TEST_F(ShapePreviews, OnlyAPendingStrokeCommitIsOfferedToAGpuPreview) {
    EXPECT_FALSE(shape->armStrokePreview());  // nothing pending
    Access::holdCommit(*shape, 1);
    installPreview();
    EXPECT_FALSE(shape->armStrokePreview());  // not a stroke commit
    Access::holdCommit(*shape, 2);
    setGpuLookPreviewLookup({});
    EXPECT_FALSE(shape->armStrokePreview());  // no GPU look preview
    installPreview();
    setGpuPreviewEnabled(false);
    EXPECT_FALSE(shape->armStrokePreview());  // background commits need the GPU preview on
    setGpuPreviewEnabled(true);
    ASSERT_TRUE(shape->armStrokePreview());
    EXPECT_EQ(Access::strokeHold(*shape), 1u);
    EXPECT_FALSE(shape->armStrokePreview());  // already offered
    EXPECT_EQ(Access::strokeHold(*shape), 1u);
}

TEST_F(ShapePreviews, APlannedStrokeHoldsTheCommitUntilTheHierarchyGoes) {
    installPreview();
    Access::holdCommit(*shape, 2);
    ASSERT_TRUE(shape->armStrokePreview());
    const int before = tick();
    const auto working = hierarchy();
    // At hold 1 the session gets the hierarchy before plan is asked. An accepted plan returns at
    // once with hold 2, one more chained job and one tick, and settles nothing.
    shape->setPreviewHierarchy(working, false);
    EXPECT_EQ(gpu.plans, 1);
    EXPECT_EQ(Access::strokeHold(*shape), 2u);
    EXPECT_EQ(Access::chainedJobs(*shape), 1);
    EXPECT_EQ(tick(), before + 1);
    EXPECT_TRUE(Access::commitPending(*shape));

    // While held nothing settles: further previews and the queries.
    shape->setPreviewHierarchy(hierarchy(), false);
    // At hold 2 a further hierarchy goes neither to plan nor to settle, but the session still
    // receives it and the shape ticks.
    EXPECT_EQ(gpu.plans, 1);
    EXPECT_EQ(Access::chainedJobs(*shape), 1);
    EXPECT_NE(shape->session().previewHierarchy(), nullptr);
    shape->scalpMapsOf();
    shape->scalpMapView();
    shape->storedHierarchy();
    EXPECT_TRUE(Access::commitPending(*shape));
    // Two ticks for the two setPreviewHierarchy calls; the queries add none.
    EXPECT_EQ(tick(), before + 2);

    // The stroke ends: the hold goes without a settle, the next query commits.
    shape->setPreviewHierarchy(nullptr, true);
    EXPECT_EQ(Access::strokeHold(*shape), 0u);
    EXPECT_TRUE(Access::commitPending(*shape));
    // This session() call is itself the query that commits, so the order matters: still pending on
    // the line before, taken on the line after.
    EXPECT_EQ(shape->session().previewHierarchy(), nullptr);
    EXPECT_FALSE(Access::commitPending(*shape));
    EXPECT_EQ(Access::settledBy(*shape), "session");
}

// After a refused plan the preview is reset and the hierarchy taken back from the session. Then
// the hold goes to 0, the commit settles, and the same hierarchy is set again as an ordinary
// preview.
TEST_F(ShapePreviews, AStrokeTheGpuCannotPlanGoesTheOrdinaryWay) {
    installPreview();
    gpu.planAnswer = false;
    Access::holdCommit(*shape, 2);
    ASSERT_TRUE(shape->armStrokePreview());
    const auto working = hierarchy();
    shape->setPreviewHierarchy(working, false);
    EXPECT_EQ(gpu.plans, 1);
    EXPECT_EQ(gpu.resets, 1);
    EXPECT_EQ(Access::strokeHold(*shape), 0u);
    EXPECT_EQ(Access::chainedJobs(*shape), 0);
    EXPECT_EQ(Access::settledBy(*shape), "setPreviewHierarchy");
    EXPECT_EQ(shape->session().previewHierarchy(), working);
}

// The switch goes off between arming and the first hierarchy. No look preview is fetched then, so
// there is nothing to reset either, and the pending commit settles.
TEST_F(ShapePreviews, WithTheGpuPreviewOffThePlanIsNotAsked) {
    installPreview();
    Access::holdCommit(*shape, 2);
    ASSERT_TRUE(shape->armStrokePreview());
    setGpuPreviewEnabled(false);
    shape->setPreviewHierarchy(hierarchy(), false);
    EXPECT_EQ(gpu.plans, 0);
    EXPECT_EQ(gpu.resets, 0);
    EXPECT_EQ(Access::strokeHold(*shape), 0u);
    EXPECT_FALSE(Access::commitPending(*shape));
}

// The setter redraws through drawVersion and the dirty mark and leaves brushTick alone, which
// would dirty every output.
TEST_F(ShapePreviews, APaintedTextureRedrawsWithoutDirtyingOutputs) {
    const uint64_t evaluations = shape->live().evaluationCount;
    const uint64_t draw = shape->drawVersion;
    const int dirty = geometryDirty();
    const int before = tick();
    Access::holdCommit(*shape, 1);
    shape->setPreviewTextureMap("paint", std::make_shared<const Texture>(1, 1, std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(Access::settledBy(*shape), "setPreviewTextureMap");
    EXPECT_EQ(shape->drawVersion, draw + 1);
    EXPECT_GT(geometryDirty(), dirty);
    EXPECT_EQ(tick(), before);
    // The outputs are clean: pulling them evaluates nothing.
    plug(GroomShape::outStrandCount).asInt();
    EXPECT_EQ(shape->live().evaluationCount, evaluations + 1);  // the settle's commit alone
    // Clearing it settles nothing.
    Access::holdCommit(*shape, 1);
    shape->setPreviewTextureMap("paint", nullptr);
    EXPECT_TRUE(Access::commitPending(*shape));
    // The redraw does not depend on there being a texture, so clearing it counts as the second.
    EXPECT_EQ(shape->drawVersion, draw + 2);
}

// The viewport uploads a painted map's changed region from the painting
// preview the stroke hands over with its texture, for that map only.
TEST_F(ShapePreviews, APaintingPreviewGoesWithItsMapsTextureAndEndsWithIt) {
    const auto texture = std::make_shared<const Texture>(1, 1, std::vector<float>{1, 0, 0, 1});
    const auto painting = std::make_shared<const TexturePreview>();
    shape->setPreviewTextureMap("paint", texture, painting);
    EXPECT_EQ(shape->paintingPreview("paint"), painting);
    EXPECT_EQ(shape->paintingPreview("other"), nullptr);
    EXPECT_EQ(shape->paintingPreview(""), nullptr);
    // The map's name is kept only when texture and preview come together, so after this call no
    // map has a painting preview.
    shape->setPreviewTextureMap("other", texture);
    EXPECT_EQ(shape->paintingPreview("paint"), nullptr) << "a texture without a preview replaces it";
    shape->setPreviewTextureMap("paint", texture, painting);
    shape->setPreviewTextureMap("paint", nullptr, painting);
    EXPECT_EQ(shape->paintingPreview("paint"), nullptr) << "clearing the texture ends the preview";
}

// Overlays and sculpt edits return early only when cleared with nothing in the session; vertex
// maps have no such return and tick on every call.
TEST_F(ShapePreviews, PreviewSettersSettleOnValuesAndSkipClearingNothing) {
    struct Case {
        const char* reason;
        std::function<void(GroomShape&, bool)> set;  // with a value, or cleared
    };
    // Each reason must be the exact text its setter settles with, because it is compared with
    // settledBy below.
    const std::vector<Case> cases{
        {"setPreviewOverlays",
         [](GroomShape& s, bool value) {
             s.setPreviewOverlays(value ? std::make_shared<const PartSet>() : nullptr, nullptr);
         }},
        {"setPreviewSculpt",
         [](GroomShape& s, bool value) {
             s.setPreviewSculpt("sculpt1", value ? std::make_shared<const SculptEdits>() : nullptr, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Clearing what the session does not have is skipped entirely.
        Access::holdCommit(*shape, 1);
        int before = tick();
        c.set(*shape, false);
        EXPECT_EQ(tick(), before);
        EXPECT_TRUE(Access::commitPending(*shape));
        // A value settles, then reaches the session.
        c.set(*shape, true);
        EXPECT_FALSE(Access::commitPending(*shape));
        EXPECT_EQ(Access::settledBy(*shape), c.reason);
        EXPECT_EQ(tick(), before + 1);
        // Clearing it now reaches the session without a settle.
        Access::holdCommit(*shape, 1);
        before = tick();
        c.set(*shape, false);
        EXPECT_EQ(tick(), before + 1);
        EXPECT_TRUE(Access::commitPending(*shape));
        // Takes the commit left pending, so the next case starts without one.
        shape->session();
    }
    EXPECT_FALSE(shape->session().previewPartsSet());
    EXPECT_FALSE(shape->session().previewSculptSet());

    // Vertex values: never skipped, settled only by a value.
    Access::holdCommit(*shape, 1);
    int before = tick();
    shape->setPreviewVertexMap("density", nullptr, 1);
    EXPECT_EQ(tick(), before + 1);
    EXPECT_TRUE(Access::commitPending(*shape));
    shape->setPreviewVertexMap("density", std::make_shared<const std::vector<float>>(4, 0.5f), 1);
    EXPECT_EQ(Access::settledBy(*shape), "setPreviewVertexMap");
    EXPECT_EQ(tick(), before + 2);
}

// Points are compared by count, then coordinate by coordinate. The versions run 0, 1, 1, 2: empty
// over empty, two new points, the same two, then one z changed from 3 to 4.
TEST_F(ShapePreviews, StrokeOverlayRefreshesOnlyOnChange) {
    const int scheduled = mayastandin::refreshCounts().scheduledAll;
    shape->setStrokePreviewPoints({});
    EXPECT_EQ(Access::strokePreviewVersion(*shape), 0u);
    const std::vector<Vec3f> line{Vec3f(0, 0, 0), Vec3f(1, 2, 3)};
    shape->setStrokePreviewPoints(line);
    EXPECT_EQ(Access::strokePreviewVersion(*shape), 1u);
    EXPECT_EQ(Access::strokePreviewPoints(*shape).size(), 2u);
    shape->setStrokePreviewPoints(line);
    EXPECT_EQ(Access::strokePreviewVersion(*shape), 1u);
    shape->setStrokePreviewPoints({Vec3f(0, 0, 0), Vec3f(1, 2, 4)});
    EXPECT_EQ(Access::strokePreviewVersion(*shape), 2u);
    EXPECT_EQ(mayastandin::refreshCounts().scheduledAll, scheduled + 2);

    // The overlay starts hidden, so hiding it schedules nothing; showing it is the third refresh.
    shape->setStrokePreviewShown(false);
    EXPECT_EQ(mayastandin::refreshCounts().scheduledAll, scheduled + 2);
    shape->setStrokePreviewShown(true);
    EXPECT_TRUE(Access::strokePreviewShown(*shape));
    EXPECT_EQ(mayastandin::refreshCounts().scheduledAll, scheduled + 3);
}

}  // namespace
}  // namespace quorvane::maya::testing
