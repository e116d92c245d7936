// The look planner: the chain walk over a 200-node graph beside a plain walk
// of the same inputs held in an array, and compiling a lift-reading field
// program over 1M strands beside sampling the same map on the CPU.

#include <quorvane/field_program_compile.h>
#include <quorvane/field_reads.h>
#include <quorvane/graph.h>
#include <quorvane/graph_document.h>
#include <quorvane/look_chain.h>
#include <quorvane/look_params.h>
#include <quorvane/look_stage.h>
#include <quorvane/scalar_field.h>
#include <quorvane/strand_set.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Measures two planning steps against simpler work on the same input. ChainScene builds one
// straight graph and, from it, an array naming the node that feeds each node; lookChain walks the
// graph while the plain loop walks the array. The other pair shares strands() and liftParams():
// one benchmark compiles the expression against the strands, the other samples it into values.
// Both fixtures are built on first use, ahead of the timed loops, and are kept for the benchmarks
// that follow.
constexpr int kChainNodes = 200;

struct ChainScene {
    GraphDocument doc;
    std::vector<uint32_t> parent;  // the plain anchor: node -> the node feeding input 0
    ChainScene() {
        uint32_t previous = doc.graph.addNode("Scatter");
        doc.names["scatter"] = previous;
        // The two ends are added outside the loop, so 198 nodes are made here, Smooth for even i
        // and Noise for odd.
        for (int i = 0; i < kChainNodes - 2; ++i) {
            const uint32_t next = doc.graph.addNode(i % 2 ? "Noise" : "Smooth");
            doc.names["n" + std::to_string(i)] = next;
            doc.graph.connect(previous, next, 0);
            previous = next;
        }
        doc.output = doc.graph.addNode("Output");
        doc.names["out"] = doc.output;
        doc.graph.connect(previous, doc.output, 0);
        // Sized by the Output's id, which must therefore be the largest; this holds as long as ids
        // grow in the order of adding. Entries left at 0 have no source.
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
        // Stops at the 0 stored for the Scatter, so node ids must not be 0. The 200 pushes fit the
        // reserved space.
        for (uint32_t node = scene.doc.output; node != 0; node = parent[node]) met.push_back(node);
        benchmark::DoNotOptimize(met.data());
    }
}
BENCHMARK(BM_PlainInputWalk200Nodes);

constexpr std::size_t kStrands = 1000000;
constexpr std::size_t kPoints = 8;

const StrandSet& strands() {
    static const std::shared_ptr<const StrandSet> set = [] {
        auto s = std::make_shared<StrandSet>();
        s->reserve(kStrands, kStrands * kPoints);
        std::vector<Vec3f> line(kPoints);
        std::vector<float> widths(kPoints, 0.01f);
        for (std::size_t i = 0; i < kStrands; ++i) {
            // i % 1000 picks the column and i / 1000 the row, 0.01 apart: i = 1500 gives x = 5 and
            // z = 0.01.
            const float x = float(i % 1000) * 0.01f, z = float(i / 1000) * 0.01f;
            // Strands with i % 7 equal to 0 are straight; the others lean in x by up to 0.084 at
            // the tip, so the set is not made of identical strands.
            for (std::size_t j = 0; j < kPoints; ++j) line[j] = Vec3f(x + 0.002f * float(j * (i % 7)), 0.1f * float(j), z);
            s->addStrand(i + 1, line, widths);
        }
        return std::shared_ptr<const StrandSet>(s);
    }();
    return *set;
}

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
    // Has to outlive the loop, since reads holds a pointer to it. Its construction is not part of
    // the compile time.
    ScalarField field(params, "strength", nullptr, nullptr);
    FieldReads reads;
    reads.field = &field;
    reads.map = *params.find<MapRef>("strength");
    reads.hasMap = true;
    for (auto _ : state) {
        std::string why;
        auto program = compileFieldProgram(reads, set, nullptr, why);
        if (!program) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(program.get());
    }
}
BENCHMARK(BM_CompileLiftProgram1M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleLiftField1M(benchmark::State& state) {
    const StrandSet& set = strands();
    const ParamSet params = liftParams();
    for (auto _ : state) {
        // Built anew in each pass, unlike in the compile benchmark, so its construction counts and
        // no state carries over from the pass before.
        ScalarField field(params, "strength", nullptr, nullptr);
        gpu::MappedValues values;
        gpu::fillMappedValues(field, set, false, values);
        benchmark::DoNotOptimize(values.values.data());
    }
}
BENCHMARK(BM_SampleLiftField1M)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane
