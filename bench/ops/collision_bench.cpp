// Distance fields of a 200k-triangle mesh: filling a field for one pair of
// collision settings, and signed-distance queries on all cores.

#include <quorvane/collision/distance_field.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>

#include "collision/test_meshes.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace quorvane;

// A UV sphere of radius 0.5 with 199,808 triangles.
const std::shared_ptr<const ScalpMesh>& bigMesh() {
    static const auto mesh = [] {
        auto made = quorvane::testing::sphere(0.5f, 224, 448);
        made->closestPoint(Vec3f(0, 0, 0));  // the mesh's own tree is not what is measured
        return made;
    }();
    return mesh;
}

constexpr float kCell = 1.0f / 256.0f;
constexpr float kBand = 1.0f / 32.0f;

// Construction, then every block, brick and sample that one pair of
// collision settings can touch (what the look engine's kernels need).
void BM_DistanceFieldBuild(benchmark::State& state) {
    const auto& mesh = bigMesh();
    uint64_t bricks = 0;
    for (auto _ : state) {
        MeshDistanceField field(mesh, kCell, kBand, 4);
        auto data = field.kernelData(0.004f, kBand);
        benchmark::DoNotOptimize(data);
        bricks = field.nearBricks.load();
    }
    state.counters["triangles"] = double(mesh->triangles.size());
    state.counters["nearBricks"] = double(bricks);
}
BENCHMARK(BM_DistanceFieldBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SignedDistanceAllCores(benchmark::State& state) {
    const auto& mesh = bigMesh();
    static const MeshDistanceField field(mesh, kCell, kBand, 4);
    std::vector<Vec3f> points(1 << 20);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), shell(0.49f, 0.51f);
    for (Vec3f& p : points) p = Vec3f(unit(rng), unit(rng), unit(rng)).normalized() * shell(rng);
    std::atomic<uint64_t> answered{0};
    auto run = [&] {
        parallelRange(
            0, points.size() / 1024,
            [&](size_t block) {
                uint64_t found = 0;
                for (size_t i = block * 1024; i < (block + 1) * 1024; ++i) {
                    float h;
                    Vec3f n;
                    found += field.signedDistance(points[i], h, n) ? 1 : 0;
                }
                answered.fetch_add(found, std::memory_order_relaxed);
            },
            1);
    };
    run();  // fill the samples first: queries, not lazy evaluation, are measured
    answered = 0;
    for (auto _ : state) run();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
    state.counters["answered"] = double(answered.load()) / double(state.iterations() * points.size());
}
BENCHMARK(BM_SignedDistanceAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
