/*
 * Checks the builder's bookkeeping through its public items: which ones are republished, under
 * which versions, and what changes without a rebuild. The tests run update() twice or more on
 * small strand sets and compare the versions taken before and after. Items are addressed by their
 * fixed index, so a change in the item table's order breaks the numbers here.
 */
#include "display_test_scene.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/graph/operator.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvane {
namespace {

// publishItem raises color_version together with geometry_version, so comparing this one value per
// item catches each republication.
std::array<uint64_t, 17> versions(const DisplayBuilder& b) {
    std::array<uint64_t, 17> v{};
    for (int i = 0; i < 17; ++i) v[static_cast<std::size_t>(i)] = b.items[static_cast<std::size_t>(i)].color_version;
    return v;
}

TEST(DisplayBuilder, FirstUpdatePublishesEveryItemAndAnIdenticalOneNothing) {
    DisplayBuilder b;
    const DisplayInputs in = test::inputsFor(test::standingStrands(4, 5), test::gridScalp(2));
    const DisplaySettings s;
    b.update(in, s);
    std::set<uint64_t> seen;
    for (int i = 0; i < 17; ++i) {
        const DisplayItem& item = b.items[static_cast<std::size_t>(i)];
        EXPECT_EQ(item.index, i);
        EXPECT_STREQ(item.name, displayItemName(i));
        EXPECT_TRUE(item.rebuilt) << item.name;
        ASSERT_TRUE(item.geometry) << item.name;
        EXPECT_EQ(item.geometry_version, item.color_version);
        seen.insert(item.geometry_version);
    }
    // A set drops duplicates, so 17 entries mean that no two items got the same version.
    EXPECT_EQ(seen.size(), 17u);  // one counter: every version its own
    for (bool p : b.rebuilt_parts) EXPECT_TRUE(p);
    EXPECT_TRUE(b.items[1].shown);
    EXPECT_STREQ(b.items[16].name, "strandMesh");
    EXPECT_EQ(b.items[6].part, 1);
    EXPECT_EQ(b.items[13].layer, kActiveWire);

    const auto before = versions(b);
    // Same inputs and settings: no part key moves, so nothing may be published.
    b.update(in, s);
    EXPECT_EQ(versions(b), before);
    for (bool p : b.rebuilt_parts) EXPECT_FALSE(p);
    for (const DisplayItem& item : b.items) EXPECT_FALSE(item.rebuilt) << item.name;
    EXPECT_TRUE(b.items[1].geometry);  // retained
}

TEST(DisplayBuilder, InvalidatingOnePartRebuildsOnlyItsItems) {
    DisplayBuilder b;
    const DisplayInputs in = test::inputsFor(test::standingStrands(4, 5), test::gridScalp(2));
    const DisplaySettings s;
    b.update(in, s);
    const auto before = versions(b);
    b.invalidate("instances");
    b.update(in, s);
    const auto after = versions(b);
    for (int i = 0; i < 17; ++i) {
        // Items 4 to 6 are the three with part 1, instances; a rebuild gives them higher versions
        // from the shared counter.
        if (i >= 4 && i <= 6)
            EXPECT_GT(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << i;
        else
            EXPECT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_TRUE(b.rebuilt_parts[1]);
    EXPECT_FALSE(b.rebuilt_parts[0]);
    try {
        b.invalidate("strandz");
        // Reached when invalidate does not throw, so a missing exception fails the test too.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "no display part 'strandz' (strands, instances, guides, selection, parts, flow, cards, "
                     "scalpMap, strandMesh)");
    }
}

TEST(DisplayBuilder, OverlayPullFollowsTheStrandsVersion) {
    DisplayBuilder b;
    DisplaySettings s;
    DisplayInputs in = test::inputsFor(test::standingStrands(3, 6), nullptr, 7);
    b.update(in, s);
    // The longest strand: 5 segments of 0.1.
    EXPECT_FLOAT_EQ(b.overlay_pull, 1.05f * 0.5f);
    // 11 points make 10 segments, length 1.0, but the version is still 7, so the pull must stay at
    // the old length.
    in.strands = test::standingStrands(3, 11);
    b.update(in, s);  // same version: not recomputed
    EXPECT_FLOAT_EQ(b.overlay_pull, 1.05f * 0.5f);
    in.strands_version = 8;
    b.update(in, s);
    EXPECT_FLOAT_EQ(b.overlay_pull, 1.05f * 1.0f);
    // Missing strands under a new version set the pull to zero rather than keeping the last one.
    in.strands.reset();
    in.strands_version = 9;
    b.update(in, s);
    EXPECT_EQ(b.overlay_pull, 0.0f);
}

TEST(DisplayBuilder, WithoutRetainAnItemHoldsItsGeometryOnlyWhenBuilt) {
    DisplayBuilder b;
    b.setRetain(false);
    const DisplayInputs in = test::inputsFor(test::standingStrands(2, 3), nullptr);
    DisplaySettings s;
    b.update(in, s);
    EXPECT_TRUE(b.items[1].geometry);
    // The second update drops the geometry and has no reason to build it again, yet the item's
    // flat colour must still follow the setting. Item 0, the dimmed strands, shows the same colour
    // times 0.35, here 0.105 in blue.
    s.hair_color = Vec3f(0.1f, 0.2f, 0.3f);  // solid lines: a style change only
    b.update(in, s);
    EXPECT_FALSE(b.items[1].geometry);
    EXPECT_FLOAT_EQ(b.items[1].color[0], 0.1f);
    EXPECT_FLOAT_EQ(b.items[0].color[2], 0.3f * 0.35f);
}

TEST(DisplayBuilder, ThemeColoursReachTheItemsWithoutARebuild) {
    DisplayBuilder b;
    const DisplayInputs in = test::inputsFor(test::standingStrands(2, 3), nullptr);
    DisplaySettings s;
    b.update(in, s);
    const auto before = versions(b);
    // Four theme colours with distinct components, so that a mixed-up item or channel shows. Items
    // 4 and 5 both take the instances colour, 11 the parts, 14 the cards and 9 the selected
    // guides.
    s.theme.parts = {0.1f, 0.2f, 0.3f, 1.0f};
    s.theme.cards = {0.4f, 0.5f, 0.6f, 1.0f};
    s.theme.instances = {0.7f, 0.8f, 0.9f, 1.0f};
    s.theme.selected = {0.0f, 1.0f, 0.0f, 1.0f};
    b.update(in, s);
    // Flat colours travel as item state, so no version may move.
    EXPECT_EQ(versions(b), before);
    EXPECT_FLOAT_EQ(b.items[11].color[0], 0.1f);
    EXPECT_FLOAT_EQ(b.items[14].color[1], 0.5f);
    EXPECT_FLOAT_EQ(b.items[4].color[2], 0.9f);
    EXPECT_FLOAT_EQ(b.items[5].color[2], 0.9f);
    EXPECT_FLOAT_EQ(b.items[9].color[1], 1.0f);
}

}  // namespace
}  // namespace quorvane
