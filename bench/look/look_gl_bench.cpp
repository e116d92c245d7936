// The OpenGL look engine on the machine's driver (llvmpipe here, which is
// itself the CPU): building the kernel programs from source against loading
// them from the binary cache, a three-stage plan against the CPU engine, and
// a 64 MiB upload through the ring against a memcpy, all in the same run.

#include "bench_memcpy.h"

#include "look_gl/headless_gl_context.h"
#include "look_gl/kernel_programs.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace quorvane;

// Times kernel program builds, a three-stage plan and a bulk upload, one registered benchmark per
// variant. The OpenGL cases share a single headless context, which ready() must make current
// before a function table or engine is made. The plan cases send the same strands and stage chain
// through runPlanOn, so only the engine differs between them. Each timed pass ends in finish(),
// which keeps work still queued on the engine inside the measurement.
gl::HeadlessGlContext& context() {
    // Mesa's own shader cache would turn compiles from source into lookups.
    static const bool noDriverCache = ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1) == 0;
    // Function statics initialise in the order they are declared, so the environment variable is
    // already set when this context is constructed. Swapping the two would let the driver start
    // with its cache on.
    static gl::HeadlessGlContext c;
    (void)noDriverCache;
    return c;
}

// On failure the benchmark is marked as skipped with the context's reason, and the caller must
// return before its timing loop.
bool ready(benchmark::State& state) {
    if (!context().valid() || !context().makeCurrent()) {
        state.SkipWithError(("no OpenGL context: " + context().why()).c_str());
        return false;
    }
    return true;
}

gl::GlFunctions serialFunctions() {
    gl::GlFunctions f;
    gl::loadGlFunctions(f);
    // With this entry null, KernelPrograms cannot ask for driver compiler threads through the
    // table it is handed.
    f.glMaxShaderCompilerThreads = nullptr;
    return f;
}

// The process id keeps two runs at the same time out of each other's folder.
const std::string& cacheFolder() {
    static const std::string folder =
        (std::filesystem::temp_directory_path() / ("qv_glbench_" + std::to_string(getpid()))).string();
    return folder;
}

// Clears the cache variable first, so a folder inherited from the shell plays no part. The set is
// destroyed at the end of each iteration, so its teardown is timed too.
void BM_ProgramsFromSource(benchmark::State& state) {
    if (!ready(state)) return;
    ::unsetenv("QUORVANE_GL_CACHE");
    const gl::GlFunctions f = serialFunctions();
    for (auto _ : state) {
        gl::KernelPrograms set(f);
        benchmark::DoNotOptimize(set.pending());
    }
}
BENCHMARK(BM_ProgramsFromSource)->Unit(benchmark::kMillisecond);

// An untimed set is built and dropped first to fill the folder, and the timed sets then load from
// it. The folder is removed at the end, so each call of this function starts from an empty one.
void BM_ProgramsFromCache(benchmark::State& state) {
    if (!ready(state)) return;
    ::setenv("QUORVANE_GL_CACHE", cacheFolder().c_str(), 1);
    const gl::GlFunctions f = serialFunctions();
    { gl::KernelPrograms fill(f); }
    for (auto _ : state) {
        gl::KernelPrograms set(f);
        set.finishCachedBuilds();
        benchmark::DoNotOptimize(set.pending());
    }
    ::unsetenv("QUORVANE_GL_CACHE");
    std::filesystem::remove_all(cacheFolder());
}
BENCHMARK(BM_ProgramsFromCache)->Unit(benchmark::kMillisecond);

std::shared_ptr<const StrandSet> strands() {
    static std::shared_ptr<const StrandSet> set = [] {
        auto s = std::make_shared<StrandSet>();
        std::vector<Vec3f> points(16);
        std::vector<float> widths(16, 0.01f);
        for (std::size_t i = 0; i < 100000; ++i) {
            for (std::size_t j = 0; j < 16; ++j) {
                const float t = float(j) * 0.1f;
                // The integer remainder and quotient lay the roots on a grid of 400 columns, 0.01
                // apart: strand 401 falls in column 1, row 1. The strand index is also the sine's
                // phase, so neighbours wave differently.
                points[j] = Vec3f(float(i % 400) * 0.01f + 0.02f * std::sin(3.0f * t + float(i)), t,
                                  float(i / 400) * 0.01f);
            }
            s->addStrand(i + 1, points, widths);
        }
        return s;
    }();
    return set;
}

const gpu::StagePlan& plan() {
    static const gpu::StagePlan p = [] {
        ParamSet length, width, bend;
        length.set("keep", 0.8);
        width.set("width", 0.05);
        bend.set("angle", 40.0);
        gpu::StagePlan out;
        const std::pair<gpu::StageKind, const ParamSet*> stages[] = {
            {gpu::StageKind::Length, &length}, {gpu::StageKind::Width, &width}, {gpu::StageKind::Bend, &bend}};
        for (const auto& [kind, params] : stages) {
            gpu::StagePlan one = gpu::planStage(kind, gpu::StageParamReader(*params), strands(), nullptr, {});
            gpu::Stage stage = one.stages.at(0);
            // Chains the stages: the first gets -1 because no stage precedes it, the second gets 0
            // and the third 1.
            stage.input = out.stages.empty() ? -1 : static_cast<int64_t>(out.stages.size() - 1);
            out.stages.push_back(stage);
        }
        // Only the stage is taken from each single plan, so the inputs are rebuilt here, one entry
        // per stage. Index 2 is Bend, the one entry given roots.
        out.inputs.resize(3);
        out.inputs[2].roots = gpu::rootInputs(*strands(), nullptr);
        return out;
    }();
    return p;
}

void runPlanOn(benchmark::State& state, gpu::LookEngine& engine) {
    engine.uploadStrands(strands(), nullptr);
    for (auto _ : state) {
        engine.runPlan(plan(), false, gpu::LookOutputs{});
        engine.finish();
    }
    engine.resetRun();
    // 1600000 is 100,000 strands of 16 points; it must change with strands().
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1600000);
}

void BM_ThreeStagePlanGl(benchmark::State& state) {
    if (!ready(state)) return;
    auto engine = gpu::makeGLLookEngine();
    runPlanOn(state, *engine);
}
BENCHMARK(BM_ThreeStagePlanGl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThreeStagePlanCpu(benchmark::State& state) {
    auto engine = gpu::makeCpuLookEngine();
    runPlanOn(state, *engine);
}
BENCHMARK(BM_ThreeStagePlanCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr uint64_t kUploadBytes = 64ull << 20;

void BM_RingUpload64MiB(benchmark::State& state) {
    if (!ready(state)) return;
    auto engine = gpu::makeGLLookEngine();
    std::vector<uint8_t> data(kUploadBytes, 3);
    // An untimed upload of the full size, so first-use costs of the buffer stay out of the loop.
    engine->upload(40, data.data(), data.size(), false);
    engine->finish();
    for (auto _ : state) {
        engine->upload(40, data.data(), data.size(), false);
        engine->finish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(BM_RingUpload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: a parallel memcpy of the same bytes.
void BM_Memcpy64MiB(benchmark::State& state) {
    // The benchmark uses manual time, so the result is the seconds memcpySeconds returns, not the
    // loop's own duration.
    for (auto _ : state) state.SetIterationTime(bench::memcpySeconds(kUploadBytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
