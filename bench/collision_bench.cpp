// Distance fields of a 200k-triangle mesh: filling a field for one pair of
// collision settings, and signed-distance queries on all cores.

#include <quorvane/distance_field.h>
#include <quorvane/parallel.h>
#include <quorvane/scalp_mesh.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace quorvane;

// A UV sphere of radius 0.5: 2 x segments x (rings - 1) triangles.
std::shared_ptr<const ScalpMesh> sphere(int rings, int segments) {
    const float pi = 3.14159265358979f;
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    p.emplace_back(0.0f, 0.0f, 0.5f);
    for (int r = 1; r < rings; ++r) {
        const float theta = pi * float(r) / float(rings);
        for (int s = 0; s < segments; ++s) {
            const float phi = 2.0f * pi * float(s) / float(segments);
            p.emplace_back(0.5f * std::sin(theta) * std::cos(phi), 0.5f * std::sin(theta) * std::sin(phi),
                           0.5f * std::cos(theta));
        }
    }
    p.emplace_back(0.0f, 0.0f, -0.5f);
    const int south = int(p.size()) - 1;
    auto ring = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
    for (int s = 0; s < segments; ++s) t.push_back({0, ring(1, s), ring(1, s + 1)});
    for (int r = 1; r < rings - 1; ++r)
        for (int s = 0; s < segments; ++s) {
            t.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
            t.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
        }
    for (int s = 0; s < segments; ++s) t.push_back({south, ring(rings - 1, s + 1), ring(rings - 1, s)});
    auto mesh = std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
    mesh->closestPoint(Vec3f(0, 0, 0));  // the mesh's own tree is not what is measured
    return mesh;
}

const std::shared_ptr<const ScalpMesh>& bigMesh() {
    static const auto mesh = sphere(224, 448);  // 199,808 triangles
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
        parallelRange(0, points.size() / 1024, [&](size_t block) {
            uint64_t found = 0;
            for (size_t i = block * 1024; i < (block + 1) * 1024; ++i) {
                float h;
                Vec3f n;
                found += field.signedDistance(points[i], h, n) ? 1 : 0;
            }
            answered.fetch_add(found, std::memory_order_relaxed);
        }, 1);
    };
    run();  // fill the samples first: queries, not lazy evaluation, are measured
    answered = 0;
    for (auto _ : state) run();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
    state.counters["answered"] = double(answered.load()) / double(state.iterations() * points.size());
}
BENCHMARK(BM_SignedDistanceAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
