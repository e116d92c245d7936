// Graph JSON: loading, writing and the channel report of a groom-sized graph.

#include <quorvane/graph/channel_report.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/param_json.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <memory>
#include <string>

namespace {

using namespace quorvane;

// A strands-in, strands-out node with a few params of each kind.
class BenchOp : public Operator {
public:
    std::string typeName() const override { return "BenchShape"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override { return in.front(); }
    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec channel("channel", ParamValue(std::string("clumpId")));
        channel.channel = ChannelUse::Writes;
        return {ParamSpec("amount", ParamValue(0.5), "How much (mappable)").range(0, 1),
                ParamSpec("count", ParamValue(int64_t(4))), ParamSpec("offset", ParamValue(Vec3f{0, 1, 0})),
                ParamSpec("profile", ParamValue(Ramp::linear(1, 0))), channel};
    }
};

class BenchSource : public BenchOp {
public:
    std::string typeName() const override { return "BenchSource"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return NodeValue(); }
};

void registerBenchTypes() {
    static const bool once = [] {
        OperatorRegistry::builtin().add("BenchShape", {}, [] { return std::unique_ptr<Operator>(new BenchOp); });
        OperatorRegistry::builtin().add("BenchSource", {}, [] { return std::unique_ptr<Operator>(new BenchSource); });
        return true;
    }();
    (void)once;
}

// A chain of nodes with authored params, positions and connections.
std::string chainGraph(int nodes) {
    nlohmann::json graph = {{"version", 1}, {"output", "n" + std::to_string(nodes - 1)}};
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json connections = nlohmann::json::array();
    for (int i = 0; i < nodes; ++i) {
        nlohmann::json node = {{"name", "n" + std::to_string(i)},
                               {"type", i == 0 ? "BenchSource" : "BenchShape"},
                               {"ui", {{"x", i * 10.0}, {"y", 0.0}}},
                               {"params",
                                {{"amount", 0.25},
                                 {"count", i},
                                 {"offset", {0.1, 0.2, 0.3}},
                                 {"profile", {{0, 1}, {0.5, 0.3}, {1, 0}}},
                                 {"channel", "ch" + std::to_string(i % 7)}}}};
        list.push_back(node);
        if (i > 0)
            connections.push_back(
                {{"from", "n" + std::to_string(i - 1)}, {"to", "n" + std::to_string(i)}, {"input", "strands"}});
    }
    graph["nodes"] = list;
    graph["connections"] = connections;
    return graph.dump();
}

void BM_LoadGraphJson(benchmark::State& state) {
    registerBenchTypes();
    const std::string text = chainGraph(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(loadGraphJson(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Items per second stay flat as the chain grows: reading is linear in its length.
BENCHMARK(BM_LoadGraphJson)->Arg(16)->Arg(128)->Arg(2000)->Arg(20000);

void BM_WriteGraphJson(benchmark::State& state) {
    registerBenchTypes();
    const GraphDocument document = loadGraphJson(chainGraph(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(writeGraphJson(document));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteGraphJson)->Arg(16)->Arg(128);

void BM_GraphChannels(benchmark::State& state) {
    registerBenchTypes();
    const std::string text = chainGraph(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(graphChannels(text, {"guideMap"}));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GraphChannels)->Arg(16)->Arg(128);

void BM_ParseParamValue(benchmark::State& state) {
    const nlohmann::json ramp = nlohmann::json::parse("[[1, 0], [0.25, 0.5], [0, 1], [0.75, 0.2]]");
    for (auto _ : state) benchmark::DoNotOptimize(parseParamValue(ramp, nullptr, "profile"));
}
BENCHMARK(BM_ParseParamValue);

}  // namespace
