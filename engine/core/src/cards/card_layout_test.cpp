/*
 * Checks card geometry on hand-made straight cards: the vertex grid, the packing of texture cells,
 * the joining of layers, and the stamps that sum up each node's content. Tests edit the cards and
 * then call rebuildCardVertices or layoutCards, since edits to a card reach the vertex arrays
 * through those calls. Expected numbers follow from the station count, the width and the cell of
 * the card at hand.
 */
#include <quorvane/cards/card_atlas.h>
#include <quorvane/cards/card_layout.h>
#include <quorvane/cards/card_stamps.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

#include "card_test_cards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using testing::straightCard;

// Five stations and four spans across make 5 x 5 vertices and 4 x 4 quads, each quad being four
// indices and two triangles.
TEST(CardVertices, GridOfAFiveStationCardAcrossFour) {
    CardMesh mesh;
    mesh.cards.push_back(straightCard(Vec3f(0, 0, 0), 1.0f, 1.0f, 5, 4));
    rebuildCardVertices(mesh, false);
    EXPECT_EQ(mesh.positions.size(), 25u);
    EXPECT_EQ(mesh.quads.size(), 16u * 4u);
    EXPECT_EQ(mesh.triangleCount(), 32u);
    // Vertices are numbered across a row first. With five to a row, the first quad takes 0 and 1
    // from the first row, then 6 and 5 from the next, in order around its edge.
    EXPECT_EQ(std::vector<int32_t>(mesh.quads.begin(), mesh.quads.begin() + 4), (std::vector<int32_t>{0, 1, 6, 5}));
    EXPECT_EQ(mesh.v[0], 0.0f);
    EXPECT_EQ(mesh.v[24], 1.0f);
    EXPECT_TRUE(mesh.iridescence.empty());
    EXPECT_EQ(cardNodeStamps(mesh, nullptr)[0].triangles, 32u);

    mesh.cards[0].across = 0;  // counts as 1
    rebuildCardVertices(mesh, false);
    EXPECT_EQ(mesh.positions.size(), 10u);
    EXPECT_EQ(mesh.quads.size(), 16u);
    EXPECT_EQ(cardNodeStamps(mesh, nullptr)[0].triangles, 8u);
    mesh.cards.clear();
    rebuildCardVertices(mesh, false);
    EXPECT_TRUE(mesh.positions.empty() && mesh.quads.empty() && mesh.u.empty());
}

TEST(CardVertices, MirroringClampingAndIridescence) {
    CardMesh mesh;
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 2.0f, 2);
    card.maxWidth = 1.0f;  // rows twice as wide as the texture
    card.cell = {0.2f, 0.1f, 0.4f, 0.5f};
    mesh.cards.push_back(card);
    rebuildCardVertices(mesh, false);
    // The row runs from -0.5 to 1.5 texture widths. The cell is 0.2 wide, so u starts at 0.2 - 0.1
    // = 0.1, outside the cell.
    EXPECT_FLOAT_EQ(mesh.u[0], 0.2f - 0.5f * 0.2f);  // a = -0.5
    // With true, u is held inside the cell: 0.1 becomes 0.2, and 0.5 at the other end becomes 0.4.
    rebuildCardVertices(mesh, true);
    EXPECT_FLOAT_EQ(mesh.u[0], 0.2f);
    EXPECT_FLOAT_EQ(mesh.u[1], 0.4f);
    mesh.cards[0].mirrored = true;
    rebuildCardVertices(mesh, true);
    EXPECT_FLOAT_EQ(mesh.u[0], 0.4f);
    EXPECT_FLOAT_EQ(mesh.u[1], 0.2f);
    EXPECT_FLOAT_EQ(mesh.v[0], 0.1f);
    EXPECT_FLOAT_EQ(mesh.v[3], 0.5f);

    CardMesh::Card glossy = straightCard(Vec3f(5, 0, 0), 1.0f, 1.0f, 2);
    glossy.edgeIridescence = {0.0f, 0.5f};
    mesh.cards.push_back(glossy);
    rebuildCardVertices(mesh, false);
    // One card with iridescence gives the whole mesh the array, one value per vertex. The first
    // card fills entries 0 to 3, so 4 and 5 are the glossy card's first row.
    ASSERT_EQ(mesh.iridescence.size(), mesh.positions.size());
    EXPECT_EQ(mesh.iridescence[0], 0.0f);  // the first card's own value
    EXPECT_EQ(mesh.iridescence[5], 0.5f);  // the glossy card's +side edge
}

TEST(CardVertices, SpineCardNormalsAndU) {
    CardMesh mesh;
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 2.0f, 2, 2);
    card.spine = true;
    card.spineOffset = 3.0f;  // past half the width: on the +side edge
    card.foldRight = {1.0f, 1.0f};
    mesh.cards.push_back(card);
    rebuildCardVertices(mesh, false);
    ASSERT_EQ(mesh.positions.size(), 6u);
    // The offset is held to the card's edge, so the spine vertex in the middle of the row shares
    // the u of the last one.
    EXPECT_EQ(mesh.u[1], mesh.u[2]);
    // A fold of 1 takes the whole side vector from the normal: (-1, 0, 1) scaled to length 1 has x
    // = -1/sqrt(2). The other side has no fold and keeps z = 1.
    const float r = 1.0f / std::sqrt(2.0f);
    EXPECT_NEAR(mesh.normals[2].x, -r, 1e-6f);  // normal - side x fr
    EXPECT_NEAR(mesh.normals[0].z, 1.0f, 1e-6f);
    EXPECT_EQ(mesh.quads.size(), 8u);
}

TEST(CardVertices, ShortStationArraysAreRefusedWithTheMeshUnchanged) {
    struct Case {
        const char* what;
        void (*damage)(CardMesh::Card&);
        std::string message;
    };
    // Each case damages the second of two cards, so the message has to name card 1. It reports the
    // shortest array: in the sides case one holds 1 while the others still hold 4.
    const std::vector<Case> cases = {
        {"centres", [](CardMesh::Card& c) { c.center.pop_back(); },
         "card mesh: card 1 has 4 stations but its station arrays hold 3"},
        {"sides", [](CardMesh::Card& c) { c.side.resize(1); },
         "card mesh: card 1 has 4 stations but its station arrays hold 1"},
        {"normals", [](CardMesh::Card& c) { c.normal.clear(); },
         "card mesh: card 1 has 4 stations but its station arrays hold 0"},
        {"widths", [](CardMesh::Card& c) { c.width.resize(2); },
         "card mesh: card 1 has 4 stations but its station arrays hold 2"},
        {"stations raised", [](CardMesh::Card& c) { c.stations = 9; },
         "card mesh: card 1 has 9 stations but its station arrays hold 4"},
    };
    // Turns the outcome into text: the exception's message, or "accepted" when the call returns.
    // Another exception type passes through and fails the test.
    const auto messageOf = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardMesh mesh;
        mesh.cards.push_back(straightCard(Vec3f(0, 0, 0), 1.0f, 1.0f, 4));
        mesh.cards.push_back(straightCard(Vec3f(2, 0, 0), 1.0f, 1.0f, 4));
        layoutCards(mesh, 0.01f);
        const CardMesh before = mesh;
        c.damage(mesh.cards[1]);
        const CardMesh damaged = mesh;
        EXPECT_EQ(messageOf([&] { rebuildCardVertices(mesh, false); }), c.message);
        EXPECT_EQ(mesh.positions, before.positions);
        EXPECT_EQ(messageOf([&] { layoutCards(mesh, 0.3f); }), c.message);
        // The call asked for 0.3, so the old padding shows that the check came before the first
        // write.
        EXPECT_EQ(mesh.padding, 0.01f);
        EXPECT_EQ(mesh.cards[0].cell, before.cards[0].cell);
        EXPECT_EQ(mesh.u, damaged.u);
        CardAtlasEntry stored;
        // This differs from the laid-out cell, which starts at the padding, so writing it to card
        // 0 would show in the comparison below.
        stored.cell = {0.5f, 0.5f, 1.0f, 1.0f};
        EXPECT_EQ(messageOf([&] { applyCardAtlas(mesh, {stored}, nullptr); }), c.message);
        EXPECT_EQ(mesh.cards[0].cell, before.cards[0].cell);
        EXPECT_EQ(mesh.u, damaged.u);
    }
}

TEST(CardLayout, OneSquareCardFillsTheAtlasInsideThePadding) {
    const std::vector<CardCell> cells = packCardCells({{1.0f, 1.0f}}, 0.004f);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0][0], 0.004f);
    EXPECT_EQ(cells[0][1], 0.004f);
    // 0.004 + s with s the last fitting scale: 0.992 to float rounding, its
    // padded box inside the atlas.
    EXPECT_NEAR(cells[0][2] - cells[0][0], 0.992f, 1e-6f);
    // Added up in the same order as the packer's own limit check, because float sums can round
    // differently in another order.
    EXPECT_LE(0.004f + (0.004f + (cells[0][2] - 0.004f)), 1.0f);
    // Width and height go through the same arithmetic, so exact equality holds.
    EXPECT_EQ(cells[0][3], cells[0][2]);
    EXPECT_TRUE(packCardCells({}, 0.004f).empty());
}

TEST(CardLayout, EqualLengthsLowerIndexLeftAndTooMuchPaddingAGrid) {
    const std::vector<CardCell> two = packCardCells({{1.0f, 2.0f}, {1.0f, 2.0f}}, 0.01f);
    // Equal lengths sort by index, so card 0 is placed first and takes the left. The widths limit
    // the scale here: 2s + 3 x 0.01 = 1 gives s = 0.485.
    EXPECT_LT(two[0][0], two[1][0]);
    EXPECT_GE(two[1][0], two[0][2] + 0.01f - 1e-6f);  // at least the padding apart
    // Two margins of 0.6 exceed the side even at scale 0, so these cells come from the grid
    // fallback.
    const std::vector<CardCell> grid = packCardCells({{1, 1}, {1, 3}, {2, 1}}, 0.6f);
    EXPECT_EQ(grid[0], (CardCell{0.0f, 0.0f, 0.5f, 0.5f}));
    EXPECT_EQ(grid[1], (CardCell{0.5f, 0.0f, 1.0f, 0.5f}));
    EXPECT_EQ(grid[2], (CardCell{0.0f, 0.5f, 0.5f, 1.0f}));
    // A NaN size packs nowhere, and what fits still fits.
    const std::vector<CardCell> nan = packCardCells({{1, 1}, {std::nanf(""), std::nanf("")}}, 0.0f);
    EXPECT_EQ(nan.size(), 2u);
}

TEST(CardLayout, VariationsPaddingAndTextureColours) {
    CardMesh mesh;
    for (int i = 0; i < 5; ++i) mesh.cards.push_back(straightCard(Vec3f(2.0f * i, 0, 0), 1.0f + i, 0.5f, 3));
    mesh.cards[1].variationOf = 0;   // a variation of an owner: kept
    mesh.cards[2].variationOf = 1;   // of a variation: becomes an owner
    mesh.cards[3].variationOf = 3;   // of itself
    mesh.cards[4].variationOf = 99;  // past the end
    mesh.cards[0].colors.assign(8, Vec3f(0.5f, 0.5f, 0.5f));
    layoutCards(mesh, -0.5f);
    // The mesh keeps the negative padding as given, while the packing uses 0.
    EXPECT_EQ(mesh.padding, -0.5f);
    EXPECT_EQ(mesh.cards[1].variationOf, 0);
    EXPECT_EQ(mesh.cards[2].variationOf, -1);
    EXPECT_EQ(mesh.cards[3].variationOf, -1);
    EXPECT_EQ(mesh.cards[4].variationOf, -1);
    EXPECT_EQ(mesh.cards[1].cell, mesh.cards[0].cell);
    EXPECT_EQ(mesh.cards[1].textureColors, mesh.cards[0].colors);
    // Cards 0, 2, 3 and 4 own a texture; card 1 shares that of card 0.
    EXPECT_EQ(textureCount(mesh.cards), 4u);
    // Packing at padding 0: some cell touches the border.
    EXPECT_EQ(mesh.cards[4].cell[1], 0.0f);
}

TEST(CardLayout, AStationlessShortCardPacksWithTheFloorLength) {
    CardMesh mesh;
    CardMesh::Card card = straightCard(Vec3f(0, 0, 0), 1.0f, 1.0f, 1);
    card.path.clear();
    card.center.resize(1);
    card.stations = 1;
    mesh.cards.push_back(card);
    layoutCards(mesh, 0.004f);
    // No path and a single centre make the length 0, which the floor raises to 1e-6. The width
    // sets a scale near 1, so the cell is about 1e-6 high.
    EXPECT_NEAR(mesh.cards[0].cell[3] - mesh.cards[0].cell[1], 0.0f, 1e-5f);
    EXPECT_EQ(mesh.positions.size(), 2u);  // a one-station card's row at the root
}

TEST(CardLayout, CombiningLayers) {
    auto a = std::make_shared<CardMesh>();
    a->cards.push_back(straightCard(Vec3f(0, 0, 0), 1.0f, 1.0f, 2));
    a->cards.push_back(straightCard(Vec3f(1, 0, 0), 1.0f, 1.0f, 2));
    a->cards[1].variationOf = 0;
    a->nodes = {"cards1"};
    a->padding = 0.004f;
    a->atlasSize = 1024;
    auto b = std::make_shared<CardMesh>(*a);
    b->nodes = {""};
    b->padding = 0.002f;
    b->atlasSize = 2048;
    b->thinnestStrand = 3.0f;
    b->cards[0].node = 7;  // not a valid index: unnamed too
    // The null layer adds nothing but keeps its place in the count, so b's unnamed cards get "#2".
    // The second a finds "cards1" already listed and reuses node 0.
    const CardMesh merged = combineCardLayers({a, nullptr, b, a});
    EXPECT_EQ(merged.nodes, (std::vector<std::string>{"cards1", "#2"}));
    ASSERT_EQ(merged.cards.size(), 6u);
    // Two cards come before b and four before the second a, so their variations of card 0 now
    // point at 2 and 4.
    EXPECT_EQ(merged.cards[3].variationOf, 2);
    EXPECT_EQ(merged.cards[5].variationOf, 4);
    EXPECT_EQ(merged.cards[2].node, 1);
    EXPECT_EQ(merged.cards[4].node, 0);
    EXPECT_EQ(merged.padding, 0.002f);
    EXPECT_EQ(merged.atlasSize, 2048);
    EXPECT_EQ(merged.thinnestStrand, 3.0f);
    EXPECT_TRUE(merged.positions.empty());
    const CardMesh none = combineCardLayers({});
    EXPECT_EQ(none.padding, 0.004f);
}

TEST(CardStamps, SeedCountsAndWhatChangesThem) {
    const CardMesh empty;
    const std::vector<CardNodeStamp> e = cardNodeStamps(empty, nullptr);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].node, "");
    EXPECT_EQ(e[0].cards, 0u);
    // An empty mesh still gives one unnamed stamp: the seed with two zeros combined into it.
    EXPECT_EQ(e[0].stamp, hashCombine(hashCombine(0x80f65b9e43fc6e24ull, 0), 0));
    EXPECT_EQ(hash64(47694), 0x80f65b9e43fc6e24ull);

    CardMesh mesh;
    mesh.nodes = {"A", "B"};
    for (int i = 0; i < 4; ++i) {
        mesh.cards.push_back(straightCard(Vec3f(2.0f * i, 0, 0), 1.0f, 0.5f, 4));
        mesh.cards.back().node = i < 2 ? 0 : 1;
    }
    mesh.cards[2].feather = 2;
    mesh.cards[3].feather = 2;
    mesh.cards.push_back(straightCard(Vec3f(9, 0, 0), 1.0f, 0.5f, 4));
    mesh.cards.back().node = 1;
    mesh.cards.back().feather = 5;
    mesh.cards.push_back(straightCard(Vec3f(11, 0, 0), 1.0f, 0.5f, 4));
    mesh.cards.back().node = 1;
    mesh.cards.back().variationOf = 2;
    layoutCards(mesh, 0.004f);
    const std::vector<CardNodeStamp> base = cardNodeStamps(mesh, nullptr);
    ASSERT_EQ(base.size(), 2u);
    // Node B holds cards 2 to 5. Feather numbers 2 and 5 make two feathers, and the variation
    // shares card 2's texture, which leaves three textures.
    EXPECT_EQ(base[1].cards, 4u);
    EXPECT_EQ(base[1].feathers, 2u);
    EXPECT_EQ(base[1].textures, 3u);

    CardMesh moved = mesh;
    // The moved vertex belongs to card 1 in node A, so B's stamp must hold.
    moved.positions[mesh.cards[1].firstVertex + 2].x += 0.01f;
    const std::vector<CardNodeStamp> m = cardNodeStamps(moved, nullptr);
    EXPECT_NE(m[0].stamp, base[0].stamp);
    EXPECT_EQ(m[1].stamp, base[1].stamp);

    // Separation's offsets alone change no stamp.
    CardMesh separated = mesh;
    for (CardMesh::Card& card : separated.cards) {
        card.pathOffset.assign(card.path.size(), Vec3f(0, 0, 0.05f));
        card.resample();
    }
    rebuildCardVertices(separated, false);
    // The positions did change, so the equal stamps below mean that the offsets are left out, not
    // that nothing moved.
    EXPECT_NE(separated.positions, mesh.positions);
    const std::vector<CardNodeStamp> s = cardNodeStamps(separated, nullptr);
    EXPECT_EQ(s[0].stamp, base[0].stamp);
    EXPECT_EQ(s[1].stamp, base[1].stamp);

    // The strands' content enters.
    auto strands = std::make_shared<StrandSet>();
    strands->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    EXPECT_NE(cardNodeStamps(mesh, strands)[0].stamp, base[0].stamp);
}

}  // namespace
}  // namespace quorvane
