// insertPresetJson of a small look into a 200-node graph, beside the JSON
// library parsing and writing the same texts in the same run.

#include <quorvane/presets/preset_insert.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <string>

namespace {

// Four of its names, scalp, guides, scatter and interpolate, are also node names in the graph
// built below, so the insert meets names already taken; length, width and out are not.
const char* kPreset = R"({"version": 1, "size": 10,
  "nodes": [{"name": "scalp", "type": "Scalp"}, {"name": "guides", "type": "Guides"},
    {"name": "scatter", "type": "Scatter"}, {"name": "interpolate", "type": "Interpolate"},
    {"name": "length", "type": "Length"}, {"name": "width", "type": "Width"}, {"name": "out", "type": "Output"}],
  "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
    {"from": "scatter", "to": "interpolate", "input": "strands"},
    {"from": "guides", "to": "interpolate", "input": "guides"},
    {"from": "interpolate", "to": "length", "input": "strands"},
    {"from": "length", "to": "width", "input": "strands"}, {"from": "width", "to": "out", "input": "strands"}],
  "output": "out"})";

// Scalp, guides, scatter and interpolate, then a chain of Width nodes into the Output.
std::string graphOf(int nodes) {
    // nlohmann::json keeps object keys sorted, so the dumped text starts with connections and not
    // version, whatever the order written here.
    nlohmann::json graph = nlohmann::json::parse(R"({"version": 1, "nodes": [
        {"name": "scalp", "type": "Scalp", "ui": {"x": 0, "y": 0}},
        {"name": "guides", "type": "Guides", "ui": {"x": 0, "y": 120}},
        {"name": "scatter", "type": "Scatter", "ui": {"x": 240, "y": 0}},
        {"name": "interpolate", "type": "Interpolate", "ui": {"x": 480, "y": 0}}],
      "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
        {"from": "scatter", "to": "interpolate", "input": "strands"},
        {"from": "guides", "to": "interpolate", "input": "guides"}]})");
    std::string previous = "interpolate";
    // The 5 stands for the four nodes above and the Output below: graphOf(200) adds width0 to
    // width194, 200 nodes in all. For 5 or fewer the loop adds none, and interpolate feeds the
    // Output directly.
    for (int i = 0; i < nodes - 5; ++i) {
        const std::string name = "width" + std::to_string(i);
        // A braced list whose items are all pairs starting with a string becomes a JSON object, so
        // this pushes one object with a nested ui. The x positions carry on in steps of 240 from
        // interpolate at 480: width0 is at 720, width1 at 960.
        graph["nodes"].push_back({{"name", name}, {"type", "Width"}, {"ui", {{"x", 720 + 240 * i}, {"y", 0}}}});
        graph["connections"].push_back({{"from", previous}, {"to", name}, {"input", "strands"}});
        previous = name;
    }
    graph["nodes"].push_back({{"name", "output"}, {"type", "Output"}, {"ui", {{"x", 240 * nodes}, {"y", 0}}}});
    graph["connections"].push_back({{"from", previous}, {"to", "output"}, {"input", "strands"}});
    graph["output"] = "output";
    return graph.dump();
}

void BM_InsertPresetJson(benchmark::State& state) {
    const std::string graph = graphOf(static_cast<int>(state.range(0)));
    std::string name;
    // Each pass gets the same constant graph text and its result is dropped, so the graph stays at
    // its starting size however many passes run.
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::insertPresetJson(graph, kPreset, 20.0, "", "", name));
}
BENCHMARK(BM_InsertPresetJson)->Arg(200)->Unit(benchmark::kMicrosecond);

// The anchor: parsing and writing the graph and the preset once each.
void BM_InsertPresetJsonAnchor_ParseDump(benchmark::State& state) {
    const std::string graph = graphOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The two texts are parsed and written separately and never merged, so the gap between
        // this time and the insert's is what the insert costs beyond plain JSON work. ordered_json
        // keeps members in the order they were read.
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(graph).dump());
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(kPreset).dump());
    }
}
BENCHMARK(BM_InsertPresetJsonAnchor_ParseDump)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
