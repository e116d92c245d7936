// The deform nodes over 1M strands of 16 points rooted on a 200k-triangle
// head, run in full and after one changed strand, each against a parallel
// memcpy of the output positions measured in the same run; and the point
// sampling of a Remap over an expression Map against a memcpy of one float
// per point.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/ops/field_values.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include "bench_meshes.h"
#include "bench_memcpy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;

namespace {

using quorvane::bench::memcpySeconds;

// 1u << 20 is 1,048,576 strands, and at 16 points a strand the scene holds 16,777,216 points.
constexpr std::size_t kStrands = 1u << 20;
constexpr std::size_t kPoints = 16;

// Shared input of the benchmarks below. The context keeps a raw pointer to this object's own
// externals member, so a Scene must stay where it was built: a copy's context would still point at
// the externals of the original. The head comes first in the constructor because the strands, the
// externals and the part lines are all made from it.
struct Scene {
    std::shared_ptr<const ScalpMesh> head;
    std::shared_ptr<const StrandSet> strands;
    ExternalInputs externals;
    EvalContext context;

    Scene() {
        // A head-sized patch, for the default offset and depth.
        head = std::make_shared<const ScalpMesh>(quorvane::bench::headPatch());
        strands = quorvane::bench::hashedStrands(
            *head, kStrands, kPoints, [](std::size_t s, std::size_t i, float t, const Vec3f& p, const Vec3f&) {
                // Every fourth strand dips under the head on its way.
                const float dip = s % 4 == 0 ? -0.6f * std::sin(3.0f * t) : 0.0f;
                // At t = 0 the whole offset is zero, so a strand starts exactly at p. A dipping
                // strand goes below that height just near its start: at t = 0.2 its z offset is
                // 0.32 - 0.339 = -0.019, while at t = 0.5 it is already 0.8 - 0.598 = 0.202.
                return p + Vec3f(0.4f * t * std::sin(0.7f * float(i) + float(s)), 0.2f * t, 1.6f * t + dip);
            });
        externals.set("scalp", head, 1);
        PartSet parts;
        parts.parts.push_back(makePart("middle", {Vec3f(10, 1, 0), Vec3f(10, 10, 0), Vec3f(10, 19, 0)}, *head));
        externals.set("parts", makePartLines(parts, *head), 2);
        context.externals = &externals;
    }
};

// Built on the first call, so registering the benchmarks costs no scene and the ones that run
// share a single one. It is never deleted, which keeps its destructor out of program exit.
Scene& scene() {
    static Scene* s = new Scene();
    return *s;
}

// The method is passed on for Collide alone; for the other types it is ignored, and the table in
// registerAll leaves it empty.
std::unique_ptr<Operator> node(const std::string& type, const std::string& method) {
    std::unique_ptr<Operator> op = OperatorRegistry::builtin().create(type);
    if (type == "Collide") op->params().set("method", ParamValue{method});
    return op;
}

// Order matters: strands first, then the head for Collide. The other types get no mesh as an input
// and can reach the head just through the context's externals.
std::vector<NodeValue> inputsOf(const std::string& type) {
    std::vector<NodeValue> inputs{NodeValue{scene().strands}};
    if (type == "Collide") inputs.push_back(NodeValue{scene().head});
    return inputs;
}

// Turns summed seconds into a mean per run and its ratio to the memcpy. With total 0.06 over 3
// runs and an anchor of 0.005, ms is 20, memcpy_ms is 5 and x_memcpy is 4. Zero runs or a zero
// anchor give 0 instead of a division by zero.
void report(benchmark::State& state, double total, int64_t runs, double anchor) {
    const double each = runs > 0 ? total / static_cast<double>(runs) : 0.0;
    state.counters["ms"] = each * 1e3;
    state.counters["memcpy_ms"] = anchor * 1e3;
    state.counters["x_memcpy"] = anchor > 0.0 ? each / anchor : 0.0;
}

void BM_Full(benchmark::State& state, const std::string& type, const std::string& method) {
    Scene& s = scene();
    std::unique_ptr<Operator> op = node(type, method);
    const std::vector<NodeValue> inputs = inputsOf(type);
    op->evaluate(s.context, inputs);  // fields and caches made once
    const double anchor = memcpySeconds(s.strands->pointCount() * sizeof(Vec3f));
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Timed by hand around the evaluation alone. The result is destroyed at the end of the
        // loop body, which the library's own wall time includes and the ms counter does not.
        const auto t0 = std::chrono::steady_clock::now();
        NodeValue out = op->evaluate(s.context, inputs);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out);
    }
    report(state, total, runs, anchor);
}

// Each run patches the previous one's output, handed over as the graph does.
void BM_OneStrand(benchmark::State& state, const std::string& type, const std::string& method) {
    Scene& s = scene();
    std::unique_ptr<Operator> op = node(type, method);
    const std::vector<NodeValue> inputs = inputsOf(type);
    // A full evaluation supplies the first previous output, and warms the node outside the timing.
    NodeValue previous = op->evaluate(s.context, inputs);
    auto changed = std::make_shared<StrandChanges>();
    // The strands in the inputs are the same object in all runs; this record alone tells the node
    // that strand 12345 changed. The empty record below marks an input without changes.
    changed->strands = {12345};
    const auto unchanged = std::make_shared<const StrandChanges>();
    const double anchor = memcpySeconds(s.strands->pointCount() * sizeof(Vec3f));
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        IncrementalInputs incremental;
        // Moved, so this function keeps no second handle on the output while the node works on it.
        // That leaves previous empty until the end of the loop body refills it from out.
        incremental.previous = std::move(previous);
        incremental.hasPrevious = true;
        incremental.inputChanges = {changed, unchanged, unchanged};
        NodeValue out;
        StrandChanges record;
        const auto t0 = std::chrono::steady_clock::now();
        const bool handled = op->evaluateIncremental(s.context, inputs, &incremental, out, record);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        // A declined run has no output to hand to the next one, so the loop must end here.
        if (!handled) {
            state.SkipWithError("declined");
            break;
        }
        previous = std::move(out);
    }
    report(state, total, runs, anchor);
}

void BM_RemapOfExpressionMap(benchmark::State& state) {
    Scene& s = scene();
    MapRef ref;
    ref.source = MapRef::Source::Expression;
    ref.name = "$t * $length + 0.1 * $x";  // per point
    ParamSet params;
    params.set("map", ParamValue{ref});
    auto map = std::make_shared<const MapFieldValue>(params, s.head, nullptr);
    const RemapFieldValue remap(map, 0.0f, 4.0f, Ramp::linear(0.0f, 1.0f), 0.0f, 2.0f);
    // May come back null, in which case the remap itself is sampled. The pointer has to outlive
    // the loop, since field refers to what it owns.
    const std::shared_ptr<const FieldValue> bound = remap.prepared(*s.strands);
    const FieldValue& field = bound ? *bound : static_cast<const FieldValue&>(remap);
    const StrandSet& strands = *s.strands;
    // The vector is zero-filled here, so its pages are already written before the timed loop
    // touches them.
    std::vector<float> values(strands.pointCount());
    const double anchor = memcpySeconds(values.size() * sizeof(float));
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        parallelRange(
            0, strands.strandCount(),
            [&](std::size_t i) {
                // A strand writes just its own slice, from begin to begin plus its point count, so
                // parallel iterations never share an element and need no lock.
                const std::size_t begin = strands.strandBegin(i);
                for (std::size_t j = 0; j < strands.strandPointCount(i); ++j)
                    values[begin + j] = field.atPoint(strands, i, j);
            },
            256);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(values.data());
    }
    report(state, total, runs, anchor);
}

void registerAll() {
    struct Kind {
        const char* name;
        const char* type;
        const char* method;
    };
    const Kind kinds[] = {{"Displace", "Displace", ""},
                          {"Gravity", "Gravity", ""},
                          {"Part", "Part", ""},
                          {"CollideField", "Collide", "field"},
                          {"CollideExact", "Collide", "exact"}};
    for (const Kind& k : kinds) {
        // Copied into strings that the lambdas capture by value, because the benchmarks run after
        // this function has returned and k is gone.
        const std::string type = k.type, method = k.method;
        benchmark::RegisterBenchmark((std::string("BM_") + k.name + "Full").c_str(),
                                     [type, method](benchmark::State& st) { BM_Full(st, type, method); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("BM_") + k.name + "OneStrand").c_str(),
                                     [type, method](benchmark::State& st) { BM_OneStrand(st, type, method); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(10);
    }
    benchmark::RegisterBenchmark("BM_RemapOfExpressionMapPoints", BM_RemapOfExpressionMap)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
}

// Initializing this constant runs registerAll before main, so the benchmarks are known by the time
// the library looks for them.
const bool registered = (registerAll(), true);

}  // namespace
