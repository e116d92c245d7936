// The look planner's plan of a groom (Interpolate, Clump with 10,000
// centres, Noise, Curl and Width over 100,000 x 16 points), planned from its
// first stage, on the OpenGL engine against the CPU engine and a memcpy of
// the output bytes, all in the same run. The GL run
// reports its stage groups' times from the engine's timestamps as counters
// (milliseconds). llvmpipe runs on the CPU, so the ratio is for information.

#include "bench_memcpy.h"

#include "look_gl/headless_gl_context.h"
#include "look_planner/planned_groom_fixture.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_plan_check.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace quorvane;

gl::HeadlessGlContext& context() {
    static gl::HeadlessGlContext c;
    return c;
}

constexpr int64_t kPoints = 100000 * 16;

struct Planned {
    plannertest::PlannedGroom groom;
    LookPlanState state;
    LookPlan plan;

    Planned() {
        std::string why;
        if (!state.build(groom.session(), groom.shown(), {}, PlanRequest{PlanRequest::From, "*"}, plan, why)) {
            std::fprintf(stderr, "the groom does not plan: %s\n", why.c_str());
            std::abort();
        }
        if (!plan.output || plan.output->pointCount() != uint64_t(kPoints) || plan.params.stages.size() != 5) {
            std::fprintf(stderr, "the groom planned as \"%s\", not its five stages over %lld points\n",
                         describePlan(plan).c_str(), static_cast<long long>(kPoints));
            std::abort();
        }
    }
};

Planned& planned() {
    static Planned p;
    return p;
}

void runGroomOn(benchmark::State& state, gpu::LookEngine& engine, bool timings) {
    Planned& p = planned();
    const gpu::StagePlan& plan = p.plan.params;
    p.state.setBase(engine, p.plan, p.groom.scalp.get(), false);
    engine.runPlan(plan, false, gpu::LookOutputs{});  // uploads and program builds out of the loop
    engine.finish();
    gpu::LookTimings sum;
    int timed = 0;
    for (auto _ : state) {
        engine.runPlan(plan, false, gpu::LookOutputs{});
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
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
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
    const uint64_t bytes = uint64_t(kPoints) * 12;
    for (auto _ : state) state.SetIterationTime(bench::memcpySeconds(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_GroomOutputMemcpy)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
