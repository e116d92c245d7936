// What each step that sizes its work by its input asks the memory rule for,
// beside what it takes at its peak: Scatter, Interpolate, a look stage run on
// the grown strands, and the Alembic curves readers (every sample kept, and
// one time asked), on the head patch grown to 0.25M to 2M strands of 9
// points; and the scalp's UV grid and a new texture map, on a patch with UVs
// of 0.2M to 0.8M triangles and at resolutions 1024 to 4096.
//
// Each step runs in a child forked for it, whose peak resident set (VmHWM)
// is reset at its start (/proc/self/clear_refs), the process's idle pools
// and caches let go first; what the peak grew by over the resident set at
// the start is the step's measured peak. What the parent holds is shared and
// counts only where the child writes to it.
//
// Counters are MB (10^6 bytes): asked_MB is the step's largest ask,
// peak_MB its measured growth, and asked_over_peak their ratio, which should
// stay at 1 or a little above it (at most 1.5): below 1 a group the count
// says fits ends the process, far above it a job that fits is refused.

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/guides/guide.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/uv_grid.h>

#include "growth_ops/growth_benchmark_scenes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

constexpr int32_t kSegments = 8;  // 9 points a strand
// The strands of a first run in each child, which builds what the scalp and
// the engine keep for every later run.
constexpr int64_t kWarmStrands = 20000;

struct BenchFolder {
    fs::path path = fs::temp_directory_path() / ("quorvane_step_peak_memory_bench_" + std::to_string(::getpid()));
    BenchFolder() { fs::create_directories(path); }
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

fs::path benchFolder() {
    static const BenchFolder folder;
    return folder.path;
}

std::unique_ptr<Operator> make(const std::string& type) {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerScatterOperator(r);
        registerInterpolateOperator(r);
        return r;
    }();
    auto op = registry.create(type);
    op->applyDefaults();
    return op;
}

EvalContext context() {
    EvalContext c;
    c.strandSegments = kSegments;
    return c;
}

const std::shared_ptr<const ScalpMesh>& scalp() { return growth_scenes::sceneOf(0).scalp; }

std::shared_ptr<const StrandSet> scatter(double strands) {
    auto op = make("Scatter");
    op->params().set("density", ParamValue{strands / scalp()->totalArea});
    NodeValue v = op->evaluate(context(), {NodeValue{scalp()}});
    return strandsFromValue(&v);
}

std::shared_ptr<const StrandSet> interpolate(const std::shared_ptr<const StrandSet>& strands) {
    auto op = make("Interpolate");
    NodeValue v =
        op->evaluate(context(), {NodeValue{strands}, NodeValue{growth_scenes::guides(0)}, NodeValue{scalp()}});
    return strandsFromValue(&v);
}

std::shared_ptr<const StrandSet> noise(const std::shared_ptr<const StrandSet>& strands) {
    ParamSet p;
    p.set("amplitude", 0.1);
    return gpu::runStageOnCopy(gpu::StageKind::Noise, p, strands, scalp().get(), gpu::StageInputs{});
}

// The grown strands of each size, made once in this process and shared by
// the children.
struct Grown {
    std::shared_ptr<const StrandSet> scattered, interpolated;
    std::string archive;
};

const Grown& grown(int64_t strands) {
    static std::map<int64_t, Grown> made;
    Grown& g = made[strands];
    if (!g.scattered) {
        g.scattered = scatter(static_cast<double>(strands));
        g.interpolated = interpolate(g.scattered);
        g.archive = (benchFolder() / ("strands" + std::to_string(strands) + ".abc")).string();
        AlembicCurvesWriter writer(g.archive, "hair", 0.0, 1.0 / 24.0);
        writer.writeFrame(*g.interpolated, scalp().get());
        writer.close();
    }
    return g;
}

double statusBytes(const char* field) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (!file) return -1;
    char line[256];
    double bytes = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            bytes = std::strtod(line + length + 1, nullptr) * 1024.0;
            break;
        }
    }
    std::fclose(file);
    return bytes;
}

bool resetPeak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    const bool good = fd >= 0 && ::write(fd, "5", 1) == 1;
    if (fd >= 0) ::close(fd);
    return good;
}

struct Figures {
    double peakBytes = -1;
    double askedBytes = -1;
};

// `work` in a child forked for it: what its peak grew by, and the largest
// ask of the asks whose words begin with `step`.
Figures inForkedChild(const std::string& step, const std::function<void()>& warm, const std::function<void()>& work) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        double figures[2] = {-1, -1};
        if (warm) warm();
        releaseArrayPools();
        ::malloc_trim(0);
        if (resetPeak()) {
            const double base = statusBytes("VmRSS");
            uint64_t asked = 0;
            {
                const StepAsksForMeasuring asks;
                work();
                asked = asks.largest(step);
            }
            const double peak = statusBytes("VmHWM");
            if (base >= 0 && peak >= 0) {
                figures[0] = peak - base;
                figures[1] = static_cast<double>(asked);
            }
        }
        const bool sent = ::write(ends[1], figures, sizeof figures) == sizeof figures;
        std::_Exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return {};
    }
    double figures[2] = {-1, -1};
    const bool got = ::read(ends[0], figures, sizeof figures) == sizeof figures;
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return {figures[0], figures[1]};
}

void report(benchmark::State& state, const Figures& f) {
    state.counters["asked_MB"] = f.askedBytes / 1e6;
    state.counters["peak_MB"] = f.peakBytes / 1e6;
    state.counters["asked_over_peak"] = f.peakBytes > 0 ? f.askedBytes / f.peakBytes : 0.0;
}

void measure(benchmark::State& state, const std::string& step, const std::function<void(const Grown&, int64_t)>& work) {
    const Grown& small = grown(kWarmStrands);
    const Grown& g = grown(state.range(0));
    Figures f;
    for (auto _ : state)
        f = inForkedChild(
            step, [&] { work(small, kWarmStrands); }, [&] { work(g, state.range(0)); });
    if (f.peakBytes < 0) state.SkipWithError("the step's child failed");
    report(state, f);
}

void BM_Scatter(benchmark::State& state) {
    measure(state, "Scatter", [](const Grown&, int64_t n) { benchmark::DoNotOptimize(scatter(double(n)).get()); });
}

void BM_Interpolate(benchmark::State& state) {
    measure(state, "Interpolate",
            [](const Grown& g, int64_t) { benchmark::DoNotOptimize(interpolate(g.scattered).get()); });
}

void BM_StageRun(benchmark::State& state) {
    measure(state, "noise", [](const Grown& g, int64_t) { benchmark::DoNotOptimize(noise(g.interpolated).get()); });
}

void BM_AlembicCurvesEverySample(benchmark::State& state) {
    measure(state, "the ",
            [](const Grown& g, int64_t) { benchmark::DoNotOptimize(readAlembicCurves(g.archive, "hair").size()); });
}

void BM_AlembicCurvesAtATime(benchmark::State& state) {
    measure(state, "its curves", [](const Grown& g, int64_t) {
        AlembicCurvesReader reader(g.archive, "hair");
        benchmark::DoNotOptimize(reader.curvesAt(0.0).strandCount());
    });
}

// A patch of 2 n^2 triangles whose UVs fill most of the unit square, made
// once in this process and shared by the children.
std::shared_ptr<const ScalpMesh> uvPatch(int n) {
    static std::map<int, std::shared_ptr<const ScalpMesh>> made;
    std::shared_ptr<const ScalpMesh>& mesh = made[n];
    if (!mesh) {
        std::shared_ptr<ScalpMesh> m = growth_scenes::wavyPatch(n, 20.0f);
        std::vector<ScalpMesh::Uv> uvs;
        uvs.reserve(3 * m->triangles.size());
        for (const ScalpMesh::Triangle& t : m->triangles)
            for (int k = 0; k < 3; ++k) {
                const Vec3f& p = m->points[t[k]];
                uvs.push_back(ScalpMesh::Uv(0.1f + 0.04f * p.x, 0.1f + 0.04f * p.y));
            }
        m->setCornerUvs(std::move(uvs));
        mesh = m;
    }
    return mesh;
}

void BM_UvGrid(benchmark::State& state) {
    const std::shared_ptr<const ScalpMesh> small = uvPatch(100), mesh = uvPatch(static_cast<int>(state.range(0)));
    Figures f;
    for (auto _ : state)
        f = inForkedChild(
            "the scalp's UV grid", [&] { UvGrid warm(small); }, [&] { UvGrid grid(mesh); });
    if (f.peakBytes < 0) state.SkipWithError("the step's child failed");
    report(state, f);
}

void BM_NewTextureMap(benchmark::State& state) {
    const std::shared_ptr<const ScalpMesh> mesh = uvPatch(316);
    const std::string unpainted = (benchFolder() / "unpainted.png").string();
    const int32_t side = static_cast<int32_t>(state.range(0));
    Figures f;
    for (auto _ : state)
        f = inForkedChild(
            "a new texture map", [&] { openTexturePaint(*mesh, unpainted, 4, 64); },
            [&] { benchmark::DoNotOptimize(openTexturePaint(*mesh, unpainted, 4, side).get()); });
    if (f.peakBytes < 0) state.SkipWithError("the step's child failed");
    report(state, f);
}

BENCHMARK(BM_UvGrid)->Arg(316)->Arg(632)->ArgName("patch")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NewTextureMap)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->ArgName("resolution")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

#define STEP_SIZES                      \
    Arg(250000)                         \
        ->Arg(500000)                   \
        ->Arg(1000000)                  \
        ->Arg(2000000)                  \
        ->ArgName("strands")            \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)
BENCHMARK(BM_Scatter)->STEP_SIZES;
BENCHMARK(BM_Interpolate)->STEP_SIZES;
BENCHMARK(BM_StageRun)->STEP_SIZES;
BENCHMARK(BM_AlembicCurvesEverySample)->STEP_SIZES;
BENCHMARK(BM_AlembicCurvesAtATime)->STEP_SIZES;

}  // namespace
