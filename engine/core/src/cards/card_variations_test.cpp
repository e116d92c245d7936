/*
 * Checks the card descriptor's layout and weights on one straight card, then how cards of three
 * sizes are grouped, owned and mirrored, and last the colour fallback. Straight strips with known
 * lengths make the expected numbers easy to derive by hand.
 */
#include <quorvane/cards/card_variations.h>

#include <quorvane/foundation/strand_set.h>

#include "card_test_cards.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

using testing::straightCard;

// Only the strands listed on the card are read, so the same set serves for a strand on the card
// and one far off it.
TEST(CardDescriptor, SizeCoverageAndColour) {
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {Vec3f(0.1f, 0, 0), Vec3f(0.1f, 1, 0)});  // right of the centre line
    set->addStrand(2, {Vec3f(9, 0, 0), Vec3f(9, 1, 0)});        // off the card
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 0.5f, 5);
    card.strands = {0};
    CardColorSource source(*set, Vec3f(0.25f, 0, 0));
    const std::vector<float> d = cardDescriptor(card, *set, source);
    ASSERT_EQ(d.size(), 29u);
    EXPECT_NEAR(d[0], 0.0f, 1e-6f);  // 2 ln 1
    EXPECT_NEAR(d[1], 2.0f * std::log(0.5f), 1e-6f);
    // u = 0.1 / 0.5 + 0.5 = 0.7: column 2 of every row.
    float coverage = 0.0f;
    for (int row = 0; row < 6; ++row) {
        EXPECT_GT(d[2 + row * 4 + 2], 0.0f);
        for (int c = 0; c < 4; ++c) coverage += d[2 + row * 4 + c];
    }
    // Coverage is normalised, so the bins add up to the scale however many points were sampled.
    EXPECT_NEAR(coverage, 3.0f * std::sqrt(24.0f), 1e-4f);
    EXPECT_EQ(d[26], 1.0f);  // the fallback red, times 4
    // At x = 9 all points have u far above 1, so none is counted and the bins are 0 rather than a
    // division by zero.
    card.strands = {1};
    const std::vector<float> off = cardDescriptor(card, *set, source);
    for (int b = 2; b < 26; ++b) EXPECT_EQ(off[b], 0.0f);
}

// The strands all run along the centre lines, so only the length term separates the groups: 2 ln 1
// = 0, 2 ln 4 = 2.77 and 2 ln 16 = 5.55.
TEST(ShareCardTextures, OwnersVariationsAndMirroring) {
    auto set = std::make_shared<StrandSet>();
    std::vector<CardMesh::Card> cards;
    // Three sizes of card: 5 short, 3 mid, 2 long.
    const float lengths[10] = {1, 1, 1, 1, 1, 4, 4, 4, 16, 16};
    for (int i = 0; i < 10; ++i) {
        set->addStrand(i, {Vec3f(2.0f * i, 0, 0), Vec3f(2.0f * i, lengths[i], 0)});
        cards.push_back(straightCard(Vec3f(2.0f * i, 0, 0), lengths[i], 0.5f, 5));
        cards.back().strands = {static_cast<uint64_t>(i)};
    }
    shareCardTextures(cards, set, 3, true);
    EXPECT_EQ(textureCount(cards), 3u);
    // Equally near owners: the earlier card owns; variations alternate mirrored.
    EXPECT_EQ(cards[0].variationOf, -1);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(cards[i].variationOf, 0);
    EXPECT_TRUE(cards[1].mirrored);
    EXPECT_FALSE(cards[2].mirrored);
    EXPECT_TRUE(cards[3].mirrored);
    EXPECT_FALSE(cards[4].mirrored);
    EXPECT_EQ(cards[9].variationOf, 8);
    // As many variations as cards means no sharing, and the earlier assignments must be cleared.
    shareCardTextures(cards, set, 10, true);
    EXPECT_EQ(textureCount(cards), 10u);
    shareCardTextures(cards, set, 0, true);
    for (const CardMesh::Card& c : cards) EXPECT_FALSE(c.mirrored);
}

TEST(CardColorSources, DefaultTakesTheGivenFallback) {
    const CardColorSources sources = cardColorSources({}, nullptr, Vec3f(1, 2, 3));
    EXPECT_EQ(sources.forSet(nullptr).fallback, Vec3f(1, 2, 3));
}

}  // namespace
}  // namespace quorvane
