/*
 * Times parallelRange at three scales: a range no longer than its grain, tiny ranges with a grain
 * of 1, and a copy of 16M floats set beside one memcpy of the same size. The small cases show the
 * overhead of a loop, as their body is a single addition, while the large ones show throughput.
 * The thread count is shared state that the large copy changes and sets again when done.
 */
#include <quorvane/foundation/parallel.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using quorvane::parallelRange;

// A range within its grain: the cost of the inline path.
void BM_ParallelRangeInline(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<float> data(n, 1.0f);
    for (auto _ : state) {
        parallelRange(
            0, n, [&](std::size_t i) { data[i] += 1.0f; }, n);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_ParallelRangeInline)->Arg(16)->Arg(256);

// A tiny range that still goes parallel: the fixed cost of one loop.
void BM_ParallelRangeTinyParallel(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<float> data(n, 1.0f);
    for (auto _ : state) {
        parallelRange(
            0, n, [&](std::size_t i) { data[i] += 1.0f; }, 1);
        benchmark::DoNotOptimize(data.data());
    }
}
// Wall time is needed once work leaves the calling thread: by default the library goes by the main
// thread's CPU time, which misses what other threads do.
BENCHMARK(BM_ParallelRangeTinyParallel)->Arg(2)->Arg(64)->UseRealTime();

// Copying a large array per element, against a plain memcpy of the same bytes.
constexpr std::size_t kLarge = 16u << 20;  // 16M floats, 64 MiB

void BM_ParallelRangeLargeCopy(benchmark::State& state) {
    const std::size_t grain = static_cast<std::size_t>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    quorvane::setThreadCount(static_cast<std::size_t>(threads));
    // Filling both arrays here writes to their pages before timing starts, so the first pass
    // doesn't pay for the system mapping them in.
    std::vector<float> src(kLarge, 2.0f), dst(kLarge, 0.0f);
    for (auto _ : state) {
        parallelRange(
            0, kLarge, [&](std::size_t i) { dst[i] = src[i]; }, grain);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLarge * sizeof(float));
    // Goes back to 0, the value the first two cases run with, so that the 4 of the last case
    // doesn't carry over into benchmarks run later.
    quorvane::setThreadCount(0);
}
BENCHMARK(BM_ParallelRangeLargeCopy)
    ->Args({4096, 0})
    ->Args({65536, 0})
    ->Args({65536, 4})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_MemcpyLarge(benchmark::State& state) {
    std::vector<float> src(kLarge, 2.0f), dst(kLarge, 0.0f);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kLarge * sizeof(float));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLarge * sizeof(float));
}
BENCHMARK(BM_MemcpyLarge)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
