// One SimCache::step frame of 10,000 guides of 32 points (default settings, the
// scalp as collider), on one thread and on all, against a memcpy of the
// guide points in the same run.

#include "bench_meshes.h"

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/motion/sim_cache.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

constexpr int kSide = 100;  // 10,000 guides
constexpr int kPoints = 32;

struct Scene {
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const GuideSet> guides;
};

// Built on the first call and shared by both step benchmarks. That first call comes before the
// measuring loop, so building the guides is not timed.
const Scene& scene() {
    static const Scene s = [] {
        Scene out;
        out.scalp = std::make_shared<const ScalpMesh>(bench::wavyGrid(64));
        auto set = std::make_shared<GuideSet>();
        for (int j = 0; j < kSide; ++j) {
            for (int i = 0; i < kSide; ++i) {
                // Cell centres keep the roots inside the unit square: i runs from 0.005 to 0.995,
                // clear of the border.
                const Vec3f at((static_cast<float>(i) + 0.5f) / kSide, (static_cast<float>(j) + 0.5f) / kSide, 0.0f);
                const SurfacePoint root = out.scalp->closestPoint(at);
                std::vector<Vec3f> p;
                // Each guide rises 0.3 in z over its 31 segments and drifts 0.062 in x, so it is
                // not perfectly straight.
                for (int k = 0; k < kPoints; ++k)
                    p.push_back(root.position + Vec3f(0.002f * k, 0.0f, 0.3f * static_cast<float>(k) / (kPoints - 1)));
                // Ids run row by row and are unique: j = 2, i = 5 gives 205.
                Guide& g = set->addGuide(static_cast<uint64_t>(j * kSide + i), p);
                g.root = root.root;
            }
        }
        out.guides = set;
        return out;
    }();
    return s;
}

// Carries the benchmark state through the untyped context pointer of runWithThreads, since the
// callback captures nothing.
struct StepRun {
    benchmark::State* state;
};

void stepFrames(benchmark::State& state) {
    const Scene& s = scene();
    SimInputs inputs;
    inputs.guides = s.guides;
    inputs.scalp = s.scalp;
    SimCache cache;
    cache.configure(SimSettings(), 24.0);
    // The restart comes before the loop, so the timed steps carry on from a started solver and its
    // setup stays out of the figures.
    cache.restart(inputs, 1);
    for (auto _ : state) {
        cache.step(inputs, 1, 1);
        // Dropping the stored frames is housekeeping, kept off the clock; without it they could
        // pile up from one iteration to the next.
        state.PauseTiming();
        cache.clearFrames();  // keeps the solver's state; only the stored frames go
        state.ResumeTiming();
    }
    // One iteration counts 100 * 100 * 32 = 320,000 points. The 64-bit iteration count comes
    // first, so the product is formed in 64 bits.
    state.SetItemsProcessed(state.iterations() * kSide * kSide * kPoints);
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide * kPoints,
                                                    benchmark::Counter::kIsRate);
}

void BM_SimFrameOneThread(benchmark::State& state) {
    StepRun run{&state};
    runWithThreads(
        1, [](void* ctx) { stepFrames(*static_cast<StepRun*>(ctx)->state); }, &run);
}
// Wall time is reported because work done on other threads would not show in the calling thread's
// CPU time; all three benchmarks use it so that they compare.
BENCHMARK(BM_SimFrameOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SimFrameAllThreads(benchmark::State& state) { stepFrames(state); }
BENCHMARK(BM_SimFrameAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyGuidePoints(benchmark::State& state) {
    std::vector<Vec3f> from(static_cast<std::size_t>(kSide) * kSide * kPoints, Vec3f(1.0f, 2.0f, 3.0f));
    std::vector<Vec3f> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(Vec3f));
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler assume the copied memory is read, so the memcpy cannot be dropped as
        // dead work.
        benchmark::ClobberMemory();
    }
    // Same counter name and unit as in stepFrames, so the two rates can be divided directly.
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * from.size(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyGuidePoints)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane
