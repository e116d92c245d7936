// Source and utility nodes: a Group region over a production-sized strand
// set against writing one float per strand, and an all-hit Compound of ten
// nodes against the same nodes evaluated inline.

#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

constexpr std::size_t kStrands = 1000000;

std::shared_ptr<const StrandSet> strandSet(std::size_t count, std::size_t points) {
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(points);
    for (std::size_t i = 0; i < count; ++i) {
        // A grid 1000 wide with a pitch of 0.002: i = 2500 gives x = 0 and z = -0.996. A million
        // strands fill the square from -1 to 0.998 both ways, while 1000 strands make a single row
        // at z = -1.
        const float x = static_cast<float>(i % 1000) * 0.002f - 1.0f;
        const float z = static_cast<float>(i / 1000) * 0.002f - 1.0f;
        for (std::size_t j = 0; j < points; ++j) p[j] = Vec3f{x, static_cast<float>(j) * 0.1f, z};
        set->addStrand(i + 1, p);
    }
    return set;
}

void BM_GroupSphere(benchmark::State& state) {
    auto strands = strandSet(kStrands, 4);
    auto op = OperatorRegistry::builtin().create("Group");
    // Defaults go in before the falloff is set, so that they cannot overwrite it.
    op->applyDefaults();
    op->params().set("falloff", ParamValue{0.25});
    EvalContext context;
    const std::vector<NodeValue> inputs{NodeValue{strands}};
    for (auto _ : state) benchmark::DoNotOptimize(op->evaluate(context, inputs));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kStrands));
}
BENCHMARK(BM_GroupSphere)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: one float per strand written into a fresh channel.
void BM_MemcpyFloatPerStrand(benchmark::State& state) {
    std::vector<float> from(kStrands, 0.5f);
    for (auto _ : state) {
        // Allocated anew in each pass, so the anchor pays for the memory as well as for the copy.
        std::vector<float> to(kStrands);
        std::memcpy(to.data(), from.data(), kStrands * sizeof(float));
        benchmark::DoNotOptimize(to.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kStrands));
}
BENCHMARK(BM_MemcpyFloatPerStrand)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten Group nodes in a chain, each its own name, as graph JSON nodes.
std::string chainNodes(const std::string& first) {
    // Returns a fragment, not a whole document: it begins with a comma and closes a "nodes" array
    // it did not open. The caller must open that array with at least one node, named by first, and
    // add the closing braces.
    std::string nodes;
    std::string connections;
    std::string previous = first;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "g" + std::to_string(i);
        nodes += ",{\"name\": \"" + name + "\", \"type\": \"Group\", \"params\": {\"name\": \"" + name + "\"}}";
        if (!connections.empty()) connections += ",";
        // Each node takes its strands from the one before: in to g0, g0 to g1, up to g8 to g9, ten
        // connections in all.
        connections += "{\"from\": \"" + previous + "\", \"to\": \"" + name + "\", \"input\": \"strands\"}";
        previous = name;
    }
    // The output name is written out, so it has to change along with the loop count of 10.
    return nodes + "], \"connections\": [" + connections + "], \"output\": \"g9\"";
}

void BM_CompoundAllHit(benchmark::State& state) {
    auto strands = strandSet(1000, 4);
    // The two closing braces end the inner graph and then the definition; the inline variant has
    // no wrapper and adds just one.
    const std::string definition =
        "{\"inputs\": [{\"name\": \"strands\"}], \"graph\": {\"nodes\": [{\"name\": \"in\", "
        "\"type\": \"Input\"}" +
        chainNodes("in") + "}}";
    auto op = OperatorRegistry::builtin().create("Compound");
    op->applyDefaults();
    op->params().set("definition", ParamValue{definition});
    EvalContext context;
    const std::vector<NodeValue> inputs{NodeValue{strands}};
    // The first evaluation does the real work untimed. The loop then repeats it with the same
    // context and inputs, so it measures the cost of finding everything up to date.
    op->evaluate(context, inputs);
    for (auto _ : state) benchmark::DoNotOptimize(op->evaluate(context, inputs));
}
BENCHMARK(BM_CompoundAllHit)->Unit(benchmark::kMicrosecond);

// Anchor: the same ten nodes in the graph itself, fed by an external input.
void BM_InlineAllHit(benchmark::State& state) {
    auto strands = strandSet(1000, 4);
    GraphDocument document =
        loadGraphJson("{\"nodes\": [{\"name\": \"in\", \"type\": \"Input\"}" + chainNodes("in") + "}");
    ExternalInputs externals;
    // Supplies the strands to the Input node, which in the Compound come through the operator's
    // own input list.
    externals.set("__input:strands", NodeValue{strands}, 1);
    EvalContext context;
    // The context holds a plain pointer, so externals must outlive every evaluation below.
    context.externals = &externals;
    context.keepPreview = true;
    // Fills the graph's results before timing, matching the untimed first call in the Compound
    // benchmark, so that the two loops compare repeated evaluations only.
    document.graph.evaluate(document.output, context);
    for (auto _ : state) benchmark::DoNotOptimize(document.graph.evaluate(document.output, context));
}
BENCHMARK(BM_InlineAllHit)->Unit(benchmark::kMicrosecond);

}  // namespace
