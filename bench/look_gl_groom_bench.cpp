// The groom plan (Interpolate, Clump with 10,000 centres, Noise, Curl and
// Width over 100,000 x 16 points) on the OpenGL engine against the CPU
// engine and a memcpy of the output bytes, all in the same run. The GL run
// reports its stage groups' times from the engine's timestamps as counters
// (milliseconds). llvmpipe runs on the CPU, so the ratio is for information.

#include "bench_memcpy.h"

#include "look_gl/gl_groom_fixture.h"
#include "look_gl/headless_gl_context.h"

#include <quorvane/look_engine.h>
#include <quorvane/look_gl.h>

#include <benchmark/benchmark.h>

namespace {

using namespace quorvane;

gl::HeadlessGlContext& context() {
    static gl::HeadlessGlContext c;
    return c;
}

const gl::test::GroomPlan& groom() {
    static const gl::test::GroomPlan g;
    return g;
}

void runGroomOn(benchmark::State& state, gpu::LookEngine& engine, bool timings) {
    engine.uploadStrands(groom().strands, nullptr);
    engine.runPlan(groom().plan, false, gpu::LookOutputs{});  // uploads and program builds out of the loop
    engine.finish();
    gpu::LookTimings sum;
    int timed = 0;
    for (auto _ : state) {
        engine.runPlan(groom().plan, false, gpu::LookOutputs{});
        engine.finish();
        if (timings) {
            const gpu::LookTimings t = engine.timings(true);
            if (t.valid) {
                for (int k = 0; k < 26; ++k) sum.kinds[k] += t.kinds[k];
                sum.total += t.total;
                ++timed;
            }
        }
    }
    engine.resetRun();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * int64_t(gl::test::kStrands * gl::test::kPoints));
    if (timed) {
        const std::pair<const char*, gpu::StageKind> groups[] = {{"interpolate_ms", gpu::StageKind::Interpolate},
                                                                 {"clump_ms", gpu::StageKind::Clump},
                                                                 {"noise_ms", gpu::StageKind::Noise},
                                                                 {"curl_ms", gpu::StageKind::Curl},
                                                                 {"width_ms", gpu::StageKind::Width}};
        for (const auto& [name, kind] : groups) state.counters[name] = sum.kinds[int(kind)] / timed;
        state.counters["total_ms"] = sum.total / timed;
    }
}

void BM_GroomPlanGl(benchmark::State& state) {
    if (!context().valid() || !context().makeCurrent()) {
        state.SkipWithError(("no OpenGL context: " + context().why()).c_str());
        return;
    }
    auto engine = gpu::makeGLLookEngine();
    runGroomOn(state, *engine, true);
}
BENCHMARK(BM_GroomPlanGl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroomPlanCpu(benchmark::State& state) {
    auto engine = gpu::makeCpuLookEngine();
    runGroomOn(state, *engine, false);
}
BENCHMARK(BM_GroomPlanCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the output points' bytes (100,000 x 16 x 12) copied.
void BM_GroomOutputMemcpy(benchmark::State& state) {
    const uint64_t bytes = gl::test::kStrands * gl::test::kPoints * 12;
    for (auto _ : state) state.SetIterationTime(bench::memcpySeconds(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_GroomOutputMemcpy)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
