// A document's node names asked for every node, as `quorvane-cli info` and
// the look planner ask them: items per second stay flat as the document
// grows. The anchor is the same lookups in a plain array of the names,
// beside a memcpy of their bytes.

#include <quorvane/graph/graph_document.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

void BM_NodeNameOfEveryNode(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    GraphDocument document;
    for (uint32_t id = 1; id <= n; ++id) document.names.add("l" + std::to_string(id), id);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (uint32_t id = 1; id <= n; ++id) bytes += document.nodeName(id).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_NodeNameOfEveryNode)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_NodeNameOfEveryNodePlainAnchor(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<std::string> byId(n + 1);
    std::string joined;
    for (uint32_t id = 1; id <= n; ++id) {
        byId[id] = "l" + std::to_string(id);
        joined += byId[id];
    }
    std::string copy(joined.size(), '\0');
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (uint32_t id = 1; id <= n; ++id) bytes += std::string(byId[id]).size();
        benchmark::DoNotOptimize(bytes);
        std::memcpy(copy.data(), joined.data(), joined.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_NodeNameOfEveryNodePlainAnchor)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
