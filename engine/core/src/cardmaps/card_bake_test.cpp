#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cards/card_atlas.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "cardmaps/card_bake_work.h"
#include "cards/card_test_cards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace quorvane {
namespace {

using testing::straightCard;

// A card up +y from the origin, one unit long and a quarter wide (across
// +x, facing +z), filling the whole atlas; x = 256.5 texels is 2^-12 across
// at side 512.
constexpr float kAcrossTexel = 0.25f / 512.0f;
constexpr float kCentre = 0.5f * kAcrossTexel;  // the middle of column 256
// The middle of column c.
constexpr float column(int c) { return (static_cast<float>(c) + 0.5f - 256.0f) * kAcrossTexel; }

CardMesh::Card unitCard() { return straightCard(Vec3f(0, 0, 0), 1.0f, 0.25f, 9); }

void addLine(StrandSet& strands, uint64_t id, float x, float y0, float y1, float z = 0.0f,
             const std::vector<float>& widths = {}) {
    strands.addStrand(id, {Vec3f(x, y0, z), Vec3f(x, y1, z)}, widths);
}

CardBakeSettings settingsAt(int32_t size) {
    CardBakeSettings s;
    s.size = size;
    s.dilate = 0;
    s.root_fade = 0.0f;
    s.occlusion = 0.0f;
    return s;
}

std::size_t at(const CardMaps& maps, int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(maps.size) + static_cast<std::size_t>(x);
}

float seedOf(uint64_t id) { return static_cast<float>(hash64(id) >> 40) * (1.0f / 16777216.0f); }

double coverageSum(const CardMaps& maps) {
    double sum = 0.0;
    for (float c : maps.coverage) sum += c;
    return sum;
}

// Covered columns of one row.
int coveredColumns(const CardMaps& maps, int row) {
    int count = 0;
    for (int x = 0; x < maps.size; ++x) count += maps.coverage[at(maps, x, row)] > 0.0f ? 1 : 0;
    return count;
}

TEST(CardBake, BlankBakeAndTheSmallestSide) {
    CardMesh mesh;
    const CardMaps maps = bakeCardMaps(StrandSet(), mesh, settingsAt(4));
    ASSERT_EQ(maps.size, 8);
    ASSERT_EQ(maps.coverage.size(), 64u);
    ASSERT_EQ(maps.normal.size(), 192u);
    EXPECT_FALSE(maps.has_iridescence);
    const CardTextures bytes = cardTexturesFromMaps(maps);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(maps.coverage[i], 0.0f);
        EXPECT_EQ(maps.depth[i], 0.5f);
        EXPECT_EQ(maps.occlusion[i], 1.0f);
        EXPECT_EQ(maps.seed[i], 0.0f);
        EXPECT_EQ(maps.color[3 * i + 1], 0.2f);
        EXPECT_EQ((std::vector<uint8_t>(bytes.normal.begin() + 3 * i, bytes.normal.begin() + 3 * i + 3)),
                  (std::vector<uint8_t>{128, 128, 255}));
        EXPECT_EQ((std::vector<uint8_t>(bytes.tangent.begin() + 3 * i, bytes.tangent.begin() + 3 * i + 3)),
                  (std::vector<uint8_t>{128, 255, 128}));
    }
    EXPECT_TRUE(bytes.iridescence.empty());

    // Only variations: nothing bakes either.
    StrandSet strands;
    addLine(strands, 1, kCentre, 0.1f, 0.9f);
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0};
    mesh.cards[0].variationOf = 3;
    EXPECT_EQ(coverageSum(bakeCardMaps(strands, mesh, settingsAt(64))), 0.0);
}

TEST(CardBake, StrandValuesAndTheFrontStrandLeading) {
    StrandSet strands;
    addLine(strands, 42, kCentre, 0.0f, 1.0f, 0.05f);   // in front: depth offset 0.05 / 0.25
    addLine(strands, 43, kCentre, 0.0f, 1.0f, -0.05f);  // behind
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0, 1};
    CardBakeSettings settings = settingsAt(512);
    settings.strand_width = 1e-7f;
    settings.min_strand_texels = 0.5f;  // a quarter-texel radius: coverage 0.5 on the line
    const CardMaps maps = bakeCardMaps(strands, mesh, settings);

    const std::size_t mid = at(maps, 256, 256);
    EXPECT_FLOAT_EQ(maps.coverage[mid], 0.75f);
    EXPECT_FLOAT_EQ(maps.thickness[mid], 1.0f);
    EXPECT_EQ(maps.coverage[at(maps, 255, 256)], 0.0f);
    EXPECT_EQ(maps.coverage[at(maps, 257, 256)], 0.0f);
    const double front = std::exp(6.0 * 0.2), back = std::exp(-6.0 * 0.2);
    EXPECT_NEAR(maps.depth[mid], 0.5 + (0.2 * front - 0.2 * back) / (front + back), 1e-5);
    EXPECT_NEAR(maps.seed[mid], (seedOf(42) * front + seedOf(43) * back) / (front + back), 1e-5);
    EXPECT_NEAR(maps.root_to_tip[mid], 1.0 - 256.5 / 512.0, 2e-3);
    // Straight up the card, seen flat.
    EXPECT_NEAR(maps.tangent[3 * mid + 1], 1.0f, 1e-6);
    EXPECT_NEAR(maps.normal[3 * mid + 2], 1.0f, 1e-6);
    EXPECT_EQ(maps.root_u[mid], 0.0f);  // no scalp
    EXPECT_NEAR(maps.color[3 * mid], 0.3f, 1e-6);
}

TEST(CardBake, SeedAndClumpValuesAreGolden) {
    StrandSet strands;
    addLine(strands, 7, kCentre, 0.1f, 0.9f);
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0};
    mesh.cards[0].clump = 3;
    mesh.cards[0].node = 1;
    const CardBakeSettings settings = settingsAt(512);
    const CardMaps plain = bakeCardMaps(strands, mesh, settings);
    const std::size_t mid = at(plain, 256, 256);
    EXPECT_FLOAT_EQ(plain.seed[mid], seedOf(7));
    // Without "clumpId" every strand carries the card's value.
    const uint64_t c = (uint64_t(1) << 32) + 3;
    EXPECT_FLOAT_EQ(plain.clump_id[mid], seedOf((c + 0x9E3779B986A98F10ull) ^ 0x1D5EEDull));
    strands.addStrandChannel("clumpId", 0.0f)[0] = 7.0f;
    const CardMaps clumped = bakeCardMaps(strands, mesh, settings);
    EXPECT_FLOAT_EQ(clumped.clump_id[mid], seedOf((7 + 0x9E3779B97F7B21CAull) ^ 0xC1D5ull));
}

TEST(CardBake, SharedCellsVariationsAndMembersPastTheSet) {
    StrandSet strands;
    addLine(strands, 1, column(51), 0.1f, 0.9f);
    addLine(strands, 2, column(461), 0.1f, 0.9f);
    addLine(strands, 3, kCentre, 0.1f, 0.9f);  // column 256
    CardMesh mesh;
    for (uint64_t member : {0, 1, 2}) {
        mesh.cards.push_back(unitCard());
        mesh.cards.back().strands = {member};
    }
    mesh.cards[2].variationOf = 0;  // shows card 0's texture: not drawn
    CardBakeSettings settings = settingsAt(512);
    settings.strand_width = 1e-7f;
    const CardMaps maps = bakeCardMaps(strands, mesh, settings);
    EXPECT_GT(maps.coverage[at(maps, 51, 256)], 0.9f);
    EXPECT_EQ(maps.coverage[at(maps, 461, 256)], 0.0f);  // same cell as the first: skipped
    EXPECT_EQ(maps.coverage[at(maps, 256, 256)], 0.0f);
    EXPECT_EQ(coveredColumns(maps, 256), 1);

    // Members that the set does not hold are skipped, not read.
    CardMesh past;
    past.cards.push_back(unitCard());
    past.cards[0].strands = {2, 3, 1000000};
    const CardMaps skipped = bakeCardMaps(strands, past, settings);
    past.cards[0].strands = {2};
    const CardMaps only = bakeCardMaps(strands, past, settings);
    EXPECT_EQ(skipped.coverage, only.coverage);
    EXPECT_EQ(skipped.color, only.color);
    past.cards[0].strands = {999};
    EXPECT_EQ(coverageSum(bakeCardMaps(strands, past, settings)), 0.0);
}

TEST(CardBake, BlocksBelowFourTexelsDrawNothing) {
    StrandSet strands;
    addLine(strands, 1, kCentre, 0.0f, 1.0f);
    for (const int texels : {3, 4, 5}) {
        CardMesh mesh;
        mesh.cards.push_back(unitCard());
        mesh.cards[0].strands = {0};
        // The block stops one texel short of the rounded right and bottom edges.
        const float edge = static_cast<float>(texels + 1) / 64.0f;
        mesh.cards[0].cell = {0.0f, 1.0f - edge, edge, 1.0f};
        const CardMaps maps = bakeCardMaps(strands, mesh, settingsAt(64));
        if (texels == 3) {
            EXPECT_EQ(coverageSum(maps), 0.0) << texels;
        } else {
            EXPECT_GT(coverageSum(maps), 0.0) << texels;
        }
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (x >= texels || y >= texels) {
                    EXPECT_EQ(maps.coverage[at(maps, x, y)], 0.0f) << x << "," << y;
                }
    }

    // A wide strand in a 5-texel block: the radius limit is 5 / 2 - 1.5 = 1
    // (halved as a float), and the strand is pressed into the block's centre.
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0};
    mesh.cards[0].cell = {0.0f, 1.0f - 6.0f / 64.0f, 6.0f / 64.0f, 1.0f};
    CardBakeSettings wide = settingsAt(64);
    wide.strand_width = 0.25f;  // the whole card: 3 texels of half width
    const CardMaps maps = bakeCardMaps(strands, mesh, wide);
    EXPECT_EQ(maps.coverage[at(maps, 2, 2)], 1.0f);
    EXPECT_EQ(maps.coverage[at(maps, 1, 2)], 0.5f);
    EXPECT_EQ(maps.coverage[at(maps, 3, 2)], 0.5f);
    EXPECT_EQ(maps.coverage[at(maps, 0, 2)], 0.0f);
}

TEST(CardBake, RootFadeAndTheCardsEnds) {
    StrandSet strands;
    addLine(strands, 1, kCentre, 0.03f, 1.0f);
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0};
    CardBakeSettings settings = settingsAt(512);
    settings.strand_width = 1e-7f;
    settings.min_strand_texels = 4.0f;  // radius 2 at full strength
    settings.root_fade = 0.06f;
    const CardMaps faded = bakeCardMaps(strands, mesh, settings);
    // Row 497 lies just beyond the root at b = 0.03 (y 496.64): the root's fade alone.
    EXPECT_NEAR(faded.coverage[at(faded, 256, 497)], 0.5f, 1e-4);
    EXPECT_EQ(faded.coverage[at(faded, 256, 400)], 1.0f);  // b about 0.22
    settings.root_fade = 0.0f;
    const CardMaps unfaded = bakeCardMaps(strands, mesh, settings);
    EXPECT_EQ(unfaded.coverage[at(unfaded, 256, 497)], 1.0f);

    // Beyond the tip: 1.2 to 1.3 is outside; 1.05 to 1.2 draws that segment
    // (pressed into the top of the block).
    StrandSet far;
    addLine(far, 1, kCentre, 1.2f, 1.3f);
    addLine(far, 2, kCentre, 1.05f, 1.2f);
    mesh.cards[0].strands = {0};
    EXPECT_EQ(coverageSum(bakeCardMaps(far, mesh, settings)), 0.0);
    mesh.cards[0].strands = {1};
    EXPECT_GT(coverageSum(bakeCardMaps(far, mesh, settings)), 0.0);
}

TEST(CardBake, ThinStrandsAndTheirFloor) {
    StrandSet strands;
    addLine(strands, 1, kCentre, 0.1f, 0.9f);
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0};
    CardBakeSettings settings = settingsAt(512);
    settings.strand_width = 0.1f * kAcrossTexel;  // a tenth of a texel
    settings.min_strand_texels = 1.0f;
    const CardMaps floor = bakeCardMaps(strands, mesh, settings);
    EXPECT_FLOAT_EQ(floor.coverage[at(floor, 256, 256)], 1.0f);
    EXPECT_EQ(coveredColumns(floor, 256), 1);
    settings.min_strand_texels = 0.0f;
    const CardMaps thin = bakeCardMaps(strands, mesh, settings);
    EXPECT_NEAR(thin.coverage[at(thin, 256, 256)], 0.1f, 1e-5);

    // A strand of one point, or of points that coincide, leaves nothing.
    StrandSet degenerate;
    degenerate.addStrand(1, {Vec3f(0, 0.5f, 0)});
    degenerate.addStrand(2, {Vec3f(0, 0.5f, 0), Vec3f(0, 0.5f, 0), Vec3f(0, 0.5f, 0)});
    mesh.cards[0].strands = {0, 1};
    EXPECT_EQ(coverageSum(bakeCardMaps(degenerate, mesh, settingsAt(64))), 0.0);
}

TEST(CardBake, DefaultAndShaftWidths) {
    StrandSet strands;
    addLine(strands, 1, kCentre, 0.1f, 0.9f);
    addLine(strands, 2, kCentre, 0.1f, 0.9f);
    strands.addStrandChannel("isShaft", 0.0f)[1] = 1.0f;
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].feather = 0;
    const CardBakeSettings settings = settingsAt(512);
    // The card's mean width / 40 = 6.4 texels of half width: 13 columns;
    // a shaft three times that: 39.
    mesh.cards[0].strands = {0};
    EXPECT_EQ(coveredColumns(bakeCardMaps(strands, mesh, settings), 256), 13);
    mesh.cards[0].strands = {1};
    EXPECT_EQ(coveredColumns(bakeCardMaps(strands, mesh, settings), 256), 39);
    mesh.cards[0].feather = -1;  // hair cards make no shaft test
    EXPECT_EQ(coveredColumns(bakeCardMaps(strands, mesh, settings), 256), 13);

    // Authored widths: a shaft keeps its own, but at least 2.5 × the mean of
    // the other strands.
    StrandSet authored;
    const float hair = 4.0f * kAcrossTexel;  // 2 texels of half width: 5 columns
    addLine(authored, 1, kCentre, 0.1f, 0.9f, 0.0f, {hair, hair});
    addLine(authored, 2, kCentre, 0.1f, 0.9f, 0.0f, {hair, hair});
    authored.addStrandChannel("isShaft", 0.0f)[1] = 1.0f;
    mesh.cards[0].feather = 0;
    mesh.cards[0].strands = {0, 1};
    const CardMaps both = bakeCardMaps(authored, mesh, settings);
    EXPECT_EQ(coveredColumns(both, 256), 11);  // 5 half-width texels: |k| < 5.5
}

TEST(CardBake, DilationSpreadsAttributesButNotCoverage) {
    StrandSet strands;
    addLine(strands, 9, kCentre, 0.1f, 0.9f);
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0};
    CardBakeSettings settings = settingsAt(512);
    settings.strand_width = 1e-7f;
    settings.dilate = 8;
    const CardMaps maps = bakeCardMaps(strands, mesh, settings);
    EXPECT_EQ(coveredColumns(maps, 256), 1);
    for (int dx = 1; dx <= 8; ++dx) {
        for (const int x : {256 - dx, 256 + dx}) {
            const std::size_t i = at(maps, x, 256);
            EXPECT_EQ(maps.coverage[i], 0.0f) << x;
            EXPECT_NEAR(maps.seed[i], seedOf(9), 1e-6) << x;
            EXPECT_NEAR(maps.root_to_tip[i], maps.root_to_tip[at(maps, 256, 256)], 1e-2) << x;
        }
    }
    EXPECT_EQ(maps.seed[at(maps, 256 + 9, 256)], 0.0f);
    EXPECT_EQ(maps.seed[at(maps, 256 - 9, 256)], 0.0f);
    EXPECT_EQ(maps.depth[at(maps, 256 + 9, 256)], 0.5f);
}

// Dilation stops at the first pass that fills nothing: any padding past
// what fills the image bakes the same bytes, without a pass per unit asked.
TEST(CardBake, DilationEndsOnceTheImageIsFull) {
    StrandSet strands;
    addLine(strands, 9, kCentre, 0.1f, 0.9f);
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0};
    CardBakeSettings settings = settingsAt(16);
    settings.dilate = 16;
    const CardMaps full = bakeCardMaps(strands, mesh, settings);
    for (const int32_t dilate : {17, 1000, 2147483647}) {
        settings.dilate = dilate;
        const CardMaps again = bakeCardMaps(strands, mesh, settings);
        EXPECT_EQ(again.seed, full.seed) << dilate;
        EXPECT_EQ(again.depth, full.depth) << dilate;
        EXPECT_EQ(again.color, full.color) << dilate;
        EXPECT_EQ(again.normal, full.normal) << dilate;
        EXPECT_EQ(again.coverage, full.coverage) << dilate;
    }
}

TEST(CardBake, OcclusionDarkensWhereHairLiesInFront) {
    StrandSet strands;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> across(-0.1f, 0.1f), out(-0.05f, 0.05f);
    for (uint64_t id = 0; id < 60; ++id) addLine(strands, id, across(random), 0.0f, 1.0f, out(random));
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    for (uint64_t s = 0; s < 60; ++s) mesh.cards[0].strands.push_back(s);
    CardBakeSettings settings = settingsAt(128);
    settings.occlusion = 1.0f;
    const CardMaps lit = bakeCardMaps(strands, mesh, settings);
    settings.occlusion = 0.0f;
    const CardMaps open = bakeCardMaps(strands, mesh, settings);
    float darkest = 1.0f;
    for (std::size_t i = 0; i < open.coverage.size(); ++i) {
        if (open.coverage[i] > 0.0f) {
            EXPECT_EQ(open.occlusion[i], 1.0f);
        }
        darkest = std::min(darkest, lit.occlusion[i]);
        EXPECT_LE(lit.occlusion[i], 1.0f);
    }
    EXPECT_LT(darkest, 0.9f);
}

TEST(CardBake, RootUvsFromTheScalp) {
    ScalpMesh scalp({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 1), Vec3f(0, 0, 1)}, {{0, 1, 2}, {0, 2, 3}});
    using Uv = ScalpMesh::Uv;
    scalp.setCornerUvs({Uv{0, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0, 0}, Uv{1, 1}, Uv{0, 1}});
    StrandSet strands;
    StrandRoot root;
    root.face = 0;
    root.u = 0.25f;
    root.v = 0.5f;
    strands.addStrand(1, {Vec3f(kCentre, 0.1f, 0), Vec3f(kCentre, 0.9f, 0)}, {}, root);
    root.face = 7;  // past the scalp's triangles
    strands.addStrand(2, {Vec3f(column(461), 0.1f, 0), Vec3f(column(461), 0.9f, 0)}, {}, root);
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0, 1};
    CardBakeSettings settings = settingsAt(512);
    settings.scalp = std::make_shared<ScalpMesh>(scalp);
    const CardMaps maps = bakeCardMaps(strands, mesh, settings);
    const Uv uv = scalp.uvAt(strands.roots()[0]);
    EXPECT_FLOAT_EQ(maps.root_u[at(maps, 256, 256)], uv.x);
    EXPECT_FLOAT_EQ(maps.root_v[at(maps, 256, 256)], uv.y);
    EXPECT_EQ(maps.root_u[at(maps, 461, 256)], 0.0f);
    EXPECT_GT(maps.coverage[at(maps, 461, 256)], 0.9f);
}

TEST(CardBake, IridescenceAndColoursFromTheStrands) {
    StrandSet strands;
    addLine(strands, 1, kCentre, 0.0f, 1.0f);
    std::vector<float>& irid = strands.addPointChannel("iridescence", 0.0f);
    irid[0] = 0.0f;
    irid[1] = 1.0f;
    CardMesh mesh;
    mesh.cards.push_back(unitCard());
    mesh.cards[0].strands = {0};
    const CardMaps maps = bakeCardMaps(strands, mesh, settingsAt(512));
    EXPECT_TRUE(maps.has_iridescence);
    const std::size_t mid = at(maps, 256, 256);
    EXPECT_NEAR(maps.iridescence[mid], maps.root_to_tip[mid], 1e-5);
    EXPECT_EQ(maps.iridescence[at(maps, 10, 10)], 0.0f);
    EXPECT_EQ(cardTexturesFromMaps(maps).iridescence.size(), maps.coverage.size());

    // A variation's strand set does not count.
    CardMesh variation;
    variation.cards.push_back(unitCard());
    variation.cards[0].strands = {0};
    variation.cards[0].variationOf = 1;
    variation.cards[0].source = std::make_shared<StrandSet>(strands);
    variation.cards.push_back(unitCard());
    variation.cards[1].strands = {0};
    StrandSet plain;
    addLine(plain, 1, kCentre, 0.0f, 1.0f);
    EXPECT_FALSE(bakeCardMaps(plain, variation, settingsAt(64)).has_iridescence);
}

TEST(RoundFiberNormal, TurnsTowardTheSideAtTheEdges) {
    struct Case {
        Vec3f t;
        float a;
        Vec3f side, expected;
    };
    const Case cases[] = {
        {{0, 1, 0}, 0.0f, {1, 0, 0}, {0, 0, 1}},
        {{0, 1, 0}, 1.0f, {1, 0, 0}, {1, 0, 0}},
        {{0, 1, 0}, 0.6f, {1, 0, 0}, {0.6f, 0, 0.8f}},
        {{0, 1, 0}, -0.6f, {1, 0, 0}, {-0.6f, 0, 0.8f}},
        {{0, 1, 0}, 0.6f, {-1, 0, 0}, {-0.6f, 0, 0.8f}},
        {{0, 3, 0}, 2.0f, {1, 0, 0}, {1, 0, 0}},
        // Pointing out of the card: the out vector and the side stay as given.
        {{0, 0, 1}, 0.6f, {0, 1, 0}, {0, 0.6f, 0.8f}},
        {{0, 0, 0}, 0.0f, {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        const Vec3f n = roundFiberNormal(c.t, c.a, c.side);
        EXPECT_NEAR(n.x, c.expected.x, 1e-6) << c.a;
        EXPECT_NEAR(n.y, c.expected.y, 1e-6) << c.a;
        EXPECT_NEAR(n.z, c.expected.z, 1e-6) << c.a;
    }
}

TEST(DensityGrid, CountsAndTrilinearSamples) {
    const DensityGrid none{std::vector<Vec3f>{}};
    EXPECT_TRUE(none.cells.empty());
    EXPECT_EQ(none.cell, 1.0f);
    EXPECT_EQ(none.mean, 1.0f);
    EXPECT_EQ(none.sample(Vec3f(0, 0, 0)), 0.0f);

    const DensityGrid grid({Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(4.8f, 0, 0)});
    EXPECT_FLOAT_EQ(grid.cell, 0.1f);
    EXPECT_EQ(grid.counts, (std::array<int32_t, 3>{49, 1, 1}));
    EXPECT_EQ(grid.cells[0], 2.0f);
    EXPECT_FLOAT_EQ(grid.mean, 1.5f);                                 // cells 0 and 48 hold 2 and 1
    EXPECT_FLOAT_EQ(grid.sample(Vec3f(0.05f, 0.05f, 0.05f)), 2.0f);   // a cell centre
    EXPECT_NEAR(grid.sample(Vec3f(0.1f, 0.05f, 0.05f)), 1.0f, 1e-5);  // halfway to the empty cell 1
    EXPECT_NEAR(grid.sample(Vec3f(0.0f, 0.05f, 0.05f)), 1.0f, 1e-5);  // halfway out of the grid
    EXPECT_EQ(grid.sample(Vec3f(-5.0f, 0, 0)), 0.0f);
}

TEST(CardBake, SameBytesAtOneThreadAndAll) {
    StrandSet strands;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    CardMesh mesh;
    for (int c = 0; c < 24; ++c) {
        const float x0 = static_cast<float>(c % 6) / 6.0f, y0 = static_cast<float>(c / 6) / 4.0f;
        CardMesh::Card card = straightCard(Vec3f(static_cast<float>(c), 0, 0), 1.0f, 0.2f, 6);
        card.cell = {x0, y0, x0 + 1.0f / 6.0f, y0 + 0.25f};
        for (int s = 0; s < 12; ++s) {
            std::vector<Vec3f> points;
            const float x = static_cast<float>(c) + 0.2f * (unit(random) - 0.5f);
            for (int k = 0; k < 8; ++k)
                points.push_back(Vec3f(x + 0.02f * unit(random), 0.14f * static_cast<float>(k), 0.03f * unit(random)));
            card.strands.push_back(strands.addStrand(static_cast<uint64_t>(1000 + 12 * c + s), points));
        }
        mesh.cards.push_back(std::move(card));
    }
    std::vector<float>& color = strands.addPointChannel("iridescence", 0.0f);
    for (float& v : color) v = unit(random);
    CardBakeSettings settings;
    settings.size = 256;
    auto bytes = [&] {
        const CardMaps maps = bakeCardMaps(strands, mesh, settings);
        std::vector<float> all;
        for (const std::vector<float>* a :
             {&maps.coverage, &maps.depth, &maps.occlusion, &maps.root_u, &maps.root_v, &maps.seed, &maps.root_to_tip,
              &maps.clump_id, &maps.iridescence, &maps.thickness, &maps.tangent, &maps.normal, &maps.color})
            all.insert(all.end(), a->begin(), a->end());
        return all;
    };
    setThreadCount(1);
    const std::vector<float> one = bytes();
    setThreadCount(0);
    const std::vector<float> every = bytes();
    ASSERT_EQ(one.size(), every.size());
    EXPECT_EQ(std::memcmp(one.data(), every.data(), one.size() * sizeof(float)), 0);
    EXPECT_GT(std::count_if(one.begin(), one.begin() + 256 * 256, [](float c) { return c > 0.0f; }), 1000);
}

// A stored atlas may place a cell anywhere: the cards then take it, their
// vertices stay finite, and the bake draws only the part of the cell that
// lies on its maps.
TEST(CardBake, CellsFromAnAtlasPastTheMapsBakeOnlyWhatLiesOnThem) {
    auto strands = std::make_shared<StrandSet>();
    addLine(*strands, 7, kCentre, 0.1f, 0.9f);
    struct Case {
        const char* cell;
        bool draws;
    };
    const std::vector<Case> cases = {
        {"[-0.5,-0.5,1.5,1.5]", true},
        {"[0.5,0.5,1.7,1.2]", true},
        {"[-3.4028234663852886e38,0,3.4028234663852886e38,1]", true},
        {"[-3.4028234663852886e38,-3.4028234663852886e38,3.4028234663852886e38,3.4028234663852886e38]", true},
        {"[2,2,3,3]", false},
        {"[1,1,0,0]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        CardMesh mesh;
        mesh.cards.push_back(unitCard());
        mesh.cards[0].strands = {0};
        applyCardAtlas(mesh, readCardAtlasJson(std::string(R"({"cards":[{"strands":[7],"cell":)") + c.cell + "}]}"),
                       strands);
        for (float u : mesh.u) EXPECT_TRUE(std::isfinite(u));
        for (float v : mesh.v) EXPECT_TRUE(std::isfinite(v));
        const CardMaps maps = bakeCardMaps(*strands, mesh, settingsAt(64));
        for (const std::vector<float>* map :
             {&maps.coverage, &maps.depth, &maps.tangent, &maps.normal, &maps.color, &maps.root_to_tip, &maps.seed})
            for (float x : *map) ASSERT_TRUE(std::isfinite(x));
        for (float x : maps.coverage) ASSERT_TRUE(x >= 0.0f && x <= 1.0f);
        EXPECT_EQ(coverageSum(maps) > 0.0, c.draws);
    }
}

}  // namespace
}  // namespace quorvane
