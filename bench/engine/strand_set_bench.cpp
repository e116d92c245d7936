/*
 * Times copying, thinning, subsetting, hashing and measuring a large StrandSet, with a plain
 * memcpy of its positions as the baseline. The benchmarks read one static set, built on first use
 * and handed out as const; those that need to change something work on a copy, which shares the
 * arrays until it is written to. Wall time is reported throughout.
 */
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using quorvane::StrandSet;
using quorvane::Vec3f;

constexpr std::size_t kStrands = 1000000;
constexpr std::size_t kPoints = 16;

// One groom-sized set shared by every benchmark: 1M strands of 16 points.
const StrandSet& bigSet() {
    static const StrandSet set = [] {
        StrandSet s;
        s.resizeUniform(kStrands, kPoints, StrandSet::SkipPositionFill);
        std::vector<uint64_t>& ids = s.mutableIds();
        // Spreads the ids out while keeping them distinct: with a 64-bit size_t the largest
        // product is about 2.7e15, far from wrapping.
        for (std::size_t i = 0; i < kStrands; ++i) ids[i] = i * 2654435761u;
        std::vector<Vec3f>& p = s.mutablePositions();
        // Covers every position, which it must, because SkipPositionFill left them unfilled. Point
        // 35 is point 3 of strand 2 and becomes (35, 3, 2).
        for (std::size_t i = 0; i < p.size(); ++i) {
            p[i] = Vec3f(float(i % 977), float(i % kPoints), float(i / kPoints % 1013));
        }
        return s;
    }();
    return set;
}

void BM_CopyAndFirstWrite(benchmark::State& state) {
    const StrandSet& source = bigSet();
    for (auto _ : state) {
        StrandSet copy = source;
        // Writing a single point is enough to make the copy take its own positions, so the byte
        // count below is that of the whole array.
        copy.mutableStrandPoints(0)[0] = Vec3f(1, 2, 3);
        benchmark::DoNotOptimize(copy.positions().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.pointCount() * sizeof(Vec3f)));
}
BENCHMARK(BM_CopyAndFirstWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WithDensity(benchmark::State& state) {
    const StrandSet& source = bigSet();
    for (auto _ : state) {
        StrandSet thinned = source.withDensity(0.5f);
        benchmark::DoNotOptimize(thinned.strandCount());
    }
}
BENCHMARK(BM_WithDensity)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SubsetHalf(benchmark::State& state) {
    const StrandSet& source = bigSet();
    std::vector<std::size_t> indices;
    // Ascending even indices without repeats, 500,000 in all, gathered outside the timing.
    for (std::size_t i = 0; i < kStrands; i += 2) indices.push_back(i);
    for (auto _ : state) {
        StrandSet sub = source.subset(indices);
        benchmark::DoNotOptimize(sub.pointCount());
    }
}
BENCHMARK(BM_SubsetHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContentHash(benchmark::State& state) {
    const StrandSet& source = bigSet();
    for (auto _ : state) benchmark::DoNotOptimize(source.contentHash());
}
BENCHMARK(BM_ContentHash)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Extent(benchmark::State& state) {
    StrandSet set = bigSet();  // shares the arrays; only the cache is its own
    for (auto _ : state) {
        // Without this, later passes would get the extent cached by the first one.
        set.invalidateCaches();
        benchmark::DoNotOptimize(set.extent().maxLength);
    }
}
BENCHMARK(BM_Extent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline for the copy: the same position bytes with one plain memcpy.
void BM_MemcpyPositions(benchmark::State& state) {
    const StrandSet& source = bigSet();
    const std::size_t bytes = source.pointCount() * sizeof(Vec3f);
    // Allocated once, so the loop times the copy alone and no allocation.
    std::vector<Vec3f> target(source.pointCount());
    for (auto _ : state) {
        std::memcpy(target.data(), source.positions().data(), bytes);
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler assume the target is read, so that repeated copies of the same bytes
        // are not dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyPositions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
