// Groom session views against the graph evaluation they drive, the carry
// onto a moving scalp against a plain copy of the points, and the stats'
// folding of inner nodes' runs into their compounds as a graph grows.

#include <quorvane/cards/follow_carry.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/groom_stats.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// "count" strands of "points" points.
class BenchSourceOp : public Operator {
public:
    // The same string is used in registerBenchOperators() and in the graph text of chainText();
    // all three must agree for the node to be found.
    std::string typeName() const override { return "BenchSource"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override {
        // The defaults are repeated as the getInt fallbacks in evaluate(), so change both places
        // together.
        return {ParamSpec("count", ParamValue{int64_t(100)}), ParamSpec("points", ParamValue{int64_t(4)})};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        const auto count = static_cast<std::size_t>(params().getInt("count", 100));
        const auto points = static_cast<std::size_t>(params().getInt("points", 4));
        auto set = std::make_shared<StrandSet>();
        set->resizeUniform(count, points);
        std::vector<Vec3f>& p = set->mutablePositions();
        // Strand i / points stands at that x, and its points climb along y: with 4 points per
        // strand, i = 6 is strand 1, point 2, at (1, 2, 0).
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = Vec3f(float(i / points), float(i % points), 0.0f);
        return std::shared_ptr<const StrandSet>(set);
    }
};

// Hands its input on.
class BenchPassOp : public Operator {
public:
    std::string typeName() const override { return "BenchPass"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"strands", PortType::Strands, false}}; }
    // Returns the value it was given without building a new StrandSet, so a pass node adds almost
    // only the graph's own cost. It reads in[0] unchecked; chainText() links every pass node to
    // the one before it.
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override { return in[0]; }
};

// Moves every point by the time: the one node a frame change re-runs.
class BenchTimeShiftOp : public Operator {
public:
    std::string typeName() const override { return "BenchTimeShift"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"strands", PortType::Strands, false}}; }
    // Makes the node's result depend on the time. The bit pattern is hashed because converting to
    // an integer would turn 1/24 and 2/24 both into 0 and hide the frame change. The copy takes 8
    // bytes, so time must be that wide.
    uint64_t contextHash(const EvalContext& context) const override {
        uint64_t bits = 0;
        std::memcpy(&bits, &context.time, sizeof bits);
        return hash64(bits);
    }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& in) override {
        auto strands = strandsFromValue(&in[0]);
        if (!strands) return NodeValue{};
        // The input is shared and const, and other holders may still read it, so the shift is
        // applied to a copy. A missing input has already returned an empty value.
        auto out = std::make_shared<StrandSet>(*strands);
        const float shift = static_cast<float>(context.time);
        for (Vec3f& p : out->mutablePositions()) p.z += shift;
        return std::shared_ptr<const StrandSet>(out);
    }
};

void registerBenchOperators() {
    // The static's initialiser runs once per process, so each benchmark can call this function
    // first while the names are added a single time. It must come before a graph that uses them is
    // loaded.
    static const bool done = [] {
        OperatorRegistry& registry = OperatorRegistry::builtin();
        registry.add("BenchSource", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new BenchSourceOp); });
        registry.add("BenchPass", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new BenchPassOp); });
        registry.add("BenchTimeShift", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new BenchTimeShiftOp); });
        return true;
    }();
    (void)done;
}

// A source, then `middle` nodes, the last named "out".
std::string chainText(int count, int points, int passes, bool timeShift) {
    // Nodes are named n0 to n<passes>, linked in a row, and the last is the output. With passes =
    // 2 and timeShift set, the graph is n0 BenchSource, n1 BenchPass, n2 BenchTimeShift. With
    // passes = 0 there are no links and n0 is the output.
    std::string nodes =
        "{\"name\": \"n0\", \"type\": \"BenchSource\", \"params\": {\"count\": " + std::to_string(count) +
        ", \"points\": " + std::to_string(points) + "}}";
    std::string links;
    int last = 0;
    for (int i = 1; i <= passes; ++i) {
        // The shift goes last so that nothing lies downstream of it; placed earlier, the nodes
        // after it would receive a new input on each frame too.
        const bool shift = timeShift && i == passes;
        nodes += ", {\"name\": \"n" + std::to_string(i) + "\", \"type\": \"" +
                 (shift ? std::string("BenchTimeShift") : std::string("BenchPass")) + "\"}";
        links += std::string(links.empty() ? "" : ", ") + "{\"from\": \"n" + std::to_string(i - 1) + "\", \"to\": \"n" +
                 std::to_string(i) + "\", \"input\": \"strands\"}";
        last = i;
    }
    return "{\"version\": 1, \"nodes\": [" + nodes + "], \"connections\": [" + links + "], \"output\": \"n" +
           std::to_string(last) + "\"}";
}

void BM_UnchangedView30Nodes(benchmark::State& state) {
    registerBenchOperators();
    GroomData data;
    // The source and 29 pass nodes make the 30 of the name; the anchor below uses the same text.
    data.graphJson = chainText(1000, 4, 29, false);
    GroomSession session(std::move(data));
    // The first view does the evaluation, so the loop times only views in which nothing has
    // changed.
    session.view(ViewRequest{});
    for (auto _ : state) benchmark::DoNotOptimize(session.view(ViewRequest{}).sourceStrands.get());
}
BENCHMARK(BM_UnchangedView30Nodes);

// The anchor: the graph alone answering from its caches.
void BM_AllCachedGraphEvaluate30Nodes(benchmark::State& state) {
    registerBenchOperators();
    GraphDocument document = loadGraphJson(chainText(1000, 4, 29, false));
    ExternalInputs inputs;
    EvalContext context;
    context.viewport = false;
    context.buildCards = false;
    // The context holds only a pointer, so inputs must outlive every evaluate() call below.
    context.externals = &inputs;
    // Fills the graph's caches before timing starts.
    document.graph.evaluate(document.output, context);
    for (auto _ : state) benchmark::DoNotOptimize(document.graph.evaluate(document.output, context));
}
BENCHMARK(BM_AllCachedGraphEvaluate30Nodes);

// Both frame benchmarks run this same body and differ only in whether intermediate results are
// cached. The chain has six nodes over 1,000,000 strands of 4 points, with the time shift at the
// end.
void frameViews(benchmark::State& state, bool cache) {
    registerBenchOperators();
    GroomData data;
    data.graphJson = chainText(1000000, 4, 5, true);
    GroomSession session(std::move(data));
    session.setCacheIntermediates(cache);
    ViewRequest request;
    // No bounds are requested, so the views are about evaluating the strands.
    request.wantBounds = false;
    session.view(request);
    double time = 0.0;
    for (auto _ : state) {
        // The time advances before each view, so no request repeats an earlier frame that could be
        // answered without running the shift node.
        time += 1.0 / 24.0;
        request.time = time;
        benchmark::DoNotOptimize(session.view(request).sourceStrands.get());
    }
}

void BM_FrameChangeOneNode1M(benchmark::State& state) { frameViews(state, true); }
BENCHMARK(BM_FrameChangeOneNode1M)->Unit(benchmark::kMillisecond);

// The anchor: every node runs for every frame.
void BM_FullEvaluation1M(benchmark::State& state) { frameViews(state, false); }
BENCHMARK(BM_FullEvaluation1M)->Unit(benchmark::kMillisecond);

// The two scalps share one triangle list, so a root's face, u and v name the same spot on both;
// only the point positions differ.
struct CarryFixture {
    ScalpMesh rest;
    ScalpMesh current;
    std::shared_ptr<const StrandSet> strands;

    CarryFixture() {
        const int n = 64;
        std::vector<Vec3f> points;
        std::vector<ScalpMesh::Triangle> triangles;
        // 65 x 65 points in the unit square, for 64 x 64 quads and 8,192 triangles.
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) points.push_back(Vec3f(float(i) / n, float(j) / n, 0.0f));
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // Corners go round the quad, with rows n + 1 points apart: for i = 2, j = 1 they
                // are a = 67, b = 68, c = 133, d = 132. Both triangles share the diagonal a to c.
                const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
                triangles.push_back({a, b, c});
                triangles.push_back({a, c, d});
            }
        }
        rest = ScalpMesh(points, triangles);
        std::vector<Vec3f> moved = points;
        // Bends the flat square into a curved sheet: the corner (1, 1) rises to 0.2 while the
        // edges x = 0 and y = 0 stay put, so the carry differs from face to face.
        for (Vec3f& p : moved) p = Vec3f(p.x, p.y, 0.2f * p.x * p.y);
        current = ScalpMesh(moved, triangles);
        auto set = std::make_shared<StrandSet>();
        const std::size_t count = 1000000, perStrand = 16;
        set->resizeUniform(count, perStrand);
        std::vector<StrandRoot>& roots = set->mutableRoots();
        std::vector<Vec3f>& p = set->mutablePositions();
        for (std::size_t s = 0; s < count; ++s) {
            // Strands are dealt to the triangles in turn, 122 or 123 to each. A u and v of 0.25
            // keep the root inside its triangle.
            roots[s] = StrandRoot{int32_t(s % triangles.size()), 0.25f, 0.25f};
            const Vec3f base = rest.positionAt(roots[s]);
            // The first point lies on the rest scalp and the sixteenth 0.15 above it, so the
            // strands fit the mesh they are carried from.
            for (std::size_t k = 0; k < perStrand; ++k) p[s * perStrand + k] = base + Vec3f(0.0f, 0.0f, 0.01f * k);
        }
        strands = set;
    }
};

// Built on the first call, which each carry benchmark makes before its loop, so making the 16
// million points is not timed. The benchmarks share it and must leave it unchanged.
CarryFixture& carryFixture() {
    static CarryFixture fixture;
    return fixture;
}

void BM_CarryOntoScalp1Mx16(benchmark::State& state) {
    CarryFixture& f = carryFixture();
    for (auto _ : state) benchmark::DoNotOptimize(carryOntoScalp(f.strands, f.rest, f.current).get());
}
BENCHMARK(BM_CarryOntoScalp1Mx16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: copying the position bytes.
void BM_MemcpyPositions1Mx16(benchmark::State& state) {
    CarryFixture& f = carryFixture();
    const std::vector<Vec3f>& from = f.strands->positions();
    // Allocated and zeroed before the loop, so only the copy is timed.
    std::vector<Vec3f> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(Vec3f));
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyPositions1Mx16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EstimateCarriedExtent1Mx16(benchmark::State& state) {
    CarryFixture& f = carryFixture();
    // The boxes depend on the strands and the rest scalp but not on the current one, so they are
    // built once and left out of the estimate's time.
    const auto boxes = buildStrandBoxes(*f.strands, f.rest);
    for (auto _ : state) benchmark::DoNotOptimize(estimateCarriedExtent(*f.strands, *boxes, f.current));
}
BENCHMARK(BM_EstimateCarriedExtent1Mx16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: every point carried.
void BM_CarriedExtent1Mx16(benchmark::State& state) {
    CarryFixture& f = carryFixture();
    for (auto _ : state) benchmark::DoNotOptimize(carriedExtent(*f.strands, f.rest, f.current));
}
BENCHMARK(BM_CarriedExtent1Mx16)->Unit(benchmark::kMillisecond)->UseRealTime();

// A graph of compounds of ten inner nodes each: folding every inner node's
// last run into its compound, as the groom stats do after each evaluation.
// Items (nodes) per second should stay flat as the compounds grow in number.
void BM_FoldInnerRunsOfCompounds(benchmark::State& state) {
    const int compounds = static_cast<int>(state.range(0));
    std::map<std::string, std::string> runs;
    std::map<std::string, std::string> renames;
    for (int c = 0; c < compounds; ++c) {
        const std::string name = "c" + std::to_string(c);
        renames[name] = name;
        // Inner runs are keyed as compound/node, such as c3/n7. In each compound nodes 0, 3, 6 and
        // 9 ran and the other six were cached, so every fold meets both states.
        for (int i = 0; i < 10; ++i) runs[name + "/n" + std::to_string(i)] = i % 3 ? "cached" : "ran";
    }
    for (auto _ : state) {
        // foldInnerRuns works on the map it is given, so each iteration starts from a new copy;
        // making that copy is part of the measured time.
        std::map<std::string, std::string> folded = runs;
        foldInnerRuns(folded, renames);
        benchmark::DoNotOptimize(folded.size());
    }
    // Counts inner nodes, not compounds: 5,000 compounds are 50,000 items per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(runs.size()));
}
BENCHMARK(BM_FoldInnerRunsOfCompounds)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
