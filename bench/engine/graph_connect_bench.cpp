// Graph wiring: connectAll (how a stored graph is wired) of a chain of
// pass-through Curves nodes in each order its links may come, and of a graph
// whose links first check many sources and then rewire nodes already checked,
// one after another. Items per second stay flat as either grows: each link
// costs a bounded amount, whatever came before it.

#include <quorvane/graph/graph.h>
#include <quorvane/graph/operator.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

class PortsOp : public Operator {
public:
    PortsOp(std::vector<PortSpec> in, PortType out) : in_(std::move(in)), out_(out) {}
    std::string typeName() const override { return "BenchPorts"; }
    std::vector<PortSpec> inputs() const override { return in_; }
    PortSpec output() const override { return PortSpec{"out", out_, false, ValueKind::Any}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return NodeValue(); }

private:
    std::vector<PortSpec> in_;
    PortType out_;
};

std::unique_ptr<Operator> guides() { return std::make_unique<PortsOp>(std::vector<PortSpec>{}, PortType::Guides); }
std::unique_ptr<Operator> pass() {
    return std::make_unique<PortsOp>(std::vector<PortSpec>{PortSpec{"in", PortType::Curves, false, ValueKind::Any}},
                                     PortType::Curves);
}

// The wiring alone is timed (entered with the timer paused): the graph is
// built before and let go after.
void timedConnectAll(benchmark::State& state, Graph& g, const std::vector<Graph::Link>& links) {
    state.ResumeTiming();
    g.connectAll(links);
    benchmark::DoNotOptimize(g);
    state.PauseTiming();
    {
        Graph gone(std::move(g));
    }
    state.ResumeTiming();
}

// A Guides source and n pass-through nodes below it; range(1): the links from
// the source down (0), from the far end up (1), or shuffled (2).
void BM_ConnectAllCurvesChain(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Graph g;
        std::vector<uint32_t> ids{g.addNode(guides())};
        for (std::size_t i = 0; i < n; ++i) ids.push_back(g.addNode(pass()));
        std::vector<Graph::Link> links;
        for (std::size_t i = 0; i < n; ++i) links.push_back({ids[i], ids[i + 1], 0, 0});
        if (state.range(1) == 1) std::reverse(links.begin(), links.end());
        if (state.range(1) == 2) std::shuffle(links.begin(), links.end(), std::mt19937(5));
        timedConnectAll(state, g, links);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_ConnectAllCurvesChain)
    ->ArgsProduct({{2000, 20000, 200000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// n Guides sources each feeding its own pass-through node, then n pairs: a
// pass-through node's source checked (a) and then that node fed (b -> a).
// Every link's check walks one or two steps.
void BM_ConnectAllRewiringAfterManyChecks(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Graph g;
        std::vector<Graph::Link> links;
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t source = g.addNode(guides());
            links.push_back({source, g.addNode(pass()), 0, 0});
        }
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t a = g.addNode(pass());
            const uint32_t below = g.addNode(pass());
            const uint32_t b = g.addNode(guides());
            links.push_back({a, below, 0, 0});
            links.push_back({b, a, 0, 0});
        }
        timedConnectAll(state, g, links);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(3 * n));
}
BENCHMARK(BM_ConnectAllRewiringAfterManyChecks)->Arg(2000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The chain's wiring by hand: each node's parent in an array, each link's
// source type read through a kept answer per node (the same walk, kept as it
// goes, let go when a checked node is fed), then a memcpy of the wiring.
void BM_ConnectAllCurvesChainPlainAnchor(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<std::pair<uint32_t, uint32_t>> links;  // from, to; node 0 the Guides source
    for (uint32_t i = 0; i < n; ++i) links.emplace_back(i, i + 1);
    if (state.range(1) == 1) std::reverse(links.begin(), links.end());
    if (state.range(1) == 2) std::shuffle(links.begin(), links.end(), std::mt19937(5));
    std::vector<uint32_t> copy(n + 1);
    constexpr int8_t kUnknown = -1, kCurves = 0, kGuides = 1;
    for (auto _ : state) {
        std::vector<uint32_t> parent(n + 1, UINT32_MAX);
        std::vector<int8_t> kept(n + 1, kUnknown);
        std::vector<char> checked(n + 1, 0);
        std::vector<uint32_t> path, touched;
        int64_t guides = 0;
        for (const auto& [from, to] : links) {
            uint32_t at = from;
            path.clear();
            int8_t type = kCurves;
            for (;;) {
                if (kept[at] != kUnknown) {
                    type = kept[at];
                    break;
                }
                if (at == 0) {
                    type = kGuides;
                    break;
                }
                path.push_back(at);
                if (parent[at] == UINT32_MAX) break;
                at = parent[at];
            }
            for (uint32_t node : path) {
                kept[node] = type;
                checked[node] = 1;
                touched.push_back(node);
            }
            guides += type == kGuides;
            parent[to] = from;
            if (checked[to]) {
                // Let go of what was kept, at the cost of what was kept.
                for (uint32_t node : touched) kept[node] = kUnknown, checked[node] = 0;
                touched.clear();
            }
        }
        benchmark::DoNotOptimize(guides);
        std::memcpy(copy.data(), parent.data(), parent.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_ConnectAllCurvesChainPlainAnchor)
    ->ArgsProduct({{2000, 20000, 200000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
