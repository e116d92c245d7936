// Cost of the scalp transfer bindings: ScalpMapping.map called from Python
// against the same engine call made from C++, and fit_similarity of two
// 100,000-point numpy arrays against the engine fit alone.

#include <quorvane/scalp/marker_fit.h>
#include <quorvane/scalp/transfer.h>

#include <benchmark/benchmark.h>
#include "bench_meshes.h"
#include "python_embed.h"

#include <cmath>
#include <memory>
#include <vector>

namespace py = pybind11;
using namespace quorvane;
using bench::hashedRoot;
using bench::wavyGrid;

namespace {

// Number of roots mapped per pass, and so the item count of both mapping benchmarks.
constexpr int kCalls = 10000;
constexpr int kFitPoints = 100000;

// The same mesh as a Python ScalpMesh, built from its points and triangles.
py::object pythonMesh(const ScalpMesh& mesh) {
    // These lists are created before the quorvaneCore() call further down, so the caller must
    // already have started the interpreter.
    py::list points, triangles;
    for (const Vec3f& p : mesh.points) points.append(py::make_tuple(p.x, p.y, p.z));
    for (const auto& t : mesh.triangles) triangles.append(py::make_tuple(t[0], t[1], t[2]));
    return quorvaneCore().attr("ScalpMesh")(points, triangles);
}

void BM_ScalpMappingMapPython(benchmark::State& state) {
    py::module_& q = quorvaneCore();  // starts the interpreter
    const ScalpMesh mesh = wavyGrid(100);
    py::dict scope;
    scope["q"] = q;
    scope["old"] = pythonMesh(mesh);
    py::list roots;
    for (int i = 0; i < kCalls; ++i) {
        // The same mesh and index are used in the C++ version, so both sides map the same sequence
        // of roots.
        const StrandRoot r = hashedRoot(mesh, static_cast<std::size_t>(i));
        roots.append(q.attr("StrandRoot")(r.face, r.u, r.v));
    }
    scope["roots"] = roots;
    // Building the mapping happens in this exec, before the timed loop. The target is the source
    // mesh with coordinates doubled. run() binds map once, so its loop costs little beyond the
    // calls themselves.
    py::exec(R"(
mapping = q.ScalpMapping(old, old.with_points([(p.x * 2, p.y * 2, p.z * 2) for p in old.points]), "bounds")
def run():
    f = mapping.map
    for r in roots:
        f(r)
)",
             scope);
    py::object run = scope["run"];
    for (auto _ : state) run();
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ScalpMappingMapCpp(benchmark::State& state) {
    const auto from = std::make_shared<const ScalpMesh>(wavyGrid(100));
    std::vector<Vec3f> doubled;
    // Doubles the points as the Python script does, so the two mappings join equal pairs of
    // meshes.
    for (const Vec3f& p : from->points) doubled.push_back(p * 2.0f);
    const auto to = std::make_shared<const ScalpMesh>(from->withPoints(doubled));
    TransferSettings settings;
    // Counterpart of the "bounds" argument in the Python script; the two must name the same method
    // for the times to compare.
    settings.method = TransferMethod::bounds;
    const ScalpMapping mapping(from, to, settings);
    std::vector<StrandRoot> roots;
    // Roots are prepared up front so that generating them stays out of the timed loop.
    for (int i = 0; i < kCalls; ++i) roots.push_back(hashedRoot(*from, static_cast<std::size_t>(i)));
    for (auto _ : state) {
        for (const StrandRoot& r : roots) benchmark::DoNotOptimize(mapping.map(r));
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// A twisted cloud and its image under a known similarity.
std::vector<Vec3f> cloud(float scale, float shift) {
    std::vector<Vec3f> points;
    points.reserve(kFitPoints);
    for (int i = 0; i < kFitPoints; ++i) {
        const float t = static_cast<float>(i) * 0.001f;
        // The third coordinate is a sawtooth that climbs from 0 to 9.99 and restarts after 1000
        // points, giving the cloud extent along z. scale applies to all three axes and shift to x
        // alone, so cloud(2, 1) is cloud(1, 0) doubled and moved by 1 along x.
        points.emplace_back(scale * std::cos(t) + shift, scale * std::sin(1.3f * t), scale * 0.01f * (i % 1000));
    }
    return points;
}

void BM_FitSimilarityPython(benchmark::State& state) {
    py::module_& q = quorvaneCore();  // starts the interpreter
    py::dict scope;
    scope["n"] = kFitPoints;
    // The float32 scalars keep the arithmetic in single precision where they can. The arange(n) %
    // 1000 column is integer and promotes to double, so the stacked array is cast back to float32
    // at the end.
    py::exec(R"(
import numpy as np
t = np.arange(n, dtype=np.float32) * np.float32(0.001)
a = np.stack([np.cos(t), np.sin(np.float32(1.3) * t), np.float32(0.01) * (np.arange(n) % 1000)], 1).astype(np.float32)
b = (a * np.float32(2) + np.float32(1)).astype(np.float32)
)",
             scope);
    py::object fit = q.attr("fit_similarity");
    // Both arrays are fetched before the loop, so the timed part is the call with its argument
    // handling and the fit, without dict lookups.
    py::object a = scope["a"], b = scope["b"];
    for (auto _ : state) benchmark::DoNotOptimize(fit(a, b).ptr());
}

void BM_FitSimilarityCpp(benchmark::State& state) {
    const std::vector<Vec3f> a = cloud(1.0f, 0.0f);
    const std::vector<Vec3f> b = cloud(2.0f, 1.0f);
    // The inputs are already engine vectors here, so no array conversion enters this time.
    for (auto _ : state) benchmark::DoNotOptimize(fitSimilarity(a, b));
}

}  // namespace

BENCHMARK(BM_ScalpMappingMapPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalpMappingMapCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitSimilarityPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitSimilarityCpp)->Unit(benchmark::kMillisecond);
