// The look engine's own cost: a stage run against calling its kernel loop
// directly, and a three-stage plan against copying its point bytes.

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_kernel.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::gpu;

// The bench kernel: every point moves by the stage's first value along y.
void shiftKernel(const KernelArgs& a, const GroupRange& r) {
    // Each call of the lambda handles one group of up to 64 strands. The output is a separate
    // buffer, so x and z are copied although only y changes.
    forEachGroup(a, r, [](const KernelArgs& args, uint32_t x, uint32_t y, uint32_t) {
        const Look& look = *args.look;
        const float* in = reinterpret_cast<const float*>(args.gIn.words);
        float* out = reinterpret_cast<float*>(args.gOut.words);
        // The low byte picks the offset layout. Nonzero means a begin and end pair per strand,
        // zero means running offsets where a strand ends at the next one's begin: strand 3 reads
        // words 6 and 7 in the first case, 3 and 4 in the second.
        const bool pairs = (look.gTable2[3] & 0xff) != 0;
        for (uint32_t lane = 0; lane < 64; ++lane) {
            ThreadId id;
            id.group = {x, y, 0};
            id.local = {lane, 0, 0};
            const uint64_t s = threadIndex(look, id, 64);
            // The last group may be partly filled. Leaving the whole group is enough because
            // strand indices rise with the lane: with one strand, lane 0 does the work and lane 1
            // returns.
            if (s >= look.gStrandCount) return;
            const uint32_t begin = pairs ? args.gOffsets.words[2 * s] : args.gOffsets.words[s];
            const uint32_t end = pairs ? args.gOffsets.words[2 * s + 1] : args.gOffsets.words[s + 1];
            for (uint32_t p = begin; p < end; ++p) {
                out[3 * p] = in[3 * p];
                out[3 * p + 1] = in[3 * p + 1] + look.gValue[0];
                out[3 * p + 2] = in[3 * p + 2];
            }
        }
    });
}

// The constructor of the global object registers shiftKernel for kLength during static
// initialisation, before any benchmark runs. The Length stages below then run the same kernel that
// BM_KernelLoopDirect calls by hand.
struct Install {
    Install() { gpu::detail::setCpuKernel(kLength, &shiftKernel); }
} install;

// Positions follow from the point index alone, so each call with the same sizes gives the same
// strands: point 100 lies at (3, 9, 0). Ids start at 1.
std::shared_ptr<StrandSet> strandsOf(std::size_t n, std::size_t points) {
    auto set = std::make_shared<StrandSet>();
    set->resizeUniform(n, points);
    std::vector<Vec3f>& p = set->mutablePositions();
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = Vec3f(static_cast<float>(i % 97), static_cast<float>(i % 13), 0.0f);
    std::vector<uint64_t>& ids = set->mutableIds();
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i + 1;
    return set;
}

// The argument says which benchmark range holds the thread count, since its place differs between
// benchmarks. The setting outlives the benchmark, so each caller puts it back to 0 at its end.
void setThreads(benchmark::State& state, int argument) {
    setThreadCount(static_cast<std::size_t>(state.range(argument)));
}

// One stage through the operator path (plan, upload, rows, run, reset).
void BM_StageRun(benchmark::State& state) {
    setThreads(state, 1);
    std::shared_ptr<const StrandSet> in = strandsOf(static_cast<std::size_t>(state.range(0)), 16);
    // The stage writes into this copy while the const input stays as it was, so every iteration
    // starts from the same points.
    StrandSet out(*in);
    ParamSet params;
    params.set("keep", 0.5);
    for (auto _ : state) {
        runStageInPlace(StageKind::Length, params, in, nullptr, out, StageInputs{});
        benchmark::DoNotOptimize(out.positions().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    setThreadCount(0);
}
// One strand shows the fixed cost of a stage run; a million show the cost per strand, with one
// thread and with the default count.
BENCHMARK(BM_StageRun)->Args({1, 0})->Args({1000000, 1})->Args({1000000, 0})->UseRealTime();

// The same kernel over the same strands, called directly as the engine's
// dispatch would: the anchor of the per-stage overhead.
void BM_KernelLoopDirect(benchmark::State& state) {
    setThreads(state, 1);
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::shared_ptr<const StrandSet> in = strandsOf(n, 16);
    std::vector<Vec3f> out(in->pointCount());
    std::vector<uint32_t> offsets(n + 1);
    // The kernel reads 32-bit offsets, so they are narrowed here; 16,000,000 points fit easily.
    // The extra entry at n closes the last strand.
    for (std::size_t i = 0; i <= n; ++i) offsets[i] = static_cast<uint32_t>(in->offsets()[i]);
    // Zeroing the whole struct also leaves the low byte of gTable2[3] at 0, which selects the
    // running offsets built above.
    Look look{};
    look.gStrandCount = static_cast<uint32_t>(n);
    look.gValue[0] = 0.5f;
    // Rounded up so that a partial group still runs: 1 strand gives 1 group, 1,000,000 give
    // 15,625.
    const uint64_t groups = (n + 63) / 64;
    // A row holds at most 65,535 groups; further groups wrap into the next y through the division
    // by gx in the loop. With 15,625 groups everything stays in row 0.
    look.gDispatch[0] = static_cast<uint32_t>(std::min<uint64_t>(groups, 65535));
    KernelArgs args;
    args.look = &look;
    args.gOffsets = {offsets.data(), offsets.size() * 4};
    // The view takes non-const words, hence the cast; shiftKernel only reads through gIn, so the
    // shared input is not changed. Sizes are in bytes, 12 a point.
    args.gIn = {reinterpret_cast<uint32_t*>(const_cast<Vec3f*>(in->positions().data())), in->pointCount() * 12};
    args.gOut = {reinterpret_cast<uint32_t*>(out.data()), out.size() * 12};
    const uint32_t gx = look.gDispatch[0];
    for (auto _ : state) {
        const uint64_t total = groups;
        // A single group is called directly, which keeps the cost of parallelRange out of the
        // one-strand figure.
        if (total == 1) {
            shiftKernel(args, GroupRange{0, 0, 0, 1, 1, 1});
        } else {
            parallelRange(
                0, total,
                [&](std::size_t g) {
                    // Each task covers a one-by-one range of groups. Groups write the points of
                    // different strands, so tasks need no locking.
                    const uint32_t x = static_cast<uint32_t>(g % gx);
                    const uint32_t y = static_cast<uint32_t>(g / gx);
                    shiftKernel(args, GroupRange{x, y, 0, x + 1, y + 1, 1});
                },
                1);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    setThreadCount(0);
}
BENCHMARK(BM_KernelLoopDirect)->Args({1, 0})->Args({1000000, 1})->Args({1000000, 0})->UseRealTime();

// Three chained stages over 1M strands of 16 points into a caller's array.
void BM_ThreeStagePlan(benchmark::State& state) {
    setThreads(state, 0);
    std::shared_ptr<const StrandSet> in = strandsOf(1000000, 16);
    std::vector<Vec3f> out(in->pointCount());
    // The engine is kept over every iteration, as a run keeps it.
    const ThreadCpuLookEngineUse use;
    LookEngine& engine = *threadCpuLookEngine();
    StagePlan plan;
    for (int s = 0; s < 3; ++s) {
        Stage stage;
        stage.kind = StageKind::Length;
        // Chains the stages: the first gets -1, as no stage precedes it, and the next two read
        // stages 0 and 1. Three shifts of 0.25 move y by 0.75 in all.
        stage.input = s - 1;
        stage.node = static_cast<uint32_t>(s);
        stage.setFloat(0, 0.25f);
        plan.stages.push_back(stage);
    }
    LookOutputs outputs;
    // The engine's results go straight to the caller's vector, seen as three floats a point, so it
    // must keep its size until the last run is over.
    outputs.points = reinterpret_cast<float*>(out.data());
    outputs.inPlace = true;
    // Warm: the result buffers and stage rows are made once per engine.
    engine.uploadStrands(in, nullptr);
    runPlan(engine, StageKind::Length, plan, outputs);
    for (auto _ : state) {
        // The upload is repeated inside the loop, so its cost is part of the time measured.
        engine.uploadStrands(in, nullptr);
        runPlan(engine, StageKind::Length, plan, outputs);
        benchmark::DoNotOptimize(out.data());
    }
    // Every thread count gives the same bytes.
    static std::vector<Vec3f> reference;
    // The static outlives a single call: the first run stores its points and each later one, at
    // whatever thread count, is compared with them. In the registered order the one-thread run
    // comes first. The comparison is by bytes, so even 0 and -0 would count as different.
    if (reference.empty()) {
        reference = out;
    } else if (std::memcmp(reference.data(), out.data(), out.size() * sizeof(Vec3f)) != 0) {
        state.SkipWithError("results differ between thread counts");
    }
    // 192 MB an iteration, the same count as in BM_PointBytesMemcpy, so the two rates can be
    // compared directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in->pointCount() * 12));
    setThreadCount(0);
}
BENCHMARK(BM_ThreeStagePlan)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The anchor: copying the plan's point bytes once.
void BM_PointBytesMemcpy(benchmark::State& state) {
    std::shared_ptr<const StrandSet> in = strandsOf(1000000, 16);
    std::vector<Vec3f> out(in->pointCount());
    for (auto _ : state) {
        // A single memcpy on the calling thread, so this anchor does not vary with the thread
        // count.
        std::memcpy(out.data(), in->positions().data(), out.size() * sizeof(Vec3f));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in->pointCount() * 12));
}
BENCHMARK(BM_PointBytesMemcpy)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
