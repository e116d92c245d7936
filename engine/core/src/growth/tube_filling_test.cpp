/*
 * Sweeps one straight tube, roots strands at chosen distances from its axis and checks which ones
 * assignTubes puts inside, leaves leaning on the tube or leaves alone. The scene fills just the
 * table's per-tube inputs; assignTubes adds the per-strand results, so it runs before
 * writeTubeChannels and packTubeWords. The second case covers an edge with no softness and a tube
 * without width.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/growth/tube_filling.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorvane {
namespace {

// One round tube along +z from the origin, and strands rooted at x offsets
// measured in its root half-widths.
struct TubeScene {
    TubeTable table;
    StrandSet strands;
    float half = 0.0f;

    explicit TubeScene(const std::vector<float>& offsets) {
        std::vector<Vec3f> points;
        for (int j = 0; j < 8; ++j) points.emplace_back(0.0f, 0.0f, static_cast<float>(j) / 7.0f);
        TubeSweep sweep = sweepTube(points.data(), points.size(), Vec3f(1, 0, 0), TubeProfile(), 1.0f);
        half = sweep.rootWidth;
        // Scaled to unit length, so an offset of 1 lands exactly one root half-width from the
        // axis, whatever length the stored axis has.
        const Vec3f across = sweep.rootWidthAxis / sweep.rootWidthAxis.length();
        table.easeShare = {tubeEaseShare(sweep, 1.0f)};
        table.tubes = {sweep};
        table.depths = {0};
        table.ids = {77};
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const Vec3f root = across * (offsets[i] * half);
            strands.addStrand(i, {root, root + Vec3f(0, 0, 1)});
        }
    }
};

TEST(TubeFilling, InsideRidesAndTheSoftEdgeLeans) {
    // With a softness of 0.25 the edge itself still counts as inside, 1.125 falls in the band up
    // to 1.25, and 1.3 is past it.
    TubeScene scene({0.0f, 0.5f, 1.0f, 1.125f, 1.3f});
    ASSERT_GT(scene.half, 0.0f);
    assignTubes(scene.strands, scene.table, 0.25f);
    EXPECT_EQ(scene.table.strandTube, (std::vector<int32_t>{0, 0, 0, -1, -1}));
    EXPECT_NEAR(scene.table.strandUV[1].x, 0.5f, 1e-5f);
    EXPECT_EQ(scene.table.nearTube, (std::vector<int32_t>{-1, -1, -1, 0, -1}));
    EXPECT_NEAR(scene.table.nearWeight[3], 0.5f, 1e-4f);  // 0.125 half-widths out of 0.25
    // The mask leaves 22 bits, which a float holds exactly, so plain equality works here.
    EXPECT_EQ(scene.table.tubeIds[0], static_cast<float>(hash64(77 ^ 0xc1d5) & 0x3fffff));

    writeTubeChannels(scene.strands, scene.table);
    const std::vector<float>& id = *scene.strands.strandChannel("tubeId");
    EXPECT_EQ(id[0], scene.table.tubeIds[0]);
    EXPECT_EQ(id[3], -1.0f);  // leaning only
    EXPECT_NEAR((*scene.strands.strandChannel("tubeU"))[1], 0.5f, 1e-5f);

    const std::vector<uint32_t> words = packTubeWords(scene.table, nullptr, 5, 8);
    EXPECT_EQ(words.size(), 2u + (9 * 8 + 1) + 8 * 5);
    EXPECT_EQ(words[0], 8u);
    EXPECT_EQ(words[1], 1u);
}

TEST(TubeFilling, HardEdgeAndUnusableTubes) {
    TubeScene scene({1.125f});
    assignTubes(scene.strands, scene.table, 0.0f);
    EXPECT_EQ(scene.table.nearTube[0], -1);
    scene.table.tubes[0].rootWidth = 0.0f;
    TubeScene inside({0.0f});
    // The strand sits right on the axis, yet a tube of zero width takes nothing and its id reads
    // -1.
    inside.table.tubes[0].rootWidth = 0.0f;
    assignTubes(inside.strands, inside.table, 0.25f);
    EXPECT_EQ(inside.table.strandTube[0], -1);
    EXPECT_EQ(inside.table.tubeIds[0], -1.0f);
    EXPECT_FLOAT_EQ(tubeLean(0.0f, 0.25f), 1.0f);
    EXPECT_FLOAT_EQ(tubeLean(0.25f, 0.25f), 0.0f);
}

}  // namespace
}  // namespace quorvane
