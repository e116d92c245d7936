/*
 * Gives the filter small strand sets, with and without a plan, and checks which strands stay,
 * their width scales and the number of bad ones. The sets mix good strands with one kind of
 * unwanted strand at a time, so the kept indices show exactly what was left out. The last test
 * covers the layout comparison.
 */
#include "render_filter.h"

#include "builder_test_support.h"

#include <quorvane/cards/feather_layer.h>

#include <limits>
#include <memory>

namespace quorvane::arnold {
namespace {

using testing::straightStrands;

TEST(RenderFilter, GoodStrandsNeedNoFilter) {
    // Starts at 9 so that the 0 below can only come from the filter writing it.
    std::size_t bad = 9;
    EXPECT_FALSE(renderFilter(straightStrands(3, 2), nullptr, &bad).has_value());
    EXPECT_EQ(bad, 0u);
}

TEST(RenderFilter, BadStrandsAreCountedAndLeftOut) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<Vec3f> points;
    };
    const Case cases[] = {
        {"one point", {{0, 0, 0}}},
        {"no point", {}},
        {"infinite coordinate", {{0, 0, 0}, {0, inf, 0}}},
        {"NaN coordinate", {{nan, 0, 0}, {0, 1, 0}}},
    };
    for (const Case& c : cases) {
        StrandSet set = straightStrands(2, 2);
        // The bad strand gets index 2, between good ones, so the kept list must skip from 1 to 3
        // and not simply end early.
        set.addStrand(50, c.points);
        set.addStrand(51, {{0, 0, 0}, {1, 1, 1}});
        std::size_t bad = 0;
        const std::optional<LodPlan> filter = renderFilter(set, nullptr, &bad);
        ASSERT_TRUE(filter.has_value()) << c.what;
        EXPECT_EQ(bad, 1u) << c.what;
        EXPECT_EQ(filter->kept, (std::vector<uint64_t>{0, 1, 3})) << c.what;
        // Without a plan there are no scales to carry over, and each kept strand gets 1.
        EXPECT_EQ(filter->width_scale, (std::vector<float>{1, 1, 1})) << c.what;
    }
}

TEST(RenderFilter, RachisStrandsOfFeatherLayersAreNotCurves) {
    StrandSet set = straightStrands(4, 2);
    // The limit is 0.5 and belongs to the rachis: strands 1 and 3 go, while 0.49 remains a curve.
    set.addStrandChannel("rachis", 0.0f) = {0.0f, 0.5f, 0.49f, 1.0f};
    // Without layer geometry the channel means nothing.
    EXPECT_FALSE(renderFilter(set, nullptr, nullptr).has_value());
    // One small layer is enough to give the channel its meaning.
    auto layer = std::make_shared<FeatherLayer>();
    layer->samples.resize(2);
    layer->offsets = {0, 2};
    layer->ids = {0};
    set.addFeatherLayer(layer);
    std::size_t bad = 9;
    const std::optional<LodPlan> filter = renderFilter(set, nullptr, &bad);
    ASSERT_TRUE(filter.has_value());
    // Rachis strands are left out but are not bad, so a filter can come back with a count of 0.
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(filter->kept, (std::vector<uint64_t>{0, 2}));
}

TEST(RenderFilter, APlansWidthScalesAndCountsFollowItsStrands) {
    StrandSet set = straightStrands(4, 2);
    set.mutablePositions()[4].y = std::numeric_limits<float>::infinity();  // strand 2
    LodPlan plan;
    plan.kept = {0, 2, 3, 7};
    // One scale fewer than kept strands. Strand 3 must get 0.9 from its place in the plan, not the
    // 0.7 of the dropped strand 2.
    plan.width_scale = {0.5f, 0.7f, 0.9f};
    plan.culled = 4;
    plan.thinned = 5;
    plan.backfacing = 6;
    std::size_t bad = 0;
    const std::optional<LodPlan> filter = renderFilter(set, &plan, &bad);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(bad, 2u);  // strand 2 and the index past the set
    EXPECT_EQ(filter->kept, (std::vector<uint64_t>{0, 3}));
    EXPECT_EQ(filter->width_scale, (std::vector<float>{0.5f, 0.9f}));
    // The three counts pass through unchanged; the two strands dropped here are not added to them.
    EXPECT_EQ(filter->culled, 4u);
    EXPECT_EQ(filter->thinned, 5u);
    EXPECT_EQ(filter->backfacing, 6u);

    // Both strands are good, so no filter is needed, even though the plan has only one width scale
    // for two strands. The count left at 2 by the call above must return to 0.
    plan.kept = {1, 3};
    plan.width_scale = {0.5f};
    EXPECT_FALSE(renderFilter(set, &plan, &bad).has_value());
    EXPECT_EQ(bad, 0u);
}

TEST(RenderFilter, SameLayoutComparesCountsOffsetsAndIds) {
    const StrandSet a = straightStrands(3, 2);
    StrandSet moved = a;
    // Only a coordinate changes, which is no change of layout.
    moved.mutablePositions()[0].x = 5.0f;
    EXPECT_TRUE(sameStrandLayout(a, moved));
    StrandSet otherId = a;
    otherId.mutableIds()[1] = 77;
    EXPECT_FALSE(sameStrandLayout(a, otherId));
    // Seven points either way, split 2 2 3 against 3 2 2.
    StrandSet shortFirst = straightStrands(2, 2);
    shortFirst.addStrand(3, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
    StrandSet longFirst = straightStrands(1, 3);
    longFirst.addStrand(2, {{0, 0, 0}, {0, 1, 0}});
    longFirst.addStrand(3, {{0, 0, 0}, {0, 1, 0}});
    EXPECT_FALSE(sameStrandLayout(shortFirst, longFirst));
    EXPECT_FALSE(sameStrandLayout(a, straightStrands(2, 2)));
}

}  // namespace
}  // namespace quorvane::arnold
