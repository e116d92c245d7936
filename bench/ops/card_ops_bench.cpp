// The card family's nodes over 1M strands of 16 points rooted on a
// 200k-triangle head, all cores, each in full. Anchor in the same run: a
// parallel memcpy of the bytes of the node's output strands (positions,
// widths and the per-strand channels they carry). Braid picks its paths among
// the strands.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/session/flow.h>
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

// 1,048,576 strands, which at 16 points each is 16,777,216 points.
constexpr std::size_t kStrands = 1u << 20;
constexpr std::size_t kPoints = 16;

// Holds the inputs and operators shared by the runs. The context keeps a pointer to the externals
// member, so a Scene must stay where it was built and not be copied or moved.
struct Scene {
    std::shared_ptr<const ScalpMesh> head;
    std::shared_ptr<const StrandSet> strands;
    ExternalInputs externals;
    EvalContext context;
    OperatorRegistry registry;

    Scene() {
        head = std::make_shared<const ScalpMesh>(quorvane::bench::headPatch());
        std::shared_ptr<StrandSet> set = quorvane::bench::hashedStrands(
            *head, kStrands, kPoints, [](std::size_t, std::size_t, float t, const Vec3f& p, const Vec3f& n) {
                // The curve starts at the root p for t = 0. At t = 1 it has moved 1.2 along the
                // normal plus (0.3, 0.1, 0), with the t * t term bending it sideways.
                return p + n * (1.2f * t) + Vec3f(0.3f * t * t, 0.1f * t, 0.0f);
            });
        std::vector<float>& widths = set->mutableWidths();
        std::vector<float>& clumps = set->addStrandChannel("clumpId", 0.0f);
        // Strand s writes only its own clump value and its own 16 widths, so the ranges can run in
        // parallel without locks.
        parallelRange(
            0, kStrands,
            [&](std::size_t s) {
                // Gives 4096 clumps of 256 strands. Strands 5 and 4101 share clump 5, while
                // neighbours in index fall in different clumps.
                clumps[s] = static_cast<float>(s % 4096);
                // Widths taper linearly from 0.01 at the root to 0.005 at the tip; point 6 gets
                // 0.01 * (1 - 0.5 * 6 / 15) = 0.008.
                for (std::size_t i = 0; i < kPoints; ++i)
                    widths[s * kPoints + i] = 0.01f * (1.0f - 0.5f * static_cast<float>(i) / (kPoints - 1));
            },
            1024);
        // Shared as const only once the widths and clumps are filled.
        strands = set;
        const ScalpMesh& mesh = *head;
        FlowSet arrows;
        for (int k = 0; k < 64; ++k) {
            const StrandRoot at = quorvane::bench::hashedRoot(mesh, 7919u * static_cast<std::size_t>(k));
            const Vec3f n = mesh.normalAt(at);
            // Takes the Y axis unless the normal nearly follows it, then the X axis. An axis
            // parallel to the normal would leave a zero direction after the projection below.
            const Vec3f along = std::fabs(n.y) < 0.9f ? Vec3f(0.0f, 1.0f, 0.0f) : Vec3f(1.0f, 0.0f, 0.0f);
            SurfacePoint point = mesh.closestPoint(mesh.positionAt(at));
            // Removes the part along the normal, so the pin's direction lies in the surface. For n
            // = (0.6, 0.8, 0) the dot product is 0.8 and d = (-0.48, 0.36, 0), at right angles to
            // n but not of unit length.
            const Vec3f d = along - n * (along.x * n.x + along.y * n.y + along.z * n.z);
            arrows.pins.push_back(makeFlowPin(mesh, point, d));
        }
        externals.set("scalp", head, 1);
        externals.set("flow", NodeValue{std::make_shared<const FlowField>(arrows, mesh)}, 2);
        context.externals = &externals;
        context.viewport = false;
        // The names given to BM_Full are looked up in this local registry, so a node needs its
        // registration here before it can be benchmarked.
        registerFlowOperator(registry);
        registerFlyawayOperator(registry);
        registerTangleOperator(registry);
        registerCurlOperator(registry);
        registerStaticOperator(registry);
        registerCardsOperator(registry);
        registerBraidOperator(registry);
        registerWetOperator(registry);
        // Wet makes its levels on the built-in registry.
        if (!OperatorRegistry::builtin().info("Clump")) registerClumpOperator(OperatorRegistry::builtin());
    }
};

Scene& scene() {
    // Built on first use, before any timed loop, then shared by the later runs and never deleted.
    static Scene* s = new Scene();
    return *s;
}

// Sizes the anchor by what the node really put out, so extra strands or channels raise it.
// Positions and widths of 16,777,216 points come to 268,435,456 bytes, and one float channel over
// 1,048,576 strands adds 4,194,304.
uint64_t outputBytes(const StrandSet& out) {
    uint64_t bytes = out.pointCount() * sizeof(Vec3f) + out.widths().size() * sizeof(float);
    for (const std::string& name : out.strandChannelNames()) bytes += out.strandChannel(name)->size() * sizeof(float);
    for (const std::string& name : out.pointChannelNames()) bytes += out.pointChannel(name)->size() * sizeof(float);
    return bytes;
}

void BM_Full(benchmark::State& state, const std::string& type) {
    Scene& s = scene();
    std::unique_ptr<Operator> op = s.registry.create(type);
    // The other node types run on their default parameters.
    if (type == "Flyaway") op->params().set("fraction", ParamValue{0.1});
    const std::vector<NodeValue> inputs{NodeValue{s.strands}};
    // An untimed evaluation supplies the output whose bytes size the memcpy, and takes any
    // first-run cost out of the loop.
    NodeValue first = op->evaluate(s.context, inputs);
    const double anchor = memcpySeconds(outputBytes(*strandsFromValue(&first)));
    // Drops this large output so that it doesn't sit in memory beside the ones made in the loop.
    first = NodeValue{};
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Timed by hand around evaluate alone. The output is freed at the end of the iteration,
        // after the clock is read, so the counters leave out that cost while the library's own
        // time includes it.
        const auto t0 = std::chrono::steady_clock::now();
        NodeValue out = op->evaluate(s.context, inputs);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(out);
    }
    const double each = runs > 0 ? total / static_cast<double>(runs) : 0.0;
    state.counters["ms"] = each * 1e3;
    state.counters["memcpy_ms"] = anchor * 1e3;
    // A node at 120 ms against a 40 ms copy reports 3. A zero anchor reports 0 instead of dividing
    // by it.
    state.counters["x_memcpy"] = anchor > 0.0 ? each / anchor : 0.0;
}

}  // namespace

// The second argument only labels the run; the string is the type passed to BM_Full. Three fixed
// iterations bound the run time, and the ms counter is their mean.
BENCHMARK_CAPTURE(BM_Full, Flow, std::string("Flow"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Full, Flyaway, std::string("Flyaway"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Full, Tangle, std::string("Tangle"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Full, Curl, std::string("Curl"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Full, Static, std::string("Static"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Full, Braid, std::string("Braid"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Full, Wet, std::string("Wet"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Full, Cards, std::string("Cards"))->Unit(benchmark::kMillisecond)->Iterations(3);
