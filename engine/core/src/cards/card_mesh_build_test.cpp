/*
 * Checks card building on small synthetic strand sets, made of vertical tufts and simple vaned
 * feathers. The helpers add strands and append matching channel values to plain vectors, which the
 * tests then assign to the set's channels; both must grow in the same order, since entry i
 * describes strand i. The tests cover card counts, order, the card budget, segment counts and
 * equal results for different thread counts.
 */
#include <quorvane/cards/card_mesh_build.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quorvane {
namespace {

// count vertical strands of length `length` in a tuft at x, clump channel id.
void addTuft(StrandSet& set, std::vector<float>& clumpIds, float x, std::size_t count, float clump,
             float length = 1.0f) {
    for (std::size_t k = 0; k < count; ++k) {
        const float a = 2.399963f * static_cast<float>(k);
        const float r = 0.02f;  // a ring: every strand equally spread, none an outlier
        const Vec3f root(x + r * std::cos(a), 0.0f, r * std::sin(a));
        std::vector<Vec3f> points;
        // Six points rise from y = 0 to length, while x drifts outward along the ring by up to
        // 0.05 at the tip, so the strands spread a little.
        for (int j = 0; j < 6; ++j)
            points.push_back(
                root + Vec3f(0.01f * static_cast<float>(j) * std::cos(a), length * static_cast<float>(j) / 5.0f, 0));
        set.addStrand(set.strandCount(), points, std::vector<float>(points.size(), 0.002f));
        // One entry per strand keeps the vector aligned with the strand indices.
        clumpIds.push_back(clump);
    }
}

// Strands are numbered tuft by tuft: with 6, 6, 6 the second tuft holds strands 6 to 11. The tests
// below count on that.
StrandSet threeTufts(std::size_t a, std::size_t b, std::size_t c) {
    StrandSet set;
    std::vector<float> ids;
    addTuft(set, ids, 0.0f, a, 0);
    addTuft(set, ids, 1.0f, b, 1);
    addTuft(set, ids, 2.0f, c, 2);
    // The channel is assigned after all strands exist, when ids has exactly one value for each.
    set.addStrandChannel("clumpId", -1.0f) = ids;
    return set;
}

TEST(BuildCardMesh, EmptyAndOneCardPerClump) {
    EXPECT_TRUE(buildCardMesh(StrandSet(), nullptr, CardSettings{}).empty());
    CardSettings settings;
    // With the single style each clump gives one card, so three tufts must give three.
    settings.crossStyle = CardSettings::CrossStyle::Single;
    const StrandSet set = threeTufts(6, 6, 6);
    const auto cards = buildCardMesh(set, nullptr, settings);
    ASSERT_EQ(cards.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(cards[c].clump, static_cast<int32_t>(c));
        EXPECT_EQ(cards[c].strands.size(), 6u);
        EXPECT_EQ(cards[c].colors.size(), 8u);
    }
    const CardMesh mesh = buildCards(set, nullptr, settings);
    EXPECT_EQ(mesh.cards.size(), 3u);
    // Three cards of nine stations, each a row of two vertices, which is the row size for across 1
    // without a spine.
    EXPECT_EQ(mesh.positions.size(), 3u * 9u * 2u);
}

TEST(BuildCardMesh, TheBudgetDropsTheSecondCardOfTheThinnestCross) {
    CardSettings settings;
    settings.crossStyle = CardSettings::CrossStyle::Cross;
    // Three crosses make six cards, one more than allowed. The candidates are the second cards,
    // and the tuft with five strands is the thinnest, so clump 1 keeps one card.
    settings.maxCards = 5;
    const StrandSet set = threeTufts(8, 5, 7);
    const auto cards = buildCardMesh(set, nullptr, settings);
    ASSERT_EQ(cards.size(), 5u);
    std::size_t ofClump1 = 0;
    for (const CardMesh::Card& c : cards) ofClump1 += c.clump == 1 ? 1 : 0;
    EXPECT_EQ(ofClump1, 1u);
}

TEST(BuildCardMesh, BraidsInIdOrderBeforeClumps) {
    StrandSet set = threeTufts(6, 6, 6);
    std::vector<float>& braid = set.addStrandChannel("braidId", -1.0f);
    // The ids run against the strand order: the first tuft gets 5 and the second 2. Braid 2 must
    // still come first, and its first strand is number 6.
    for (std::size_t i = 0; i < 6; ++i) braid[i] = 5.0f;
    for (std::size_t i = 6; i < 12; ++i) braid[i] = 2.0f;
    CardSettings settings;
    settings.crossStyle = CardSettings::CrossStyle::Single;
    const auto cards = buildCardMesh(set, nullptr, settings);
    ASSERT_GE(cards.size(), 3u);
    EXPECT_EQ(cards[0].braid, 2);
    EXPECT_EQ(cards[0].strands.front(), 6u);
    EXPECT_EQ(cards.back().clump, 0);  // the third tuft, renumbered
}

TEST(BuildCardMesh, SegmentsByLengthHonourTheSegmentCap) {
    StrandSet set;
    std::vector<float> ids;
    addTuft(set, ids, 0.0f, 6, 0, 1.0f);
    // The second tuft is about 0.3 times as long and would get round(8 * 0.3) = 2 segments by
    // length alone.
    addTuft(set, ids, 1.0f, 6, 1, 0.3f);
    set.addStrandChannel("clumpId", -1.0f) = ids;
    CardSettings settings;
    settings.crossStyle = CardSettings::CrossStyle::Single;
    settings.segmentsByLength = true;
    settings.segments = 8;
    // The minimum is cut to 8, equal to the maximum, so both cards end up with 8 segments and 9
    // stations.
    settings.minSegments = 12;  // at most the segments: 8
    for (const CardMesh::Card& c : buildCardMesh(set, nullptr, settings)) EXPECT_EQ(c.stations, 9);
}

TEST(BuildCardMesh, SameBitsOnOneThreadAndAllAndNaNStrandsBuild) {
    StrandSet set = threeTufts(12, 9, 20);
    // With six points per strand, position 7 is the second point of strand 1. Its length becomes
    // NaN, so that strand is skipped while the rest must still build.
    set.mutablePositions()[7] = Vec3f(std::nanf(""), 0.5f, 0);
    CardSettings settings;
    // Several layers, flyaways, shared textures and separation are all switched on so that the
    // comparison covers most of the parallel stages.
    settings.cardsPerClump = 2;
    settings.layers = 2;
    settings.flyawayCards = 2;
    settings.variations = 2;
    settings.separation = 0.3f;
    const auto all = buildCardMesh(set, nullptr, settings);
    setThreadCount(1);
    const auto one = buildCardMesh(set, nullptr, settings);
    // The thread setting is undone before the first assertion, so a failing ASSERT cannot leave
    // the later tests on one thread.
    setThreadCount(0);
    ASSERT_EQ(all.size(), one.size());
    for (std::size_t c = 0; c < all.size(); ++c) {
        // The sizes have to match before the memory comparison, which would otherwise read past
        // the shorter array. Comparing bytes allows no rounding difference at all.
        ASSERT_EQ(all[c].center.size(), one[c].center.size());
        EXPECT_EQ(std::memcmp(all[c].center.data(), one[c].center.data(), all[c].center.size() * sizeof(Vec3f)), 0);
        EXPECT_EQ(all[c].strands, one[c].strands);
        EXPECT_EQ(all[c].variationOf, one[c].variationOf);
    }
}

TEST(BuildCardMesh, PerFeatherCardsNoHair) {
    StrandSet set = threeTufts(6, 6, 6);
    CardSettings settings;
    // This mode masks all strands, even though the set has no feathers, so nothing is left for
    // hair cards.
    settings.featherMode = CardSettings::FeatherMode::PerFeather;
    EXPECT_TRUE(buildCardMesh(set, nullptr, settings).empty());
    settings.featherMode = CardSettings::FeatherMode::PerVane;
    EXPECT_FALSE(buildCardMesh(set, nullptr, settings).empty());
}

// A vaned feather: a shaft up +Y at x with barbs on both vanes.
void addVanedFeather(StrandSet& set, std::vector<float>& ids, std::vector<float>& shafts, std::vector<float>& sides,
                     std::vector<float>& clumps, float id, float x) {
    // Returns n evenly spaced points including both ends; n must be at least 2 because of the
    // division by n - 1.
    const auto line = [](const Vec3f& a, const Vec3f& b, int n) {
        std::vector<Vec3f> out;
        for (int i = 0; i < n; ++i) out.push_back(a + (b - a) * (static_cast<float>(i) / static_cast<float>(n - 1)));
        return out;
    };
    // The feather stands at z = 5, well away from the tufts around z = 0, and its clump value of
    // -1 keeps it out of the numbered clumps.
    set.addStrand(set.strandCount(), line(Vec3f(x, 0, 5), Vec3f(x, 1, 5), 5), std::vector<float>(5, 0.01f));
    ids.push_back(id);
    shafts.push_back(1.0f);
    sides.push_back(0.0f);
    clumps.push_back(-1.0f);
    // Nine heights with a barb on each side give 18 barbs, so a feather has 19 strands with its
    // shaft. The side channel is 1 or -1 to match the direction of the barb.
    for (int k = 1; k < 10; ++k) {
        const float y = 0.1f * static_cast<float>(k);
        for (float dir : {1.0f, -1.0f}) {
            set.addStrand(set.strandCount(), line(Vec3f(x, y, 5), Vec3f(x + 0.3f * dir, y + 0.1f, 5.05f), 4));
            ids.push_back(id);
            shafts.push_back(0.0f);
            sides.push_back(dir);
            clumps.push_back(-1.0f);
        }
    }
}

TEST(BuildCardMesh, FeatherCardsComeOffTheBudget) {
    StrandSet set;
    std::vector<float> clumps, ids, shafts, sides;
    for (int t = 0; t < 4; ++t) {
        // addTuft fills a separate vector here, whose values are then appended to the clump list
        // for the whole set.
        std::vector<float> tuft;
        addTuft(set, tuft, 2.0f * static_cast<float>(t), 6, static_cast<float>(t));
        clumps.insert(clumps.end(), tuft.begin(), tuft.end());
    }
    // The hair strands need their entries first: the feather helper appends after them, and only
    // then do the values line up with the strand indices.
    ids.assign(set.strandCount(), -1.0f);
    shafts.assign(set.strandCount(), 0.0f);
    sides.assign(set.strandCount(), 0.0f);
    for (int f = 0; f < 4; ++f) addVanedFeather(set, ids, shafts, sides, clumps, static_cast<float>(f), 2.0f * f);
    set.addStrandChannel("clumpId", -1.0f) = clumps;
    set.addStrandChannel("featherId", -1.0f) = ids;
    set.addStrandChannel("isShaft", 0.0f) = shafts;
    set.addStrandChannel("side", 0.0f) = sides;
    CardSettings settings;
    settings.crossStyle = CardSettings::CrossStyle::Cross;  // 8 hair cards without a budget
    // Four feather cards come off the ten and leave six for hair, so two of the four crosses lose
    // their second card.
    settings.maxCards = 10;
    const auto cards = buildCardMesh(set, nullptr, settings);
    std::size_t feathers = 0, hair = 0;
    for (const CardMesh::Card& c : cards) (c.feather >= 0 ? feathers : hair) += 1;
    EXPECT_EQ(feathers, 4u);
    EXPECT_EQ(hair, 6u);  // the budget left for hair after the feather cards
    // Feather cards come last.
    EXPECT_EQ(cards.back().feather, 3);
    // Zero lifts the limit, and all four crosses keep both cards.
    settings.maxCards = 0;
    std::size_t all = 0;
    for (const CardMesh::Card& c : buildCardMesh(set, nullptr, settings)) all += c.feather < 0 ? 1 : 0;
    EXPECT_EQ(all, 8u);
}

}  // namespace
}  // namespace quorvane
