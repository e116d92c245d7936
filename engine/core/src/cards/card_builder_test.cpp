/*
 * Checks quantile selection, the median line and whole card builds on small synthetic strand sets
 * whose expected results can be worked out by hand. Most cases start from one flat fan of upright
 * strands and vary the settings, request or scalp, then compare cards with each other or with
 * known angles, counts and indices. Further cases cover outlier rejection, damaged input and
 * identical bits for different thread counts.
 */
#include <quorvane/cards/card_builder.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quorvane {
namespace {

constexpr float kPi = 3.14159265f;

std::vector<uint64_t> allOf(const StrandSet& set) {
    std::vector<uint64_t> out(set.strandCount());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

// count vertical strands of length 1 around the y axis, each at radius r
// and angle k, widths 0.001.
StrandSet tuft(std::size_t count, float radius, float twistTurns = 0.0f) {
    StrandSet set;
    for (std::size_t k = 0; k < count; ++k) {
        // Spreads the strands evenly from -1 to 1, so they form a flat fan through the y axis, not
        // a ring; a single strand sits on the axis. Twist turns that fan steadily with height, by
        // 180 degrees at the top for 0.5 turns.
        const float u = count > 1 ? -1.0f + 2.0f * static_cast<float>(k) / static_cast<float>(count - 1) : 0.0f;
        std::vector<Vec3f> points;
        for (int j = 0; j < 9; ++j) {
            const float y = static_cast<float>(j) / 8.0f;
            const float theta = twistTurns * 2.0f * kPi * y;
            points.push_back(Vec3f(radius * u * std::cos(theta), y, radius * u * std::sin(theta)));
        }
        set.addStrand(k, points, std::vector<float>(points.size(), 0.001f));
    }
    return set;
}

TEST(Quantile, SelectionWithNaNLast) {
    std::vector<float> none;
    EXPECT_EQ(quantile(none, 0.5f), 0.0f);
    std::vector<float> v = {5, std::nanf(""), 1, 3, 2};
    EXPECT_EQ(quantile(v, 0.5f), 3.0f);  // index 2 of 1, 2, 3, 5, NaN
    std::vector<float> w = {5, std::nanf(""), 1, 3, 2};
    EXPECT_EQ(quantile(w, 0.7f), 5.0f);  // index round(2.8) = 3
    std::vector<float> x = {5, std::nanf(""), 1};
    // round(2 * 1.0) = 2 is the last place, which is where the NaN sorts.
    EXPECT_TRUE(std::isnan(quantile(x, 1.0f)));
}

TEST(MedianCurve, OneStrandIsExtendedAlongItsTip) {
    StrandSet set;
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)});
    const std::vector<Vec3f> curve = medianCurve(set, {0});
    ASSERT_EQ(curve.size(), 33u);
    EXPECT_EQ(curve[0], Vec3f(0, 0, 0));
    // The strand is 2 long and ends at the median's own tip, so the reach is 0 and the line grows
    // by 1 percent of 2, to 2.02.
    EXPECT_NEAR(curve.back().y, 2.02f, 1e-5f);
    // Two members: the upper median per axis.
    set.addStrand(2, {Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(1, 2, 0)});
    // With two members the rank is round(0.5) = 1, the larger of x = 0 and x = 1.
    EXPECT_EQ(medianCurve(set, {0, 1})[0].x, 1.0f);
}

TEST(BuildGroupCards, OneOfASetOfThreeTurnsSixtyDegrees) {
    const StrandSet set = tuft(12, 0.05f);
    CardSettings settings;
    CardRequest request;
    request.setSize = 3;
    request.setIndex = 0;
    const std::vector<CardMesh::Card> first = buildGroupCards(set, allOf(set), nullptr, settings, request, nullptr);
    request.setIndex = 1;
    const std::vector<CardMesh::Card> second = buildGroupCards(set, allOf(set), nullptr, settings, request, nullptr);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    for (std::size_t s = 0; s < 33; ++s) {
        // Ribbon 1 of 3 stands at 180 / 3 = 60 degrees from ribbon 0, and the cosine of 60 degrees
        // is 0.5. It holds at each point because both calls share the same centre and frames, and
        // fitted twist is dropped for sets.
        EXPECT_NEAR(dot(first[0].pathNormal[s], second[0].pathNormal[s]), 0.5f, 1e-5f);
    }
    EXPECT_EQ(first[0].strands, allOf(set));
    EXPECT_EQ(first[0].stations, 9);
    EXPECT_EQ(first[0].center.size(), 9u);
    EXPECT_EQ(first[0].path.size(), 33u);
    EXPECT_EQ(first[0].maxWidth, *std::max_element(first[0].pathWidth.begin(), first[0].pathWidth.end()));
    // Without a set size, a cross builds every ribbon.
    settings.crossStyle = CardSettings::CrossStyle::Cross;
    settings.crossCount = 9;  // clamped to 6
    EXPECT_EQ(buildGroupCards(set, allOf(set), nullptr, settings, CardRequest{}, nullptr).size(), 6u);
    CardRequest braid;
    braid.braid = 4;
    braid.crossCount = 0;  // clamped to 1
    const auto braided = buildGroupCards(set, allOf(set), nullptr, settings, braid, nullptr);
    // The braid request overrides the cross style still present in settings, so one card comes
    // back instead of six.
    ASSERT_EQ(braided.size(), 1u);
    EXPECT_EQ(braided[0].braid, 4);
    // An empty member list returns before any shape is built.
    EXPECT_TRUE(buildGroupCards(set, {}, nullptr, settings, CardRequest{}, nullptr).empty());
}

TEST(BuildGroupCards, FitTwistStopsAtOneHundredDegrees) {
    const StrandSet set = tuft(20, 0.1f, 0.5f);  // a flat fan turning 180 degrees
    CardSettings settings;
    settings.crossStyle = CardSettings::CrossStyle::Single;
    const std::vector<CardMesh::Card> cards = buildGroupCards(set, allOf(set), nullptr, settings, {}, nullptr);
    ASSERT_EQ(cards.size(), 1u);
    // Without fitting, the card follows its frames plus the twist setting. That setting turns both
    // cards alike and so cancels out of the comparison.
    settings.fitTwist = 0.0f;
    const auto plain = buildGroupCards(set, allOf(set), nullptr, settings, {}, nullptr);
    // The fitted turn against the untwisted card's frames, root to tip.
    const auto angleAt = [&](std::size_t s) {
        // Expresses the fitted normal in the plain card's normal and side directions, which gives
        // the turn between the two cards at one point.
        return std::atan2(dot(cards[0].pathNormal[s], plain[0].pathSide[s]),
                          dot(cards[0].pathNormal[s], plain[0].pathNormal[s]));
    };
    // The slope limit of 0.0545415 radians over 32 intervals comes to 1.74533 radians, or 100
    // degrees. The absolute value is taken because the card turns against the sign of the fitted
    // angle.
    EXPECT_NEAR(std::fabs(angleAt(32) - angleAt(0)) * 180.0f / kPi, 100.0f, 1e-3f);
}

TEST(BuildGroupCards, ScalpClearanceAndRootAnchors) {
    // The winding 0, 2, 1 makes the triangle face up: (5, 0, 10) cross (10, 0, 0) is (0, 100, 0),
    // the side the strands grow on.
    const ScalpMesh floor({Vec3f(-5, 0, -5), Vec3f(5, 0, -5), Vec3f(0, 0, 5)}, {ScalpMesh::Triangle{0, 2, 1}});
    const StrandSet set = tuft(8, 0.05f);
    CardSettings settings;
    settings.crossStyle = CardSettings::CrossStyle::Single;
    const auto cards = buildGroupCards(set, allOf(set), &floor, settings, {}, nullptr);
    ASSERT_EQ(cards.size(), 1u);
    // The strands start at y = 0, right on the surface, so any positive height comes from the
    // clearance step.
    EXPECT_GT(cards[0].path[0].y, 0.0f);  // lifted off the scalp at the root
    EXPECT_FALSE(cards[0].rootAnchors.empty());
    ASSERT_EQ(cards[0].shadeNormal.size(), cards[0].center.size());
    // Exact equality on purpose: the same input must give the same path again.
    EXPECT_EQ(buildGroupCards(set, allOf(set), &floor, settings, {}, nullptr)[0].path, cards[0].path);
}

TEST(BuildGroupCards, OutliersAreRejectedOnce) {
    StrandSet set = tuft(12, 0.02f);
    // A strand three units away from a bundle 0.02 in radius, far beyond any limit based on the
    // median spread.
    set.addStrand(99, {Vec3f(3, 0, 0), Vec3f(3, 1, 0)}, {0.001f, 0.001f});
    CardSettings settings;
    std::vector<uint64_t> rejects;
    const auto cards = buildGroupCards(set, allOf(set), nullptr, settings, {}, &rejects);
    // Rejects hold positions in the set, here 12, not the 99 passed to addStrand().
    EXPECT_EQ(rejects, (std::vector<uint64_t>{12}));
    ASSERT_FALSE(cards.empty());
    EXPECT_EQ(cards[0].strands.size(), 12u);
    // Without a reject list the outlier stays a member.
    EXPECT_EQ(buildGroupCards(set, allOf(set), nullptr, settings, {}, nullptr)[0].strands.size(), 13u);
}

TEST(BuildGroupCards, AFlyawayGroupDropsManyStrandsWithoutDeepCalls) {
    // 20,000 strands: a tight bundle and 120 strands spread far around it,
    // dropped one at a time, farthest first.
    StrandSet set = tuft(19880, 0.005f);
    for (uint64_t k = 0; k < 120; ++k) {
        const float a = 0.1f * static_cast<float>(k);
        // The radius grows with k from 0.5 to 0.976, so the farthest strand is also the last one
        // added.
        const float r = 0.5f + 0.004f * static_cast<float>(k);
        const Vec3f root(r * std::cos(a), 0.0f, r * std::sin(a));
        set.addStrand(100000 + k, {root, root + Vec3f(0, 1, 0)}, {0.001f, 0.001f});
    }
    CardRequest request;
    request.flyaway = true;
    std::vector<uint64_t> rejects;
    const auto cards = buildGroupCards(set, allOf(set), nullptr, CardSettings{}, request, &rejects);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].flyaway);
    // Only the tight bundle is left, at indices 0 to 19879; the 120 strands around it follow from
    // 19880.
    EXPECT_EQ(cards[0].strands.size(), 19880u);
    ASSERT_EQ(rejects.size(), 120u);
    EXPECT_EQ(rejects.front(), 19999u);  // the farthest goes first
    // Dropping by distance therefore walks the indices down from 19999, and the nearest stray goes
    // last.
    EXPECT_EQ(rejects.back(), 19880u);
}

TEST(BuildGroupCards, DamagedInputBuildsUnderTheSanitizers) {
    StrandSet set = tuft(9, 0.05f);
    // Each fan strand has 9 points, so position 3 belongs to the first strand, whose cached curves
    // then carry the NaN.
    set.mutablePositions()[3] = Vec3f(std::nanf(""), 0, 0);
    // A strand without points takes the zero-filled path through the cache. It is added before the
    // member list is made, so it is a member too.
    set.addStrand(50, {});
    CardSettings settings;
    std::vector<uint64_t> members = allOf(set);
    members.push_back(777);  // past the set: skipped
    std::vector<uint64_t> rejects;
    const auto cards = buildGroupCards(set, members, nullptr, settings, {}, &rejects);
    // How many cards come out is left open; the test asks only that the build finishes and lists
    // strands that exist.
    for (const CardMesh::Card& card : cards) {
        for (uint64_t m : card.strands) EXPECT_LT(m, set.strandCount());
    }
}

TEST(BuildGroupCards, SameBitsOnOneThreadAndAll) {
    const StrandSet set = tuft(64, 0.05f, 0.1f);
    const ScalpMesh floor({Vec3f(-5, 0, -5), Vec3f(5, 0, -5), Vec3f(0, 0, 5)}, {ScalpMesh::Triangle{0, 2, 1}});
    CardSettings settings;
    CardRequest request;
    request.ruffled = true;
    // An odd sub-group reverses the ruffle, so the negative direction is the one compared here.
    request.subGroup = 1;
    const auto all = buildGroupCards(set, allOf(set), &floor, settings, request, nullptr);
    setThreadCount(1);
    const auto one = buildGroupCards(set, allOf(set), &floor, settings, request, nullptr);
    // Runs ahead of the ASSERT below, which leaves the test at once on failure and would otherwise
    // skip this call for the tests that follow.
    setThreadCount(0);
    ASSERT_EQ(all.size(), one.size());
    for (std::size_t c = 0; c < all.size(); ++c) {
        // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(all[c].path.data(), one[c].path.data(), 33 * sizeof(Vec3f)), 0);
        EXPECT_EQ(all[c].pathWidth, one[c].pathWidth);
    }
}

}  // namespace
}  // namespace quorvane
