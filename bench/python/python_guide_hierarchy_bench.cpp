// Cost of the guide hierarchy bindings against the same engine calls made
// from C++: a comb stroke over 10,000 guides of 20 points, guide_points per
// call beside findGuide and a copy of the points, and evaluate on a scalp.

#include <quorvane/tools/guide_brush.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>
#include "python_embed.h"

#include <cstdint>
#include <vector>

namespace py = pybind11;

namespace {

using namespace quorvane;

// Repeated as n = 100 in kScene, which is plain Python text and cannot see this constant. Change
// both together.
constexpr int kSide = 100;  // kSide^2 guides
// Repeated as k = 20 in kScene. With a step of 0.05 a guide reaches from z = 0 to 19 * 0.05 =
// 0.95.
constexpr int kPoints = 20;
// Must not exceed kSide * kSide, here exactly 10,000, because BM_FindGuideCpp uses it as an index
// bound on the guides. The slice that fills ids in kScene has to match it too, or the item rate is
// wrong.
constexpr int kCalls = 10000;

// The same scene on both sides: a flat grid scalp over [0, 10]^2 and one
// standing guide at the centre of every cell.
constexpr const char* kScene = R"(
import quorvane_core as q
n, k = 100, 20
scalp_points = [(10.0 * i / n, 10.0 * j / n, 0.0) for j in range(n + 1) for i in range(n + 1)]
triangles = []
for j in range(n):
    for i in range(n):
        a = j * (n + 1) + i
        triangles += [(a, a + 1, a + n + 2), (a, a + n + 2, a + n + 1)]
scalp = q.ScalpMesh(scalp_points, triangles)
h = q.GuideHierarchy()
g = h.add_group("primary")
for j in range(n):
    for i in range(n):
        x, y = 10.0 * (i + 0.5) / n, 10.0 * (j + 0.5) / n
        h.add_guide(g, [(x, y, 0.05 * s) for s in range(k)])
h.evaluate(scalp)
comb = q.BrushSettings(q.BrushMode.Comb, 0.5)
path = [(1.0, 5.0, 0.5), (9.0, 5.0, 0.5)]
ids = h.guide_ids()[:10000]
)";

// The scene is built once and shared by the Python benchmarks, outside their timed loops.
// quorvaneCore() comes first because the dict needs a running interpreter.
py::dict& scene() {
    static py::dict scope = [] {
        quorvaneCore();
        py::dict s;
        py::exec(kScene, s);
        return s;
    }();
    return scope;
}

ScalpMesh cppScalp() {
    std::vector<Vec3f> points;
    // Points go row by row with x running fastest, which the triangle indices below rely on. There
    // is one more point than cells in each direction: 101 * 101 = 10,201.
    for (int j = 0; j <= kSide; ++j)
        for (int i = 0; i <= kSide; ++i) points.emplace_back(10.0f * float(i) / kSide, 10.0f * float(j) / kSide, 0.0f);
    std::vector<ScalpMesh::Triangle> triangles;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            // Index of the cell's lowest corner. For i = 2, j = 1 it is 1 * 101 + 2 = 103, giving
            // triangles (103, 104, 205) and (103, 205, 204), which share the diagonal 103 to 205.
            const int a = j * (kSide + 1) + i;
            triangles.push_back({a, a + 1, a + kSide + 2});
            triangles.push_back({a, a + kSide + 2, a + kSide + 1});
        }
    return ScalpMesh(std::move(points), std::move(triangles));
}

GuideHierarchy cppHierarchy(const ScalpMesh& scalp) {
    GuideHierarchy h;
    const int32_t group = h.addGroup("primary", 0);
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            // The half-cell offset puts roots inside cells and off the grid lines: i = 0 gives x =
            // 0.05 and i = 99 gives 9.95.
            const float x = 10.0f * (float(i) + 0.5f) / kSide, y = 10.0f * (float(j) + 0.5f) / kSide;
            std::vector<Vec3f> points;
            for (int s = 0; s < kPoints; ++s) points.emplace_back(x, y, 0.05f * float(s));
            h.addGuide(group, std::move(points), TubeProfile());
        }
    // Evaluated once before returning, as kScene does, so both sides start their measurements from
    // an evaluated hierarchy.
    h.evaluate(&scalp);
    return h;
}

void BM_BrushStrokePython(benchmark::State& state) {
    py::dict& s = scene();
    py::object stroke = quorvaneCore().attr("apply_brush_stroke");
    for (auto _ : state) {
        // A stroke edits the hierarchy it is given, so each pass works on a fresh copy made with
        // the clock stopped. Reusing one copy would comb guides that earlier passes had already
        // bent, and the shared h would change for the other benchmarks.
        state.PauseTiming();
        py::object h = s["h"].attr("copy")();
        state.ResumeTiming();
        benchmark::DoNotOptimize(stroke(h, s["scalp"], s["comb"], s["path"]).ptr());
    }
}

void BM_BrushStrokeCpp(benchmark::State& state) {
    const ScalpMesh scalp = cppScalp();
    const GuideHierarchy original = cppHierarchy(scalp);
    BrushSettings comb;
    comb.radius = 0.5f;
    // Same path as in kScene: a straight line along y = 5 at height 0.5, about the middle of the
    // standing guides.
    const std::vector<Vec3f> path{{1.0f, 5.0f, 0.5f}, {9.0f, 5.0f, 0.5f}};
    for (auto _ : state) {
        state.PauseTiming();
        // Plain copy of the evaluated original, the counterpart of copy() in the Python version
        // and likewise untimed.
        GuideHierarchy h = original;
        state.ResumeTiming();
        benchmark::DoNotOptimize(applyBrushStroke(h, &scalp, comb, path));
    }
}

void BM_GuidePointsPython(benchmark::State& state) {
    py::dict& s = scene();
    // The function finds h and ids through the shared dict, which serves as its globals. One call
    // reads all the ids, 10,000 of them, which is why kCalls is the item count.
    py::exec("def read_all():\n    read = h.guide_points\n    for i in ids:\n        read(i)\n", s);
    py::object readAll = s["read_all"];
    for (auto _ : state) readAll();
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_FindGuideCpp(benchmark::State& state) {
    const ScalpMesh scalp = cppScalp();
    const GuideHierarchy h = cppHierarchy(scalp);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            // The id comes from the same hierarchy, so the lookup finds a guide and the pointer
            // can be dereferenced without a check.
            const HierarchyGuide* guide = h.findGuide(h.guides[static_cast<std::size_t>(i)].id);
            // Copies the points on purpose, so the loop includes an allocation and a copy for each
            // guide besides the lookup.
            std::vector<Vec3f> points = guide->points;
            benchmark::DoNotOptimize(points.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_EvaluatePython(benchmark::State& state) {
    py::dict& s = scene();
    py::object h = s["h"], scalp = s["scalp"];
    // Works on the shared h, already evaluated when the scene was built, so this measures repeated
    // evaluation. The C++ version is in the same state, because cppHierarchy evaluates before
    // returning.
    for (auto _ : state) h.attr("evaluate")(scalp);
}

void BM_EvaluateCpp(benchmark::State& state) {
    const ScalpMesh scalp = cppScalp();
    GuideHierarchy h = cppHierarchy(scalp);
    for (auto _ : state) h.evaluate(&scalp);
}

}  // namespace

BENCHMARK(BM_BrushStrokePython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrushStrokeCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuidePointsPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindGuideCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluatePython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateCpp)->Unit(benchmark::kMillisecond);
