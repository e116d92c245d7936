/*
 * Checks how brush settings become dabs, how dabs and strokes change vertex values on a small flat
 * scalp, and how vertex maps are read and stored. The painting tests mostly compare the counts
 * that the paint calls return, and the additive stroke compares the values themselves.
 */
#include <quorvane/tools/map_dab.h>

#include <quorvane/tools/brush_tool_settings.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/scalp_vertex_neighbors.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvane {
namespace {

using testing::flatScalp;

TEST(MapDab, SmoothPassesAndPaintSettings) {
    BrushToolSettings settings;
    settings.smooth_strength = 2.5f;
    BrushSettings brush;
    brush.mode = BrushMode::Smooth;
    MapDab dab = makeMapDab(settings, brush, 1, false, 1.0f);
    EXPECT_TRUE(dab.smooth);
    EXPECT_EQ(dab.passes, 3);
    // 2.5 is split over ceil(2.4999) = 3 passes, so the passes together still add up to the
    // strength asked for.
    EXPECT_FLOAT_EQ(dab.amount, 2.5f / 3.0f);
    settings.smooth_strength = 1.0f;
    EXPECT_EQ(makeMapDab(settings, brush, 1, false, 1.0f).passes, 1);
    // A scale of 0 still leaves one pass, so the division that gives the amount has no zero below
    // it.
    EXPECT_EQ(makeMapDab(settings, brush, 1, false, 0.0f).passes, 1);
    // A strength past the bound smooths as the bound, in as many passes.
    const struct {
        // 99.5 reaches 100 by rounding up, and the larger ones by the bound. 3.0e38 is close to
        // the largest float, so it checks that the bound is applied before the conversion to an
        // integer.
        float strength;
        int32_t passes;
    } bounded[] = {{99.5f, 100}, {100.0f, 100}, {250.0f, 100}, {1.0e6f, 100}, {3.0e38f, 100}};
    for (const auto& c : bounded) {
        settings.smooth_strength = c.strength;
        EXPECT_EQ(makeMapDab(settings, brush, 1, false, 1.0f).passes, c.passes) << c.strength;
    }
    settings.smooth_strength = 1.0f;

    brush.mode = BrushMode::Attribute;
    brush.value = 0.3f;
    brush.paint_mode = kPaintAdd;
    // Ctrl is held here, yet the one-channel colour is still the brush value in all four slots.
    dab = makeMapDab(settings, brush, 1, true, 1.0f);
    EXPECT_TRUE(dab.fromStrokeStart);
    EXPECT_EQ(dab.color, (std::array<float, 4>{0.3f, 0.3f, 0.3f, 0.3f}));
    settings.paint_color = {0.2f, 0.4f, 0.6f, 1.0f};
    // With four channels Ctrl selects the inverted paint colour: 1 - 0.2 = 0.8 in red.
    EXPECT_NEAR(makeMapDab(settings, brush, 4, true, 1.0f).color[0], 0.8f, 1e-6f);
}

TEST(MapDab, MirroredDabsPaintOnceOnThePlane) {
    const ScalpMesh scalp = flatScalp();
    BrushToolSettings settings;
    BrushSettings brush;
    brush.mode = BrushMode::Attribute;
    brush.value = 1.0f;
    brush.hardness = 1.0f;
    MapDab dab = makeMapDab(settings, brush, 1, false, 1.0f);
    // Each call starts from a fresh map of zeros, so the counts of separate dabs can be compared.
    auto paint = [&](const MapDab& d, const Vec3f& c) {
        std::vector<float> values(scalp.points.size(), 0.0f);
        MapCanvas canvas;
        canvas.values = &values;
        return paintMapDab(canvas, scalp, d, c, 0.6f, {}, true);
    };
    const uint64_t single = paint(dab, Vec3f(0, 0, 0));
    ASSERT_GT(single, 0u);
    dab.symmetryAxis = 0;
    // The centre lies on the plane x = 0 and is its own mirror image, so the count stays that of a
    // single dab.
    EXPECT_EQ(paint(dab, Vec3f(0, 0, 0)), single);
    // The mirrored centre is at x = -2. With a radius of 0.6 the two dabs do not overlap, so the
    // mirrored count is exactly double.
    EXPECT_EQ(paint(dab, Vec3f(2, 0, 0)), 2 * paint(makeMapDab(settings, brush, 1, false, 1.0f), Vec3f(2, 0, 0)));
}

TEST(MapDab, StrokesSpaceTheirDabsAndEndOnBadInput) {
    const ScalpMesh scalp = flatScalp();
    const ScalpVertexNeighbors neighbors = buildScalpVertexNeighbors(scalp);
    BrushToolSettings settings;
    BrushSettings brush;
    brush.mode = BrushMode::Attribute;
    brush.value = 0.5f;
    const MapDab dab = makeMapDab(settings, brush, 1, false, 1.0f);
    std::vector<float> values(scalp.points.size(), 0.0f);
    MapCanvas canvas;
    canvas.values = &values;
    canvas.neighbors = &neighbors;
    EXPECT_EQ(paintMapStroke(canvas, scalp, dab, {}, 1.0f), 0u);
    // Radius 0 spaces at the floor: one unit is 10,000 dabs that reach nothing.
    EXPECT_EQ(paintMapStroke(canvas, scalp, dab, {Vec3f(0, 0, 0), Vec3f(1, 0, 0)}, 0.0f), 0u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The NaN radius falls back to the smallest step and the NaN point's segment is skipped. What
    // remains is the first dab, which reaches nothing.
    EXPECT_EQ(paintMapStroke(canvas, scalp, dab, {Vec3f(0, 0, 0), Vec3f(nan, 0, 0)}, nan), 0u);
    // Here it is enough that the call returns: the infinite segment must not be divided into dabs.
    paintMapStroke(canvas, scalp, dab, {Vec3f(inf, 0, 0), Vec3f(0, 0, 0)}, 1.0f);
    EXPECT_GT(paintMapStroke(canvas, scalp, dab, {Vec3f(-2, 0, 0), Vec3f(-1, 0, 0)}, 1.0f), 0u);

    // Add from the stroke's start: one stroke adds the value at most once.
    brush.paint_mode = kPaintAdd;
    brush.value = 0.2f;
    brush.hardness = 1.0f;
    std::vector<float> added(scalp.points.size(), 0.5f);
    canvas.values = &added;
    paintMapStroke(canvas, scalp, makeMapDab(settings, brush, 1, false, 1.0f), {Vec3f(0, 0, 0), Vec3f(0.5f, 0, 0)},
                   1.0f);
    // The stroke lent the canvas its own snapshot, so the pointer must be null again afterwards.
    EXPECT_EQ(canvas.strokeStart, nullptr);
    // The step is 0.25, so this path of length 0.5 makes three overlapping dabs. Adding on top of
    // one another they could reach 0.5 + 3 * 0.2 = 1.1, while measured from the start they stop at
    // 0.7.
    for (float v : added) EXPECT_LE(v, 0.7f + 1e-6f);
    EXPECT_NEAR(added[scalp.closestPoint(Vec3f()).root.face >= 0 ? 40 : 0], 0.7f, 1e-5f);
}

TEST(MapDab, VertexMapsOfAGroom) {
    ScalpMaps maps;
    maps.maps["tex"] = ScalpMap{"texture", {}, "tex.png", 1};
    // Starts as true so that the first check proves the function writes false itself.
    bool resized = true;
    EXPECT_EQ(vertexMapValues(maps, "tex", 1, 3, &resized), (std::vector<float>{0, 0, 0}));
    EXPECT_FALSE(resized);
    maps = storeVertexMap(maps, "tex", {1, 2}, 1);
    EXPECT_EQ(maps.maps.at("tex").kind, "vertices");
    // Two stored values cannot fill one vertex of four channels, so they are dropped for the blank
    // map, whose fourth channel is 1, and the mismatch is reported.
    EXPECT_EQ(vertexMapValues(maps, "tex", 4, 1, &resized), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_TRUE(resized);
    EXPECT_EQ(vertexMapValues(maps, "tex", 1, 2, &resized), (std::vector<float>{1, 2}));
    EXPECT_EQ(mapChannels(maps, "tex"), 1);
    EXPECT_EQ(mapChannels(maps, "missing"), 1);
}

}  // namespace
}  // namespace quorvane
