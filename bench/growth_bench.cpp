// Scatter and Interpolate at production size: 1M strands of 16 points over a
// square scalp with 5,000 guides, on all cores, against a parallel memcpy of
// the output bytes measured in the same run; the all-hit re-evaluation; the
// binding with and without candidate cells; even against random roots.

#include <quorvane/builtin_registration.h>
#include <quorvane/eval_context.h>
#include <quorvane/guide.h>
#include <quorvane/guide_binding.h>
#include <quorvane/operator.h>
#include <quorvane/operator_registry.h>
#include <quorvane/parallel.h>
#include <quorvane/scalp_mesh.h>
#include <quorvane/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace quorvane;

namespace {

constexpr float kSide = 100.0f;     // area 10,000
constexpr double kDensity = 100.0;  // 1M strands
constexpr int32_t kSegments = 15;   // 16 points a strand
constexpr int kGuideColumns = 100;  // 100 x 50 = 5,000 guides
constexpr int kGuideRows = 50;

// The mesh is built on the first call and kept in a function-local static, so every caller, and
// every evaluation in a timed loop, gets the same object.
std::shared_ptr<const ScalpMesh> scalp() {
    static const std::shared_ptr<const ScalpMesh> mesh = [] {
        // Two triangles split the square along the diagonal from vertex 0 to vertex 2.
        auto m =
            std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {kSide, 0, 0}, {kSide, kSide, 0}, {0, kSide, 0}},
                                        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
        // One UV per triangle corner, three for each triangle in triangle order, so vertices 0 and
        // 2 appear twice. Each UV is the vertex position divided by kSide; reordering the
        // triangles means reordering these too.
        m->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
        return std::shared_ptr<const ScalpMesh>(m);
    }();
    return mesh;
}

// Builds a new set on each call. The sideways lean grows with t squared, so it is zero at the root
// and largest at the tip: with bend 0 the last point sits at root + (0.2, 0.1, 3).
std::shared_ptr<const GuideSet> guides(float bend = 0.0f) {
    auto set = std::make_shared<GuideSet>();
    for (int y = 0; y < kGuideRows; ++y)
        for (int x = 0; x < kGuideColumns; ++x) {
            // Roots sit at cell centres, half a cell in from the border: x runs 0.5, 1.5 to 99.5
            // and y runs 1, 3 to 99.
            const Vec3f root((x + 0.5f) * kSide / kGuideColumns, (y + 0.5f) * kSide / kGuideRows, 0.0f);
            std::vector<Vec3f> points;
            for (int j = 0; j < 16; ++j) {
                // Dividing by 15 rather than 16 makes t reach exactly 0 and 1, so points[0] is the
                // root itself. bindingInputs relies on that when it takes the first point as the
                // guide's position.
                const float t = j / 15.0f;
                points.push_back(root + Vec3f(bend * t * t + 0.2f * t * t, 0.1f * t, 3.0f * t));
            }
            // Ids run row by row from 1 to 5,000 without repeats: x = 99, y = 49 gives 1 + 99 +
            // 4900.
            Guide& g = set->addGuide(static_cast<uint64_t>(1 + x + kGuideColumns * y), std::move(points));
            g.root = scalp()->closestPoint(root).root;
        }
    return set;
}

// The registry is filled once, but each call returns a fresh operator, so a caller that makes one
// per iteration carries no operator state over. Defaults are applied here, before the caller sets
// its own parameters, so that the caller's values are the ones that stay.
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

// The NodeValue is local; the returned shared pointer is what keeps the strands alive for the
// caller.
std::shared_ptr<const StrandSet> scatter(Operator& op) {
    NodeValue v = op.evaluate(context(), {NodeValue{scalp()}});
    return strandsFromValue(&v);
}

// The inputs go in the order strands, guides, scalp. BM_InterpolateAllHit builds its own list and
// has to keep the same order.
std::shared_ptr<const StrandSet> interpolate(Operator& op, const std::shared_ptr<const StrandSet>& strands,
                                             const std::shared_ptr<const GuideSet>& set) {
    NodeValue v = op.evaluate(context(), {NodeValue{strands}, NodeValue{set}, NodeValue{scalp()}});
    return strandsFromValue(&v);
}

// Counts positions, ids, roots and offsets only; any other array a set holds is left out of the MB
// counter and of the memcpy anchor.
std::size_t outputBytes(const StrandSet& s) {
    return s.positions().size() * sizeof(Vec3f) + s.ids().size() * 8 + s.roots().size() * sizeof(StrandRoot) +
           s.offsets().size() * 8;
}

void BM_ScatterInterpolate(benchmark::State& state) {
    // Made outside the loop. Since guides() calls scalp(), the shared mesh is also built before
    // timing starts.
    const auto set = guides();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto s = make("Scatter");
        s->params().set("density", ParamValue{kDensity});
        auto i = make("Interpolate");
        auto out = interpolate(*i, scatter(*s), set);
        bytes = outputBytes(*out);
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["MB"] = bytes / 1e6;
}
// Real time is used because the work is spread over worker threads, whose CPU time the main
// thread's clock would not show.
BENCHMARK(BM_ScatterInterpolate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The anchor: the output's bytes copied once on all cores.
void BM_MemcpyOutput(benchmark::State& state) {
    auto s = make("Scatter");
    s->params().set("density", ParamValue{kDensity});
    // The size comes from a real Scatter result at the same density, computed before the timed
    // loop.
    const std::size_t bytes = outputBytes(*scatter(*s));
    // Both vectors are filled on construction, so their pages are already touched when the first
    // timed copy runs.
    std::vector<char> from(bytes, 1), to(bytes);
    constexpr std::size_t kPiece = 1 << 20;
    for (auto _ : state) {
        // The piece count is rounded up and the last copy is cut short by the min: 2.5 MiB makes
        // three pieces, the third copying 0.5 MiB. Pieces never overlap, so they can run in any
        // order.
        parallelRange(
            0, (bytes + kPiece - 1) / kPiece,
            [&](std::size_t k) {
                const std::size_t at = k * kPiece;
                std::memcpy(to.data() + at, from.data() + at, std::min(kPiece, bytes - at));
            },
            1);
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
    s->params().set("density", ParamValue{kDensity});
    const auto strands = scatter(*s);
    auto i = make("Interpolate");
    const std::vector<NodeValue> inputs{NodeValue{strands}, NodeValue{set}, NodeValue{scalp()}};
    // This full evaluation, on the same operator and the same inputs as the loop, provides the
    // first previous output and leaves the operator ready for the incremental path. Without it the
    // loop would have nothing to reuse.
    NodeValue previous = i->evaluate(context(), inputs);
    for (auto _ : state) {
        IncrementalInputs incremental;
        incremental.previous = previous;
        incremental.hasPrevious = true;
        NodeValue out;
        StrandChanges changes;
        // A false return means the incremental path was not taken, so the timing would describe
        // something else; the run is reported as an error instead.
        if (!i->evaluateIncremental(context(), inputs, &incremental, out, changes)) state.SkipWithError("full");
        previous = out;
    }
}
BENCHMARK(BM_InterpolateAllHit)->Unit(benchmark::kMillisecond)->UseRealTime();

BindingInputs bindingInputs() {
    auto s = make("Scatter");
    s->params().set("density", ParamValue{kDensity});
    const auto strands = scatter(*s);
    auto roots = std::make_shared<std::vector<Vec3f>>(strands->strandCount());
    // A strand's first point is its root, and the binding takes one position per strand.
    for (std::size_t k = 0; k < roots->size(); ++k) (*roots)[k] = strands->strandPoints(k)[0];
    BindingInputs in;
    in.strandPositions = roots;
    // One mode byte per strand, the same for all, so its length has to match the roots.
    in.strandModes = std::make_shared<const std::vector<uint8_t>>(roots->size(), 2);
    const auto set = guides();  // held: the loop reads its guides
    for (const Guide& g : set->guides) in.guidePositions.push_back(g.points[0]);
    return in;
}

void BM_Binding(benchmark::State& state) {
    // Static, so the scatter of 1M strands runs once and both arguments bind exactly the same
    // inputs.
    static const BindingInputs in = bindingInputs();
    const BindSettings settings = makeBindSettings(3, 0.5, in.guidePositions.size(), false, false, 0.0f);
    // The switch is global: argument 0 turns the cells off, 1 leaves them on. It is set back after
    // the loop so that benchmarks run later are not affected.
    setCandidateCellsOff(state.range(0) == 0);
    // The temporary result is released at the end of the statement, inside the timed loop.
    for (auto _ : state) benchmark::DoNotOptimize(buildBinding(in, settings, 1, nullptr).get());
    setCandidateCellsOff(false);
}
BENCHMARK(BM_Binding)->Arg(1)->Arg(0)->ArgName("cells")->Unit(benchmark::kMillisecond)->UseRealTime();

// Even spreading (randomness 0) against random roots (1), 1M strands, no cache.
void BM_ScatterRandomness(benchmark::State& state) {
    for (auto _ : state) {
        auto s = make("Scatter");
        s->params().set("density", ParamValue{kDensity});
        // The integer argument is cast so that the parameter holds a double, as density does.
        s->params().set("randomness", ParamValue{static_cast<double>(state.range(0))});
        benchmark::DoNotOptimize(scatter(*s).get());
    }
}
BENCHMARK(BM_ScatterRandomness)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("randomness")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
