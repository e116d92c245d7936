/*
 * Checks painting on texture maps laid over a scalp mesh, from construction through brush weights
 * and strokes to undo records and byte output. Small helper meshes with known UVs make the
 * expected texels and values computable by hand. Most tests follow the path of a stroke: a brush
 * centre and radius become a list of texel indices with weights, that list is applied to the map's
 * float values, and the changed rectangle or recorded tiles are then compared. Refusals are
 * checked by exception type and exact message, often together with a check that the map was left
 * as it was.
 */
#include <quorvane/paint/paint_png.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texel_table.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>

#include "foundation/threads/machine_memory.h"
#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

namespace quorvane {
namespace {

using testing::ScratchDir;

// UVs are given per triangle corner, three for each triangle in triangle order, not per vertex. A
// shared vertex can therefore carry different UVs in different triangles, which fold() needs for
// its separate islands.
ScalpMesh withUvs(std::vector<Vec3f> points, std::vector<ScalpMesh::Triangle> triangles, std::vector<Vec2f> uvs) {
    ScalpMesh m(std::move(points), std::move(triangles));
    m.setCornerUvs(std::move(uvs));
    return m;
}

// At the default size each point's x and y equal its UV, so a brush centre such as (0.5, 0.5, 0)
// also names the middle of the image.
ScalpMesh quad(float size = 1.0f) {
    return withUvs({{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}}, {{0, 1, 2}, {0, 2, 3}},
                   {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
}

// Two sheets 0.1 apart joined along x = 1: a fold. The top sheet has UVs in
// the upper half of the image, the bottom one in the lower half.
ScalpMesh fold() {
    // Vertices 0-3 form the bottom sheet and 4-7 the top one, each top vertex lying right above
    // the vertex four lower.
    const std::vector<Vec3f> points = {{0, 0, 0},    {1, 0, 0},    {1, 1, 0},    {0, 1, 0},
                                       {0, 0, 0.1f}, {1, 0, 0.1f}, {1, 1, 0.1f}, {0, 1, 0.1f}};
    // Triangle order matters to the fold test: faces 0 and 1 are the bottom sheet, 2 and 3 the
    // top, 4 and 5 the strip joining them at x = 1. The strip has its own small UV island at
    // 0.6-0.7 by 0.2-0.3.
    return withUvs(points, {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {1, 5, 6}, {1, 6, 2}},
                   {{0, 0},
                    {0.45f, 0},
                    {0.45f, 0.45f},
                    {0, 0},
                    {0.45f, 0.45f},
                    {0, 0.45f},
                    {0, 0.55f},
                    {0.45f, 1},
                    {0.45f, 0.55f},
                    {0, 0.55f},
                    {0, 1},
                    {0.45f, 1},
                    {0.6f, 0.2f},
                    {0.7f, 0.2f},
                    {0.7f, 0.3f},
                    {0.6f, 0.2f},
                    {0.7f, 0.3f},
                    {0.6f, 0.3f}});
}

// Catches only the named type, so an exception of an unrelated type escapes and fails the test. A
// call that throws nothing yields the fallback text, which matches none of the expected messages.
template <typename Error>
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error of that type)";
}

TEST(TexturePaintTest, ConstructionsAndRefusals) {
    const ScalpMesh m = quad();
    // Both out-of-range channels are pulled into 0-1: red 2 becomes 1 and green -1 becomes 0.
    const TexturePaint blank(m, 3, 2, Rgba(2, -1, 0.5f, 1));
    for (uint64_t t = 0; t < blank.texelCount(); ++t)
        EXPECT_EQ(blank.texelColor(int32_t(t % 3), int32_t(t / 3)), Rgba(1, 0, 0.5f, 1));
    // A new paint reports its whole image as changed, which is why later tests call clearChanged
    // before checking the rectangle of a stroke.
    EXPECT_EQ(blank.changed(), (PixelRect{0, 0, 3, 2}));
    const TexturePaint gray(m, 3, 2, 1.5f);
    EXPECT_EQ(gray.values(), std::vector<float>(6, 1.0f));
    // Same mesh and same size must give the same texel table, although one paint has four channels
    // and the other has one.
    EXPECT_EQ(gray.texelTable(), blank.texelTable());

    // An HDR image is clamped; gray takes the luminance.
    const Texture image(2, 1, {2.0f, 0.5f, -1.0f, 1.0f, 0.25f, 0.5f, 0.75f, 0.5f});
    const TexturePaint colour(m, image, 4);
    EXPECT_EQ(colour.values(), (std::vector<float>{1, 0.5f, 0, 1, 0.25f, 0.5f, 0.75f, 0.5f}));
    const TexturePaint luma(m, image, 1);
    // Clamping comes before the luminance sum: red counts as 1 and blue as 0, giving 0.2126 +
    // 0.3576 = 0.5702. Summing the raw 2, 0.5 and -1 would give about 0.7106.
    EXPECT_FLOAT_EQ(luma.values()[0], 0.2126f + 0.7152f * 0.5f);

    const ScalpMesh bare({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const std::string noUvs = "the scalp has no UVs to paint a texture map on";
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { TexturePaint(bare, 4, 4, 0.0f); }), noUvs);
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { TexturePaint(bare, image, 4); }), noUvs);
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { texelTableFor(bare, 4, 4); }), noUvs);
    // The opening functions report the same text as the constructors but as a runtime_error, so
    // callers that catch by type see a difference.
    EXPECT_EQ(errorOf<std::runtime_error>([&] { openTexturePaint(bare, "none.png", 4, 8); }), noUvs);
    PaintCacheEntry entry;
    EXPECT_EQ(errorOf<std::runtime_error>([&] { entry.refresh(bare, "none.png", 4, 8); }), noUvs);
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { TexturePaint(m, image, 2); }),
              "TexturePaint: a map has 1 channel (gray) or 4 (color)");
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { TexturePaint(m, 0, 4, 0.0f); }),
              "TexturePaint: the image needs a positive size");
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { TexturePaint(m, Texture("a.<UDIM>.png"), 4); }),
              "a scalp map is one image over UVs 0-1: UDIM tile sets can't be used as scalp maps");
}

TEST(TexturePaintTest, OpeningMapsAndRefreshing) {
    ScratchDir dir;
    const ScalpMesh m = quad();
    const std::string path = dir.file("map.png");
    // The requested resolution 1 is raised to 4, since the file does not exist and the size is
    // taken from the request.
    const std::shared_ptr<TexturePaint> small = openTexturePaint(m, path, 4, 1);
    EXPECT_EQ(small->width(), 4);
    EXPECT_EQ(small->height(), 4);
    {
        // A new map the process cannot hold is refused before it is made.
        const detail::MachineMemoryForTesting machine(1ull << 30);
        // The request for 100000 is first cut to 16384, and the estimate is made for that size. It
        // counts more than the pixel values: four floats for each of 16384 × 16384 texels are 4 GB
        // of the 13.8 GB.
        EXPECT_EQ(errorOf<std::runtime_error>([&] { openTexturePaint(m, dir.file("big.png"), 4, 100000); }),
                  "a new texture map of resolution 16384 needs 13.8 GB of memory, more than the 1.0 GB this process "
                  "can take");
        EXPECT_EQ(errorOf<std::runtime_error>([&] { openTexturePaint(m, dir.file("big.png"), 1, 12000); }),
                  "a new texture map of resolution 12000 needs 5.8 GB of memory, more than the 1.0 GB this process "
                  "can take");
    }
    EXPECT_EQ(small->texelColor(1, 1), Rgba(0, 0, 0, 1));
    // Opening the missing map earlier wrote no file, so the same path still yields a new map of
    // the size asked for here. For a new map a channel count of 2 becomes gray, while for an
    // existing file it is refused, as checked below.
    const std::shared_ptr<TexturePaint> grayish = openTexturePaint(m, path, 2, 5);
    EXPECT_EQ(grayish->channels(), 1);
    EXPECT_EQ(grayish->width(), 5);
    EXPECT_EQ(grayish->values(), std::vector<float>(25, 0.0f));

    writePngFile(path, 3, 2, 1, {0, 51, 102, 153, 204, 255});
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { openTexturePaint(m, path, 2, 8); }),
              "TexturePaint: a map has 1 channel (gray) or 4 (color)");
    // With a file present its own size wins over the requested 64. Byte 51 reads back as 51 / 255
    // = 0.2, with no colour curve applied.
    PaintCacheEntry entry = openPaintCacheEntry(m, path, 1, 64);
    EXPECT_EQ(entry.paint->width(), 3);
    EXPECT_FLOAT_EQ(entry.paint->values()[1], 0.2f);
    const std::shared_ptr<TexturePaint> first = entry.paint;
    // An unchanged file and channel count must hand back the same object, so edits held in it
    // survive a refresh. Another channel count replaces it.
    EXPECT_EQ(entry.refresh(m, path, 1, 64), first);
    EXPECT_NE(entry.refresh(m, path, 4, 64), first);
    const std::shared_ptr<TexturePaint> colour = entry.paint;
    EXPECT_EQ(entry.refresh(m, path, 4, 64), colour);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writePngFile(path, 2, 2, 1, {9, 9, 9, 9});
    // Pushes the time stamp ahead by two seconds, so the rewrite shows even where file times are
    // coarse and both writes could land on the same tick.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
    const std::shared_ptr<TexturePaint> again = entry.refresh(m, path, 4, 64);
    EXPECT_NE(again, colour);
    EXPECT_EQ(again->width(), 2);
    EXPECT_FALSE(PaintCacheEntry().matches("", m, 4));
}

TEST(TexturePaintTest, DabsStayOnTheirSideOfAFold) {
    const ScalpMesh m = fold();
    const TexturePaint paint(m, 64, 64, 0.0f);
    // The radius 0.2 exceeds the 0.1 gap, so the sphere also cuts the top sheet. Reaching that
    // sheet along the surface means going round x = 1, which is 0.7 away, so its texels must stay
    // out.
    const BrushWeights w = paint.brushTexelWeights({0.3f, 0.5f, 0.0f}, 0.2f, {}, false);
    ASSERT_FALSE(w.empty());
    for (const auto& [t, weight] : w) {
        EXPECT_LT(paint.texelTable()->roots[t].face, 2) << t;  // bottom sheet only
        EXPECT_GT(weight, 0.0f);
        EXPECT_LE(weight, 1.0f);
    }
    EXPECT_EQ(paint.brushTexelWeights({0, 0, 0}, 0.0f, {}, false).size(), 0u);

    // Vertex 4 lies inside the sphere but on the top sheet, not reached.
    const BrushWeights v = brushVertexWeights(m, {0.2f, 0.5f, 0.0f}, 0.6f, {});
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].first, 0u);
    EXPECT_EQ(v[1].first, 3u);
    // Vertex 1 sits on the radius: weight 0 and out, unless a function weighs it.
    auto has = [](const BrushWeights& list, uint64_t i) {
        return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.first == i; });
    };
    EXPECT_FALSE(has(brushVertexWeights(m, {0, 0, 0.0f}, 1.0f, {}), 1));
    EXPECT_TRUE(has(brushVertexWeights(m, {0, 0, 0.0f}, 1.0f, [](const Vec3f&) { return 0.5f; }), 1));
    EXPECT_TRUE(brushVertexWeights(m, {0, 0, 0}, 0.0f, {}).empty());
}

TEST(TexturePaintTest, WeightsAgreeOnOneThreadAndAll) {
    const ScalpMesh m = quad();
    const TexturePaint paint(m, 256, 256, 0.0f);
    // The thread count is a global setting, so it is set back to 0 before the second gathering and
    // does not stay at 1 for later tests.
    setThreadCount(1);
    const BrushWeights serial = paint.brushTexelWeights({0.5f, 0.5f, 0}, 0.3f, {}, false);
    setThreadCount(0);
    const BrushWeights parallel = paint.brushTexelWeights({0.5f, 0.5f, 0}, 0.3f, {}, false);
    // The disc holds about π × 0.3² × 65536 ≈ 18500 texels. The bound keeps the comparison on a
    // long list, where work split between threads could change the order or the values.
    EXPECT_GT(serial.size(), 4096u);
    EXPECT_EQ(serial, parallel);
    const BrushWeights called = paint.brushTexelWeights(
        {0.5f, 0.5f, 0}, 0.3f, [](const Vec3f& p) { return p.x; }, true);
    const BrushWeights alone = paint.brushTexelWeights(
        {0.5f, 0.5f, 0}, 0.3f, [](const Vec3f& p) { return p.x; }, false);
    // With a weight function the last argument must not alter the result, neither the texels
    // listed nor their weights.
    EXPECT_EQ(called, alone);
}

TEST(TexturePaintTest, PaintModesFromTheStrokeStart) {
    const ScalpMesh m = quad();
    TexturePaint paint(m, 4, 4, 0.2f);
    const BrushWeights one = {{5, 1.0f}};
    paint.beginEdit();
    // Inside an edit, with the last argument true, each dab adds to the value at the stroke's
    // start, so three overlapping dabs give 0.2 + 0.3 = 0.5 and do not pile up.
    for (int k = 0; k < 3; ++k) paint.paintTexels(one, 1.0f, {0.3f, 0, 0, 0}, 1, kPaintAdd, true);
    EXPECT_FLOAT_EQ(paint.values()[5], 0.5f);
    paint.endEdit();
    TexturePaint free(m, 4, 4, 0.2f);
    // With no edit open there is no stroke start to go back to, so the same dabs accumulate: 0.2 +
    // 3 × 0.3 = 1.1, clamped to 1.
    for (int k = 0; k < 3; ++k) free.paintTexels(one, 1.0f, {0.3f, 0, 0, 0}, 1, kPaintAdd, true);
    EXPECT_EQ(free.values()[5], 1.0f);

    TexturePaint clampPaint(m, 4, 4, 0.7f);
    clampPaint.mutableValues()[6] = 0.3f;
    clampPaint.clearChanged();
    // Texel 5 drops from 0.7 to the ceiling of 0.4, while texel 6 at 0.3 is already below it. The
    // return value counts only texels that really changed, hence 1.
    EXPECT_EQ(clampPaint.paintTexels({{5, 1.0f}, {6, 1.0f}}, 1.0f, {0.4f, 0, 0, 0}, 1, kPaintClampMaximum, false), 1u);
    EXPECT_EQ(clampPaint.values()[5], 0.4f);
    EXPECT_EQ(clampPaint.values()[6], 0.3f);
    // The rectangle's end is exclusive: {1, 1, 2, 2} is the single texel (1, 1), index 5 in a map
    // 4 wide. The untouched texel 6 does not widen it.
    EXPECT_EQ(clampPaint.changed(), (PixelRect{1, 1, 2, 2}));
    EXPECT_EQ(clampPaint.paintTexels({{5, 1.0f}}, -1.0f, {1, 1, 1, 1}, 1, kPaintReplace, false), 0u);

    TexturePaint colour(m, 4, 4, Rgba(0, 0, 0, 0));
    colour.clearChanged();
    // An empty channel mask changes nothing, so the count is 0 and the changed rectangle stays
    // empty.
    EXPECT_EQ(colour.paintTexels(one, 1.0f, {1, 1, 1, 1}, 0, kPaintReplace, false), 0u);
    EXPECT_EQ(colour.changed(), PixelRect{});
    // Mask bits 1 and 8 select red and alpha, so green and blue stay 0 although the brush colour
    // has 1 in both. Red 1.5 is clamped to 1.
    EXPECT_EQ(colour.paintTexels(one, 1.0f, {1.5f, 1, 1, 1}, 1 | 8, kPaintReplace, false), 1u);
    EXPECT_EQ(colour.texelColor(1, 1), Rgba(1, 0, 0, 1));
    // Weights of a larger paint: indices past this one are skipped uncounted.
    EXPECT_EQ(
        colour.paintTexels({{16, 1.0f}, {1u << 30, 1.0f}, {0, 1.0f}}, 1.0f, {1, 1, 1, 1}, 15, kPaintReplace, false),
        1u);
    EXPECT_EQ(colour.smoothTexels({{16, 1.0f}, {99999, 1.0f}}, 1.0f, 15), 0u);
}

TEST(TexturePaintTest, DabFormsGatherThenApply) {
    const ScalpMesh m = quad();
    TexturePaint paint(m, 32, 32, 0.0f);
    const BrushWeights w = paint.brushTexelWeights({0.5f, 0.5f, 0}, 0.1f, {}, false);
    TexturePaint reference(m, 32, 32, 0.0f);
    reference.paintTexels(w, 1.0f, {0.7f, 0.7f, 0.7f, 0.7f}, 15, kPaintReplace, false);
    // The dab must equal gathering weights and then painting them. Every gathered texel goes up
    // from 0, so the count of changed texels equals the length of the list.
    EXPECT_EQ(paint.paintDab({0.5f, 0.5f, 0}, 0.1f, 1.0f, 0.7f, {}), w.size());
    EXPECT_EQ(paint.values(), reference.values());
    reference.smoothTexels(w, 0.5f, 1);
    // The weights w can be reused for the reference because they depend on the surface and the
    // brush, not on the painted values.
    paint.smoothDab({0.5f, 0.5f, 0}, 0.1f, 0.5f, {}, 1);
    EXPECT_EQ(paint.values(), reference.values());
}

TEST(TexturePaintTest, SmoothingUsesTheTableNeighbours) {
    const ScalpMesh m = quad();
    TexturePaint a(m, 8, 8, 0.0f), b(m, 8, 8, 0.0f);
    a.mutableValues()[3 * 8 + 3] = 1.0f;
    b.mutableValues()[3 * 8 + 3] = 1.0f;
    const BrushWeights w = {{3 * 8 + 3, 1.0f}, {3 * 8 + 4, 1.0f}, {0, 1.0f}};
    // The sign of the strength is ignored: -0.5 smooths exactly like 0.5.
    EXPECT_EQ(a.smoothTexels(w, -0.5f, 1), b.smoothTexels(w, 0.5f, 1));
    EXPECT_EQ(a.values(), b.values());
    // Interior texel: (1 + 8 × 0) / 9 halfway; its neighbour sees the old 1.
    EXPECT_FLOAT_EQ(a.values()[27], 1.0f + (1.0f / 9 - 1.0f) * 0.5f);
    // All averages must be read before any result is written. Texel 27 comes first in the list and
    // falls to about 0.556; had texel 28 seen that value, it would get about 0.031 instead of
    // 0.056.
    EXPECT_FLOAT_EQ(a.values()[28], (1.0f / 9) * 0.5f);
    EXPECT_EQ(a.values()[0], 0.0f);  // corner averaged with zeros: unchanged
}

TEST(TexturePaintTest, EditsRecordChangedTiles) {
    const ScalpMesh m = quad();
    TexturePaint paint(m, 70, 40, Rgba(0, 0, 0, 1));
    // Ending without a matching beginEdit is allowed and returns an edit with the image's size but
    // no tiles.
    const TextureTileEdit none = paint.endEdit();
    EXPECT_EQ(none.width, 70);
    EXPECT_TRUE(none.tiles.empty());
    paint.beginEdit();
    EXPECT_EQ(errorOf<std::logic_error>([&] { paint.beginEdit(); }),
              "TexturePaint: beginEdit while an edit is being recorded");
    EXPECT_EQ(errorOf<std::logic_error>([&] { paint.fill(0.5f, kPaintReplace); }),
              "TexturePaint: fill while an edit is being recorded");
    EXPECT_EQ(errorOf<std::logic_error>([&] { paint.setChannels(1); }),
              "TexturePaint: setChannels while an edit is being recorded");
    // Tiles are 32 texels wide and numbered row by row, so a 70 × 40 map has 3 across and 2 down.
    // Texel (66, 35) is in column 2, row 1: tile 1 × 3 + 2 = 5.
    const uint64_t inTile5 = 35 * 70 + 66, inTile0 = 3 * 70 + 3;
    paint.paintTexels({{inTile5, 1.0f}, {inTile0, 1.0f}}, 1.0f, {1, 0.5f, 0.25f, 1}, 15, kPaintReplace, false);
    // Painted back: tile 0 is dropped.
    paint.paintTexels({{inTile0, 1.0f}}, 1.0f, {0, 0, 0, 1}, 15, kPaintReplace, false);
    const std::vector<float> afterStroke = paint.values();
    const TextureTileEdit edit = paint.endEdit();
    EXPECT_EQ(edit.tiles, std::vector<uint32_t>{5});
    // Tile 5 is cut off by the image border to 6 × 8 texels, and with four channels that makes 6 ×
    // 8 × 4 = 192 floats.
    EXPECT_EQ(edit.before.size(), 192u);
    EXPECT_EQ(edit.after.size(), 192u);
    // Applied twice on purpose: an edit stores whole values, not differences, so repeating an undo
    // has no further effect.
    paint.applyEdit(edit, false);
    paint.applyEdit(edit, false);
    EXPECT_EQ(paint.texelColor(66, 35), Rgba(0, 0, 0, 1));
    paint.applyEdit(edit, true);
    EXPECT_EQ(paint.values(), afterStroke);

    // A short edit is refused before any tile is written.
    TextureTileEdit shortEdit = edit;
    shortEdit.tiles = {0, 5};
    // Tiles 0 and 5 need 4096 + 192 = 4288 values but only 4106 are given. Tile 0 alone would fit,
    // so checking tile by tile would overwrite it before the shortage is noticed.
    shortEdit.before.resize(32 * 32 * 4 + 10, 0.5f);
    paint.clearChanged();
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { paint.applyEdit(shortEdit, false); }),
              "TexturePaint::applyEdit: the edit's values are short");
    EXPECT_EQ(paint.values(), afterStroke);
    EXPECT_EQ(paint.changed(), PixelRect{});
    // The size matches the edit and only the channel count differs, which is enough to make it
    // another image.
    TexturePaint gray(m, 70, 40, 0.0f);
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { gray.applyEdit(edit, true); }),
              "TexturePaint::applyEdit: the edit is of another image");
    EXPECT_EQ(gray.values(), std::vector<float>(2800, 0.0f));
}

TEST(TexturePaintTest, FillsAndChannels) {
    const ScalpMesh m = quad();
    TexturePaint paint(m, 2, 2, Rgba(0.1f, 0.2f, 0.3f, 0.4f));
    // A fill with a single number sets the three colour channels and leaves alpha at 0.4.
    paint.fill(0.5f, kPaintReplace);
    EXPECT_EQ(paint.texelColor(1, 1), Rgba(0.5f, 0.5f, 0.5f, 0.4f));
    std::vector<float> gray = {0.2f, 0.4f};
    // The channel mask is ignored for a gray map: with mask 0 the add still happens, 0.4 + 0.1 =
    // 0.5.
    fillMapValues(gray, 1, 0, {0.1f, 0, 0, 0}, kPaintAdd);
    EXPECT_FLOAT_EQ(gray[1], 0.5f);
    std::vector<float> odd(5);
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { fillMapValues(odd, 4, 15, {}, 0); }),
              "fillMapValues: incomplete map value");
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { fillMapValues(odd, 3, 15, {}, 0); }),
              "fillMapValues: a map has 1 channel (gray) or 4 (color)");
    paint.setChannels(1);
    EXPECT_EQ(paint.channels(), 1);
    EXPECT_FLOAT_EQ(paint.values()[0], 0.5f);
    // A refused conversion must leave the map usable with its former channel count.
    EXPECT_THROW(paint.setChannels(2), std::invalid_argument);
    EXPECT_EQ(paint.channels(), 1);
}

TEST(TexturePaintTest, BytesWithPaddingAndGutter) {
    // One triangle over the lower-left half of an 8 × 8 map.
    const ScalpMesh m = withUvs({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {{0, 0}, {1, 0}, {0, 1}});
    TexturePaint paint(m, 8, 8, 0.5f);
    // Without padding, texels outside the triangle come out as 0. Row 0 of the bytes is the top of
    // the UV square, where only the first texel is covered, and 0.5 × 255 = 127.5 rounds up to
    // 128.
    const std::vector<uint8_t> plain = paint.toBytes(0);
    EXPECT_EQ(plain[0 * 8 + 0], 128);
    EXPECT_EQ(plain[0 * 8 + 1], 0);
    // Texel (1, 0) touches (0, 0) along an edge; (2, 0) only after ring 2.
    const std::vector<uint8_t> one = paint.toBytes(1);
    EXPECT_EQ(one[1], 128);
    EXPECT_EQ(one[2], 0);  // only a corner of (1, 1) touches it
    EXPECT_EQ(paint.toBytes(2)[2], 128);
    // More rings than the map can hold are harmless: growth ends with the whole 8 × 8 image
    // filled.
    const std::vector<uint8_t> far = paint.toBytes(100);
    EXPECT_EQ(far, std::vector<uint8_t>(64, 128));
    EXPECT_EQ(paint.toGutterBytes(), std::vector<uint8_t>(64, 128));
    TexturePaint red(m, 8, 8, Rgba(1, 0, 0, 1));
    // Index 8 * 7 is the covered bottom-left texel, where pure red gives 0.2126 × 255 ≈ 54. Index
    // 7 is the uncovered top-right corner and stays 0.
    EXPECT_EQ(red.toGrayBytes(0)[8 * 7], 54);
    EXPECT_EQ(red.toGrayBytes(0)[7], 0);
    std::vector<uint8_t> rect(64 * 4, 7);
    // The rectangle is clipped to the image, here to columns 0-1 and rows 6-7. The buffer is laid
    // out as the full image, and bytes outside the rectangle keep their former 7.
    red.rectToBytes(-3, 6, 2, 99, rect);
    EXPECT_EQ(rect[(6 * 8 + 0) * 4], 255);
    EXPECT_EQ(rect[(6 * 8 + 7) * 4], 7);
    EXPECT_EQ(red.pngBytes(8), writePng(8, 8, 4, red.toBytes(8)));
}

}  // namespace
}  // namespace quorvane
