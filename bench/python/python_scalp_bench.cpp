// Cost of the scalp mesh bindings: a ScalpMesh built from numpy arrays of
// about 1M points and 2M triangles beside a memcpy of their bytes,
// numpy.asarray of points_view (a fixed cost), and closest_point called from
// Python against the same engine call made from C++.

#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>
#include "memcpy_loop.h"
#include "python_embed.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace py = pybind11;

namespace {

// Queries per pass; the Python run() receives it as k, so both sides make the same number.
constexpr int kCalls = 10000;

// A side × side quad grid: (side + 1)² points, 2 side² triangles.
py::dict gridArrays(int64_t side) {
    quorvaneCore();  // starts the interpreter
    py::dict scope;
    scope["n"] = side;
    // a holds the lowest corner index of each cell, made by broadcasting a row of x over a column
    // of y * (n + 1). Each cell then gives two triangles sharing a diagonal. Points are float32
    // and indices int32. A side of 1000 gives 1,002,001 points and 2,000,000 triangles.
    py::exec(R"(
import numpy as np
xs, ys = np.meshgrid(np.arange(n + 1, dtype=np.float32), np.arange(n + 1, dtype=np.float32))
points = np.stack([xs.ravel(), ys.ravel(), np.zeros((n + 1) ** 2, np.float32)], axis=1)
a = (np.arange(n)[None, :] + (n + 1) * np.arange(n)[:, None]).ravel().astype(np.int32)
triangles = np.concatenate([np.stack([a, a + 1, a + n + 2], 1), np.stack([a, a + n + 2, a + n + 1], 1)])
)",
             scope);
    return scope;
}

std::vector<quorvane::Vec3f> gridPoints(int side) {
    std::vector<quorvane::Vec3f> points;
    // Row by row with x fastest, the same order as the raveled numpy grid, so indices mean the
    // same on both sides.
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) points.emplace_back(float(x), float(y), 0.0f);
    return points;
}

std::vector<quorvane::ScalpMesh::Triangle> gridTriangles(int side) {
    std::vector<quorvane::ScalpMesh::Triangle> triangles;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // A row holds side + 1 points. With side = 2, cell x = 1, y = 1 starts at 1 * 3 + 1 =
            // 4 and yields (4, 5, 8) and (4, 8, 7), inside the nine points 0 to 8.
            const int a = y * (side + 1) + x;
            triangles.push_back({a, a + 1, a + side + 2});
            triangles.push_back({a, a + side + 2, a + side + 1});
        }
    return triangles;
}

void BM_ScalpMeshFromNumpy(benchmark::State& state) {
    py::dict scope = gridArrays(1000);
    py::object make = quorvaneCore().attr("ScalpMesh");
    // The result is a temporary released at the end of the statement, so letting go of the mesh is
    // timed along with building it.
    for (auto _ : state) benchmark::DoNotOptimize(make(scope["points"], scope["triangles"]).ptr());
}

void BM_MemcpyMeshBytes(benchmark::State& state) {
    // Bytes of the arrays from gridArrays(1000): 3,006,003 floats and 6,000,000 indices at 4 bytes
    // make 36,024,012. Keep it in step with that side length.
    const std::size_t bytes = (1001u * 1001u * 3u + 2000000u * 3u) * 4u;
    quorvane::bench::memcpyLoop(state, bytes);
}

void BM_NumpyOfPointsView(benchmark::State& state) {
    py::dict scope = gridArrays(state.range(0));
    py::object mesh = quorvaneCore().attr("ScalpMesh")(scope["points"], scope["triangles"]);
    py::object asarray = py::module_::import("numpy").attr("asarray");
    // The mesh is built outside the loop and stays referenced; only the view and its array wrapper
    // are made anew.
    for (auto _ : state) benchmark::DoNotOptimize(asarray(mesh.attr("points_view")()).ptr());
}

void BM_ClosestPointPython(benchmark::State& state) {
    py::dict scope = gridArrays(100);
    scope["m"] = quorvaneCore().attr("ScalpMesh")(scope["points"], scope["triangles"]);
    // The queries stay over the grid, at most (96.3, 88.6) on a side of 100, and hover 1 above it.
    // The two moduli share no factor, so points repeat only after 97 * 89 = 8633 calls. Building
    // the argument tuple is part of the Python time.
    py::exec("def run(k):\n    c = m.closest_point\n    for i in range(k):\n        c((i % 97 + 0.3, i % 89 + 0.6, 1.0))\n",
             scope);
    py::object run = scope["run"];
    for (auto _ : state) run(kCalls);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ClosestPointCpp(benchmark::State& state) {
    const quorvane::ScalpMesh mesh(gridPoints(100), gridTriangles(100));
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            // Same query sequence as the Python loop, so both sides search the same places on the
            // mesh.
            const quorvane::Vec3f p(float(i % 97) + 0.3f, float(i % 89) + 0.6f, 1.0f);
            benchmark::DoNotOptimize(mesh.closestPoint(p));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

}  // namespace

BENCHMARK(BM_ScalpMeshFromNumpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyMeshBytes)->Unit(benchmark::kMillisecond);
// The argument is the grid side, not the point count: 31 gives 32 * 32 = 1,024 points and 999
// gives 1,000,000.
BENCHMARK(BM_NumpyOfPointsView)->Arg(31)->Arg(999);
BENCHMARK(BM_ClosestPointPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClosestPointCpp)->Unit(benchmark::kMillisecond);
