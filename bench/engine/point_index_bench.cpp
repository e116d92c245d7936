/*
 * Times building a PointIndex over about a million points and asking it for the 8 nearest
 * neighbours, with a memcpy of the same points as the floor for the build. The points come from a
 * hash of seed and position, so runs repeat exactly and the build and the memcpy read identical
 * data.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/point_index.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using quorvane::PointIndex;
using quorvane::Vec3f;

constexpr std::size_t kPoints = 1u << 20;  // about 1M

std::vector<Vec3f> scatter(std::size_t n, uint64_t seed) {
    std::vector<Vec3f> pts(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto unit = [&](uint64_t k) {
            // The shift keeps the top 24 bits of the 64-bit hash, which a float holds exactly, and
            // the scale maps them into 0 up to but not including 1: 0x800000 gives 0.5, and the
            // largest, 0xFFFFFF, gives 1 - 2^-24. Using i * 3 + k gives each axis its own input,
            // so point 5 hashes 15, 16 and 17.
            return static_cast<float>(quorvane::hash64(quorvane::hashCombine(seed, i * 3 + k)) >> 40) * 0x1p-24f;
        };
        pts[i] = Vec3f(unit(0), unit(1), unit(2));
    }
    return pts;
}

void BM_PointIndexBuild(benchmark::State& state) {
    const std::vector<Vec3f> pts = scatter(kPoints, 1);
    for (auto _ : state) {
        // The index is also destroyed at the end of each pass, so the time includes freeing it.
        PointIndex index(pts);
        benchmark::DoNotOptimize(index.points().data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}
BENCHMARK(BM_PointIndexBuild)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PointIndexNearest8(benchmark::State& state) {
    const PointIndex index(scatter(kPoints, 1));
    const std::vector<Vec3f> queries = scatter(4096, 2);
    std::size_t indices[8];
    float distances[8];
    std::size_t q = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.nearest(queries[q], 8, indices, distances));
        // The mask wraps 4095 back to 0 and works only because the query count, 4096, is a power
        // of two; change both together.
        q = (q + 1) & 4095;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PointIndexNearest8);

// Baseline: copying the same bytes the build reads.
void BM_PointIndexMemcpyBaseline(benchmark::State& state) {
    const std::vector<Vec3f> src = scatter(kPoints, 1);
    std::vector<Vec3f> dst(kPoints);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kPoints * sizeof(Vec3f));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPoints * sizeof(Vec3f));
}
BENCHMARK(BM_PointIndexMemcpyBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
