/*
 * Checks colour and iridescence lookups on small strand sets whose results can be worked out by
 * hand. The helpers build straight strands of three points and cards that list the first few
 * strands. Some tests write straight into the source's public arrays after construction, others
 * add channels to the set first so that the constructor picks them up.
 */
#include <quorvane/cards/card_colors.h>

#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Three points put t = 0.5 exactly on the middle one, and t = 0.25 halfway along the first
// segment.
StrandSet strands(std::size_t count) {
    StrandSet set;
    for (std::size_t i = 0; i < count; ++i) set.addStrand(i, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)});
    return set;
}

CardMesh::Card cardOf(std::size_t members) {
    CardMesh::Card card;
    for (std::size_t i = 0; i < members; ++i) card.strands.push_back(i);
    return card;
}

TEST(CardColorSource, FallbackWithoutColours) {
    const StrandSet set = strands(3);
    const CardColorSource source(set, Vec3f(0.3f, 0.2f, 0.12f));
    EXPECT_TRUE(source.pointColors.empty());
    EXPECT_EQ(source.colorAt(set, 1, 0.5f), Vec3f(0.3f, 0.2f, 0.12f));
    // Strand 99 does not exist, and the lookup has to answer with the fallback instead of reading
    // out of range.
    EXPECT_EQ(source.colorAt(set, 99, 0.5f), Vec3f(0.3f, 0.2f, 0.12f));
    EXPECT_EQ(source.iridescenceAt(set, 0, 0.5f), 0.0f);
    const std::vector<Vec3f> profile = cardColorProfile(cardOf(3), set, source);
    ASSERT_EQ(profile.size(), 8u);
    EXPECT_EQ(profile[0], Vec3f(0.3f, 0.2f, 0.12f));
    EXPECT_TRUE(cardColorProfile(CardMesh::Card{}, set, source).empty());
    EXPECT_EQ(cardEdgeIridescence(cardOf(3), set, source), (std::array<float, 2>{0.0f, 0.0f}));
}

TEST(CardColorSource, PointColoursAlongTheStrand) {
    StrandSet set = strands(2);
    CardColorSource source(set, Vec3f(0, 0, 0));
    // Six entries match the two strands of three points; with any other count colorAt would ignore
    // the array.
    source.pointColors = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0),
                          Vec3f(0, 0, 1), Vec3f(0, 0, 1), Vec3f(0, 0, 1)};
    EXPECT_EQ(source.colorAt(set, 0, 0.25f), Vec3f(0.5f, 0, 0));
    EXPECT_EQ(source.colorAt(set, 0, 1.0f), Vec3f(1, 1, 0));
    EXPECT_EQ(source.colorAt(set, 0, -3.0f), Vec3f(0, 0, 0));
    const std::vector<Vec3f> profile = cardColorProfile(cardOf(2), set, source);
    // The last step is t = 1, so it averages the end colours (1, 1, 0) and (0, 0, 1).
    EXPECT_EQ(profile[7], Vec3f(0.5f, 0.5f, 0.5f));
}

TEST(CardEdgeIridescence, HairTwiceAndFeathersBySide) {
    StrandSet set = strands(3);
    // Both channels must be in place before the source is built, because its constructor copies
    // the iridescence.
    set.addPointChannel("iridescence", 0.0f) = {0, 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f};
    set.addStrandChannel("side", 0.0f) = {-1.0f, 1.0f, 1.0f};
    const CardColorSource source(set, Vec3f(0, 0, 0));
    CardMesh::Card hair = cardOf(3);
    const std::array<float, 2> h = cardEdgeIridescence(hair, set, source);
    // The strand means are 0, 1 and 0.5, so hair averages to 0.5 and the side channel has no
    // effect.
    EXPECT_FLOAT_EQ(h[0], 0.5f);
    EXPECT_EQ(h[0], h[1]);
    CardMesh::Card feather = hair;
    feather.feather = 0;
    const std::array<float, 2> f = cardEdgeIridescence(feather, set, source);
    EXPECT_EQ(f[0], 0.0f);  // only strand 0 is on the -side
    // Strands 1 and 2 are on the plus side: (1 + 0.5) / 2.
    EXPECT_FLOAT_EQ(f[1], 0.75f);
    CardMesh::Card plusOnly;
    plusOnly.feather = 2;
    plusOnly.strands = {1, 2};
    // No member lies on the minus side, so that edge stays 0.
    EXPECT_EQ(cardEdgeIridescence(plusOnly, set, source)[0], 0.0f);
}

TEST(CardColorProfile, SamplesAtMost127Members) {
    const StrandSet set = strands(200);
    CardColorSource source(set, Vec3f(0, 0, 0));
    // With no point colours present, the strand colours decide the result.
    source.strandColors.assign(200, Vec3f(0, 0, 0));
    for (std::size_t i = 0; i < 200; i += 3) source.strandColors[i] = Vec3f(1, 0, 0);
    // 200 members: step 3, members 0, 3, ... 198, every one red.
    EXPECT_EQ(cardColorProfile(cardOf(200), set, source)[3], Vec3f(1, 0, 0));
    // 127 members: all sampled, a third of them red.
    EXPECT_NEAR(cardColorProfile(cardOf(127), set, source)[3].x, 43.0f / 127.0f, 1e-6f);
}

}  // namespace
}  // namespace quorvane
