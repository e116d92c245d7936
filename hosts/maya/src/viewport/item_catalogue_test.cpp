/*
 * Checks the item names, the mapping from layer to depth priority and the ring step of guide tubes
 * through plain function calls, with no scene or override set up.
 */
#include "item_catalogue.h"
#include "ui_drawables.h"

#include <maya/MHWGeometry.h>

#include <gtest/gtest.h>

#include <set>

namespace quorvane::maya {
namespace {

TEST(ItemCatalogue, EveryDisplayKindHasItsOwnName) {
    EXPECT_EQ(displayItemRenderName(0), MString("quorvaneStrandsDim"));
    EXPECT_EQ(displayItemRenderName(1), MString("quorvaneStrands"));
    EXPECT_EQ(displayItemRenderName(7), MString("quorvaneGuides"));
    EXPECT_EQ(displayItemRenderName(14), MString("quorvaneCards"));
    EXPECT_EQ(displayItemRenderName(16), MString("quorvaneStrandMesh"));
    // A set drops duplicates, so 17 remaining entries prove that no two kinds share a name.
    std::set<std::string> names;
    for (const MString& name : displayItemNames()) names.insert(name.asChar());
    EXPECT_EQ(names.size(), 17u);
    EXPECT_EQ(strandsLodItemName(7), MString("quorvaneStrandsLod7"));
    EXPECT_EQ(strandsLodItemName(12), MString("quorvaneStrandsLod12"));
}

TEST(ItemCatalogue, LayersDrawGuidesAboveDormantAndSelectionAboveGuides) {
    using MHWRender::MRenderItem;
    EXPECT_EQ(depthPriorityOfLayer(0), MRenderItem::sDormantWireDepthPriority);
    EXPECT_EQ(depthPriorityOfLayer(1), MRenderItem::sDormantFilledDepthPriority);
    EXPECT_EQ(depthPriorityOfLayer(2), MRenderItem::sActiveWireDepthPriority);
    EXPECT_EQ(depthPriorityOfLayer(3), MRenderItem::sSelectionDepthPriority);
    EXPECT_EQ(depthPriorityOfLayer(9), MRenderItem::sDormantWireDepthPriority);
    // These compare Maya's actual values, which the equalities above do not: they would hold even
    // if Maya ranked the priorities differently.
    EXPECT_GT(depthPriorityOfLayer(2), depthPriorityOfLayer(0));
    EXPECT_GT(depthPriorityOfLayer(3), depthPriorityOfLayer(2));
}

TEST(GuideTubes, RingStepGrowsEveryFiveThousandPoints) {
    // The cases sit on both sides of each boundary: 5000 points still step by 1 and 5001 by 2,
    // while zero points must give 1 and not 0.
    const std::pair<uint64_t, int32_t> cases[] = {{0, 1}, {5000, 1}, {5001, 2}, {10000, 2}, {10001, 3}};
    for (const auto& [points, step] : cases) EXPECT_EQ(guideTubeRingStep(points), step) << points;
}

}  // namespace
}  // namespace quorvane::maya
