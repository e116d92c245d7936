/*
 * Feeds NaN into the painting, smoothing, projection and conversion operations of the maps and
 * checks that what comes out stays within 0-1. The first test is a table of closures: each builds
 * its own input, runs its operation and returns the resulting values, and one loop then checks
 * their range and, where a case lists them, the exact numbers. The second test covers the blank
 * paint constructors, which throw for such a value instead of clamping it. The mesh behind both
 * tests is a flat unit square, so a case differs from the next by its operation and its NaN, not
 * by its geometry.
 */
#include <quorvane/paint/brush_falloff.h>
#include <quorvane/guides/guide.h>
#include <quorvane/paint/guide_layers.h>
#include <quorvane/paint/map_conversion.h>
#include <quorvane/paint/map_projection.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/scalp_vertex_neighbors.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/paint/vertex_map_brush.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
// Named, so the helpers stay apart from the other tests of a unity build.
namespace map_values_in_range {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Two triangles share the diagonal from vertex 0 to vertex 2. UVs are given per triangle corner,
// six in triangle order, and each equals the x and y of its vertex, so a position on the square is
// also its UV.
std::shared_ptr<const ScalpMesh> quad() {
    auto m = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                         std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    m->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return m;
}

// Gives the indices 0 to count - 1 a weight of 1, so an operation reaches each texel or vertex at
// full strength and no partial weight blurs the expected numbers.
BrushWeights everyIndex(uint64_t count) {
    BrushWeights weights;
    for (uint64_t i = 0; i < count; ++i) weights.emplace_back(i, 1.0f);
    return weights;
}

// Values that are not numbers reach the maps from image files, vertex maps,
// guide layers and sums; every operation that clamps to 0-1 must still leave
// 0-1. An empty expectation checks the range only.
TEST(MapValuesInRange, NotANumberNeverSurvivesAClamp) {
    const auto scalp = quad();
    // The second quad() call builds a separate mesh of the same shape, so the projection cases run
    // between two equal squares.
    const ScalpMapping same(scalp, quad(), ScalpFit{});
    struct Case {
        const char* name;
        std::function<std::vector<float>()> values;
        std::vector<float> expected;
    };
    // The closures capture the mesh and the mapping by reference, so they must run before this
    // test body ends, as the loop below does.
    const Case cases[] = {
        {"a colour paint of NaN texels",
         [&] {
             return TexturePaint(*scalp, Texture(1, 1, {kNaN, 0.5f, kNaN, 1.0f}), 4).values();
         },
         {0, 0.5f, 0, 1}},
        {"a gray paint of NaN texels",
         [&] {
             // NaN has to be zeroed per channel before the luminance is taken: red 0.5 alone then
             // gives 0.2126 * 0.5 = 0.1063. Taking the luminance first would turn the whole sum
             // into NaN and lose the red part.
             return TexturePaint(*scalp, Texture(1, 1, {0.5f, kNaN, 0, 1}), 1).values();
         },
         {0.2126f * 0.5f}},
        {"combinePaintValue of a NaN brush in every mode, and of a NaN current",
         [] {
             // A NaN brush returns the current 0.3 before the mode is looked at, so even the
             // unnamed mode 7 keeps it. The last entry has the NaN on the other side: NaN + 0.5 is
             // NaN, which the clamp turns into 0.
             return std::vector<float>{
                 combinePaintValue(0.3f, kNaN, kPaintReplace),  combinePaintValue(0.3f, kNaN, kPaintAdd),
                 combinePaintValue(0.3f, kNaN, kPaintSubtract), combinePaintValue(0.3f, kNaN, kPaintClampMaximum),
                 combinePaintValue(0.3f, kNaN, PaintMode(7)),   combinePaintValue(kNaN, 0.5f, kPaintAdd)};
         },
         {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0}},
        {"paintTexels with a NaN brush",
         [&] {
             TexturePaint paint(*scalp, 2, 2, 0.3f);
             // The expected return is 0, in line with the four texels keeping their 0.3.
             EXPECT_EQ(paint.paintTexels(everyIndex(4), 1.0f, {kNaN, kNaN, kNaN, kNaN}, 15, kPaintReplace, false), 0u);
             return paint.values();
         },
         {0.3f, 0.3f, 0.3f, 0.3f}},
        {"smoothTexels around a NaN texel",
         [&] {
             TexturePaint paint(*scalp, 4, 4, 0.5f);
             // Writing through mutableValues puts the NaN in after construction, since the
             // constructor would refuse it. Index 5 of a 4 by 4 map is column 1, row 1, so the
             // texel has neighbours on all four sides.
             paint.mutableValues()[5] = kNaN;
             paint.smoothTexels(everyIndex(16), 1.0f, 15);
             return paint.values();
         },
         {}},
        {"a fill with NaN",
         [&] {
             TexturePaint paint(*scalp, 2, 1, Rgba(0.25f, 0.5f, 0.75f, 1));
             paint.fill(kNaN, kPaintAdd);
             return paint.values();
         },
         {0.25f, 0.5f, 0.75f, 1, 0.25f, 0.5f, 0.75f, 1}},
        {"stampVertexMap with a NaN brush",
         [&] {
             std::vector<float> values(4, 0.3f);
             // Only the first brush component is NaN, and it is the one that counts for a map of
             // one channel.
             stampVertexMap(values, 1, 15, *scalp, everyIndex(4), 1.0f, {kNaN, 0, 0, 0}, kPaintAdd);
             return values;
         },
         {0.3f, 0.3f, 0.3f, 0.3f}},
        {"smoothVertexMap around a NaN vertex",
         [&] {
             // Vertex 0 lies in both triangles and shares an edge with each of the other three
             // vertices, so the NaN sits next to all of them.
             std::vector<float> values = {kNaN, 0.5f, 0.5f, 0.5f};
             smoothVertexMap(values, 1, 15, *scalp, buildScalpVertexNeighbors(*scalp), everyIndex(4), 1.0f);
             return values;
         },
         {}},
        {"textureGrayAtRoots of NaN texels",
         [&] {
             return textureGrayAtRoots(Texture(1, 1, {kNaN, kNaN, kNaN, 1}), *scalp, {StrandRoot{0, 0.2f, 0.2f}});
         },
         {0}},
        {"vertexMapFromTexture of NaN texels",
         [&] {
             // Four vertices with four channels give 16 values, and the NaN alpha is expected to
             // become 0 like the colours.
             return vertexMapFromTexture(Texture(1, 1, {kNaN, kNaN, kNaN, kNaN}), *scalp, 4);
         },
         std::vector<float>(16, 0.0f)},
        {"projectTexture of NaN texels",
         [&] { return projectTexture(Texture(2, 2, std::vector<float>(16, kNaN)), 1, same, 0, 0)->values(); },
         std::vector<float>(4, 0.0f)},
        {"projectTexture of NaN colour texels",
         [&] { return projectTexture(Texture(2, 2, std::vector<float>(16, kNaN)), 4, same, 0, 0)->values(); },
         {}},
        {"projectVertexMap of NaN values",
         [&] {
             return projectVertexMap({kNaN, kNaN, kNaN, kNaN}, 1, same);
         },
         std::vector<float>(4, 0.0f)},
        {"guideLayerToTexture of a NaN layer",
         [&] {
             GuideSet guides;
             Guide guide;
             guide.id = 1;
             guide.root = StrandRoot{0, 0.2f, 0.2f};
             guide.points = {{0.5f, 0.2f, 0}, {0.5f, 0.2f, 1}};
             // This is the only guide in the set, so no finite value from another guide takes part
             // in the four texels.
             guide.attributes["density"] = kNaN;
             guides.guides.push_back(guide);
             return guideLayerToTexture(guides, "density", *scalp, 2, 2)->values();
         },
         std::vector<float>(4, 0.0f)},
        {"brush falloffs of a NaN hardness and a NaN profile",
         [] {
             // A NaN hardness is expected to act as 0: halfway out the weight is (1 - 0.25)^2 =
             // 0.5625. A profile that yields NaN has no such fallback and gives 0.
             BrushFalloff soft;
             soft.hardness = kNaN;
             BrushFalloff shaped;
             shaped.profile = std::make_shared<const Ramp>(Ramp{{{0.0f, kNaN}, {1.0f, kNaN}}});
             return std::vector<float>{soft.weight(0.5f, 1.0f), shaped.weight(0.5f, 1.0f)};
         },
         {0.5625f, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<float> values = c.values();
        // Both comparisons are false for NaN, so the range check also catches a NaN that got
        // through.
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE(values[i] >= 0.0f && values[i] <= 1.0f) << c.name << ": value " << i << " is " << values[i];
        // The sizes are asserted first because the loop indexes both vectors by the same i.
        if (!c.expected.empty()) {
            ASSERT_EQ(values.size(), c.expected.size()) << c.name;
            for (std::size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(values[i], c.expected[i]) << c.name;
        }
    }
}

// A blank paint's value comes from its caller: what is not a finite number
// is refused, where a finite value outside 0-1 is clamped.
TEST(MapValuesInRange, BlankPaintsRefuseValuesThatAreNotFinite) {
    const auto scalp = quad();
    const std::string colour = "TexturePaint: a value of the color is not a finite number";
    const std::string gray = "TexturePaint: the value is not a finite number";
    // The message is held by reference, so the two strings above must outlive the table. The
    // single-value constructor reports the gray text and the Rgba one the colour text, whichever
    // component is at fault.
    const struct {
        std::function<void()> make;
        const std::string& message;
    } cases[] = {
        {[&] { TexturePaint(*scalp, 2, 2, kNaN); }, gray},
        {[&] { TexturePaint(*scalp, 2, 2, -kInf); }, gray},
        {[&] { TexturePaint(*scalp, 2, 2, Rgba(0, kNaN, 0, 1)); }, colour},
        {[&] { TexturePaint(*scalp, 2, 2, Rgba(0, 0, 0, kInf)); }, colour},
    };
    for (const auto& c : cases) {
        try {
            c.make();
            // Reached only if the constructor did not throw. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace map_values_in_range
}  // namespace quorvane
