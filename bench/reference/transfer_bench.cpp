// Transfer of a groom's roots from one scalp to another.

#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/transfer.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;

// A dome of n x n quads over [-1, 1]^2; `bulge` changes its shape so the new
// scalp is not a copy of the old one.
std::shared_ptr<const ScalpMesh> dome(int n, float bulge) {
    std::vector<Vec3f> points;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = -1.0f + 2.0f * float(i) / float(n);
            const float y = -1.0f + 2.0f * float(j) / float(n);
            points.emplace_back(x, y, 1.0f - bulge * (x * x + y * y) + 0.02f * std::sin(7.0f * x) * std::cos(5.0f * y));
        }
    }
    std::vector<ScalpMesh::Triangle> triangles;
    const auto at = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return std::make_shared<const ScalpMesh>(std::move(points), std::move(triangles));
}

void BM_ClosestTransfer1MRoots(benchmark::State& state) {
    const auto oldMesh = dome(200, 0.5f);   // 80,000 triangles
    const auto newMesh = dome(240, 0.45f);  // 115,200 triangles
    const ScalpMapping mapping(oldMesh, newMesh, TransferSettings());

    const size_t rootCount = 1000000;
    std::vector<StrandRoot> roots(rootCount);
    uint64_t seed = 12345;
    for (StrandRoot& r : roots) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        r.face = int32_t((seed >> 33) % oldMesh->triangles.size());
        const float a = float((seed >> 8) & 0xffff) / 65536.0f, b = float((seed >> 24) & 0xff) / 256.0f;
        r.u = a * (1.0f - b);
        r.v = (1.0f - a) * b;
    }
    // The tree is built on first query; keep that out of the timing.
    benchmark::DoNotOptimize(mapping.map(roots[0]));

    std::vector<MappedPoint> out(rootCount);
    for (auto _ : state) {
        parallelRange(
            0, rootCount, [&](size_t i) { out[i] = mapping.map(roots[i]); }, 1024);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rootCount));
    state.counters["threads"] = double(threadCount());
}
BENCHMARK(BM_ClosestTransfer1MRoots)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
