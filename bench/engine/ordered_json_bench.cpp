// Parsing one wide ordered JSON object (the params of a library node, a
// preset's controls): the C-locale entry's ordered builder, linear in the
// object's width, against a plain program of the same algorithm (keys and
// numbers read into a vector of pairs beside a hash index of the keys) with
// a memcpy of the text's bytes, in the same run; and, for a few widths, the
// library's own builder, which compares each key with every member before it.

#include <quorvane/platform/json_parse.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using nlohmann::ordered_json;

// {"param0":0,"param1":1,...}: about 14 bytes a member.
std::string wideObjectText(int64_t members) {
    std::string text = "{";
    for (int64_t i = 0; i < members; ++i)
        text += (i ? ",\"param" : "\"param") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

void BM_ParseWideOrderedObject(benchmark::State& state) {
    const std::string text = wideObjectText(state.range(0));
    for (auto _ : state) {
        const ordered_json value = quorvane::platform::parseJsonC<ordered_json>(text);
        benchmark::DoNotOptimize(value.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseWideOrderedObject)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Arg(640000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The same object read by hand: each key and number scanned, the key looked
// up in a hash index beside the ordered members and appended when new; then
// a memcpy of the text.
void BM_ParseWideOrderedObjectPlainAnchor(benchmark::State& state) {
    const std::string text = wideObjectText(state.range(0));
    std::string copy(text.size(), '\0');
    for (auto _ : state) {
        std::vector<std::pair<std::string, int64_t>> members;
        std::unordered_map<std::string, std::size_t> index;
        for (std::size_t at = 1; at < text.size() && text[at] == '"';) {
            const std::size_t close = text.find('"', at + 1);
            std::string key = text.substr(at + 1, close - at - 1);
            char* end = nullptr;
            const int64_t number = std::strtoll(text.c_str() + close + 2, &end, 10);
            const auto placed = index.emplace(key, members.size());
            if (placed.second)
                members.emplace_back(std::move(key), number);
            else
                members[placed.first->second].second = number;
            at = static_cast<std::size_t>(end - text.c_str()) + 1;
        }
        benchmark::DoNotOptimize(members.data());
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseWideOrderedObjectPlainAnchor)->Arg(10000)->Arg(40000)->Arg(160000)->Arg(640000)->Unit(benchmark::kMillisecond);

// The library's own builder, as every ordered parse was built before: n²/2
// key comparisons.
void BM_ParseWideOrderedObjectLibraryBuilder(benchmark::State& state) {
    const std::string text = wideObjectText(state.range(0));
    for (auto _ : state) {
        ordered_json value;
        nlohmann::detail::json_sax_dom_parser<ordered_json> builder(value, true);
        benchmark::DoNotOptimize(quorvane::platform::saxParseJsonC<ordered_json>(text, &builder));
        benchmark::DoNotOptimize(value.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseWideOrderedObjectLibraryBuilder)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
