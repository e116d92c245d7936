/*
 * Pins down the geometry a card derives from its own arrays: cross-sections at a station, the root
 * section fading into scalp anchors, the tint ratio, and the stations resampled from the path.
 * Cards mostly come from straightCard, which lays the path along y with the side on x and the
 * normal on z, so expected points can be worked out by hand. Several tests change one card step by
 * step, so later checks rely on the state left by earlier ones, and resample must be called again
 * before an edit to a path array shows in the stations.
 */
#include <quorvane/cards/card_mesh.h>

#include <quorvane/scalp/scalp_mesh.h>

#include "card_test_cards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

using testing::straightCard;

TEST(CardMesh, Defaults) {
    const CardMesh::Card card;
    EXPECT_EQ(card.cell, (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(card.clump, -1);
    EXPECT_EQ(card.braid, -1);
    EXPECT_EQ(card.feather, -1);
    EXPECT_EQ(card.variationOf, -1);
    EXPECT_EQ(card.across, 1);
    EXPECT_EQ(card.stations, 0);
    const CardMesh mesh;
    EXPECT_EQ(mesh.padding, 0.004f);
    EXPECT_EQ(mesh.atlasSize, 0);
    EXPECT_EQ(mesh.thinnestStrand, 1.0f);
    EXPECT_EQ(textureCount({}), 0u);
}

TEST(CardMesh, CrossSectionsPlainBowedAndSpine) {
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 2.0f, 3, 2);
    // With width 2 the half-width is 1, so the edges sit at x = -1 and 1 and only the middle point
    // leaves the card's plane.
    card.curvature = 1.0f;
    // across 2 without a spine: the bowed form, middle point lifted by b.
    std::vector<Vec3f> plain = card.crossSection(0);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], Vec3f(-1, 0, 0));
    EXPECT_EQ(plain[1], Vec3f(0, 0, 1));
    EXPECT_EQ(plain[2], Vec3f(1, 0, 0));
    card.across = 0;
    EXPECT_EQ(card.crossSection(0).size(), 2u);
    card.spine = true;
    card.across = 3;
    EXPECT_EQ(card.crossSection(0).size(), 4u);

    card.across = 2;
    // The half-width is 1, so an offset of 5 becomes 1. The right wing then has no width left and
    // collapses onto the spine point, while the left wing spans the full width of 2.
    card.spineOffset = 5.0f;  // past the edge: clamped onto the +side edge
    card.foldLeft = {0.5f};   // shorter than the stations: flat past it
    std::vector<Vec3f> spine = card.crossSection(0);
    ASSERT_EQ(spine.size(), 3u);
    EXPECT_EQ(spine[1], Vec3f(1, 0, 0));
    EXPECT_EQ(spine[0], Vec3f(-1, 0, 1));  // (b + o) x fl = 2 x 0.5
    EXPECT_EQ(spine[2], Vec3f(1, 0, 0));
    // foldLeft holds a value for station 0 only, so station 1 has slope 0 and its left edge stays
    // at z = 0.
    EXPECT_EQ(card.crossSection(1)[0], Vec3f(-1, 0.5f, 0));
    EXPECT_THROW(card.crossSection(3), std::out_of_range);
}

TEST(CardMesh, AnchoredCrossSectionFadesOverTheFirstTenth) {
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 2.0f, 41);
    const std::vector<Vec3f> root = card.crossSection(0);
    // Each anchor is the root point raised by 1 in z, so the z of a blended point reads directly
    // as the anchor's remaining weight.
    card.rootAnchors = {root[0] + Vec3f(0, 0, 1), root[1] + Vec3f(0, 0, 1)};
    EXPECT_EQ(card.anchoredCrossSection(0, root), card.rootAnchors);
    // Station 2 of 41 sits at 0.05: half-way.
    const std::vector<Vec3f> half = card.anchoredCrossSection(2, root);
    EXPECT_FLOAT_EQ(half[0].z, 0.5f);
    // Station 4 of 41 is at 4 / 40 = 0.1, where the fade has ended, so the result must equal the
    // plain section exactly.
    EXPECT_EQ(card.anchoredCrossSection(4, root), card.crossSection(4));
    // Anchors count only when there is one per cross-section point. Three anchors for two points
    // are ignored as a whole, even at the root.
    card.rootAnchors.push_back(Vec3f(9, 9, 9));
    EXPECT_EQ(card.anchoredCrossSection(0, root), card.crossSection(0));
}

TEST(CardMesh, TintRatiosAndFallbacks) {
    CardMesh::Card card;
    EXPECT_EQ(card.tintAt(0.5f), Vec3f(1, 1, 1));
    card.colors.assign(8, Vec3f(0.3f, 0.5f, 0.2f));
    card.textureColors.assign(8, Vec3f(0.1f, 0.0f, 0.4f));
    // All eight entries are equal, so the position 0.3 has no influence and each channel shows one
    // rule: 0.3 / 0.1 is clamped, a zero divisor gives 1, and 0.2 / 0.4 passes through.
    const Vec3f t = card.tintAt(0.3f);
    EXPECT_FLOAT_EQ(t.x, 2.0f);  // a ratio of 3 clamps to 2
    EXPECT_EQ(t.y, 1.0f);        // a texture colour of 0
    EXPECT_FLOAT_EQ(t.z, 0.5f);
    EXPECT_EQ(card.tintAt(std::numeric_limits<float>::quiet_NaN()), card.tintAt(0.0f));
    // Tinting needs the full eight entries in both arrays; seven entries, or colours without
    // texture colours, give plain white.
    card.colors.resize(7);
    card.textureColors.resize(7);
    EXPECT_EQ(card.tintAt(0.5f), Vec3f(1, 1, 1));
    card.colors.assign(8, Vec3f(1, 1, 1));
    card.textureColors.clear();
    EXPECT_EQ(card.tintAt(0.5f), Vec3f(1, 1, 1));
}

TEST(CardResample, StationsFromThePath) {
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 32.0f, 1.0f, 33);
    ASSERT_EQ(card.center.size(), 33u);
    for (std::size_t i = 0; i < 33; ++i) EXPECT_EQ(card.center[i], card.path[i]);
    // Fewer than two stations cannot span a card, so 0 and 1 are both raised to 2, the root and
    // the tip.
    for (int32_t stations : {0, 1}) {
        card.stations = stations;
        card.resample();
        EXPECT_EQ(card.center.size(), 2u);
        EXPECT_EQ(card.center.back(), Vec3f(0, 32, 0));
    }
    // An offset of another length is ignored; one of the path's length moves the stations.
    card.stations = 5;
    card.pathOffset.assign(3, Vec3f(1, 0, 0));
    card.resample();
    // Five stations over a length of 32 lie 8 apart, which puts station 2 at y = 16.
    EXPECT_EQ(card.center[2], Vec3f(0, 16, 0));
    card.pathOffset.assign(33, Vec3f(1, 0, 0));
    card.resample();
    EXPECT_EQ(card.center[2], Vec3f(1, 16, 0));
    EXPECT_TRUE(card.shadeNormal.empty());
    EXPECT_TRUE(card.foldRight.empty());
    card.pathShadeNormal.assign(33, Vec3f(0, 0, 2));
    card.pathFoldRight.assign(33, 0.25f);
    card.pathFoldLeft.assign(33, 0.5f);
    card.resample();
    // The input normals have length 2; resampling returns them at unit length.
    EXPECT_EQ(card.shadeNormal[1], Vec3f(0, 0, 1));
    EXPECT_EQ(card.foldLeft[4], 0.5f);
}

TEST(CardResample, TooShortAPathChangesNothing) {
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 1.0f, 4);
    const std::vector<Vec3f> before = card.center;
    card.path.resize(1);
    // A different station count makes any resampling visible, since center would change size.
    card.stations = 9;
    card.resample();
    EXPECT_EQ(card.center, before);
    card.path.clear();
    card.resample();
    EXPECT_EQ(card.center, before);
    // Path arrays shorter than the path are not read past.
    CardMesh::Card uneven = straightCard(Vec3f(0, 0, 0), 1.0f, 1.0f, 4);
    uneven.pathWidth.resize(5);
    const std::vector<Vec3f> kept = uneven.center;
    uneven.resample();
    EXPECT_EQ(uneven.center, kept);
}

TEST(CardResample, TextureWidth) {
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 0.5f, 4);
    EXPECT_EQ(card.textureWidth(), 0.5f);
    // Without a positive maxWidth the widest path sample is used. A card with no widths still gets
    // a tiny positive value, not zero.
    card.maxWidth = 0.0f;
    card.pathWidth[3] = 0.75f;
    EXPECT_EQ(card.textureWidth(), 0.75f);
    CardMesh::Card empty;
    EXPECT_EQ(empty.textureWidth(), 1e-9f);
}

TEST(CardResample, RootAnchorsOnAFlatScalp) {
    const ScalpMesh floor({Vec3f(-50, -50, 0), Vec3f(50, -50, 0), Vec3f(0, 50, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    // A card lying in the floor plane, across x, going up z.
    CardMesh::Card card;
    card.stations = 2;
    card.center = {Vec3f(0, 0, 0.3f), Vec3f(0, 0, 1)};
    card.side = {Vec3f(1, 0, 0), Vec3f(1, 0, 0)};
    card.normal = {Vec3f(0, 1, 0), Vec3f(0, 1, 0)};
    card.width = {2.0f, 2.0f};
    // The root is 0.3 above the floor, inside the reach of 4 x 0.1 = 0.4, so both points are
    // placed at height 0.1.
    card.conformRootToScalp(floor, Vec3f(0, 0, 0.3f), 0.1f, 0.0f);
    ASSERT_EQ(card.rootAnchors.size(), 2u);
    for (const Vec3f& p : card.rootAnchors) EXPECT_NEAR(p.z, 0.1f, 1e-6f);
    // Farther than 4 x height from the scalp: no anchors.
    card.conformRootToScalp(floor, Vec3f(0, 0, 5), 0.1f, 0.0f);
    EXPECT_TRUE(card.rootAnchors.empty());
    // An empty scalp also leaves the anchors empty.
    card.conformRootToScalp(ScalpMesh(), Vec3f(0, 0, 0.3f), 0.1f, 0.0f);
    EXPECT_TRUE(card.rootAnchors.empty());
    // A full blend lifts the flat section rigidly by height - lowest height.
    card.conformRootToScalp(floor, Vec3f(0, 0, 0.3f), 0.1f, 1.0f);
    // Both points start at 0.3, so the rigid lift is 0.1 - 0.3 = -0.2 and they land on the same
    // height as without the blend.
    ASSERT_EQ(card.rootAnchors.size(), 2u);
    EXPECT_NEAR(card.rootAnchors[0].z, 0.1f, 1e-6f);
}

}  // namespace
}  // namespace quorvane
