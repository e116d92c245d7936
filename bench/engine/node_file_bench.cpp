// Checking a node file (what listing the node folders does for each file)
// and saving a Compound as one, for a Compound of n chained Length nodes
// that each expose a param with a default: each exposed param names its
// inner node, which the check and the save find through indexes built once
// per file, so both grow about linearly in n. The anchor is a plain program
// of the same algorithm (the nodes indexed by name, each param's default
// put into its node's params by key) beside a memcpy of the file's bytes,
// in the same run.

#include <quorvane/nodes/node_file_check.h>
#include <quorvane/nodes/node_file_from_compound.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using nlohmann::ordered_json;

// in -> l0 -> l1 -> ... -> out, param fi setting li.fraction.
ordered_json chainDefinition(int64_t length, bool asNodeFile) {
    ordered_json nodes = ordered_json::array();
    ordered_json links = ordered_json::array();
    nodes.push_back({{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}});
    std::string previous = "in";
    for (int64_t i = 0; i < length; ++i) {
        const std::string name = "l" + std::to_string(i);
        nodes.push_back({{"name", name}, {"type", "Length"}, {"params", ordered_json::object()}});
        links.push_back({{"from", previous}, {"to", name}, {"input", "strands"}});
        previous = name;
    }
    nodes.push_back({{"name", "out"}, {"type", "Output"}});
    links.push_back({{"from", previous}, {"to", "out"}, {"input", "strands"}});

    ordered_json definition = ordered_json::object();
    if (asNodeFile) {
        definition["qvnode"] = 1;
        definition["id"] = "bench.chain";
        definition["version"] = 1;
        definition["label"] = "Chain";
    }
    definition["inputs"] = ordered_json::array({{{"name", "strands"}}});
    definition["graph"] = {{"nodes", std::move(nodes)}, {"connections", std::move(links)}, {"output", "out"}};
    if (asNodeFile) {
        ordered_json params = ordered_json::array();
        for (int64_t i = 0; i < length; ++i)
            params.push_back({{"name", "f" + std::to_string(i)},
                              {"target", "l" + std::to_string(i) + ".fraction"},
                              {"default", 0.9}});
        definition["params"] = std::move(params);
    } else {
        ordered_json expose = ordered_json::object();
        for (int64_t i = 0; i < length; ++i) expose["f" + std::to_string(i)] = "l" + std::to_string(i) + ".fraction";
        definition["expose"] = std::move(expose);
    }
    return definition;
}

// The chain lengths each measure runs at, its growth fitted over them.
void chainLengths(benchmark::internal::Benchmark* bench) {
    bench->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();
}

void BM_CheckChainNodeFile(benchmark::State& state) {
    const std::string text = chainDefinition(state.range(0), true).dump();
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::checkNodeFile(text).size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckChainNodeFile)->Apply(chainLengths);

// The Compound as a groom holds it, saved as a node file (which checks it).
void BM_SaveChainCompoundAsNodeFile(benchmark::State& state) {
    ordered_json compound = {{"name", "chain"}, {"type", "Compound"}};
    compound["params"] = {{"definition", chainDefinition(state.range(0), false)}};
    for (int64_t i = 0; i < state.range(0); ++i) compound["params"]["f" + std::to_string(i)] = 0.5;
    const std::string graph = ordered_json{{"nodes", ordered_json::array({compound})}, {"output", "chain"}}.dump();
    const std::string header = R"({"id": "bench.chain", "version": 1})";
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::nodeFileFromCompound(graph, "chain", header).size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(graph.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SaveChainCompoundAsNodeFile)->Apply(chainLengths);

// The same lookups by hand: the node names indexed once, each param's
// target split and its default put into the named node's params by key;
// then a memcpy of the file's bytes.
void BM_CheckChainNodeFilePlainAnchor(benchmark::State& state) {
    const int64_t length = state.range(0);
    const std::string text = chainDefinition(length, true).dump();
    std::vector<std::string> names, targets;
    for (int64_t i = 0; i < length; ++i) {
        names.push_back("l" + std::to_string(i));
        targets.push_back("l" + std::to_string(i) + ".fraction");
    }
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::unordered_map<std::string, std::size_t> byName;
        for (std::size_t i = 0; i < names.size(); ++i) byName.emplace(names[i], i);
        std::vector<std::unordered_map<std::string, double>> params(names.size());
        for (const std::string& target : targets) {
            const std::size_t dot = target.find('.');
            const auto node = byName.find(target.substr(0, dot));
            if (node != byName.end()) params[node->second][target.substr(dot + 1)] = 0.9;
        }
        benchmark::DoNotOptimize(params.data());
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CheckChainNodeFilePlainAnchor)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
