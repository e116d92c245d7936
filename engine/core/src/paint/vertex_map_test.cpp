/*
 * Covers the welding of coincident scalp points, the neighbour lists built on it, the stamp and
 * smooth brushes that use them, and the byte-level preview functions. The weld tests compare each
 * point's representative index and the neighbour lists of chosen vertices. The brush tests share
 * one small mesh whose neighbours can be worked out by hand, so expected values are plain
 * fractions. The preview tests fill their output with a marker value where they need to show that
 * bytes were left alone.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/scalp_vertex_neighbors.h>
#include <quorvane/paint/texture_preview.h>
#include <quorvane/paint/vertex_map_brush.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace quorvane {
namespace {

// Cuts out one vertex's slice of the shared list, from its own offset up to the next vertex's.
std::vector<uint32_t> neighborsOf(const ScalpVertexNeighbors& n, uint32_t i) {
    return std::vector<uint32_t>(n.neighbors.begin() + n.offsets[i], n.neighbors.begin() + n.offsets[i + 1]);
}

using List = std::vector<uint32_t>;

TEST(ScalpWeldTest, ACubeHasNoWelds) {
    std::vector<Vec3f> points;
    // The bits of i are x, y and z, so points 0 and 7 are opposite corners.
    for (int i = 0; i < 8; ++i) points.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    const std::vector<ScalpMesh::Triangle> triangles = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5},
                                                        {0, 4, 5}, {0, 5, 1}, {2, 3, 7}, {2, 7, 6},
                                                        {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    const ScalpMesh cube(points, triangles);
    EXPECT_EQ(weldScalpPoints(cube), (List{0, 1, 2, 3, 4, 5, 6, 7}));
    const ScalpVertexNeighbors n = buildScalpVertexNeighbors(cube);
    // Eight vertices need nine offsets, the last one closing the final slice.
    ASSERT_EQ(n.offsets.size(), 9u);
    // Every face touching corner 0 is split along a diagonal through it, so it reaches all corners
    // but the opposite one. Corner 1 lies on no diagonal and keeps only its three cube edges, plus
    // 3 to 5 style links where a face diagonal ends on it.
    EXPECT_EQ(neighborsOf(n, 0), (List{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(neighborsOf(n, 7), (List{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(neighborsOf(n, 1), (List{0, 3, 5, 7}));
}

// Two strips sharing an edge through separate points: the later copies weld
// onto the earlier ones and both sides share all neighbours.
TEST(ScalpWeldTest, ASeamSharesNeighbours) {
    const std::vector<Vec3f> points = {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    const ScalpMesh seam(points, {{0, 1, 2}, {3, 5, 4}});
    // Each entry is the index of the point's representative. Points 3 and 4 repeat 0 and 1, and
    // point 5 is new.
    EXPECT_EQ(weldScalpPoints(seam), (List{0, 1, 2, 0, 1, 5}));
    const ScalpVertexNeighbors n = buildScalpVertexNeighbors(seam);
    EXPECT_EQ(neighborsOf(n, 0), (List{1, 2, 5}));
    // A welded copy gets the same list as its representative, and the lists name representatives
    // only, so 3 and 4 do not appear in them.
    EXPECT_EQ(neighborsOf(n, 3), (List{1, 2, 5}));
    EXPECT_EQ(neighborsOf(n, 2), (List{0, 1}));
}

TEST(ScalpWeldTest, TheToleranceIsAShareOfTheDiagonal) {
    // Box diagonal 1 along x.
    for (const auto& [gap, welds] :
         {std::pair<float, bool>{0.9e-6f, true}, {2e-6f, false}, {1e-7f, true}, {1e-5f, false}}) {
        // The first two points fix the diagonal at 1, so the gap between the last two is itself
        // the share being tested. The limit lies between 0.9e-6 and 2e-6.
        const ScalpMesh m({{0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}, {0.5f + gap, 0, 0}}, {});
        EXPECT_EQ(weldScalpPoints(m)[3], welds ? 2u : 3u) << gap;
    }
    // Compared with representatives only: a chain does not merge.
    const ScalpMesh chain({{0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}, {0.5f + 0.8e-6f, 0, 0}, {0.5f + 1.6e-6f, 0, 0}}, {});
    // Point 4 is 0.8e-6 from point 3 but 1.6e-6 from representative 2, so it starts its own group.
    EXPECT_EQ(weldScalpPoints(chain), (List{0, 1, 2, 2, 4}));
    const ScalpMesh one({{3, 3, 3}}, {});
    EXPECT_EQ(weldScalpPoints(one), (List{0}));
    // The box has no size here, yet identical points must still weld. The triangle then shrinks to
    // a single point and yields no neighbours.
    const ScalpMesh same({{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, {{0, 1, 2}});
    EXPECT_EQ(weldScalpPoints(same), (List{0, 0, 0}));
    EXPECT_EQ(buildScalpVertexNeighbors(same).neighbors, List{});
    EXPECT_TRUE(weldScalpPoints(ScalpMesh()).empty());
    // A triangle with two corners welded adds no edge between them.
    const ScalpMesh pinched({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {{0, 1, 2}});
    const ScalpVertexNeighbors n = buildScalpVertexNeighbors(pinched);
    EXPECT_EQ(neighborsOf(n, 0), (List{1}));
    EXPECT_EQ(neighborsOf(n, 1), (List{0}));
}

// Non-finite and huge points keep every cell defined (UBSan) and leave the
// other points' welds as they were.
TEST(ScalpWeldTest, NonFinitePointsWeldOntoThemselves) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ScalpMesh m({{0, 0, 0}, {nan, 0, 0}, {1, 0, 0}, {inf, 1, 1}, {nan, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {});
    // Points 1 and 4 hold the same NaN but stay apart, since NaN equals nothing. The finite
    // repeats at 5 and 6 still find 0 and 2.
    EXPECT_EQ(weldScalpPoints(m), (List{0, 1, 2, 3, 4, 0, 2}));
    // The span of 6e38 is beyond the largest float, so the box size overflows if computed in
    // single precision, and the exact repeat must weld all the same.
    const ScalpMesh huge({{-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 0, 0}, {-3e38f, 0, 0}}, {});
    EXPECT_EQ(weldScalpPoints(huge), (List{0, 1, 2, 0}));
}

// The neighbours are 0: 1, 4; 1: 0, 2, 4; 2: 1, 3, 4; 3: 2, 4. Vertex 5 is in no triangle and has
// none.
const ScalpMesh& row() {
    // Four vertices in a row joined by triangles through a fifth, far apart.
    static const ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1, 1, 0}, {9, 9, 9}},
                                {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}});
    return mesh;
}

TEST(VertexMapBrushTest, StrokeStartKeepsDabsFromCompounding) {
    const ScalpMesh& m = row();
    const BrushWeights w = {{1, 1.0f}};
    const std::array<float, 4> brush = {0.25f, 0.25f, 0.25f, 0.25f};
    std::vector<float> values(6, 0.5f);
    const std::vector<float> start = values;
    EXPECT_EQ(stampVertexMap(values, 1, 1, m, w, 1.0f, brush, kPaintSubtract, &start), 1u);
    EXPECT_EQ(values[1], 0.25f);
    // The target is still 0.5 - 0.25 = 0.25, which the vertex already holds, so nothing is stored
    // or counted.
    EXPECT_EQ(stampVertexMap(values, 1, 1, m, w, 1.0f, brush, kPaintSubtract, &start), 0u);
    EXPECT_EQ(values[1], 0.25f);
    std::vector<float> free(6, 0.5f);
    stampVertexMap(free, 1, 1, m, w, 1.0f, brush, kPaintSubtract);
    EXPECT_EQ(free[1], 0.25f);
    stampVertexMap(free, 1, 1, m, w, 1.0f, brush, kPaintSubtract);
    // Without the starting values the second dab subtracts from 0.25 and reaches 0.
    EXPECT_EQ(free[1], 0.0f);
    // Half the factor moves half way; none or a negative strength nothing.
    std::vector<float> half(6, 0.0f);
    EXPECT_EQ(stampVertexMap(half, 1, 1, m, {{2, 0.5f}}, 1.0f, {1, 1, 1, 1}, kPaintReplace), 1u);
    EXPECT_EQ(half[2], 0.5f);
    // With weight 1 the factor equals the strength, so each of these fails the test for a factor
    // above 0.
    for (float strength : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(stampVertexMap(half, 1, 1, m, {{2, 1.0f}}, strength, {1, 1, 1, 1}, kPaintReplace), 0u);
    EXPECT_EQ(half[2], 0.5f);
}

TEST(VertexMapBrushTest, MasksAndTrustedIndices) {
    const ScalpMesh& m = row();
    std::vector<float> colour(6 * 4, 0.0f);
    // Indices past the vertex count (weights of a larger scalp) are skipped.
    const BrushWeights w = {{0, 1.0f}, {6, 1.0f}, {uint64_t(1) << 40, 1.0f}, {3, 1.0f}};
    // Mask 4 is bit 2, the third channel. The result counts vertices 0 and 3, not the values
    // written.
    EXPECT_EQ(stampVertexMap(colour, 4, 4, m, w, 1.0f, {1, 1, 1, 1}, kPaintReplace), 2u);
    for (std::size_t i = 0; i < colour.size(); ++i)
        EXPECT_EQ(colour[i], (i % 4 == 2 && (i / 4 == 0 || i / 4 == 3)) ? 1.0f : 0.0f) << i;
    std::vector<float> gray(6, 0.0f);
    // Mask 8 lacks the bit of the only channel, yet a gray map is painted all the same.
    EXPECT_EQ(stampVertexMap(gray, 1, 8, m, w, 1.0f, {0.5f, 0, 0, 0}, kPaintReplace), 2u);
    EXPECT_EQ(gray, (std::vector<float>{0.5f, 0, 0, 0.5f, 0, 0}));
    const ScalpVertexNeighbors n = buildScalpVertexNeighbors(m);
    // Vertices 0 and 3 each have two neighbours at 0, so both fall from 0.5 to a third of it.
    EXPECT_EQ(smoothVertexMap(gray, 1, 1, m, n, w, 1.0f), 2u);
}

TEST(VertexMapBrushTest, SmoothingReadsTheValuesBeforeTheCall) {
    const ScalpMesh& m = row();
    const ScalpVertexNeighbors n = buildScalpVertexNeighbors(m);
    const std::vector<float> before = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.7f};
    std::vector<float> forward = before, backward = before;
    const BrushWeights w = {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {5, 1.0f}};
    // The same weights in the opposite order must give identical results. If vertex 0 were written
    // at once, vertex 1 would average (1 + 1/3 + 0 + 0) / 4 = 1/3 instead of 1/4.
    const BrushWeights reversed(w.rbegin(), w.rend());
    // Vertex 5 has no neighbours: unchanged and uncounted.
    EXPECT_EQ(smoothVertexMap(forward, 1, 1, m, n, w, 1.0f), 3u);
    EXPECT_EQ(smoothVertexMap(backward, 1, 1, m, n, reversed, -1.0f), 3u);
    EXPECT_EQ(forward, backward);
    EXPECT_FLOAT_EQ(forward[0], 1.0f / 3);  // (0 + 1 + 0) / 3
    EXPECT_FLOAT_EQ(forward[1], 1.0f / 4);  // (1 + 0 + 0 + 0) / 4
    EXPECT_FLOAT_EQ(forward[2], 2.0f / 4);  // (0 + 1 + 1 + 0) / 4
    EXPECT_EQ(forward[5], 0.7f);
    std::vector<float> a = before, b = before;
    smoothVertexMap(a, 1, 1, m, n, {{1, 1.0f}}, -0.5f);
    smoothVertexMap(b, 1, 1, m, n, {{1, 1.0f}}, 0.5f);
    EXPECT_EQ(a, b);
    // The mean at vertex 1 is 0.25, and half way there from 1 is 0.625.
    EXPECT_FLOAT_EQ(a[1], 0.625f);
}

TEST(VertexMapBrushTest, InputChecksComeFirst) {
    const ScalpMesh& m = row();
    const ScalpVertexNeighbors n = buildScalpVertexNeighbors(m);
    // Three values suit neither one nor two channels on six vertices. In the first two cases the
    // channel message still wins, as that check runs before the size check.
    std::vector<float> two(3, 0.0f), gray(6, 0.5f), shortStart(5, 0.0f);
    const BrushWeights w = {{0, 1.0f}};
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {[&] { stampVertexMap(two, 2, 1, m, w, 1, {}, 0); }, "stampVertexMap: a map has 1 channel (gray) or 4 (color)"},
        {[&] { smoothVertexMap(two, 2, 1, m, n, w, 1); }, "smoothVertexMap: a map has 1 channel (gray) or 4 (color)"},
        {[&] { stampVertexMap(two, 1, 1, m, w, 1, {}, 0); }, "stampVertexMap: one value per scalp vertex and channel"},
        {[&] { stampVertexMap(gray, 1, 1, m, w, 1, {}, 0, &shortStart); },
         "stampVertexMap: the stroke's starting values have another size"},
        {[&] { smoothVertexMap(two, 1, 1, m, n, w, 1); },
         "smoothVertexMap: one value per scalp vertex and channel, with the scalp's neighbors"},
        {[&] { smoothVertexMap(gray, 1, 1, m, ScalpVertexNeighbors{}, w, 1); },
         "smoothVertexMap: one value per scalp vertex and channel, with the scalp's neighbors"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only if the call did not throw.
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // The calls that were given the valid gray map threw before writing to it.
    EXPECT_EQ(gray, std::vector<float>(6, 0.5f));
}

TEST(VertexMapBrushTest, DabFormsGatherAlongTheSurface) {
    const ScalpMesh& m = row();
    const ScalpVertexNeighbors n = buildScalpVertexNeighbors(m);
    std::vector<float> values(6, 0.0f);
    // Vertex 5 is within reach in space but on no triangle.
    EXPECT_EQ(stampVertexMap(values, m, {0, 0, 0}, 0.5f, 1.0f, 0.8f, {}), 1u);
    EXPECT_EQ(values, (std::vector<float>{0.8f, 0, 0, 0, 0, 0}));
    EXPECT_EQ(smoothVertexMap(values, m, n, {0, 0, 0}, 0.5f, 1.0f, {}), 1u);
    // Vertices 1 and 4 are not in the dab but still enter the mean: (0.8 + 0 + 0) / 3.
    EXPECT_FLOAT_EQ(values[0], 0.8f / 3);
    std::vector<float> two(6);
    EXPECT_THROW(stampVertexMap(two, 2, 1, m, {0, 0, 0}, 1.0f, 1.0f, {}, {}), std::invalid_argument);
    // Six values are right for a gray map here, so it is the empty neighbour table that causes the
    // throw.
    EXPECT_THROW(smoothVertexMap(two, m, ScalpVertexNeighbors{}, {0, 0, 0}, 1.0f, 1.0f, {}), std::invalid_argument);
}

TEST(PreviewRowsTest, ChannelsAndAlpha) {
    const uint8_t gray[] = {10, 20, 30, 40};
    std::vector<uint8_t> out(2 * 2 * 4, 7);
    previewRows(gray, 2, 2, 1, {1, -1, false}, {0, 0, 2, 2}, out.data());
    // Source row 0 lands in the last row.
    EXPECT_EQ(out, (std::vector<uint8_t>{30, 30, 30, 255, 40, 40, 40, 255, 10, 10, 10, 255, 20, 20, 20, 255}));
    const uint8_t colour[] = {1, 2, 3, 4};
    struct Case {
        TexturePreviewSettings settings;
        std::array<uint8_t, 4> expected;
    };
    // Channel 2 shows the third byte as gray, while 7 is out of range and leaves the colours
    // alone, both with alpha 255. With the settings' channel count at 1 the channel index is
    // ignored, and only the alpha flag decides between 4 and 255.
    const Case cases[] = {
        {{4, 2, true}, {3, 3, 3, 255}}, {{4, 7, true}, {1, 2, 3, 255}},  {{4, -1, false}, {1, 2, 3, 255}},
        {{1, -1, true}, {1, 2, 3, 4}},  {{1, 0, false}, {1, 2, 3, 255}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 4> px{};
        previewPixel(colour, 4, c.settings, px.data());
        EXPECT_EQ(px, c.expected) << c.settings.channels << " " << c.settings.channel;
    }
}

TEST(PreviewRowsTest, RectanglesAreClipped) {
    std::vector<uint8_t> source(5 * 3);
    // Starting at 1 keeps every source value different from the zero fill of the outputs.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i + 1);
    const TexturePreviewSettings s{1, -1, true};
    std::vector<uint8_t> all(5 * 3 * 4, 0), clipped(5 * 3 * 4, 0), none(5 * 3 * 4, 9);
    previewRows(source.data(), 5, 3, 1, s, {0, 0, 5, 3}, all.data());
    previewRows(source.data(), 5, 3, 1, s, {-4, -4, 50, 50}, clipped.data());
    EXPECT_EQ(clipped, all);
    for (const PixelRect r :
         {PixelRect{5, 0, 9, 3}, PixelRect{-3, 0, 0, 3}, PixelRect{0, 3, 5, 8}, PixelRect{2, 2, 2, 3}})
        previewRows(source.data(), 5, 3, 1, s, r, none.data());
    EXPECT_EQ(none, std::vector<uint8_t>(5 * 3 * 4, 9));
    std::vector<uint8_t> part(5 * 3 * 4, 9);
    // Covers row 1, columns 1 and 2 only, as the upper bounds are exclusive.
    previewRows(source.data(), 5, 3, 1, s, {1, 1, 3, 2}, part.data());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 4; ++k) {
                // Output rows are mirrored, so y = 0 is looked up in row 2.
                const std::size_t i = ((2 - y) * 5 + x) * 4 + k;
                EXPECT_EQ(part[i], (y == 1 && x >= 1 && x < 3) ? all[i] : 9);
            }
}

TEST(PreviewRowsTest, OneThreadAndAllGiveTheSameBytes) {
    const int w = 97, h = 300;
    std::vector<uint8_t> source(std::size_t(w) * h * 4);
    // The bytes wrap at 256, which gives neighbouring pixels different values, so a misplaced row
    // or column is likely to show.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 31 + 7);
    std::vector<uint8_t> serial(source.size(), 0), parallel(source.size(), 0);
    setThreadCount(1);
    previewRows(source.data(), w, h, 4, {4, 1, true}, {0, 0, w, h}, serial.data());
    // This also leaves the thread count at 0 for tests that run later in the same process.
    setThreadCount(0);
    previewRows(source.data(), w, h, 4, {4, 1, true}, {0, 0, w, h}, parallel.data());
    EXPECT_EQ(serial, parallel);
    // Source row 0 ends up in the last output row, and channel 1 of its first pixel is the byte
    // shown.
    EXPECT_EQ(serial[((h - 1) * std::size_t(w)) * 4], source[1]);
}

}  // namespace
}  // namespace quorvane
