// Graph editing: a checked connect in a 500-node graph against parsing and
// writing the graph's text, flattening 100 Compounds of 10 nodes against
// loading the flat graph, and flattening one Compound of a long chain
// (linear in its length) against the same steps in plain containers.

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_json.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// scatter -> curl1 -> ... -> curl499, the last link left out.
std::string chainGraph(int count) {
    json graph = json::object();
    graph["nodes"] = json::array({{{"name", "n0"}, {"type", "Scatter"}}});
    graph["connections"] = json::array();
    for (int i = 1; i < count; ++i) {
        graph["nodes"].push_back({{"name", "n" + std::to_string(i)}, {"type", "Curl"}});
        // The last node gets no link, which leaves its strands input free: with a count of 500
        // there are 498 links, and n499 stands alone until BM_Connect500 connects it.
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
        json held = json::array({{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}}});
        json links = json::array();
        std::string last = "in";
        // The Input counts towards inner, so a value of 10 gives the Input and nine Curls;
        // widthChainCompound instead counts its Widths without the Input.
        for (int i = 1; i < inner; ++i) {
            const std::string name = "curl" + std::to_string(i);
            held.push_back({{"name", name}, {"type", "Curl"}, {"ui", {{"x", 240.0 * i}, {"y", 0.0}}}});
            links.push_back({{"from", last}, {"to", name}, {"input", "strands"}});
            last = name;
        }
        json definition = {{"inputs", json::array({{{"name", "strands"}, {"type", "Curves"}}})},
                           {"graph", {{"output", last}, {"nodes", held}, {"connections", links}}}};
        const std::string name = "group" + std::to_string(c);
        graph["nodes"].push_back({{"name", name}, {"type", "Compound"}, {"params", {{"definition", definition}}}});
        graph["connections"].push_back({{"from", previous}, {"to", name}, {"input", "strands"}});
        previous = name;
    }
    // The output is the last Compound of the chain, or the scatter itself when compounds is 0.
    graph["output"] = previous;
    return graph.dump();
}

// One Compound holding an Input and a chain of `count` Widths.
std::string widthChainCompound(int count) {
    json held = json::array({{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}}});
    json links = json::array();
    std::string last = "in";
    // Runs up to and including count, so the Compound holds count + 1 nodes and count links, the
    // first of them from "in" to width1.
    for (int i = 1; i <= count; ++i) {
        const std::string name = "width" + std::to_string(i);
        held.push_back({{"name", name}, {"type", "Width"}});
        links.push_back({{"from", last}, {"to", name}, {"input", "strands"}});
        last = name;
    }
    json definition = {{"inputs", json::array({{{"name", "strands"}, {"type", "Strands"}}})},
                       {"graph", {{"output", last}, {"nodes", held}, {"connections", links}}}};
    json graph = json::object();
    graph["nodes"] = json::array({{{"name", "scatter"}, {"type", "Scatter"}},
                                  {{"name", "chain"}, {"type", "Compound"}, {"params", {{"definition", definition}}}}});
    // The input named here has to match both the definition's inputs entry and the name parameter
    // of the held Input node, since that shared name ties the outer link to the inner chain.
    graph["connections"] = json::array({{{"from", "scatter"}, {"to", "chain"}, {"input", "strands"}}});
    graph["output"] = "chain";
    return graph.dump();
}

void BM_FlattenChainOf4000Widths(benchmark::State& state) {
    const quorvane::GraphEdit edit(widthChainCompound(static_cast<int>(state.range(0))));
    // A trial on a temporary copy, ahead of the timing and without touching edit: if no output
    // path comes back, the run is reported as an error instead of timing a flatten that did
    // nothing.
    if (quorvane::GraphEdit(edit).flattenCompounds().outputPaths.empty()) state.SkipWithError("nothing flattened");
    for (auto _ : state) {
        // Each iteration needs an unflattened graph, so the copy is part of the measured time.
        quorvane::GraphEdit copy(edit);
        benchmark::DoNotOptimize(copy.flattenCompounds());
    }
    // Hands the chain length to Complexity(), which fits a growth curve over the three lengths
    // registered below.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FlattenChainOf4000Widths)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();

// The same work in plain containers: the held nodes placed under free
// names, their links made and checked for a cycle, the nodes renamed to
// their paths; then a memcpy of the flat graph's text.
void BM_FlattenChainPlainAnchor(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // "in" takes index 0, so width i sits at index i and the loops below start at 1 to pass over
    // the Input.
    std::vector<std::string> held{"in"};
    std::vector<std::pair<std::string, std::string>> heldLinks;
    for (int i = 1; i <= count; ++i) {
        held.push_back("width" + std::to_string(i));
        // Links the name before the newest to the newest: "in" to width1 first, then width1 to
        // width2.
        heldLinks.emplace_back(held[held.size() - 2], held.back());
    }
    quorvane::GraphEdit flat(widthChainCompound(count));
    flat.flattenCompounds();
    const std::string text = flat.toJson();
    // Sized ahead of the loop so that the memcpy at the end of each iteration allocates nothing.
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::unordered_set<std::string> names{"scatter"};
        // Mapping "in" to the scatter dissolves the Input: the held link from "in" to width1 comes
        // out as scatter to width1.
        std::unordered_map<std::string, std::string> placed{{"in", "scatter"}};
        for (std::size_t i = 1; i < held.size(); ++i) {
            std::string name = held[i];
            // If width1 were taken, this would try width11, then width12. Here the held names are
            // distinct and none is "scatter", so each passes at the first lookup.
            for (int n = 1; names.count(name); ++n) name = held[i] + std::to_string(n);
            names.insert(name);
            placed[held[i]] = name;
        }
        std::vector<std::pair<std::string, std::string>> links;
        std::unordered_map<std::string, std::vector<std::string>> downstream;
        std::unordered_map<std::string, int> feeding;
        for (const auto& link : heldLinks) {
            // Both ends were placed above, so operator[] finds them and adds no empty names.
            links.emplace_back(placed[link.first], placed[link.second]);
            downstream[links.back().first].push_back(links.back().second);
            // Counts the links that arrive at each node. The emplace below adds the source with 0
            // only if it is not there yet, so it never resets a count: after scatter to width1 and
            // width1 to width2, scatter has 0 and both widths have 1.
            ++feeding[links.back().second];
            feeding.emplace(links.back().first, 0);
        }
        std::vector<std::string> ready;
        // Only nodes with nothing feeding them can start the ordering; in this chain that is the
        // scatter alone.
        for (const auto& entry : feeding)
            if (entry.second == 0) ready.push_back(entry.first);
        std::size_t ordered = 0;
        while (!ready.empty()) {
            // Has to be a copy: pop_back destroys the string in the vector, and the pushes below
            // may move the rest.
            const std::string name = ready.back();
            ready.pop_back();
            // Reaches count + 1 for this chain, the scatter and every Width. Nodes on a cycle
            // would never drop to 0, so they would leave the total short.
            ++ordered;
            for (const std::string& to : downstream[name])
                if (--feeding[to] == 0) ready.push_back(to);
        }
        std::unordered_map<std::string, std::string> path;
        // Keyed by the placed name, so that links, which hold placed names, can be looked up:
        // width1 becomes chain/width1.
        for (std::size_t i = 1; i < held.size(); ++i) path[placed[held[i]]] = "chain/" + held[i];
        for (auto& link : links) {
            // The scatter lies outside the Compound and has no path, so the source of the first
            // link is not found and keeps its name. Every target is a held Width, so at() below
            // finds it.
            const auto from = path.find(link.first);
            if (from != path.end()) link.first = from->second;
            link.second = path.at(link.second);
        }
        benchmark::DoNotOptimize(ordered);
        benchmark::DoNotOptimize(links.data());
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
// Takes the same lengths as the flatten benchmark, so that the two can be compared row by row.
BENCHMARK(BM_FlattenChainPlainAnchor)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_Connect500(benchmark::State& state) {
    quorvane::GraphEdit edit(chainGraph(500));
    for (auto _ : state) {
        // The disconnect that follows is part of the measured time; it frees the input again so
        // that the next connect meets the same graph.
        edit.connect("n498", "n499", "strands");
        benchmark::DoNotOptimize(edit.disconnect("n499", "strands"));
    }
}
BENCHMARK(BM_Connect500)->Unit(benchmark::kMicrosecond);

void BM_Connect500ParseAndDumpAnchor(benchmark::State& state) {
    const std::string text = chainGraph(500);
    for (auto _ : state) {
        // Parsed anew each time from text made before the loop, so one iteration is a full read
        // and a full write.
        const json graph = json::parse(text);
        benchmark::DoNotOptimize(graph.dump());
    }
}
BENCHMARK(BM_Connect500ParseAndDumpAnchor)->Unit(benchmark::kMicrosecond);

void BM_Flatten100Compounds(benchmark::State& state) {
    const quorvane::GraphEdit edit(compoundsGraph(100, 10));
    for (auto _ : state) {
        // The copy keeps edit unflattened for the next iteration, and its cost is included in the
        // time.
        quorvane::GraphEdit copy(edit);
        benchmark::DoNotOptimize(copy.flattenCompounds());
    }
}
BENCHMARK(BM_Flatten100Compounds)->Unit(benchmark::kMillisecond);

void BM_Flatten100LoadFlatAnchor(benchmark::State& state) {
    quorvane::GraphEdit edit(compoundsGraph(100, 10));
    // Flattening and writing happen once, before the loop, so the anchor times only the loading of
    // the flat text.
    edit.flattenCompounds();
    const std::string flat = edit.toJson();
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::loadGraphJson(flat));
}
BENCHMARK(BM_Flatten100LoadFlatAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
