// Scatter and Interpolate at production size: 1M strands of 16 points over
// the shared head patch with about 5,000 guides (and over a two-triangle
// square, the worst case), on all cores, against a parallel memcpy of the
// output bytes measured in the same run; the all-hit re-evaluation; the
// binding with and without candidate cells; even against random roots. The
// labels carry the output hashes the faster paths must keep.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/growth/guide_binding.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "bench_memcpy.h"
#include "growth_plain.h"
#include "growth_ops/growth_benchmark_scenes.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/point_index.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include <cstring>
#include <memory>
#include <vector>

using namespace quorvane;

namespace {

constexpr int32_t kSegments = 15;  // 16 points a strand
constexpr std::size_t kRowSamples = 32;  // Interpolate's samples a guide row: its budget

using growth_scenes::guides;
using growth_scenes::makeScalp;
using growth_scenes::positionsHash;
using growth_scenes::sceneOf;

std::shared_ptr<const ScalpMesh> scalp(int64_t scene = 0) { return sceneOf(scene).scalp; }

// Processor seconds of the whole process (every thread) since the last call:
// under a loaded machine a steadier measure than the wall clock.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

uint64_t rootsHash(const StrandSet& s) {
    uint64_t h = hash64(s.strandCount());
    for (const StrandRoot& r : s.roots()) h = hashCombineFloat(hashCombineFloat(hashCombine(h, r.face), r.u), r.v);
    return h;
}

std::string hex(uint64_t h) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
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

std::shared_ptr<const StrandSet> scatterOn(Operator& op, const std::shared_ptr<const ScalpMesh>& mesh) {
    NodeValue v = op.evaluate(context(), {NodeValue{mesh}});
    return strandsFromValue(&v);
}

std::shared_ptr<const StrandSet> scatter(Operator& op, int64_t scene = 0) { return scatterOn(op, scalp(scene)); }

std::shared_ptr<const StrandSet> interpolateOn(Operator& op, const std::shared_ptr<const StrandSet>& strands,
                                               const std::shared_ptr<const GuideSet>& set,
                                               const std::shared_ptr<const ScalpMesh>& mesh) {
    NodeValue v = op.evaluate(context(), {NodeValue{strands}, NodeValue{set}, NodeValue{mesh}});
    return strandsFromValue(&v);
}

std::size_t outputBytes(const StrandSet& s) {
    return s.positions().size() * sizeof(Vec3f) + s.ids().size() * 8 + s.roots().size() * sizeof(StrandRoot) +
           s.offsets().size() * 8;
}

// New nodes each run, on the scene's scalp once warm (two runs before the
// measured ones: the first builds the caches, the second hands the first's
// arrays back to the pool as its result replaces the first's, as in a
// session evaluating again), else on a new scalp object each run.
void BM_ScatterInterpolate(benchmark::State& state) {
    const int64_t scene = state.range(0);
    const bool warm = state.range(1) != 0;
    const auto set = guides(scene);
    auto run = [&](const std::shared_ptr<const ScalpMesh>& mesh) {
        auto s = make("Scatter");
        s->params().set("density", ParamValue{sceneOf(scene).density});
        auto i = make("Interpolate");
        return interpolateOn(*i, scatterOn(*s, mesh), set, mesh);
    };
    std::shared_ptr<const StrandSet> out;
    if (warm)
        for (int k = 0; k < 2; ++k) out = run(scalp(scene));
    double cpu = 0.0;
    for (auto _ : state) {
        std::shared_ptr<const ScalpMesh> mesh = scalp(scene);
        if (!warm) {
            state.PauseTiming();
            mesh = makeScalp(scene);
            state.ResumeTiming();
        }
        const double cpu0 = cpuSeconds();
        out = run(mesh);
        cpu += cpuSeconds() - cpu0;
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
    const std::size_t bytes = outputBytes(*out);
    state.counters["MB"] = bytes / 1e6;
    state.counters["strands"] = static_cast<double>(out->strandCount());
    state.counters["memcpy_ms"] = quorvane::bench::memcpySeconds(bytes) * 1e3;
    state.SetLabel("positions " + hex(positionsHash(*out)));
}
BENCHMARK(BM_ScatterInterpolate)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->ArgNames({"square", "warm"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// ---- The plain program of the same algorithm, on the same scenes ----------

namespace plain = quorvane::bench::plain;

// The plain program's output, written before the runs so that page faults
// are not what it measures.
float* plainOutput(std::size_t floats) {
    static std::vector<float> out;
    if (out.size() < floats) out.assign(floats, 0.0f);
    return out.data();
}

const plain::Mesh& plainMesh(int64_t scene) {
    static std::vector<plain::Mesh> meshes(2);
    plain::Mesh& m = meshes[static_cast<std::size_t>(scene)];
    if (m.area.empty()) {
        const ScalpMesh& s = *sceneOf(scene).scalp;
        for (const Vec3f& p : s.points) m.x.push_back(p.x), m.y.push_back(p.y), m.z.push_back(p.z);
        for (std::size_t t = 0; t < s.triangles.size(); ++t) {
            for (int k = 0; k < 3; ++k) m.tri.push_back(s.triangles[t][k]);
            m.area.push_back(s.triangleAreas[t]);
        }
    }
    return m;
}

const plain::GuideRows& plainRows(int64_t scene) {
    static std::vector<plain::GuideRows> all(2);
    plain::GuideRows& r = all[static_cast<std::size_t>(scene)];
    if (r.count == 0) {
        const auto set = guides(scene);
        std::vector<Vec3f> roots;
        for (const Guide& g : set->guides) roots.push_back(g.points[0]);
        const PointIndex index(roots);
        r.count = roots.size();
        r.samples = kRowSamples;
        for (std::size_t k = 0; k < r.count; ++k) {
            const Guide& g = set->guides[k];
            r.rx.push_back(roots[k].x), r.ry.push_back(roots[k].y), r.rz.push_back(roots[k].z);
            std::size_t found[4];
            float d2[4];
            index.nearest(roots[k], 4, found, d2);
            r.reach.push_back(1.5f * std::sqrt(d2[3]));
            const Vec3f normal = sceneOf(scene).scalp->normalAt(g.root);
            r.nx.push_back(normal.x), r.ny.push_back(normal.y), r.nz.push_back(normal.z);
            std::vector<float> x, y, z;
            for (const Vec3f& p : g.points) x.push_back(p.x), y.push_back(p.y), z.push_back(p.z);
            const std::size_t at = r.ox.size();
            r.ox.resize(at + kRowSamples), r.oy.resize(at + kRowSamples), r.oz.resize(at + kRowSamples);
            plain::resampleRow(x.data(), y.data(), z.data(), x.size(), kRowSamples, &r.ox[at], &r.oy[at], &r.oz[at]);
        }
    }
    return r;
}

// The head patch's height and slope at (x, y); the square is flat.
float sceneHeight(int64_t scene, float x, float y, float& gx, float& gy) {
    if (scene != 0) {
        gx = gy = 0.0f;
        return 0.0f;
    }
    gx = std::cos(x) * std::cos(0.75f * y);
    gy = -0.75f * std::sin(x) * std::sin(0.75f * y);
    return std::sin(x) * std::cos(0.75f * y);
}

// The clearance Interpolate keeps: a wanted height of 1/2048 of the scalp's
// size (its bounding box's diagonal) and a search radius of 1/8.
float scalpSize(int64_t scene) {
    const ScalpMesh& m = *sceneOf(scene).scalp;
    Vec3f lo = m.points[0], hi = m.points[0];
    for (const Vec3f& p : m.points)
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)),
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    return (hi - lo).length();
}

// Placement, growth from rows of the engine's 32 samples, and clearance: the
// plain form of BM_ScatterInterpolate.
void BM_PlainScatterInterpolate(benchmark::State& state) {
    const int64_t scene = state.range(0);
    const plain::Mesh& mesh = plainMesh(scene);
    const plain::GuideRows& rows = plainRows(scene);
    const float size = scalpSize(scene);
    plainOutput(static_cast<std::size_t>(sceneOf(scene).density * sceneOf(scene).scalp->totalArea * 1.01 + 4096) * 48);
    plain::Roots roots;  // kept from run to run, as the engine keeps its arrays
    plain::place(mesh, sceneOf(scene).density, 7, roots);
    const double cpu0 = cpuSeconds();
    std::size_t strands = 0;
    for (auto _ : state) {
        plain::place(mesh, sceneOf(scene).density, 7, roots);
        strands = roots.x.size();
        float* out = plainOutput(strands * 16 * 3);
        plain::grow(roots, rows, 16, out);
        plain::clear(out, strands, 16, size / 2048.0f, size / 8.0f, size / 32.0f,
                     [&](float x, float y, float& gx, float& gy) { return sceneHeight(scene, x, y, gx, gy); });
        benchmark::DoNotOptimize(out);
    }
    state.counters["cpu_s"] = (cpuSeconds() - cpu0) / static_cast<double>(state.iterations());
    state.counters["strands"] = static_cast<double>(strands);
}
BENCHMARK(BM_PlainScatterInterpolate)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("square")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Placement at randomness 1, and with even spreading (randomness 0), then the
// straight strands Scatter outputs.
void BM_PlainScatter(benchmark::State& state) {
    const int64_t scene = state.range(1);
    const bool even = state.range(0) == 0;
    const plain::Mesh& mesh = plainMesh(scene);
    const double density = sceneOf(scene).density;
    plainOutput(static_cast<std::size_t>(density * sceneOf(scene).scalp->totalArea * 1.01 + 4096) * 48);
    plain::Roots roots;
    plain::place(mesh, density, 7, roots);
    const double cpu0 = cpuSeconds();
    for (auto _ : state) {
        plain::place(mesh, density, 7, roots);
        if (even)
            plain::spread(roots, static_cast<float>(1.0746 / std::sqrt(density)),
                          [&](float x, float y, float& gx, float& gy) { return sceneHeight(scene, x, y, gx, gy); });
        float* strands = plainOutput(roots.x.size() * 16 * 3);
        plain::straight(roots, 16, 1.0f, strands);
        benchmark::DoNotOptimize(strands);
    }
    state.counters["cpu_s"] = (cpuSeconds() - cpu0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainScatter)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->ArgNames({"randomness", "square"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The anchor: the output's bytes copied once on all cores.
void BM_MemcpyOutput(benchmark::State& state) {
    auto s = make("Scatter");
    s->params().set("density", ParamValue{sceneOf(0).density});
    const std::size_t bytes = outputBytes(*scatter(*s));
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        quorvane::bench::parallelMemcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.counters["MB"] = bytes / 1e6;
}
BENCHMARK(BM_MemcpyOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nothing changed: the incremental path finds the binding cached and hands
// the previous output on.
void BM_InterpolateAllHit(benchmark::State& state) {
    const auto set = guides();
    auto s = make("Scatter");
    s->params().set("density", ParamValue{sceneOf(0).density});
    const auto strands = scatter(*s);
    auto i = make("Interpolate");
    const std::vector<NodeValue> inputs{NodeValue{strands}, NodeValue{set}, NodeValue{scalp()}};
    NodeValue previous = i->evaluate(context(), inputs);
    for (auto _ : state) {
        IncrementalInputs incremental;
        incremental.previous = previous;
        incremental.hasPrevious = true;
        NodeValue out;
        StrandChanges changes;
        if (!i->evaluateIncremental(context(), inputs, &incremental, out, changes)) state.SkipWithError("full");
        previous = out;
    }
}
BENCHMARK(BM_InterpolateAllHit)->Unit(benchmark::kMillisecond)->UseRealTime();

BindingInputs bindingInputs() {
    auto s = make("Scatter");
    s->params().set("density", ParamValue{sceneOf(0).density});
    const auto strands = scatter(*s);
    auto roots = std::make_shared<std::vector<Vec3f>>(strands->strandCount());
    for (std::size_t k = 0; k < roots->size(); ++k) (*roots)[k] = strands->strandPoints(k)[0];
    BindingInputs in;
    in.strandPositions = roots;
    in.strandModes = std::make_shared<const std::vector<uint8_t>>(roots->size(), 2);
    const auto set = guides();  // held: the loop reads its guides
    for (const Guide& g : set->guides) in.guidePositions.push_back(g.points[0]);
    return in;
}

void BM_Binding(benchmark::State& state) {
    static const BindingInputs in = bindingInputs();
    const BindSettings settings = makeBindSettings(3, 0.5, in.guidePositions.size(), false, false, 0.0f);
    setCandidateCellsOff(state.range(0) == 0);
    for (auto _ : state) benchmark::DoNotOptimize(buildBinding(in, settings, 1, nullptr).get());
    setCandidateCellsOff(false);
}
BENCHMARK(BM_Binding)->Arg(1)->Arg(0)->ArgName("cells")->Unit(benchmark::kMillisecond)->UseRealTime();

// Even spreading (randomness 0) against random roots (1), 1M strands, no
// cache, on the head patch and on the square.
void BM_ScatterRandomness(benchmark::State& state) {
    const int64_t scene = state.range(1);
    auto run = [&] {
        auto s = make("Scatter");
        s->params().set("density", ParamValue{sceneOf(scene).density});
        s->params().set("randomness", ParamValue{static_cast<double>(state.range(0))});
        return scatter(*s, scene);
    };
    // Random roots are measured as a session evaluating again finds them
    // (the previous result held, the one before it pooled); an even spread
    // is slow enough that its first run is what it measures.
    std::shared_ptr<const StrandSet> out;
    if (state.range(0) == 1)
        for (int k = 0; k < 2; ++k) out = run();
    const double cpu0 = cpuSeconds();
    for (auto _ : state) {
        out = run();
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["cpu_s"] = (cpuSeconds() - cpu0) / static_cast<double>(state.iterations());
    const std::size_t bytes = outputBytes(*out);
    state.counters["memcpy_ms"] = quorvane::bench::memcpySeconds(bytes) * 1e3;
    state.SetLabel("roots " + hex(rootsHash(*out)));
}
BENCHMARK(BM_ScatterRandomness)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->ArgNames({"randomness", "square"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
