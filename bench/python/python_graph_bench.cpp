// Cost of the graph bindings: an all-hit Graph.evaluate of a 30-node graph
// and ParamSet set/get called from Python, each against the same engine calls
// made from C++ (the per-call overhead), and numpy.asarray of an evaluated
// set's positions view at 1K and 1M strands of 16 points beside a memcpy of
// the 1M set's positions.

#include <quorvane/graph/eval_context.h>
#include <quorvane/session/external_inputs.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>
#include "memcpy_loop.h"
#include "python_embed.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Timed calls per pass of the benchmark loop. Batching them keeps loop bookkeeping and, on the
// Python side, the one entry into the interpreter small beside the work measured.
constexpr int kCalls = 1000;
// The Python benchmark passes this length as the literal 28 in chain(1.0, 15, 28), so change both
// together or the two graphs stop matching.
constexpr int kChain = 28;  // Width nodes after Scalp and Scatter: 30 nodes

// A 10 x 10 square scalp at the origin.
constexpr const char* kSetup = R"(
import quorvane_core as q
mesh = q.ScalpMesh([(-5, -5, 0), (5, -5, 0), (5, 5, 0), (-5, 5, 0)], [(0, 1, 2), (0, 2, 3)])
inputs = q.ExternalInputs()
inputs.set_groom(scalp=mesh)

def chain(density, segments, widths):
    g = q.Graph()
    scalp = g.add_node('Scalp')
    last = g.add_node('Scatter')
    g.node(last).set_param('density', density)
    g.connect(scalp, last, 'scalp')
    for i in range(widths):
        w = g.add_node('Width')
        g.connect(last, w, 'strands')
        last = w
    ctx = q.EvalContext(externals=inputs, strand_segments=segments)
    g.evaluate(last, ctx)
    return g, last, ctx
)";

// Built on first use. quorvaneCore() has to run before the dict is created, because a Python
// object needs a live interpreter. It also makes the interpreter finish construction before this
// static, so at exit the dict is destroyed first.
py::dict& scope() {
    static py::dict dict = [] {
        quorvaneCore();
        py::dict d;
        py::exec(kSetup, d);
        return d;
    }();
    // Handed out by reference, so names one benchmark defines, such as g30 or density, stay in the
    // dict and keep their objects alive for the rest of the run.
    return dict;
}

void BM_GraphEvaluateAllHitPython(benchmark::State& state) {
    py::dict& s = scope();
    // chain() has already evaluated the graph once, so the timed calls find results in place. The
    // method is bound to e once per batch, which leaves attribute lookup out of the inner loop.
    py::exec("g30, last30, ctx30 = chain(1.0, 15, 28)\n"
             "def evaluate_all_hit(n):\n"
             "    e = g30.evaluate\n"
             "    for i in range(n):\n"
             "        e(last30, ctx30)\n",
             s);
    py::object run = s["evaluate_all_hit"];
    // Taken after the warm-up evaluate inside chain(), so the later comparison covers the timed
    // calls alone.
    const uint64_t before = s["g30"].attr("evaluation_count").cast<uint64_t>();
    for (auto _ : state) run(kCalls);
    // An unchanged count proves the batches were pure hits. If an operator had run, the time would
    // contain its work and say nothing about call overhead, so the result is reported as an error.
    if (s["g30"].attr("evaluation_count").cast<uint64_t>() != before) state.SkipWithError("an operator ran");
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_GraphEvaluateAllHitCpp(benchmark::State& state) {
    using namespace quorvane;
    auto mesh = std::make_shared<const ScalpMesh>(
        std::vector<Vec3f>{{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    ExternalInputs inputs;
    makeExternalInputs(inputs, mesh, nullptr, nullptr, nullptr, nullptr);
    EvalContext context;
    context.viewport = false;
    context.buildCards = false;
    // The context stores only the address, so inputs must be declared before it and outlive the
    // evaluations below.
    context.externals = &inputs;
    // Same value as the segments argument in the Python run; 15 segments make 16 points per
    // strand.
    context.strandSegments = 15;
    Graph graph;
    const uint32_t scalp = graph.addNode("Scalp");
    uint32_t last = graph.addNode("Scatter");
    graph.operatorOf(last).params().set("density", 1.0);
    graph.connect(scalp, last, 0);
    // Appends the Width nodes one after another: 28 of them plus Scalp and Scatter give the 30
    // nodes. last ends on the tail, whose evaluation reaches back through the whole chain.
    for (int i = 0; i < kChain; ++i) {
        const uint32_t width = graph.addNode("Width");
        graph.connect(last, width, 0);
        last = width;
    }
    // Untimed first evaluation, standing in for the one chain() makes. Without it the first timed
    // call would run the operators and trip the count check.
    graph.evaluate(last, context);
    const uint64_t before = graph.evaluationCount();
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(graph.evaluate(last, context));
    }
    if (graph.evaluationCount() != before) state.SkipWithError("an operator ran");
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ParamSetGetSetPython(benchmark::State& state) {
    py::dict& s = scope();
    // Both methods are bound once per batch. One set and one get together count as a single item,
    // so a batch is 1000 * 100 = 100,000 items, as in the C++ loop.
    py::exec("def param_get_set(n):\n"
             "    p = q.ParamSet()\n"
             "    put, get = p.set, p.get_float\n"
             "    for i in range(n):\n"
             "        put('width', 0.5)\n"
             "        get('width')\n",
             s);
    py::object run = s["param_get_set"];
    for (auto _ : state) run(kCalls * 100);
    state.SetItemsProcessed(state.iterations() * kCalls * 100);
}

void BM_ParamSetGetSetCpp(benchmark::State& state) {
    quorvane::ParamSet params;
    // The key is constructed once, so building this string is not part of the timed loop.
    const std::string name = "width";
    for (auto _ : state) {
        for (int i = 0; i < kCalls * 100; ++i) {
            params.set(name, 0.5);
            benchmark::DoNotOptimize(params.getNumber(name, 0.0));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls * 100);
}

// Scatter densities on the 100-unit scalp giving about 1K and 1M strands.
void BM_PositionsViewOfEvaluated(benchmark::State& state) {
    py::dict& s = scope();
    // Density times area gives the strand count: 10 * 100 = 1,000 and 10,000 * 100 = 1,000,000.
    // Any argument other than 1000 selects the large set.
    s["density"] = state.range(0) == 1000 ? 10.0 : 10000.0;
    // With zero Width nodes the chain ends at Scatter, so its strands are what is evaluated.
    // Storing the result as sv keeps the set alive while views of it are taken.
    py::exec("gv, lastv, ctxv = chain(density, 15, 0)\nsv = gv.evaluate(lastv, ctxv)\n", s);
    py::object strands = s["sv"];
    py::object asarray = py::module_::import("numpy").attr("asarray");
    // positions_view is called inside the loop, so the time covers making the view as well as
    // wrapping it in an array.
    for (auto _ : state) benchmark::DoNotOptimize(asarray(strands.attr("positions_view")()).ptr());
    // The density yields only about the requested number of strands, so the counters record the
    // real counts beside the time.
    state.counters["strands"] = strands.attr("strand_count").cast<double>();
    state.counters["points"] = strands.attr("point_count").cast<double>();
}

void BM_MemcpyOfPositions(benchmark::State& state) {
    // Three floats per point, 16 points per strand: the 1M argument gives 1,000,000 * 16 * 3 * 4 =
    // 192,000,000 bytes.
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 16 * 3 * sizeof(float);
    quorvane::bench::memcpyLoop(state, bytes);
}

}  // namespace

BENCHMARK(BM_GraphEvaluateAllHitPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphEvaluateAllHitCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamSetGetSetPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParamSetGetSetCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PositionsViewOfEvaluated)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyOfPositions)->Arg(1000000)->Unit(benchmark::kMicrosecond);
