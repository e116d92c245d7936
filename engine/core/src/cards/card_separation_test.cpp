/*
 * Checks the separation on two narrow cards that cross halfway up, and on inputs that must come
 * back unchanged. The helpers build fresh cards on every call, so a new crossingPair serves as the
 * untouched reference after the first one has been modified.
 */
#include <quorvane/cards/card_separation.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

// A card of 33 path samples from a to b, across x, facing the given normal.
CardMesh::Card lineCard(const Vec3f& a, const Vec3f& b, const Vec3f& normal, float width) {
    CardMesh::Card card;
    // Nine stations over 33 samples fall on every fourth sample, so the last station matches the
    // last path point and its offset.
    card.stations = 9;
    for (int i = 0; i < 33; ++i) {
        const float t = static_cast<float>(i) / 32.0f;
        card.path.push_back(a + (b - a) * t);
        card.pathSide.push_back(Vec3f(1, 0, 0));
        card.pathNormal.push_back(normal.normalized());
        card.pathWidth.push_back(width);
    }
    card.resample();
    return card;
}

std::vector<CardMesh::Card> crossingPair() {
    // The second card runs from z = -0.04 to 0.04 and so passes through the first at y = 0.5. Its
    // normal is perpendicular to that slope: -0.08 x 1 + 1 x 0.08 = 0.
    return {lineCard(Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1), 0.2f),
            lineCard(Vec3f(0.02f, 0, -0.04f), Vec3f(0.02f, 1, 0.04f), Vec3f(0, -0.08f, 1), 0.2f)};
}

TEST(SeparateCards, CrossingCardsPartWithRootsHeld) {
    std::vector<CardMesh::Card> cards = crossingPair();
    // The wanted gap is 0.5 x 0.2 = 0.1, while the tips start only 0.04 apart.
    separateCards(cards, 0.5f, 0.0f, 8);
    bool anyMoved = false;
    for (const CardMesh::Card& card : cards) {
        if (card.pathOffset.empty()) continue;
        ASSERT_EQ(card.pathOffset.size(), card.path.size());
        // Exact equality is justified, because the fitted push is multiplied by a ramp that is 0
        // at the root.
        EXPECT_EQ(card.pathOffset[0], Vec3f(0, 0, 0));
        for (const Vec3f& o : card.pathOffset) {
            EXPECT_LE(o.length(), 0.5f * 0.2f + 1e-6f);
            anyMoved = anyMoved || o.length() > 0.0f;
        }
        // The stations take the offsets.
        EXPECT_EQ(card.center.back(), card.path.back() + card.pathOffset.back());
    }
    EXPECT_TRUE(anyMoved);
    // The tips end farther apart along z than they started.
    const float before = std::fabs(crossingPair()[1].center.back().z - crossingPair()[0].center.back().z);
    EXPECT_GT(std::fabs(cards[1].center.back().z - cards[0].center.back().z), before);
}

TEST(SeparateCards, OneFeathersCardsAndIdleCallsChangeNothing) {
    std::vector<CardMesh::Card> feather = crossingPair();
    // The same feather index on both cards keeps them from forming a pair, although they cross.
    feather[0].feather = 3;
    feather[1].feather = 3;
    separateCards(feather, 0.5f, 0.5f, 8);
    EXPECT_TRUE(feather[0].pathOffset.empty());
    EXPECT_TRUE(feather[1].pathOffset.empty());
    EXPECT_EQ(feather[1].center, crossingPair()[1].center);

    std::vector<CardMesh::Card> idle = crossingPair();
    separateCards(idle, 0.5f, 0.0f, 0);
    EXPECT_TRUE(idle[0].pathOffset.empty());
    std::vector<CardMesh::Card> one = {crossingPair()[0]};
    separateCards(one, 0.5f, 0.0f, 8);
    EXPECT_TRUE(one[0].pathOffset.empty());
    // Far apart: no pair, offsets dropped again.
    std::vector<CardMesh::Card> apart = {lineCard(Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1), 0.2f),
                                         lineCard(Vec3f(5, 0, 0), Vec3f(5, 1, 0), Vec3f(0, 0, 1), 0.2f)};
    // Each box reaches 0.1 + 0.1 = 0.2 sideways, far less than the distance of 5.
    separateCards(apart, 0.5f, 0.0f, 8);
    EXPECT_TRUE(apart[0].pathOffset.empty() && apart[1].pathOffset.empty());
}

TEST(SeparateCards, HandMadeCardsWithShortPathArraysAreLeftAlone) {
    std::vector<CardMesh::Card> cards = crossingPair();
    // Three sides for 33 path points make the first card unusable, and the added card has no path
    // at all, so the remaining card finds no partner.
    cards[0].pathSide.resize(3);
    cards.push_back(CardMesh::Card{});
    separateCards(cards, 0.5f, 0.0f, 8);
    EXPECT_TRUE(cards[0].pathOffset.empty());
    EXPECT_TRUE(cards[2].pathOffset.empty());
}

}  // namespace
}  // namespace quorvane
