// The clump family's nodes over 1M strands of 16 points (Merge: two halves of
// 512k), in full on all cores; Clump with 10,000 clumps, planned or with its
// plan cached; Merge of a set with itself, level after level. Anchor in the same run: a parallel memcpy of
// the bytes each node's output writes.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include "bench_meshes.h"
#include "bench_memcpy.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;

namespace {

using quorvane::bench::memcpySeconds;

constexpr std::size_t kStrands = 1u << 20;
constexpr std::size_t kPoints = 16;

// Rooted on the head patch when one is given.
std::shared_ptr<const StrandSet> strandsOf(std::size_t count, uint64_t firstId, float curl,
                                           const ScalpMesh* head = nullptr) {
    auto set = std::make_shared<StrandSet>();
    set->resizeUniform(count, kPoints);
    std::vector<uint64_t>& ids = set->mutableIds();
    std::vector<StrandRoot>& roots = set->mutableRoots();
    std::vector<Vec3f>& points = set->mutablePositions();
    std::vector<float>& widths = set->mutableWidths();
    widths.assign(count * kPoints, 0.01f);
    parallelRange(
        0, count,
        [&](std::size_t s) {
            ids[s] = firstId + s;
            Vec3f root(0.01f * static_cast<float>(s % 1024), 0.01f * static_cast<float>(s / 1024), 0.0f);
            if (head) {
                roots[s] = quorvane::bench::hashedRoot(*head, s);
                root = head->positionAt(roots[s]);
            }
            for (std::size_t i = 0; i < kPoints; ++i) {
                const float t = static_cast<float>(i) / static_cast<float>(kPoints - 1);
                points[s * kPoints + i] =
                    root + Vec3f(curl * t * std::sin(0.7f * float(i) + float(s)), 0.2f * t, 1.6f * t);
            }
        },
        1024);
    std::vector<float>& clump = set->addStrandChannel("clumpId", -1.0f);
    for (std::size_t s = 0; s < count; ++s) clump[s] = static_cast<float>(s / 100);
    return set;
}

struct Scene {
    std::shared_ptr<const ScalpMesh> head = std::make_shared<const ScalpMesh>(quorvane::bench::headPatch());
    std::shared_ptr<const StrandSet> strands = strandsOf(kStrands, 0, 0.4f, head.get());
    ExternalInputs externals;
    std::shared_ptr<const StrandSet> curled;
    std::shared_ptr<const StrandSet> half = strandsOf(kStrands / 2, 0, 0.4f);
    std::shared_ptr<const StrandSet> otherHalf = strandsOf(kStrands / 2, kStrands, 0.2f);
    EvalContext context;
    OperatorRegistry registry;

    Scene() {
        auto b = std::make_shared<StrandSet>(*strands);
        std::vector<Vec3f>& p = b->mutablePositions();
        parallelRange(
            0, p.size(), [&](std::size_t k) { p[k].x += 0.1f * std::cos(0.9f * static_cast<float>(k % kPoints)); },
            1 << 16);
        curled = b;
        externals.set("scalp", head, 1);
        context.externals = &externals;
        context.viewport = false;
        registerClumpOperator(registry);
        registerNoiseOperator(registry);
        registerBlendOperator(registry);
        registerMergeOperator(registry);
        registerAttributeOperator(registry);
        registerToGuidesOperator(registry);
    }
};

Scene& scene() {
    static Scene* s = new Scene();
    return *s;
}

void report(benchmark::State& state, double total, int64_t runs, uint64_t bytes) {
    const double each = runs > 0 ? total / static_cast<double>(runs) : 0.0;
    const double anchor = memcpySeconds(bytes);
    state.counters["ms"] = each * 1e3;
    state.counters["memcpy_ms"] = anchor * 1e3;
    state.counters["x_memcpy"] = anchor > 0.0 ? each / anchor : 0.0;
}

// bytes: what the node's output writes (new arrays, not shared ones).
void BM_Node(benchmark::State& state, const std::string& type) {
    Scene& s = scene();
    std::unique_ptr<Operator> op = s.registry.create(type);
    op->applyDefaults();
    std::vector<NodeValue> inputs{NodeValue{s.strands}};
    const uint64_t points = s.strands->pointCount();
    const uint64_t strands = s.strands->strandCount();
    uint64_t bytes = 0;
    if (type == "Noise") bytes = points * sizeof(Vec3f);
    if (type == "Blend") {
        inputs.push_back(NodeValue{s.curled});
        bytes = points * (sizeof(Vec3f) + sizeof(float)) + strands * sizeof(float);
    }
    if (type == "Merge") {
        inputs = {NodeValue{s.half}, NodeValue{s.otherHalf}};
        // Every array of the joined set: ids, roots, offsets, points, widths, clumpId.
        bytes = strands * (sizeof(uint64_t) * 2 + sizeof(StrandRoot) + sizeof(float)) +
                points * (sizeof(Vec3f) + sizeof(float));
    }
    if (type == "Attribute") bytes = strands * sizeof(float);
    if (type == "ToGuides") bytes = points * sizeof(Vec3f) + strands * (sizeof(Guide));
    op->evaluate(s.context, inputs);
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        NodeValue out = op->evaluate(s.context, inputs);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out);
    }
    report(state, total, runs, bytes);
}

// Clump with 10,000 clumps: planned afresh by a new node each run (first), or
// by one node whose plan list already holds the plan.
void BM_Clump(benchmark::State& state, bool cachedPlan) {
    Scene& s = scene();
    const std::vector<NodeValue> inputs{NodeValue{s.strands}, NodeValue{}};
    auto make = [&] {
        std::unique_ptr<Operator> op = s.registry.create("Clump");
        op->applyDefaults();
        op->params().set("count", ParamValue{int64_t(10000)});
        return op;
    };
    std::unique_ptr<Operator> kept = make();
    if (cachedPlan) kept->evaluate(s.context, inputs);
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        std::unique_ptr<Operator> fresh = cachedPlan ? nullptr : make();
        Operator& op = cachedPlan ? *kept : *fresh;
        const auto t0 = std::chrono::steady_clock::now();
        NodeValue out = op.evaluate(s.context, inputs);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out);
    }
    report(state, total, runs, s.strands->pointCount() * sizeof(Vec3f) + s.strands->strandCount() * sizeof(float));
}

// 100 strands' tips moved since the last run: only they are clumped again,
// into the previous output handed over as the graph does.
void BM_ClumpChanged(benchmark::State& state) {
    Scene& s = scene();
    const std::vector<NodeValue> inputs{NodeValue{s.strands}, NodeValue{}};
    std::unique_ptr<Operator> op = s.registry.create("Clump");
    op->applyDefaults();
    op->params().set("count", ParamValue{int64_t(10000)});
    NodeValue previous = op->evaluate(s.context, inputs);
    auto changed = std::make_shared<StrandChanges>();
    for (uint32_t k = 0; k < 100; ++k) changed->strands.push_back(k * 10007 + 5);
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        IncrementalInputs incremental;
        incremental.previous = std::move(previous);
        incremental.hasPrevious = true;
        incremental.inputChanges = {changed, nullptr};
        NodeValue out;
        StrandChanges record;
        const auto t0 = std::chrono::steady_clock::now();
        const bool handled = op->evaluateIncremental(s.context, inputs, &incremental, out, record);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        if (!handled) {
            state.SkipWithError("declined");
            break;
        }
        previous = std::move(out);
    }
    report(state, total, runs, s.strands->pointCount() * sizeof(Vec3f) + s.strands->strandCount() * sizeof(float));
}

// A set merged with itself, the result with itself again and so on (a look
// referenced twice and merged at every level of a chain of grooms): every
// id of b collides, and its replacement with the replacements of the levels
// before. Arg: the levels before the one timed; 64 strands of 2 points at
// the first, so the merge timed makes 64 x 2^(arg+1) strands. The time per
// strand grows only as the id tables outgrow the caches (a walk of each
// id's sequence one by one doubled it at every level: 7 us per strand at
// level 10).
void BM_MergeWithItself(benchmark::State& state) {
    Scene& s = scene();
    std::unique_ptr<Operator> op = s.registry.create("Merge");
    op->applyDefaults();
    auto first = std::make_shared<StrandSet>();
    for (uint64_t id = 0; id < 64; ++id) first->addStrand(id, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)});
    std::shared_ptr<const StrandSet> set = first;
    for (int64_t level = 0; level < state.range(0); ++level) {
        const NodeValue doubled = op->evaluate(s.context, {NodeValue{set}, NodeValue{set}});
        set = strandsFromValue(&doubled);
    }
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        NodeValue out = op->evaluate(s.context, {NodeValue{set}, NodeValue{set}});
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out);
    }
    const uint64_t strands = 2 * set->strandCount();
    report(state, total, runs, strands * (sizeof(uint64_t) * 2 + sizeof(StrandRoot)) + 2 * set->pointCount() * 16);
    state.counters["strands"] = static_cast<double>(strands);
    state.counters["ns_per_strand"] =
        runs > 0 ? total / static_cast<double>(runs) / static_cast<double>(strands) * 1e9 : 0.0;
}

}  // namespace

BENCHMARK(BM_MergeWithItself)->DenseRange(4, 14, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClumpChanged)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Clump, First, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Clump, CachedPlan, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Node, Noise, std::string("Noise"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Node, Blend, std::string("Blend"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Node, Merge, std::string("Merge"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Node, Attribute, std::string("Attribute"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Node, ToGuides, std::string("ToGuides"))->Unit(benchmark::kMillisecond)->Iterations(5);
