// Graph evaluation: the cost of an all-hit evaluation, of a change at the end
// of a long chain against a full evaluation, and the cost per node of chains
// of growing depth, and the check of a node's stored params after each
// evaluation as their count grows, and the removal of every node of a chain
// as the chain grows.

#include <quorvane/graph/graph.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/param_problems.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

class BenchSourceOp : public Operator {
public:
    std::string typeName() const override { return "BenchSource"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("count", ParamValue{int64_t(1000)})}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        auto set = std::make_shared<StrandSet>();
        const std::size_t n = static_cast<std::size_t>(params().getInt("count", 1000));
        set->resizeUniform(n, 2);
        std::vector<Vec3f>& p = set->mutablePositions();
        parallelRange(
            0, n,
            [&p](std::size_t i) {
                p[2 * i] = Vec3f{float(i), 0.0f, 0.0f};
                p[2 * i + 1] = Vec3f{float(i), 1.0f, 0.0f};
            },
            4096);
        return std::shared_ptr<const StrandSet>(set);
    }
};

class BenchOffsetOp : public Operator {
public:
    std::string typeName() const override { return "BenchOffset"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"in", PortType::Strands, false, ValueKind::Any}}; }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("amount", ParamValue{0.5})}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        auto strands = strandsFromValue(&in[0]);
        auto out = std::make_shared<StrandSet>(*strands);
        const float amount = static_cast<float>(params().getNumber("amount", 0.5));
        std::vector<Vec3f>& p = out->mutablePositions();
        parallelRange(
            0, p.size(), [&p, amount](std::size_t i) { p[i].y += amount; }, 16384);
        return std::shared_ptr<const StrandSet>(out);
    }
};

struct Chain {
    Graph graph;
    std::vector<uint32_t> ids;
    Chain(std::size_t nodes, int64_t strands) {
        graph.setCacheLimit(0);
        ids.push_back(graph.addNode(std::make_unique<BenchSourceOp>()));
        graph.operatorOf(ids[0]).params().set("count", strands);
        for (std::size_t i = 1; i < nodes; ++i) ids.push_back(graph.addNode(std::make_unique<BenchOffsetOp>()));
        // From the far end, so that no cycle check walks the chain built so far.
        for (std::size_t i = nodes - 1; i >= 1; --i) graph.connect(ids[i - 1], ids[i], 0);
    }
};

void BM_AllHitEvaluation30Nodes(benchmark::State& state) {
    Chain chain(30, 1000);
    EvalContext ctx;
    chain.graph.evaluate(chain.ids.back(), ctx);
    for (auto _ : state) benchmark::DoNotOptimize(chain.graph.evaluate(chain.ids.back(), ctx));
}
BENCHMARK(BM_AllHitEvaluation30Nodes)->Unit(benchmark::kMicrosecond);

void BM_ChangeAtEndOf10NodeChain1MStrands(benchmark::State& state) {
    Chain chain(10, 1000000);
    EvalContext ctx;
    chain.graph.evaluate(chain.ids.back(), ctx);
    double amount = 0.0;
    for (auto _ : state) {
        amount += 1.0;
        chain.graph.operatorOf(chain.ids.back()).params().set("amount", amount);
        benchmark::DoNotOptimize(chain.graph.evaluate(chain.ids.back(), ctx));
    }
}
BENCHMARK(BM_ChangeAtEndOf10NodeChain1MStrands)->Unit(benchmark::kMillisecond);

void BM_FullEvaluation10NodeChain1MStrands(benchmark::State& state) {
    Chain chain(10, 1000000);
    EvalContext ctx;
    for (auto _ : state) {
        chain.graph.clearCache();
        benchmark::DoNotOptimize(chain.graph.evaluate(chain.ids.back(), ctx));
    }
}
BENCHMARK(BM_FullEvaluation10NodeChain1MStrands)->Unit(benchmark::kMillisecond);

// A change at the top of a chain of tiny results reruns every node: the time
// per node should not grow with the depth.
void BM_FullEvaluationPerNodeOfChain(benchmark::State& state) {
    const std::size_t nodes = static_cast<std::size_t>(state.range(0));
    Chain chain(nodes, 1);
    EvalContext ctx;
    chain.graph.evaluate(chain.ids.back(), ctx);
    double amount = 0.5;
    for (auto _ : state) {
        amount += 1.0;
        chain.graph.operatorOf(chain.ids[1]).params().set("amount", amount);
        benchmark::DoNotOptimize(chain.graph.evaluate(chain.ids.back(), ctx));
    }
    state.counters["per_node"] = benchmark::Counter(
        static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullEvaluationPerNodeOfChain)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every node of a chain removed one by one, from its far end, as the Python
// document's remove_node removes them: items per second should stay flat as
// the chain grows (each removal today looks through every node left for the
// inputs it fed, so they fall as the chain grows).
void BM_RemoveEveryNodeOfChain(benchmark::State& state) {
    const std::size_t nodes = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Chain chain(nodes, 1);
        state.ResumeTiming();
        for (std::size_t i = nodes; i-- > 0;) chain.graph.removeNode(chain.ids[i]);
        benchmark::DoNotOptimize(chain.graph.nodeIds().size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes));
}
BENCHMARK(BM_RemoveEveryNodeOfChain)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A node whose file names as many params as it stores values for (a
// script's definition): the check grows with their count, not its square.
class BenchManyParamsOp : public Operator {
public:
    explicit BenchManyParamsOp(int count) : count_(count) {}
    std::string typeName() const override { return "BenchManyParams"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override {
        std::vector<ParamSpec> declarations;
        for (int i = 0; i < count_; ++i) declarations.emplace_back("param" + std::to_string(i), ParamValue{1.0});
        return declarations;
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return {}; }

private:
    int count_;
};

void BM_ParamProblemsOfStoredParams(benchmark::State& state) {
    BenchManyParamsOp op(static_cast<int>(state.range(0)));
    op.applyDefaults();
    for (auto _ : state) benchmark::DoNotOptimize(paramProblems(op, "n"));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParamProblemsOfStoredParams)->RangeMultiplier(8)->Range(8, 32768)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace
