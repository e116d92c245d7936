// The shape nodes over 1M strands of 16 points rooted on a 200k-triangle
// head, run in full and (Bend, Cull) after one changed strand. Anchors in
// the same run: a parallel memcpy of the output's positions and widths, and
// Transform's world scale and turn, Length's trim and Width's profile as
// plain C++ loops.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/ramp.h>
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

// 1,048,576 strands, so 16,777,216 points in all. The plain loops below use kPoints as a fixed
// stride and hold only while every strand has exactly 16 points.
constexpr std::size_t kStrands = 1u << 20;
constexpr std::size_t kPoints = 16;

// Input, context and registry shared by the benchmarks here. The context points at the externals
// member of the same object, so a copied or moved Scene would still refer to the old one.
struct Scene {
    std::shared_ptr<const ScalpMesh> head;
    std::shared_ptr<const StrandSet> strands;
    ExternalInputs externals;
    EvalContext context;
    OperatorRegistry registry;

    Scene() {
        head = std::make_shared<const ScalpMesh>(quorvane::bench::headPatch());
        strands = quorvane::bench::hashedStrands(
            *head, kStrands, kPoints, [](std::size_t s, std::size_t i, float t, const Vec3f& p, const Vec3f&) {
                // The offset is zero at t = 0, so a strand starts at p; toward t = 1 it climbs 1.6
                // in z with a sideways wave that widens with t. The strand index shifts the wave's
                // phase, so neighbours differ in shape.
                return p + Vec3f(0.4f * t * std::sin(0.7f * float(i) + float(s)), 0.2f * t, 1.6f * t);
            });
        externals.set("scalp", head, 1);
        context.externals = &externals;
        context.viewport = false;
        // Only the types registered here can be created by node(); a benchmark for another one
        // needs its registration added.
        registerLengthOperator(registry);
        registerWidthOperator(registry);
        registerSmoothOperator(registry);
        registerBendOperator(registry);
        registerTransformOperator(registry);
        registerResampleOperator(registry);
        registerSubdivideOperator(registry);
        registerCullOperator(registry);
        registerMirrorOperator(registry);
        registerBlendNeighborsOperator(registry);
    }
};

Scene& scene() {
    // Made on first use and deliberately left allocated until the process ends, so the reference
    // stays valid for every benchmark and no teardown runs at exit.
    static Scene* s = new Scene();
    return *s;
}

// Positions and widths of the output, one width per point.
double anchorSeconds() {
    // Measured once, on the first report, and reused after that, so all ratios of a run share one
    // denominator. With 12-byte positions and 4-byte widths it copies 256 MiB.
    static const double seconds = memcpySeconds(scene().strands->pointCount() * (sizeof(Vec3f) + sizeof(float)));
    return seconds;
}

// Types without a branch here run with the parameters they are created with. The values for Length
// and Transform must stay equal to the constants in the plain loops, or those loops stop being a
// fair comparison.
std::unique_ptr<Operator> node(const std::string& type) {
    std::unique_ptr<Operator> op = scene().registry.create(type);
    if (type == "Length") op->params().set("keep", ParamValue{0.7});
    if (type == "Transform") {
        op->params().set("space", ParamValue{std::string("world")});
        op->params().set("scale", ParamValue{2.0});
        op->params().set("rotate", ParamValue{Vec3f(30.0f, 20.0f, 0.0f)});
    }
    if (type == "Resample") {
        op->params().set("mode", ParamValue{std::string("curvature")});
        op->params().set("segments", ParamValue{int64_t(16)});
    }
    if (type == "Cull") op->params().set("keep", ParamValue{0.5});
    return op;
}

// Turns summed seconds into a mean per run and its ratio to the memcpy: 0.15 s over 5 runs is 30
// ms, and against a 10 ms memcpy x_memcpy reads 3. No runs or a zero anchor give 0 instead of a
// division by zero.
void report(benchmark::State& state, double total, int64_t runs) {
    const double each = runs > 0 ? total / static_cast<double>(runs) : 0.0;
    const double anchor = anchorSeconds();
    state.counters["ms"] = each * 1e3;
    state.counters["memcpy_ms"] = anchor * 1e3;
    state.counters["x_memcpy"] = anchor > 0.0 ? each / anchor : 0.0;
}

void BM_Full(benchmark::State& state, const std::string& type) {
    Scene& s = scene();
    std::unique_ptr<Operator> op = node(type);
    const std::vector<NodeValue> inputs{NodeValue{s.strands}};
    // One untimed evaluation first, so that whatever the operator sets up on its first call is not
    // charged to the runs.
    op->evaluate(s.context, inputs);
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        // The clock stops before the output goes out of scope, so releasing it is not part of the
        // "ms" counter, though it does count in the library's own time column.
        const auto t0 = std::chrono::steady_clock::now();
        NodeValue out = op->evaluate(s.context, inputs);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out);
    }
    report(state, total, runs);
}

// Each run patches the previous one's output, handed over as the graph does.
void BM_OneStrand(benchmark::State& state, const std::string& type) {
    Scene& s = scene();
    std::unique_ptr<Operator> op = node(type);
    const std::vector<NodeValue> inputs{NodeValue{s.strands}};
    // A full evaluation supplies the output that the first incremental run patches.
    NodeValue previous = op->evaluate(s.context, inputs);
    auto changed = std::make_shared<StrandChanges>();
    changed->strands = {12344};
    // A strand Cull kept (ids are input indices), so that it is rewritten.
    if (type == "Cull") changed->strands = {static_cast<uint32_t>(strandsFromValue(&previous)->ids()[6000])};
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        IncrementalInputs incremental;
        // The move leaves previous empty until the new output is moved back at the end of the
        // pass, so the runs form a chain: run 3 patches what run 2 made.
        incremental.previous = std::move(previous);
        incremental.hasPrevious = true;
        incremental.inputChanges = {changed};
        NodeValue out;
        StrandChanges record;
        const auto t0 = std::chrono::steady_clock::now();
        const bool handled = op->evaluateIncremental(s.context, inputs, &incremental, out, record);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        // A false return means the operator did not do the incremental update. The benchmark is
        // then marked as failed rather than timing something else, and the loop must end because
        // previous has already been given away.
        if (!handled) {
            state.SkipWithError("declined");
            break;
        }
        previous = std::move(out);
    }
    report(state, total, runs);
}

// Transform (world, scale 2, turned about X then Y) written as a plain loop
// into a fresh array.
void BM_TransformPlainLoop(benchmark::State& state) {
    Scene& s = scene();
    const std::vector<Vec3f>& in = s.strands->positions();
    // Degrees to radians, with the same 30 and 20 that node() sets on Transform: 30 becomes about
    // 0.5236.
    const float ax = 30.0f * 0.017453292f, ay = 20.0f * 0.017453292f;
    const float cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Allocated inside the timed part, so the figure includes getting and initialising the
        // memory, unlike the Length and Width loops.
        std::vector<Vec3f> out(in.size());
        parallelRange(
            0, s.strands->strandCount(),
            [&](std::size_t strand) {
                // Strand 2 covers points 32 to 47. Strands write disjoint ranges of out, so the
                // parallel bodies need no lock.
                for (std::size_t k = strand * kPoints; k < (strand + 1) * kPoints; ++k) {
                    // Scale, then the turn about X, then the turn about Y. The uniform scale could
                    // go anywhere, but swapping the two turns would give another result.
                    const Vec3f p = in[k] * 2.0f;
                    const Vec3f x(p.x, cx * p.y - sx * p.z, sx * p.y + cx * p.z);
                    out[k] = Vec3f(cy * x.x + sy * x.z, x.y, -sy * x.x + cy * x.z);
                }
            },
            4096);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out.data());
    }
    report(state, total, runs);
}

// Length (keep 0.7) as a plain loop: each strand's length, then its points
// laid again along the kept share at even steps, into an array written once
// before the runs (the node's output comes from the array pool).
void BM_LengthPlainLoop(benchmark::State& state) {
    Scene& s = scene();
    // Reads the positions as a flat float array, which needs Vec3f to be exactly three packed
    // floats: point k has x, y and z at 3k, 3k + 1 and 3k + 2.
    const float* in = reinterpret_cast<const float*>(s.strands->positions().data());
    const float keep = 0.7f;
    double total = 0.0;
    int64_t runs = 0;
    std::vector<float> out(s.strands->pointCount() * 3);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        parallelRange(
            0, s.strands->strandCount(),
            [&](std::size_t strand) {
                const float* p = in + strand * kPoints * 3;
                float* o = out.data() + strand * kPoints * 3;
                // seg[k] is the distance from point k - 1 to point k. seg[0] stays unset and is
                // not read, as the walk below starts at 1.
                float seg[kPoints];
                float length = 0.0f;
                for (std::size_t k = 1; k < kPoints; ++k) {
                    const float dx = p[3 * k] - p[3 * k - 3], dy = p[3 * k + 1] - p[3 * k - 2],
                                dz = p[3 * k + 2] - p[3 * k - 1];
                    seg[k] = std::sqrt((dx * dx + dy * dy) + dz * dz);
                    length += seg[k];
                }
                // 16 points have 15 gaps: a strand 15 long keeps 10.5 and gets a step of 0.7.
                const float step = length * keep / static_cast<float>(kPoints - 1);
                // at is the segment's end point and start the length before that segment. Targets
                // only grow, so the cursor moves forward and one pass over the strand is enough.
                std::size_t at = 1;
                float start = 0.0f;
                for (std::size_t i = 0; i < kPoints; ++i) {
                    // With unit segments and a step of 0.7, i = 3 aims at 2.1: the walk stops at
                    // at = 3 with start = 2, u is 0.1, and the point lands a tenth of the way from
                    // point 2 to point 3. The walk's bound keeps at within the last segment even
                    // if rounding pushes the target past the end.
                    const float target = step * static_cast<float>(i);
                    while (at + 1 < kPoints && start + seg[at] < target) start += seg[at++];
                    // A zero-length segment takes its start point instead of dividing by zero; the
                    // clamp keeps rounding from placing a point outside its segment.
                    const float u = seg[at] > 0.0f ? std::min(std::max((target - start) / seg[at], 0.0f), 1.0f) : 0.0f;
                    for (int c = 0; c < 3; ++c)
                        o[3 * i + c] = (p[3 * at + c] - p[3 * at - 3 + c]) * u + p[3 * at - 3 + c];
                }
            },
            4096);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out.data());
    }
    report(state, total, runs);
}

// Width (0.007, the default profile from 1 at the root to 0.3 at the tip) as
// a plain loop: each point's share of its strand's length through the
// profile's cubic, into an array written once before the runs.
void BM_WidthPlainLoop(benchmark::State& state) {
    Scene& s = scene();
    const float* in = reinterpret_cast<const float*>(s.strands->positions().data());
    Ramp profile;
    profile.keys = {{0.0f, 1.0f}, {1.0f, 0.3f}};
    // Slopes at the two keys, read once here so that the inner loop is arithmetic only.
    const float ma = profile.slopeAt(0), mb = profile.slopeAt(1);
    const float width = 0.007f;
    double total = 0.0;
    int64_t runs = 0;
    std::vector<float> out(s.strands->pointCount());
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        parallelRange(
            0, s.strands->strandCount(),
            [&](std::size_t strand) {
                const float* p = in + strand * kPoints * 3;
                float* o = out.data() + strand * kPoints;
                // Running length from the root: along[k] is the distance to point k and the last
                // entry the whole length.
                float along[kPoints];
                along[0] = 0.0f;
                for (std::size_t k = 1; k < kPoints; ++k) {
                    const float dx = p[3 * k] - p[3 * k - 3], dy = p[3 * k + 1] - p[3 * k - 2],
                                dz = p[3 * k + 2] - p[3 * k - 1];
                    along[k] = along[k - 1] + std::sqrt((dx * dx + dy * dy) + dz * dz);
                }
                const float length = along[kPoints - 1];
                for (std::size_t k = 0; k < kPoints; ++k) {
                    // A strand with practically no length falls back to the point's index share, k
                    // = 3 giving 0.2, so the division cannot yield NaN or infinity.
                    const float f = length > 1e-12f ? along[k] / length : static_cast<float>(k) / (kPoints - 1);
                    const float f2 = f * f, f3 = f * f2;
                    // Cubic Hermite between the values 1 and 0.3 with end slopes ma and mb. The
                    // keys lie exactly 1 apart, so the slopes need no scaling. At f = 0 only the 1
                    // remains, giving a width of 0.007; at f = 1 only the 0.3, giving 0.0021; at f
                    // = 0.5 v is 0.65 + 0.125 * (ma - mb).
                    const float v = ((0.3f * (3.0f * f2 - 2.0f * f3)) +
                                     ((ma * (f + (f3 - 2.0f * f2))) + (1.0f + (2.0f * f3 - 3.0f * f2)))) +
                                    ((f3 - f2) * mb);
                    o[k] = width * v;
                }
            },
            4096);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out.data());
    }
    report(state, total, runs);
}

}  // namespace

// The iteration counts are fixed, so the library does not repeat these heavy runs to find its own
// count. Each plain loop is registered near the node it mirrors.
BENCHMARK_CAPTURE(BM_Full, Length, std::string("Length"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Full, Width, std::string("Width"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LengthPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WidthPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Full, Smooth, std::string("Smooth"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Full, Bend, std::string("Bend"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Full, Transform, std::string("Transform"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TransformPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
// The first name is only the label in the report; the string is the registry type that node()
// looks up and configures.
BENCHMARK_CAPTURE(BM_Full, ResampleCurvature, std::string("Resample"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Full, Subdivide2, std::string("Subdivide"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Full, Cull, std::string("Cull"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Full, Mirror, std::string("Mirror"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Full, BlendNeighbors, std::string("BlendNeighbors"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_OneStrand, Bend, std::string("Bend"))->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_OneStrand, Cull, std::string("Cull"))->Unit(benchmark::kMillisecond)->Iterations(20);
