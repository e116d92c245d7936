// The growth road's output pinned bit for bit: placements (random, even,
// blended), the spread of roots that tie everywhere, and Interpolate with and
// without regions, the same at every thread count. A faster path must keep
// these hashes.

#include "growth/scatter_placement.h"
#include "growth_ops/growth_benchmark_scenes.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/param.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// A wavy n x n patch, side units across, with a colour set splitting it at
// x = side / 3.
std::shared_ptr<ScalpMesh> wavyPatch(int n, float side) {
    std::shared_ptr<ScalpMesh> mesh = growth_scenes::wavyPatch(n, side);
    std::vector<Rgba> colors;
    // The side is chosen by a triangle's first corner and given to all three, so the colour never
    // changes inside a triangle. Both triangles of a cell start at the same corner, so the split
    // runs along grid lines: with n = 40 and side = 20 the columns sit 0.5 apart, and cells
    // starting at x up to 6.5 are red.
    for (const auto& t : mesh->triangles)
        for (int k = 0; k < 3; ++k)
            colors.push_back(mesh->points[t[0]].x < side / 3.0f ? Rgba(1, 0, 0, 1) : Rgba(0, 0, 1, 1));
    mesh->setColorSet("sides", colors);
    return mesh;
}

// The operator outlives the local registry. Parameters a test does not set stay at their defaults,
// so a changed default can move the pinned hashes too.
std::unique_ptr<Operator> make(const std::string& type) {
    OperatorRegistry registry;
    registerScatterOperator(registry);
    registerInterpolateOperator(registry);
    auto op = registry.create(type);
    op->applyDefaults();
    return op;
}

// A lattice of cols x rows guides over the patch, each bending a little by
// its place.
std::shared_ptr<GuideSet> guideLattice(const ScalpMesh& scalp, float side, int cols, int rows) {
    auto set = std::make_shared<GuideSet>();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const Vec3f at((x + 0.5f) * side / cols, (y + 0.5f) * side / rows, 0.0f);
            const SurfacePoint hit = scalp.closestPoint(at);
            std::vector<Vec3f> points;
            for (int j = 0; j < 8; ++j) {
                const float t = j / 7.0f;
                points.push_back(hit.position + hit.normal * (2.0f * t) +
                                 Vec3f(0.3f * t * t * std::sin(0.7f * x), 0.2f * t * std::cos(0.9f * y), 0.0f));
            }
            // Ids start at 1 and run row by row, so none repeats: 14 x 12 guides get 1 to 168.
            Guide& g = set->addGuide(static_cast<uint64_t>(1 + x + cols * y), std::move(points));
            g.root = hit.root;
        }
    return set;
}

// Covers the counts, positions, roots and ids, folded in storage order; strand and point channels
// are not part of it.
uint64_t hashOf(const StrandSet& s) {
    uint64_t h = hashCombine(hash64(s.strandCount()), s.pointCount());
    for (const Vec3f& p : s.positions()) h = hashCombineFloat(hashCombineFloat(hashCombineFloat(h, p.x), p.y), p.z);
    for (const StrandRoot& r : s.roots()) h = hashCombineFloat(hashCombineFloat(hashCombine(h, r.face), r.u), r.v);
    for (uint64_t id : s.ids()) h = hashCombine(h, id);
    return h;
}

uint64_t hashOf(const std::vector<StrandRoot>& roots) {
    uint64_t h = hash64(roots.size());
    for (const StrandRoot& r : roots) h = hashCombineFloat(hashCombineFloat(hashCombine(h, r.face), r.u), r.v);
    return h;
}

// Pads to sixteen digits, so a mismatch prints in the form the pinned table is written in.
std::string hex(uint64_t h) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, h);
    return text;
}

struct Scene {
    std::shared_ptr<ScalpMesh> scalp = wavyPatch(40, 20.0f);
    // Declared after scalp because members are initialised in that order and this one reads
    // *scalp.
    std::shared_ptr<GuideSet> guides = guideLattice(*scalp, 20.0f, 14, 12);
};

const Scene& scene() {
    static const Scene s;
    return s;
}

// Feeds Scatter's strands to Interpolate and hashes the results of both, so a changed placement
// shows in its own right. At 60 strands per unit area the patch, a little over 400 in area, gets
// about 24 thousand strands.
uint64_t grow(double randomness, const std::string& regionMap, bool clearance) {
    auto scatter = make("Scatter");
    scatter->params().set("density", ParamValue{60.0});
    scatter->params().set("randomness", ParamValue{randomness});
    EvalContext context;
    context.strandSegments = 7;
    NodeValue strands = scatter->evaluate(context, {NodeValue{std::shared_ptr<const ScalpMesh>(scene().scalp)}});
    auto interpolate = make("Interpolate");
    interpolate->params().set("regionMap", ParamValue{regionMap});
    interpolate->params().set("keepClearance", ParamValue{clearance});
    NodeValue out = interpolate->evaluate(
        context, {strands, NodeValue{std::shared_ptr<const GuideSet>(scene().guides)},
                  NodeValue{std::shared_ptr<const ScalpMesh>(scene().scalp)}});
    const auto set = strandsFromValue(&out);
    return hashCombine(hashOf(*strandsFromValue(&strands)), hashOf(*set));
}

// Roots on a regular lattice over a flat square: every root meets its
// neighbours at equal distances, so the spread's neighbour order is the tree's.
uint64_t spreadLattice() {
    auto square = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}},
                                              std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    std::vector<StrandRoot> roots;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const Vec3f p((x + 0.5f) * 4.0f / 60.0f, (y + 0.5f) * 4.0f / 60.0f, 0.0f);
            roots.push_back(square->closestPoint(p).root);
        }
    // Root 100 is column 40 of row 1, at (2.7, 0.1); the copy gives the spread a pair at distance
    // zero.
    roots.push_back(roots[100]);  // two on one spot
    ParamSet params;
    params.set("density", ParamValue{300.0});
    const ScalarField density(params, "density", square.get(), nullptr);
    // The length passed is about 0.062, a little under the lattice step of 4 / 60, about 0.067.
    // The roots are changed in place, and the hash is taken after that.
    spreadEvenly(roots, *square, 1.0746f / std::sqrt(300.0f), density, nullptr);
    return hashOf(roots);
}

struct Pinned {
    const char* name;
    uint64_t (*run)();
    uint64_t hash;
};

// The even and regions cases each change one argument of the random case, so a failure in just one
// of them points to the placement or to the region map; blended also turns clearance off. The
// lambdas capture nothing, which lets them convert to plain function pointers.
const Pinned kPinned[] = {
    {"random", [] { return grow(1.0, "", true); }, 0x889a092fdaaa0fd9ull},
    {"even", [] { return grow(0.0, "", true); }, 0x998617f0fea904adull},
    {"blended", [] { return grow(0.5, "", false); }, 0x06928681b619a6adull},
    {"regions", [] { return grow(1.0, "sides", true); }, 0x5eacdac6ca9765b5ull},
    {"lattice spread", spreadLattice, 0x3ea0a7f4cd65b3dcull},
};

TEST(GrowthBytes, EveryOutputIsPinnedAtEveryThreadCount) {
    for (std::size_t threads : {1u, 2u, 8u, 15u}) {
        setThreadCount(threads);
        // EXPECT lets the loop go on after a mismatch, so each case is reported at each count and
        // the reset after the loop is still reached.
        for (const Pinned& p : kPinned) EXPECT_EQ(hex(p.run()), hex(p.hash)) << p.name << " at " << threads << " threads";
    }
    setThreadCount(0);
}

// The growth benchmark's million strands on its two scenes, Scatter then
// Interpolate with clearance: the positions hash it prints, pinned.
TEST(GrowthBytes, TheBenchmarksMillionStrandsArePinned) {
    EvalContext context;
    context.strandSegments = 15;
    for (int64_t which : {0, 1}) {
        // The scene is cached, and guides(which) reads the same one, so the guides' roots refer to
        // the very mesh that Scatter and Interpolate get.
        const growth_scenes::Scene& scene = growth_scenes::sceneOf(which);
        auto scatter = make("Scatter");
        // Density is strands per unit area: 100 over the 100 x 100 square gives the million, and
        // the head patch divides a million by its own area.
        scatter->params().set("density", ParamValue{scene.density});
        const NodeValue strands = scatter->evaluate(context, {NodeValue{scene.scalp}});
        auto interpolate = make("Interpolate");
        const NodeValue out =
            interpolate->evaluate(context, {strands, NodeValue{growth_scenes::guides(which)}, NodeValue{scene.scalp}});
        const auto set = strandsFromValue(&out);
        ASSERT_TRUE(set);
        // This hash takes in the point count and positions alone, so it cannot be compared with
        // hashOf above.
        EXPECT_EQ(hex(growth_scenes::positionsHash(*set)), which == 0 ? "0x945cc33e599d8fe9" : "0xc0e2ee9044a92cba")
            << (which == 0 ? "head patch" : "square");
    }
}

}  // namespace
}  // namespace quorvane
