// The override's life cycle on the patch example: what draws, when Maya is
// asked to update, hiding, time changes, failures and the timing serials.

#include "viewport_fixture.h"

#include <maya/MFnDagNode.h>
#include <maya/MGlobal.h>

#include <quorvane/foundation/strand_set.h>

namespace quorvane::maya::testing {
namespace {

// The flag is written on the shape's first parent, not on the shape itself, so the tests cover
// visibility that comes down from a transform. The shape must have a parent, because parent(0) is
// read without a check.
void setVisible(const MObject& shapeNode, bool visible) {
    MFnDagNode dag(shapeNode);
    MPlug(dag.parent(0), MFnDependencyNode(dag.parent(0)).attribute("visibility")).setBool(visible);
}

TEST_F(ViewportTest, ANodeThatIsNotAGroomShapeDrawsNothing) {
    useEmptyGroom();
    mayastandin::GroomNodes other = mayastandin::createGroom("other");
    // A node of another type leaves the override with no shape, and both calls below must cope
    // with that null.
    GroomSubSceneOverride scalpOverride(other.scalp);
    EXPECT_EQ(scalpOverride.groomShape(), nullptr);
    EXPECT_FALSE(scalpOverride.requiresUpdate(container, frame));
    scalpOverride.update(container, frame);
    EXPECT_EQ(container.count(), 0u);
}

TEST_F(ViewportTest, ThePatchDrawsItsStrandsAndAnIdleViewNeedsNoUpdate) {
    usePatchGroom();
    // The level items would stand in for the strands item (lod_items_test.cpp).
    MPlug(node, GroomShape::displayClumpLod).setBool(false);
    EXPECT_TRUE(requiresUpdate());
    update();
    MHWRender::MRenderItem* strands = item(kStrandsItem);
    ASSERT_NE(strands, nullptr);
    EXPECT_TRUE(strands->isEnabled());
    EXPECT_EQ(strands->depthPriority(), MHWRender::MRenderItem::sDormantWireDepthPriority);
    EXPECT_EQ(strands->primitive(), MHWRender::MGeometry::kLines);
    EXPECT_FALSE(requiresUpdate());
    // Every drawn item carries its display kind's name and its layer's depth priority.
    const int layers[kDisplayItemKinds] = {0, 0, 0, 1, 0, 1, 1, 2, 1, 3, 3, 3, 3, 2, 1, 1, 1};
    // The loop goes over whatever the container holds, so an item with an unknown name fails the
    // test instead of being passed over.
    for (const std::string& name : container.standinNames()) {
        int kind = -1;
        // The kind stays -1 when no render name matches, which the assertion below turns into a
        // failure that prints the name.
        for (int k = 0; k < kDisplayItemKinds; ++k) kind = name == displayItemRenderName(k).asChar() ? k : kind;
        // The card wires are left out before the assertion because they are not held to the table
        // of layers.
        if (name == "quorvaneCardWires") continue;
        ASSERT_GE(kind, 0) << name;
        EXPECT_EQ(item(name.c_str())->depthPriority(), depthPriorityOfLayer(layers[kind])) << name;
    }
}

TEST_F(ViewportTest, HidingClearsTheContainerAndShowingRebuildsEveryItem) {
    usePatchGroom();
    update();
    // The whole list is compared at the end, so the rebuilt container must give the same names in
    // the same order.
    const std::vector<std::string> shown = container.standinNames();
    ASSERT_FALSE(shown.empty());
    setVisible(node, false);
    // Hiding must itself ask for an update, since that update is what empties the container. Once
    // it is empty, the hidden groom goes idle again.
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_EQ(container.count(), 0u);
    EXPECT_FALSE(requiresUpdate());
    setVisible(node, true);
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_EQ(container.standinNames(), shown);
}

TEST_F(ViewportTest, TheFirstTimeIsNoTimeChangeAndLaterOnesAre) {
    usePatchGroom();
    // The scene time reads 0 until the first update, which moves it to 1/24 without counting a
    // change. The step from 1/24 to 2/24 then counts as one, and a further update at 2/24 adds
    // nothing.
    EXPECT_EQ(override_->sceneTime(), 0.0);
    update();
    EXPECT_EQ(override_->timeChanges(), 0u);
    EXPECT_NEAR(override_->sceneTime(), 1.0 / 24.0, 1e-9);
    MAnimControl::setCurrentTime(secondsToMayaTime(2.0 / 24.0));
    update();
    EXPECT_EQ(override_->timeChanges(), 1u);
    update();
    EXPECT_EQ(override_->timeChanges(), 1u);
    ASSERT_NE(item(kStrandsItem), nullptr);
}

TEST_F(ViewportTest, AFailedUpdateWarnsOnceAndDrawsNothingUntilTheNextSuccess) {
    usePatchGroom();
    mayastandin::setNullAcquire(MHWRender::MGeometry::kPosition, true);
    // Clearing the log first makes the count below cover this update alone.
    mayastandin::clearLogs();
    update();
    const std::vector<std::string> warnings = mayastandin::messagesOf("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Quorvane: the viewport could not draw the groom (out of video memory for the positions); lower "
              "previewDensity or previewPointBudget.");
    EXPECT_EQ(container.count(), 0u);
    // The serial is still 0 because no update has drawn anything yet.
    EXPECT_EQ(publishedViewportStats().serial, 0u);
    mayastandin::setNullAcquire(MHWRender::MGeometry::kPosition, false);
    // The failure leaves the override asking for an update, so the next refresh tries again
    // without any change to the scene.
    EXPECT_TRUE(requiresUpdate());
    update();
    EXPECT_NE(item(kStrandsItem), nullptr);
    // The log was not cleared in between, so a count of one shows that the success added no
    // warning.
    EXPECT_EQ(mayastandin::messagesOf("warning").size(), 1u);
}

TEST_F(ViewportTest, SerialsCountUpdatesThatDrewAndStayOverOnesThatDidNot) {
    usePatchGroom();
    update();
    const uint64_t n = publishedViewportStats().serial;
    EXPECT_GE(n, 1u);
    EXPECT_TRUE(publishedViewportStats().items.count("quorvaneStrands"));
    update();  // nothing changed: items are only restyled
    EXPECT_EQ(publishedViewportStats().serial, n);
    MAnimControl::setCurrentTime(secondsToMayaTime(2.0 / 24.0));
    update();
    EXPECT_EQ(publishedViewportStats().serial, n + 1);
    const std::string streams = publishedViewportStats().items.at("quorvaneStrands").streams;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // The colon also matters: a buffer with a custom handle would read "positions*".
    EXPECT_EQ(streams.rfind("positions:", 0), 0u) << streams;
}

TEST_F(ViewportTest, TheRegistryHoldsEachOverrideOnceAndForgetsItOnDestruction) {
    useEmptyGroom();
    EXPECT_EQ(overrideRegistry().count(shape), 1u);
    {
        // Two overrides on one shape are two entries under the same key, and the end of this scope
        // must remove just the second one's.
        GroomSubSceneOverride second(node);
        EXPECT_EQ(overrideRegistry().count(shape), 2u);
    }
    EXPECT_EQ(overrideRegistry().count(shape), 1u);
    override_.reset();
    EXPECT_EQ(overrideRegistry().count(shape), 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing
