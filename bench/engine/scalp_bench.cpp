#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>

#include <benchmark/benchmark.h>

#include "bench_meshes.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace {

using quorvane::ScalpMesh;
using quorvane::Vec3f;

using quorvane::bench::wavyGrid;

const ScalpMesh& bigMesh() {
    static const ScalpMesh mesh = wavyGrid(317, false);  // 201,078 triangles
    return mesh;
}

void BM_BvhBuild200k(benchmark::State& state) {
    const ScalpMesh& source = bigMesh();
    for (auto _ : state) {
        const ScalpMesh mesh(source.points, source.triangles);
        benchmark::DoNotOptimize(&mesh.bvh());
    }
    state.counters["triangles"] = static_cast<double>(source.triangles.size());
}
BENCHMARK(BM_BvhBuild200k)->Unit(benchmark::kMillisecond);

void BM_BvhRefit200k(benchmark::State& state) {
    const ScalpMesh& source = bigMesh();
    source.bvh();
    for (auto _ : state) {
        const ScalpMesh pose = source.withPoints(source.points);
        benchmark::DoNotOptimize(&pose.bvh());
    }
}
BENCHMARK(BM_BvhRefit200k)->Unit(benchmark::kMillisecond);

// Closest-point queries on all cores, through the engine's parallel loop:
// near the surface (rooting) and anywhere within 0.2 of it (collision, tools).
void closestPointQueries(benchmark::State& state, float spread) {
    const ScalpMesh& mesh = bigMesh();
    mesh.bvh();
    const size_t queries = 1 << 18;
    std::vector<Vec3f> positions(queries);
    uint64_t s = 1;
    auto next = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(s >> 40) * 0x1p-24f;
    };
    for (Vec3f& p : positions) {
        const float x = next(), y = next();
        p = Vec3f(x, y, 0.05f * std::sin(20.0f * x) * std::cos(15.0f * y) + spread * (2.0f * next() - 1.0f));
    }
    std::vector<int32_t> faces(queries);
    for (auto _ : state) {
        quorvane::parallelRange(
            0, queries, [&](size_t i) { faces[i] = mesh.closestPoint(positions[i]).root.face; }, 1024);
        benchmark::DoNotOptimize(faces.data());
    }
    state.counters["queries/s"] =
        benchmark::Counter(static_cast<double>(queries) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ClosestPoint200kNearSurfaceAllCores(benchmark::State& state) { closestPointQueries(state, 0.005f); }
BENCHMARK(BM_ClosestPoint200kNearSurfaceAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClosestPoint200kWithin0p2AllCores(benchmark::State& state) { closestPointQueries(state, 0.2f); }
BENCHMARK(BM_ClosestPoint200kWithin0p2AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SubdivideOneLevel50kQuads(benchmark::State& state) {
    const ScalpMesh cage = wavyGrid(224, true);  // 50,176 quads
    for (auto _ : state) {
        const auto plan = quorvane::SubdivisionPlan::build(cage, 1);
        const ScalpMesh refined = plan->apply(cage);
        benchmark::DoNotOptimize(refined.points.data());
    }
    state.counters["quads"] = 224.0 * 224.0;
}
BENCHMARK(BM_SubdivideOneLevel50kQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new pose of a cached plan: only the refinement passes.
void BM_RefinePoints50kQuads(benchmark::State& state) {
    const ScalpMesh cage = wavyGrid(224, true);
    const auto plan = quorvane::SubdivisionPlan::build(cage, 1);
    for (auto _ : state) {
        const std::vector<Vec3f> refined = plan->refinePoints(cage.points);
        benchmark::DoNotOptimize(refined.data());
    }
}
BENCHMARK(BM_RefinePoints50kQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
