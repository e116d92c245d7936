// The look planner: the chain walk over a 200-node graph beside a plain walk
// of the same inputs held in an array; compiling a lift-reading field
// program over 1M strands beside sampling the same map on the CPU; reading
// the look inputs of an Interpolate, Noise, Clump run over 1M strands (first
// and unchanged second read) beside the CPU evaluation of those nodes.

#include <quorvane/graph/eval_context.h>
#include <quorvane/look/field_program_compile.h>
#include <quorvane/look/gpu_look_inputs.h>
#include <quorvane/guides/guide.h>
#include <quorvane/look/look_branch.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/look/field_reads.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/look/look_chain.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Times the steps that turn a node graph into look stages, each beside plainer work on the same
// data. The chain benchmarks use straight graphs from chainDocument, the field benchmarks share
// strands() and liftParams(), and the last three share RunScene, a graph evaluated once with its
// intermediate values cached. chainScene, strands and runScene keep their data in function-local
// statics, so the first benchmark that asks pays for the building, before its timed loop starts.
// Planner calls report failure as a false or null result with the reason in why, which goes to
// SkipWithError.
constexpr int kChainNodes = 200;

// A Scatter, then Noise and Smooth nodes in turn, then the Output: nodes in all.
GraphDocument chainDocument(int nodes) {
    GraphDocument doc;
    uint32_t previous = doc.graph.addNode("Scatter");
    doc.names.set("scatter", previous);
    // The count includes both ends, so nodes - 2 are left for the middle: 200 gives the Scatter,
    // 198 nodes starting with Smooth at i = 0, and the Output.
    for (int i = 0; i < nodes - 2; ++i) {
        const uint32_t next = doc.graph.addNode(i % 2 ? "Noise" : "Smooth");
        doc.names.set("n" + std::to_string(i), next);
        doc.graph.connect(previous, next, 0);
        previous = next;
    }
    doc.output = doc.graph.addNode("Output");
    doc.names.set("out", doc.output);
    doc.graph.connect(previous, doc.output, 0);
    return doc;
}

struct ChainScene {
    GraphDocument doc = chainDocument(kChainNodes);
    // Indexed by node id. A 0 means that nothing feeds input 0 and ends the plain walk, which
    // relies on no node having id 0.
    std::vector<uint32_t> parent;  // the plain anchor: node -> the node feeding input 0
    ChainScene() {
        // The Output was added last, so its id is taken as the largest. This relies on ids growing
        // as nodes are added; otherwise parent[id] below could fall outside the vector.
        parent.assign(doc.output + 1, 0);
        for (uint32_t id : doc.graph.nodeIds()) {
            uint32_t source = 0;
            if (doc.graph.inputSource(id, 0, &source)) parent[id] = source;
        }
    }
};

const ChainScene& chainScene() {
    static const ChainScene scene;
    return scene;
}

void BM_LookChain200Nodes(benchmark::State& state) {
    const ChainScene& scene = chainScene();
    for (auto _ : state) {
        // A new chain in each pass puts the allocation and release of its stages inside the
        // timing, as happens with met in the plain walk.
        LookChain chain;
        std::string why;
        if (!lookChain(scene.doc, chain, why)) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(chain.stages.data());
    }
}
BENCHMARK(BM_LookChain200Nodes);

void BM_PlainInputWalk200Nodes(benchmark::State& state) {
    const ChainScene& scene = chainScene();
    const std::vector<uint32_t>& parent = scene.parent;
    for (auto _ : state) {
        std::vector<uint32_t> met;
        met.reserve(kChainNodes);
        // Goes from the Output up to the Scatter, whose parent is 0. That pushes 200 ids, which
        // the reserve above holds without regrowing.
        for (uint32_t node = scene.doc.output; node != 0; node = parent[node]) met.push_back(node);
        benchmark::DoNotOptimize(met.data());
    }
}
BENCHMARK(BM_PlainInputWalk200Nodes);

// The chain walked and each stage's constants bound (every stage asks its
// node's name) as the chain grows to the longest the walk takes: items per
// second stay flat, as the plain walk's above does.
void BM_LookChainAndBindingBySize(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const GraphDocument doc = chainDocument(nodes);
    for (auto _ : state) {
        LookChain chain;
        gpu::StagePlan params;
        std::string why;
        // Binding runs only after a successful walk, so it does not see a chain that lookChain
        // gave up on, and why holds the reason of the call that failed.
        if (!lookChain(doc, chain, why) || !bindLookStages(doc, chain, DraggedParams{}, params, why))
            state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(params.stages.data());
    }
    // Counting nodes instead of passes makes the two sizes comparable. A cost growing with the
    // square of the length would show as a rate about 8 times lower at 250 nodes than at 32.
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_LookChainAndBindingBySize)->Arg(32)->Arg(250)->Unit(benchmark::kMillisecond);

constexpr std::size_t kStrands = 1000000;
constexpr std::size_t kPoints = 8;

// The set is built on the first call and owned by the static pointer, so the returned reference
// stays valid for all benchmarks that use it.
const StrandSet& strands() {
    static const std::shared_ptr<const StrandSet> set = [] {
        auto s = std::make_shared<StrandSet>();
        s->reserve(kStrands, kStrands * kPoints);
        std::vector<Vec3f> line(kPoints);
        std::vector<float> widths(kPoints, 0.01f);
        for (std::size_t i = 0; i < kStrands; ++i) {
            // Roots form a 1000 by 1000 grid with a spacing of 0.01: i = 2345 gives x = 3.45 and z
            // = 0.02.
            const float x = float(i % 1000) * 0.01f, z = float(i / 1000) * 0.01f;
            // The lean follows i % 7: at 0 the strand is straight, at 6 its tip is shifted by
            // 0.002 * 7 * 6 = 0.084 in x. The line vector is overwritten for each strand, which
            // saves an allocation per strand.
            for (std::size_t j = 0; j < kPoints; ++j) line[j] = Vec3f(x + 0.002f * float(j * (i % 7)), 0.1f * float(j), z);
            s->addStrand(i + 1, line, widths);
        }
        return std::shared_ptr<const StrandSet>(s);
    }();
    return *set;
}

// Both field benchmarks take their map from here, so compiling and sampling work on the same
// expression.
ParamSet liftParams() {
    ParamSet params;
    MapRef map;
    map.source = MapRef::Source::Expression;
    map.name = "$lift * 0.5 + $u";
    params.set("strength", map);
    return params;
}

void BM_CompileLiftProgram1M(benchmark::State& state) {
    const StrandSet& set = strands();
    const ParamSet params = liftParams();
    // Made once, outside the loop. reads.field keeps a pointer to it, so it has to outlive all the
    // compiles.
    ScalarField field(params, "strength", nullptr, nullptr);
    FieldReads reads;
    reads.field = &field;
    // The name and the type must match what liftParams stores, because the result of find is
    // dereferenced directly.
    reads.map = *params.find<MapRef>("strength");
    reads.hasMap = true;
    for (auto _ : state) {
        std::string why;
        auto program = compileFieldProgram(reads, set, nullptr, why);
        if (!program) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(program.get());
    }
}
// Wall time is used because the CPU time of the calling thread would leave out any work done on
// other threads.
BENCHMARK(BM_CompileLiftProgram1M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleLiftField1M(benchmark::State& state) {
    const StrandSet& set = strands();
    const ParamSet params = liftParams();
    for (auto _ : state) {
        // A new field in each pass, so nothing a field may keep from an earlier sampling can
        // shorten this one.
        ScalarField field(params, "strength", nullptr, nullptr);
        gpu::MappedValues values;
        gpu::fillMappedValues(field, set, false, values);
        benchmark::DoNotOptimize(values.values.data());
    }
}
BENCHMARK(BM_SampleLiftField1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// A node handing on one value made outside the graph.
class HeldValue : public Operator {
public:
    // The type is not compared with the value, so the caller has to pass a matching pair, such as
    // a ScalpMesh pointer with PortType::Mesh.
    HeldValue(NodeValue value, PortType type) : value_(std::move(value)), type_(type) {}
    std::string typeName() const override { return "Held"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"out", type_, false, ValueKind::Any}; }
    // Both arguments are ignored. With no input ports declared, the node acts as a source that
    // brings the mesh or the guides into the graph.
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return value_; }

private:
    NodeValue value_;
    PortType type_;
};

// Scatter (1M roots on a 100 x 100 square), Interpolate over 20 x 20 guides
// of 8 points, Noise, Clump (its own centres, 2 apart).
struct RunScene {
    GraphDocument doc;
    uint32_t scatter = 0, interp = 0, noise = 0, clump = 0;
    LookChain chain;
    gpu::StagePlan plan;

    RunScene() {
        auto mesh = std::make_shared<ScalpMesh>(
            std::vector<Vec3f>{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}},
            std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
        // One UV per triangle corner, in triangle order: the second three belong to vertices 0, 2
        // and 3. The result is u = x / 100 and v = y / 100 over the whole square.
        mesh->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
        auto guides = std::make_shared<GuideSet>();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                Guide g;
                // Ids run from 1 to 400; x = 3, y = 2 gives 44.
                g.id = static_cast<uint64_t>(1 + x + 20 * y);
                // Guides stand at the centres of 5 by 5 cells, from 2.5 to 97.5 on both axes, so
                // none sits on the border of the mesh.
                const Vec3f p(2.5f + 5.0f * x, 2.5f + 5.0f * y, 0.0f);
                g.root = mesh->closestPoint(p).root;
                // Over its 8 points a guide rises to z = 3.5 and leans 0.7 along x.
                for (int j = 0; j < 8; ++j) g.points.push_back(p + Vec3f(0.1f * j, 0.0f, 0.5f * j));
                guides->guides.push_back(std::move(g));
            }
        Graph& graph = doc.graph;
        const uint32_t meshNode =
            graph.addNode(std::make_unique<HeldValue>(NodeValue{std::shared_ptr<const ScalpMesh>(mesh)}, PortType::Mesh));
        const uint32_t guideNode = graph.addNode(
            std::make_unique<HeldValue>(NodeValue{std::shared_ptr<const GuideSet>(guides)}, PortType::Guides));
        scatter = graph.addNode("Scatter");
        interp = graph.addNode("Interpolate");
        noise = graph.addNode("Noise");
        clump = graph.addNode("Clump");
        doc.names = {{"mesh", meshNode}, {"guides", guideNode}, {"scatter", scatter},
                     {"interp", interp},  {"noise", noise},      {"clump", clump}};
        // Roots per unit of area: 100 over a square of 10,000 gives the 1,000,000.
        graph.operatorOf(scatter).params().set("density", ParamValue{100.0});
        graph.operatorOf(noise).params().set("amplitude", ParamValue{0.2});
        graph.operatorOf(clump).params().set("size", ParamValue{2.0});
        // The input numbers fix the argument order: Interpolate takes roots at 0, guides at 1 and
        // the mesh at 2, and the CPU benchmark repeats that order by hand. Clump's input 1 stays
        // unconnected, so an empty NodeValue takes its place there.
        graph.connect(meshNode, scatter, 0);
        graph.connect(scatter, interp, 0);
        graph.connect(guideNode, interp, 1);
        graph.connect(meshNode, interp, 2);
        graph.connect(interp, noise, 0);
        graph.connect(noise, clump, 0);
        // Has to be set before evaluate(), because the CPU benchmark later reads the scatter, mesh
        // and guides values, all of them intermediate, through cachedOutput.
        graph.setCacheIntermediates(true);
        evaluate();
        std::string why;
        // This graph has no Output node, so the walk is started at the clump node. A throw here
        // leaves the static in runScene unset, and the next call would build the scene again.
        if (!lookChainFrom(doc, clump, chain, why) || !bindLookStages(doc, chain, {}, plan, why))
            throw std::runtime_error(why);
    }
    void evaluate() {
        EvalContext context;
        doc.graph.evaluateOutputs(clump, context);
    }
};

RunScene& runScene() {
    static RunScene scene;
    return scene;
}

void BM_LookInputsFirstRead1M(benchmark::State& state) {
    RunScene& scene = runScene();
    const NodeValue result = scene.doc.graph.cachedOutput(scene.clump);
    state.counters["strands"] = static_cast<double>(strandsFromValue(&result)->strandCount());
    for (auto _ : state) {
        // A new LookInputs in each pass makes every read a first one; its construction and
        // destruction are timed too.
        gpu::LookInputs inputs;
        std::vector<gpu::StageInputs> out;
        std::string why;
        if (!inputs.read(scene.doc, scene.chain, scene.plan, {}, out, why)) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LookInputsFirstRead1M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookInputsUnchangedRead1M(benchmark::State& state) {
    RunScene& scene = runScene();
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    // This untimed read fills inputs, so each read in the loop meets the same graph, chain and
    // plan as the read before it.
    if (!inputs.read(scene.doc, scene.chain, scene.plan, {}, out, why)) state.SkipWithError(why.c_str());
    for (auto _ : state) {
        if (!inputs.read(scene.doc, scene.chain, scene.plan, {}, out, why)) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LookInputsUnchangedRead1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the CPU evaluation of Interpolate, Noise and Clump from the
// cached scatter, by fresh operators with the nodes' params (no kept work).
void BM_CpuEvaluateInterpolateNoiseClump1M(benchmark::State& state) {
    RunScene& scene = runScene();
    const Graph& graph = scene.doc.graph;
    const NodeValue roots = graph.cachedOutput(scene.scatter);
    const NodeValue mesh = graph.cachedOutput(scene.doc.names.at("mesh"));
    const NodeValue guides = graph.cachedOutput(scene.doc.names.at("guides"));
    // Creates an operator of the node's type and copies only the params, which keeps the graph's
    // own operator and whatever it holds out of the measurement. The returned owner is a temporary
    // that lives until the end of the statement calling evaluate, so creating and destroying it is
    // timed.
    auto fresh = [&](uint32_t node) {
        std::unique_ptr<Operator> op = OperatorRegistry::builtin().create(graph.operatorOf(node).typeName());
        op->params() = graph.operatorOf(node).params();
        return op;
    };
    for (auto _ : state) {
        EvalContext context;
        const NodeValue grown = fresh(scene.interp)->evaluate(context, {roots, guides, mesh});
        const NodeValue noisy = fresh(scene.noise)->evaluate(context, {grown});
        const NodeValue clumped = fresh(scene.clump)->evaluate(context, {noisy, NodeValue{}});
        benchmark::DoNotOptimize(strandsFromValue(&clumped).get());
    }
}
BENCHMARK(BM_CpuEvaluateInterpolateNoiseClump1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace quorvane
