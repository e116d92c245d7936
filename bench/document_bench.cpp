// Graph editing: a checked connect in a 500-node graph against parsing and
// writing the graph's text, and flattening 100 Compounds of 10 nodes against
// loading the flat graph.

#include <quorvane/graph_edit.h>
#include <quorvane/graph_json.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using nlohmann::json;

// scatter -> curl1 -> ... -> curl499, the last link left out.
std::string chainGraph(int count) {
    json graph = json::object();
    graph["nodes"] = json::array({{{"name", "n0"}, {"type", "Scatter"}}});
    graph["connections"] = json::array();
    for (int i = 1; i < count; ++i) {
        graph["nodes"].push_back({{"name", "n" + std::to_string(i)}, {"type", "Curl"}});
        // For a count of 500 the links run from n0 to n1 up to n497 to n498; i = 499 fails this
        // test, so n499 is declared with its strands input left free for BM_Connect500 to fill.
        if (i + 1 < count)
            graph["connections"].push_back(
                {{"from", "n" + std::to_string(i - 1)}, {"to", "n" + std::to_string(i)}, {"input", "strands"}});
    }
    return graph.dump();
}

// Compounds of an Input and nine Curl nodes in a chain, one after another.
std::string compoundsGraph(int compounds, int inner) {
    json graph = json::object();
    graph["nodes"] = json::array({{{"name", "scatter"}, {"type", "Scatter"}}});
    graph["connections"] = json::array();
    std::string previous = "scatter";
    for (int c = 0; c < compounds; ++c) {
        // Braced pairs that start with a string become JSON objects, so params is an object with
        // one key; json::array is spelled out so that the outer list stays an array whatever it
        // holds.
        json held = json::array({{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}}});
        json links = json::array();
        std::string last = "in";
        for (int i = 1; i < inner; ++i) {
            // The names curl1 to curl9 recur in every Compound; only the group around them tells
            // them apart.
            const std::string name = "curl" + std::to_string(i);
            held.push_back({{"name", name}, {"type", "Curl"}, {"ui", {{"x", 240.0 * i}, {"y", 0.0}}}});
            links.push_back({{"from", last}, {"to", name}, {"input", "strands"}});
            last = name;
        }
        // By now last is the tail of the chain, so output names curl9 when inner is 10, or "in"
        // when inner is 1 and the loop adds nothing.
        json definition = {{"inputs", json::array({{{"name", "strands"}, {"type", "Curves"}}})},
                           {"graph", {{"output", last}, {"nodes", held}, {"connections", links}}}};
        const std::string name = "group" + std::to_string(c);
        graph["nodes"].push_back({{"name", name}, {"type", "Compound"}, {"params", {{"definition", definition}}}});
        graph["connections"].push_back({{"from", previous}, {"to", name}, {"input", "strands"}});
        previous = name;
    }
    graph["output"] = previous;
    return graph.dump();
}

void BM_Connect500(benchmark::State& state) {
    quorvane::GraphEdit edit(chainGraph(500));
    for (auto _ : state) {
        // Timed as a pair: taking the link out again restores the graph, so each iteration starts
        // with the input of n499 free.
        edit.connect("n498", "n499", "strands");
        benchmark::DoNotOptimize(edit.disconnect("n499", "strands"));
    }
}
BENCHMARK(BM_Connect500)->Unit(benchmark::kMicrosecond);

void BM_Connect500ParseAndDumpAnchor(benchmark::State& state) {
    const std::string text = chainGraph(500);
    for (auto _ : state) {
        const json graph = json::parse(text);
        benchmark::DoNotOptimize(graph.dump());
    }
}
BENCHMARK(BM_Connect500ParseAndDumpAnchor)->Unit(benchmark::kMicrosecond);

void BM_Flatten100Compounds(benchmark::State& state) {
    const quorvane::GraphEdit edit(compoundsGraph(100, 10));
    for (auto _ : state) {
        // Flattening changes the graph it is called on, so each iteration works on a fresh copy,
        // and the time includes making that copy.
        quorvane::GraphEdit copy(edit);
        benchmark::DoNotOptimize(copy.flattenCompounds());
    }
}
BENCHMARK(BM_Flatten100Compounds)->Unit(benchmark::kMillisecond);

void BM_Flatten100LoadFlatAnchor(benchmark::State& state) {
    quorvane::GraphEdit edit(compoundsGraph(100, 10));
    edit.flattenCompounds();
    // Flattened and written once ahead of the loop, so that only the loading is timed.
    const std::string flat = edit.toJson();
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::loadGraphJson(flat));
}
BENCHMARK(BM_Flatten100LoadFlatAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
