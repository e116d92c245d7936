// The OpenGL look engine against the CPU engine on long strands, in the same
// run (llvmpipe here, itself the CPU: for information): a plan of Length,
// Width and Bend over strands of 16, 3,000 and 20,000 points, and per-point
// Width over 16 strands of 20,000 points, with its anchors: a plain loop of
// the same sums and widths, and a memcpy of the widths' bytes.

#include "bench_memcpy.h"

#include "look_gl/headless_gl_context.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace quorvane;

bool ready(benchmark::State& state) {
    static gl::HeadlessGlContext context;
    if (!context.valid() || !context.makeCurrent()) {
        state.SkipWithError(("no OpenGL context: " + context.why()).c_str());
        return false;
    }
    return true;
}

std::shared_ptr<const StrandSet> strandsOf(std::size_t count, std::size_t points) {
    static std::map<std::pair<std::size_t, std::size_t>, std::shared_ptr<const StrandSet>> made;
    auto& slot = made[{count, points}];
    if (slot) return slot;
    auto s = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(points);
    const std::vector<float> widths(points, 0.01f);
    const float step = 1.6f / static_cast<float>(points);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < points; ++j) {
            const float t = float(j) * step;
            p[j] = Vec3f(float(i % 400) * 0.01f + 0.02f * std::sin(3.0f * t + float(i)), t, float(i / 400) * 0.01f);
        }
        s->addStrand(i + 1, p, widths);
    }
    slot = s;
    return slot;
}

gpu::StagePlan planOf(const std::shared_ptr<const StrandSet>& strands, bool widthOnly) {
    ParamSet length, width, bend;
    length.set("keep", 0.8);
    width.set("width", 0.05);
    width.set("profile", Ramp{{{0.0f, 1.0f}, {0.5f, 0.6f}, {1.0f, 0.2f}}, false});
    bend.set("angle", 40.0);
    std::vector<std::pair<gpu::StageKind, const ParamSet*>> stages = {{gpu::StageKind::Width, &width}};
    if (!widthOnly)
        stages = {{gpu::StageKind::Length, &length}, {gpu::StageKind::Width, &width}, {gpu::StageKind::Bend, &bend}};
    gpu::StagePlan out;
    for (const auto& [kind, params] : stages) {
        gpu::StagePlan one = gpu::planStage(kind, gpu::StageParamReader(*params), strands, nullptr, {});
        gpu::Stage stage = one.stages.at(0);
        stage.input = out.stages.empty() ? -1 : static_cast<int64_t>(out.stages.size() - 1);
        out.stages.push_back(stage);
    }
    out.inputs.resize(out.stages.size());
    if (!widthOnly) out.inputs[2].roots = gpu::rootInputs(*strands, nullptr);
    return out;
}

void runOn(benchmark::State& state, gpu::LookEngine& engine, std::size_t count, std::size_t points, bool widthOnly) {
    const auto strands = strandsOf(count, points);
    const gpu::StagePlan plan = planOf(strands, widthOnly);
    engine.uploadStrands(strands, nullptr);
    engine.runPlan(plan, false, gpu::LookOutputs{});
    engine.finish();
    for (auto _ : state) {
        engine.runPlan(plan, false, gpu::LookOutputs{});
        engine.finish();
    }
    engine.resetRun();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count * points));
    state.counters["memcpy_ms"] = bench::memcpySeconds(count * points * (widthOnly ? 4 : 12)) * 1e3;
}

// Strands and points: 100,000 x 16 as the plan benchmarks; the longer ones
// as many strands as a shared build machine's memory takes.
// The planner gives Length and Bend over 20,000-point strands to the CPU
// (past the length their loops are trusted with under llvmpipe's cap, which
// may end a walk early), so the GL figure there is for information only.
void planShapes(benchmark::internal::Benchmark* b) { b->Args({100000, 16})->Args({1000, 3000})->Args({100, 20000}); }

void BM_LengthWidthBendGl(benchmark::State& state) {
    if (!ready(state)) return;
    auto engine = gpu::makeGLLookEngine();
    runOn(state, *engine, state.range(0), state.range(1), false);
}
BENCHMARK(BM_LengthWidthBendGl)->Apply(planShapes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LengthWidthBendCpu(benchmark::State& state) {
    auto engine = gpu::makeCpuLookEngine();
    runOn(state, *engine, state.range(0), state.range(1), false);
}
BENCHMARK(BM_LengthWidthBendCpu)->Apply(planShapes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WidthPoints20000Gl(benchmark::State& state) {
    if (!ready(state)) return;
    auto engine = gpu::makeGLLookEngine();
    runOn(state, *engine, 16, 20000, true);
}
BENCHMARK(BM_WidthPoints20000Gl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Width20000Cpu(benchmark::State& state) {
    auto engine = gpu::makeCpuLookEngine();
    runOn(state, *engine, 16, 20000, true);
}
BENCHMARK(BM_Width20000Cpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same sums along each strand and a width from a straight
// profile, in plain loops over plain arrays.
void BM_Width20000Plain(benchmark::State& state) {
    const auto strands = strandsOf(16, 20000);
    const std::vector<Vec3f>& p = strands->positions();
    std::vector<float> out(p.size());
    for (auto _ : state) {
        for (std::size_t s = 0; s < 16; ++s) {
            const std::size_t begin = s * 20000;
            float total = 0.0f;
            for (std::size_t k = 1; k < 20000; ++k) total += (p[begin + k] - p[begin + k - 1]).length();
            float along = 0.0f;
            for (std::size_t k = 0; k < 20000; ++k) {
                if (k > 0) along += (p[begin + k] - p[begin + k - 1]).length();
                const float t = total > 1e-12f ? along / total : 0.0f;
                out[begin + k] = 0.05f * (t < 0.5f ? 1.0f - 0.8f * t : 0.6f - 0.8f * (t - 0.5f));
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 16 * 20000));
    state.counters["memcpy_ms"] = bench::memcpySeconds(out.size() * 4) * 1e3;
}
BENCHMARK(BM_Width20000Plain)->Unit(benchmark::kMillisecond);

}  // namespace
