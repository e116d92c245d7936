/*
 * Checks the steps that turn strands into card groups, on small sets whose answers can be worked
 * out by hand. Strands get a group number from a channel or from their root positions, with -1 for
 * those left out. Other tests share out card counts under a budget, merge groups down to a budget,
 * and split one clump into layered parts. Each step is called by itself, so no test needs the
 * result of another.
 */
#include <quorvane/cards/card_groups.h>

#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <set>

namespace quorvane {
namespace {

// Roots lie in rows of 20 along x, with the rows stepping along z: strand 25 at spacing 1 stands
// at (5, 0, 1). Spacing 0 puts all roots on one point.
StrandSet grid(std::size_t count, float spacing) {
    StrandSet set;
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3f root(spacing * static_cast<float>(i % 20), 0.0f, spacing * static_cast<float>(i / 20));
        set.addStrand(100 + i, {root, root + Vec3f(0, 1, 0)});
    }
    return set;
}

TEST(CardSettings, DefaultsAndTexts) {
    const CardSettings s;
    EXPECT_EQ(s.channel, "clumpId");
    EXPECT_EQ(s.minStrands, 3);
    EXPECT_EQ(s.padding, 0.004f);
    EXPECT_EQ(s.separationIterations, 8);
    ASSERT_EQ(s.widthProfile.keys.size(), 1u);
    EXPECT_EQ(s.widthProfile.keys[0], (std::pair<float, float>{0.0f, 1.0f}));
    EXPECT_EQ(crossStyleFromText("cross"), CardSettings::CrossStyle::Cross);
    // The match is case-sensitive, and a text it does not know gives Auto.
    EXPECT_EQ(crossStyleFromText("Cross"), CardSettings::CrossStyle::Auto);
    EXPECT_EQ(crossStyleFromText("single"), CardSettings::CrossStyle::Single);
    EXPECT_EQ(featherModeFromText("perFeather"), CardSettings::FeatherMode::PerFeather);
    EXPECT_EQ(featherModeFromText("PerFeather"), CardSettings::FeatherMode::Auto);
    EXPECT_EQ(featherModeFromText("perVane"), CardSettings::FeatherMode::PerVane);
    EXPECT_EQ(featherModeFromText("off"), CardSettings::FeatherMode::Off);
    const CardRequest r;
    EXPECT_EQ(r.clump, -1);
    EXPECT_EQ(r.set, -1);
    EXPECT_EQ(r.braid, -1);
    EXPECT_EQ(r.guide, nullptr);
}

TEST(GroupStrands, ByTheClumpChannelInOrderOfFirstValue) {
    StrandSet set = grid(5, 1.0f);
    std::vector<float>& clump = set.addStrandChannel("clumpId", 0.0f);
    // The list replaces the whole channel, so it needs one value per strand. 7.0 and 7.2 both
    // round to 7 and share group 0; 3 is the second value seen and becomes group 1.
    clump = {7.0f, 3.0f, 7.2f, 4.5f, std::nanf("")};
    const CardSettings settings;
    // 4.5 rounds half away from zero to 5; NaN names no clump.
    EXPECT_EQ(groupStrands(set, settings, {}), (std::vector<int32_t>{0, 1, 0, 2, -1}));
    // The mask covers two of the five strands, and those past its end count as unmasked. With
    // strand 0 out, 3 is seen first and takes 0, and 7 moves to 1.
    EXPECT_EQ(groupStrands(set, settings, {1, 0}), (std::vector<int32_t>{-1, 0, 1, 2, -1}));
}

TEST(GroupStrands, RootGroupingWhenTheChannelGroupsNothing) {
    StrandSet set = grid(400, 1.0f);
    set.addStrandChannel("clumpId", -1.0f);
    CardSettings settings;
    const std::vector<int32_t> byRoot = groupStrands(set, settings, {});
    std::set<int32_t> distinct(byRoot.begin(), byRoot.end());
    EXPECT_LE(distinct.size(), 60u);
    EXPECT_GT(distinct.size(), 10u);
    // A lowest number of 0 and a highest of count - 1 mean that the numbers have no gaps and no
    // strand is left at -1.
    EXPECT_EQ(*distinct.begin(), 0);
    EXPECT_EQ(static_cast<std::size_t>(*distinct.rbegin()), distinct.size() - 1);
    settings.channel.clear();
    EXPECT_EQ(groupStrands(set, settings, {}), byRoot);
    // maxCards 100 over 4 per clump and layers 5 (counted as 3): at most 8.
    settings.maxCards = 100;
    settings.cardsPerClump = 4;
    settings.layers = 5;
    const std::vector<int32_t> few = groupStrands(set, settings, {});
    EXPECT_LE(std::set<int32_t>(few.begin(), few.end()).size(), 8u);
}

TEST(GroupStrands, OneRootPointJoinsTheFirstSeedAndMaskedStrandsStayOut) {
    StrandSet set = grid(30, 0.0f);
    CardSettings settings;
    settings.channel.clear();
    std::vector<uint8_t> mask(30, 0);
    mask[4] = 1;
    const std::vector<int32_t> groups = groupStrands(set, settings, mask);
    for (std::size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i], i == 4 ? -1 : 0);
    EXPECT_EQ(groupStrands(StrandSet(), settings, {}).size(), 0u);
}

TEST(AllocateSubCards, CountsAndTheBudget) {
    // Ten strands at three a card give 3, three give 1, and two fall short and give none. The last
    // argument, 0, sets no budget.
    EXPECT_EQ(allocateSubCards({10, 3, 2}, 4, 3, 0), (std::vector<int32_t>{3, 1, 0}));
    EXPECT_EQ(allocateSubCards({10, 3, 2}, 4, 3, 3), (std::vector<int32_t>{2, 1, 0}));
    // Both groups would reach the cap of 4, which is 8 cards in all. Cutting to 5 leaves 2 and 3,
    // so on a tie the earlier group gives up the extra card.
    EXPECT_EQ(allocateSubCards({12, 12}, 4, 3, 5), (std::vector<int32_t>{2, 3}));
    // No group drops below one card, even over budget.
    EXPECT_EQ(allocateSubCards({5, 5, 5}, 1, 3, 1), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(allocateSubCards({4}, 0, 0, 0), (std::vector<int32_t>{1}));
}

TEST(MergeGroupsToBudget, FarthestSeedsAndUnchangedUnderBudget) {
    // Four groups of 3 along x at 0, 1, 10, 11; group 2 is the largest (4).
    StrandSet set;
    const std::vector<std::pair<float, int32_t>> strands = {{0, 0},  {0, 0},  {0, 0},  {1, 1},  {1, 1},
                                                            {1, 1},  {10, 2}, {10, 2}, {10, 2}, {10, 2},
                                                            {11, 3}, {11, 3}, {11, 3}, {5, -1}};
    std::vector<int32_t> groups;
    for (std::size_t i = 0; i < strands.size(); ++i) {
        set.addStrand(i, {Vec3f(strands[i].first, 0, 0), Vec3f(strands[i].first, 1, 0)});
        groups.push_back(strands[i].second);
    }
    std::vector<int32_t> same = groups;
    mergeGroupsToBudget(set, same, 4, 3);
    EXPECT_EQ(same, groups);
    std::vector<int32_t> two = groups;
    mergeGroupsToBudget(set, two, 2, 3);
    // Seeds: group 2 (largest), then the farthest from it, group 0.
    EXPECT_EQ(two, (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, -1}));
    std::vector<int32_t> one = groups;
    mergeGroupsToBudget(set, one, 1, 3);
    EXPECT_EQ(one, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
    std::vector<int32_t> none(3, -1);
    mergeGroupsToBudget(set, none, 1, 3);
    EXPECT_EQ(none, std::vector<int32_t>(3, -1));
}

// Strands of a clump in two depth shells (z = 0 and z = 1), each spread in x.
StrandSet shells(std::size_t perShell) {
    StrandSet set;
    for (std::size_t shell = 0; shell < 2; ++shell) {
        for (std::size_t i = 0; i < perShell; ++i) {
            const Vec3f root(0.1f * static_cast<float>(i), 0.0f, static_cast<float>(shell));
            // In this set ids equal indices: 0 to perShell - 1 lie at z = 0 and the rest at z = 1.
            set.addStrand(set.strandCount(), {root, root + Vec3f(0, 1, 0), root + Vec3f(0, 2, 0)});
        }
    }
    return set;
}

TEST(SplitClump, LayersTakeThePartsOuterFirstTheRemainder) {
    const StrandSet set = shells(12);
    std::vector<uint64_t> members(set.strandCount());
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = i;
    const std::vector<ClumpPart> one = splitClump(set, members, nullptr, 1, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].strands, members);
    const std::vector<ClumpPart> four = splitClump(set, members, nullptr, 4, 2);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0].layer, 0);
    EXPECT_EQ(four[1].layer, 0);
    EXPECT_EQ(four[2].layer, 1);
    EXPECT_EQ(four[3].layer, 1);
    std::size_t held = 0;
    for (const ClumpPart& p : four) {
        EXPECT_TRUE(std::is_sorted(p.strands.begin(), p.strands.end()));
        held += p.strands.size();
    }
    EXPECT_EQ(held, members.size());
    // The two shells are the two layers.
    std::set<uint64_t> inner(four[0].strands.begin(), four[0].strands.end());
    inner.insert(four[1].strands.begin(), four[1].strands.end());
    // Strand 0 is in one shell and strand 12 in the other, so exactly one of them may be in layer
    // 0. Which shell that is stays open.
    EXPECT_TRUE(inner.count(0) != inner.count(12));
    const std::vector<ClumpPart> five = splitClump(set, members, nullptr, 5, 2);
    // Five parts over two layers split 2 and 3, and the odd one goes to layer 1.
    EXPECT_EQ(std::count_if(five.begin(), five.end(), [](const ClumpPart& p) { return p.layer == 1; }), 3);
    // layers 3 with parts 1: one layer, one part.
    EXPECT_EQ(splitClump(set, members, nullptr, 1, 3).size(), 1u);
    // Members past the set are left out.
    members.push_back(999);
    for (const ClumpPart& p : splitClump(set, members, nullptr, 2, 1)) {
        for (uint64_t s : p.strands) EXPECT_LT(s, set.strandCount());
    }
}

}  // namespace
}  // namespace quorvane
