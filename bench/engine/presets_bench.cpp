// Presets: fitting a groom-sized preset to a scalp's size, against the JSON
// library parsing and writing the same text (the anchor).

#include <quorvane/presets/preset_fit.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using ojson = nlohmann::ordered_json;

// A look node of a built-in type with authored measuring and plain params.
ojson lookNode(int i) {
    static const char* const types[] = {"Length", "Width", "Noise", "Clump", "Curl", "Gravity"};
    ojson node = {{"name", "n" + std::to_string(i)}, {"type", types[i % 6]}, {"ui", {{"x", i * 10.0}, {"y", 0.0}}}};
    if (i % 3 != 2) node["params"] = {{"length", 1.5 + i}, {"amount", 0.25}, {"seed", i}};
    return node;
}

// count nodes at the top, every tenth a Compound of nine inner nodes, with
// controls tied to measuring params.
std::string presetText(int count) {
    ojson nodes = ojson::array();
    ojson connections = ojson::array();
    int made = 0;
    for (int i = 0; made < count; ++i) {
        if (i % 10 == 9 && made + 10 <= count) {
            ojson inner = ojson::array();
            for (int k = 0; k < 9; ++k) inner.push_back(lookNode(i * 100 + k));
            nodes.push_back(
                {{"name", "c" + std::to_string(i)},
                 {"type", "Compound"},
                 {"params", {{"definition", {{"graph", {{"nodes", inner}}}, {"expose", ojson::object()}}}}}});
            made += 10;
        } else {
            ojson node = lookNode(i);
            if (i % 7 == 0) node["paramControls"] = {{"length", "c" + std::to_string(i)}};
            nodes.push_back(node);
            ++made;
        }
        if (i > 0)
            connections.push_back(
                {{"from", "n" + std::to_string(i - 1)}, {"to", "n" + std::to_string(i)}, {"input", "strands"}});
    }
    ojson controls = ojson::object();
    for (int i = 0; i < count; i += 7) controls["ctl_c" + std::to_string(i)] = 2.0;
    return ojson{{"version", 1}, {"size", 10.0}, {"nodes", nodes}, {"connections", connections}, {"controls", controls}}
        .dump();
}

// FNV-1a of the output, printed so a faster path can be checked to write
// the same bytes.
uint64_t digest(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

void BM_FitPresetJson(benchmark::State& state) {
    const std::string text = presetText(static_cast<int>(state.range(0)));
    std::string fitted;
    for (auto _ : state) {
        fitted = quorvane::fitPresetJson(text, 20.0);
        benchmark::DoNotOptimize(fitted.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    static bool printed = false;
    if (!printed) {
        std::fprintf(stderr, "fitted preset: %zu bytes, digest %016llx\n", fitted.size(),
                     static_cast<unsigned long long>(digest(fitted)));
        printed = true;
    }
}
BENCHMARK(BM_FitPresetJson)->Arg(300)->Unit(benchmark::kMicrosecond);

// Anchor: the same text parsed and written by the JSON library alone.
void BM_FitPresetJsonAnchor_ParseDump(benchmark::State& state) {
    const std::string text = presetText(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ojson::parse(text, nullptr, false).dump());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FitPresetJsonAnchor_ParseDump)->Arg(300)->Unit(benchmark::kMicrosecond);

// Anchor: the fitted text, larger by the defaults written in, parsed and
// written again.
void BM_FitPresetJsonAnchor_ParseDumpOutput(benchmark::State& state) {
    const std::string text = quorvane::fitPresetJson(presetText(static_cast<int>(state.range(0))), 20.0);
    for (auto _ : state) benchmark::DoNotOptimize(ojson::parse(text, nullptr, false).dump());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FitPresetJsonAnchor_ParseDumpOutput)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace
