/*
 * Checks frames, root normals, the point grid and card coordinates against values that follow from
 * simple shapes. The scalp is a single triangle in the z = 0 plane, and the cards come from
 * straightCard, running up the y axis. Several calls share one hint on purpose, so the later ones
 * also exercise the windowed segment search.
 */
#include <quorvane/cards/card_geometry.h>

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "card_test_cards.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

using testing::straightCard;

TEST(ScalpSeededFrames, ScalpOrUpMadePerpendicular) {
    const std::vector<Vec3f> sideways = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0)};
    const std::vector<Frame> f = scalpSeededFrames(sideways, nullptr);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_NEAR(f[0].normal.y, 1.0f, 1e-6f);
    // Straight up: (0, 1, 0) vanishes and a perpendicular takes over.
    const std::vector<Vec3f> up = {Vec3f(0, 0, 0), Vec3f(0, 1, 0)};
    const std::vector<Frame> g = scalpSeededFrames(up, nullptr);
    // Which perpendicular is chosen does not matter, only that it is one and has unit length.
    EXPECT_NEAR(dot(g[0].normal, Vec3f(0, 1, 0)), 0.0f, 1e-6f);
    EXPECT_NEAR(g[0].normal.length(), 1.0f, 1e-6f);
    // The corners are wound so that the triangle's normal is +z, which is already perpendicular to
    // the x-directed curve and survives the projection unchanged.
    const ScalpMesh floor({Vec3f(-5, -5, 0), Vec3f(5, -5, 0), Vec3f(0, 5, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    EXPECT_NEAR(scalpSeededFrames(sideways, &floor)[0].normal.z, 1.0f, 1e-6f);
    EXPECT_TRUE(scalpSeededFrames({}, nullptr).empty());
}

TEST(MeanRootNormal, ValidRootsOrTheFallback) {
    const ScalpMesh floor({Vec3f(-5, -5, 0), Vec3f(5, -5, 0), Vec3f(0, 5, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    StrandSet set;
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{-1, 0.2f, 0.2f});
    set.addStrand(2, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{0, 0.2f, 0.2f});
    const Vec3f fallback(1, 2, 3);
    // Strand 0 has triangle -1, so no root counts and the fallback comes back untouched.
    EXPECT_EQ(meanRootNormal({0}, set, &floor, fallback), fallback);
    // Of the members, 0 has no valid root and 7 does not exist; strand 1 alone supplies the
    // normal.
    EXPECT_NEAR(meanRootNormal({0, 1, 7}, set, &floor, fallback).z, 1.0f, 1e-6f);
}

TEST(CardPointGrid, CellsKeysAndQueries) {
    EXPECT_EQ(cellKey(0, 0, 1), 1u);
    EXPECT_EQ(cellKey(1, 0, 0), uint64_t{1} << 42);
    // Shifting left by 42 drops the upper bits of 0xffffffff, so both sides keep just the 22 bits
    // that fit.
    EXPECT_EQ(cellKey(-1, 0, 0) >> 42, (uint64_t{0xffffffff} << 42) >> 42);
    const std::vector<Vec3f> points = {Vec3f(-0.5f, 0, 0), Vec3f(0.5f, 0, 0), Vec3f(0, 0.5f, 0), Vec3f(3, 3, 3)};
    const CardPointGrid grid(points, 1.0f);
    // Equally near: the one met first (lower z cell, then y, then x): (-0.5, 0, 0) in cell -1.
    EXPECT_EQ(grid.nearest(Vec3f(0, 0, 0), 1.0f), (std::pair<int64_t, float>{0, 0.5f}));
    // Exactly at the radius: within finds it, nearest does not.
    EXPECT_EQ(grid.nearest(Vec3f(0, 0, 0), 0.5f), (std::pair<int64_t, float>{-1, 0.5f}));
    // Point 0 sits in x cell -1 and is met first; points 1 and 2 share cell 0 and keep their index
    // order.
    EXPECT_EQ(grid.within(Vec3f(0, 0, 0), 0.5f), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(grid.nearest(Vec3f(10, 10, 10), 1.0f).first, -1);
    EXPECT_EQ(CardPointGrid(points, 0.0f).cell(), 1e-6f);
    // Coordinates no cell index can hold are refused by no conversion.
    const std::vector<Vec3f> wild = {Vec3f(std::nanf(""), 1e30f, -1e30f)};
    const CardPointGrid odd(wild, 1.0f);
    // The NaN coordinate lands in cell 0 and the huge ones in the outermost cells, out of reach of
    // this query.
    EXPECT_EQ(odd.nearest(Vec3f(0, 0, 0), 1.0f).first, -1);
    EXPECT_TRUE(odd.within(Vec3f(std::nanf(""), 0, 0), std::nanf("")).empty());
}

TEST(CardCoordinates, OnTheLineAcrossAndPastTheTip) {
    const CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 0.5f, 5);
    int32_t hint = -1;
    // Point 8 of a path with 32 equal segments, hence v = 8 / 32.
    const CardPoint on = cardCoordinates(card, card.path[8], hint);
    EXPECT_FLOAT_EQ(on.u, 0.5f);
    EXPECT_EQ(on.depth, 0.0f);
    EXPECT_EQ(on.across, 0.0f);
    EXPECT_NEAR(on.v, 0.25f, 1e-6f);
    const CardPoint side = cardCoordinates(card, Vec3f(0.125f, 0.5f, 0.2f), hint);
    // 0.125 / 0.5 + 0.5 = 0.75.
    EXPECT_FLOAT_EQ(side.u, 0.75f);
    EXPECT_FLOAT_EQ(side.depth, 0.2f);
    // Beyond the tip v exceeds 1 and the distance adds the overshoot.
    const CardPoint past = cardCoordinates(card, Vec3f(0, 1.25f, 0), hint);
    EXPECT_NEAR(past.v, 1.25f, 1e-5f);
    int32_t h = -1;
    EXPECT_NEAR(distanceToCard(card, 1.0f, Vec3f(0, 1.25f, 0), h), 0.25f, 1e-5f);
    // Flat: inside the outline the distance is the depth.
    EXPECT_NEAR(distanceToCard(card, 1.0f, Vec3f(0.1f, 0.5f, -0.3f), h), 0.3f, 1e-6f);
    // A far hint lands on the window's edge and the full search corrects it.
    int32_t far = 30;
    cardCoordinates(card, Vec3f(0, 0.1f, 0), far);
    EXPECT_EQ(far, 3);
}

TEST(CardCoordinates, SpineCardsFoldEachHalf) {
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 1.0f, 5, 2);
    card.spine = true;
    card.spineOffset = 0.1f;
    // A slope of 1 tilts the right half by 45 degrees; the left half stays flat, so the two
    // results show which list was read.
    card.pathFoldRight.assign(card.path.size(), 1.0f);
    card.pathFoldLeft.assign(card.path.size(), 0.0f);
    int32_t hint = -1;
    const CardPoint right = cardCoordinates(card, Vec3f(0.3f, 0.5f, 0.2f), hint);
    const float r = 1.0f / std::sqrt(2.0f);
    EXPECT_NEAR(right.normal.x, -r, 1e-6f);
    // The point is 0.2 to the right of the spine at 0.1 and 0.2 above it, so it lies in the tilted
    // plane.
    EXPECT_NEAR(right.depth, (0.2f * r) - (0.2f * r), 1e-6f);  // on the folded half
    const CardPoint left = cardCoordinates(card, Vec3f(-0.3f, 0.5f, 0.2f), hint);
    EXPECT_NEAR(left.normal.z, 1.0f, 1e-6f);
    EXPECT_NEAR(left.depth, 0.2f, 1e-6f);
}

TEST(CardFitDistances, OwnCardsOrEvery) {
    StrandSet set;
    set.addStrand(1, {Vec3f(0, 0, 0.1f), Vec3f(0, 1, 0.1f)});
    set.addStrand(2, {Vec3f(5, 0, 0), Vec3f(5, 1, 0)});
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 0.5f, 5);
    // Strand 9 is not in the set and must be ignored.
    card.strands = {0, 9};
    const std::vector<float> own = cardFitDistances(set, {card}, 1, false);
    // Strand 1 belongs to no card and adds no samples, so both entries come from strand 0.
    ASSERT_EQ(own.size(), 2u);  // samples 1 counts as 2
    EXPECT_NEAR(own[0], 0.1f, 1e-6f);
    const std::vector<float> all = cardFitDistances(set, {card}, 4, true);
    ASSERT_EQ(all.size(), 8u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // With every card allowed, the strand at x = 5 is measured too; it is 4.75 away from the
    // card's edge at 0.25.
    EXPECT_GT(all.back(), 4.0f);
    EXPECT_NEAR(strandDistanceToCard(set, 0, card), 0.1f, 1e-6f);
}

}  // namespace
}  // namespace quorvane
