// The hair grid stages on all cores: SelfCollide (three passes) and Static
// over 100,000 strands of 16 points on a 200k-triangle head, run through the
// node's own entry (layout, planning and every grid dispatch), against a
// parallel memcpy of the bytes the grid dispatches read and write once per
// pass (points in and out, moves, segments, block table, sums, node records
// and unknowns), measured in the same run.

#include <quorvane/graph/eval_context.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include "bench_memcpy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace quorvane;

namespace {

using quorvane::bench::memcpySeconds;

constexpr std::size_t kStrands = 100000;
constexpr std::size_t kPoints = 16;

// A sphere of radius 10: 201 rings of 500 segments, about 200k triangles.
std::shared_ptr<const ScalpMesh> head() {
    static std::shared_ptr<const ScalpMesh> mesh = [] {
        const int rings = 201, segments = 500;
        const float pi = 3.14159265358979f, r = 10.0f;
        std::vector<Vec3f> p;
        std::vector<ScalpMesh::Triangle> t;
        p.push_back(Vec3f(0, 0, r));
        for (int i = 1; i < rings; ++i) {
            const float theta = pi * float(i) / float(rings);
            for (int s = 0; s < segments; ++s) {
                const float phi = 2.0f * pi * float(s) / float(segments);
                p.push_back(Vec3f(r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
                                  r * std::cos(theta)));
            }
        }
        p.push_back(Vec3f(0, 0, -r));
        const int south = int(p.size()) - 1;
        auto ring = [&](int i, int s) { return 1 + (i - 1) * segments + (s % segments); };
        for (int s = 0; s < segments; ++s) t.push_back({0, ring(1, s), ring(1, s + 1)});
        for (int i = 1; i < rings - 1; ++i)
            for (int s = 0; s < segments; ++s) {
                t.push_back({ring(i, s), ring(i + 1, s), ring(i + 1, s + 1)});
                t.push_back({ring(i, s), ring(i + 1, s + 1), ring(i, s + 1)});
            }
        for (int s = 0; s < segments; ++s) t.push_back({ring(rings - 1, s), south, ring(rings - 1, s + 1)});
        return std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
    }();
    return mesh;
}

// Strands rooted over the upper half of the head, falling outward and down.
std::shared_ptr<const StrandSet> hair() {
    static std::shared_ptr<const StrandSet> set = [] {
        auto s = std::make_shared<StrandSet>();
        const float golden = 2.39996323f;
        for (std::size_t i = 0; i < kStrands; ++i) {
            const float z = 1.0f - float(i) / float(kStrands);
            const float ring = std::sqrt(1.0f - z * z), angle = golden * float(i);
            const Vec3f n(ring * std::cos(angle), ring * std::sin(angle), z);
            std::vector<Vec3f> p;
            for (std::size_t k = 0; k < kPoints; ++k) {
                const float u = float(k) / float(kPoints - 1);
                p.push_back(n * (10.0f + 1.5f * u) + Vec3f(0.0f, 0.0f, -4.0f * u * u));
            }
            s->addStrand(i + 1, p);
        }
        return std::shared_ptr<const StrandSet>(std::move(s));
    }();
    return set;
}


void runGrid(benchmark::State& state, int32_t kind, const char* node, int passes, uint64_t perNode) {
    ParamSet params;
    params.set("strength", 1.0);
    params.set("packing", 0.1);
    params.set("randomness", 0.5);
    EvalContext context;
    ScalpBandCache cache;
    const auto strands = hair();
    const auto scalp = head();
    // The warm run's grid is read from the engine after it: kept between.
    const gpu::ThreadCpuLookEngineUse use;
    splatHairGrid(kind, node, params, context, strands, scalp, cache);  // warm the band cache
    uint64_t slots = 0;
    for (const auto& s : gpu::threadCpuLookEngine()->stageStates()) slots = std::max<uint64_t>(slots, s.gridCells);
    const uint64_t points = strands->pointCount();
    const uint64_t bytes = passes * (points * 36 + (points - kStrands) * 8 + slots * (4 + perNode * 4 + 3072 + 2560));
    const double copy = memcpySeconds(bytes);
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto out = splatHairGrid(kind, node, params, context, strands, scalp, cache);
        benchmark::DoNotOptimize(out);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    state.counters["points/s"] = benchmark::Counter(double(runs * points), benchmark::Counter::kIsRate);
    state.counters["x_memcpy"] = (total / runs) / copy;
    state.counters["MB"] = bytes / 1e6;
    state.counters["slots"] = double(slots);
}

void BM_SelfCollide(benchmark::State& state) { runGrid(state, 12, "SelfCollide", 3, 64 * 24); }
BENCHMARK(BM_SelfCollide)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Static(benchmark::State& state) { runGrid(state, 13, "Static", 1, 64 * 10); }
BENCHMARK(BM_Static)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
