// Parsing one wide ordered JSON object (the params of a library node, a
// preset's controls): the C-locale entry's ordered builder, linear in the
// object's width, against a plain program of the same algorithm (keys and
// numbers read into a vector of pairs beside a hash index of the keys) with
// a memcpy of the text's bytes, in the same run; and, for a few widths, the
// library's own builder, which compares each key with every member before it.
// The same for an object whose keys were chosen to share the low bits of the
// library's fixed string hash, which the index once placed keys by: its own
// keyed hash spreads them as it spreads any keys.

#include <quorvane/platform/json_parse.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// {"<key>":0,...} of `members` printable 8-byte keys whose std::hash values
// share their low bits up to the slots an object this wide is indexed in.
std::string collidingObjectText(int64_t members) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::size_t slots = 64;
    while (slots < 4 * static_cast<std::size_t>(members)) slots *= 2;
    std::string text = "{";
    std::size_t target = 0;
    int64_t found = 0;
    for (uint64_t n = 0; found < members; ++n) {
        std::string key(8, '0');
        for (uint64_t i = 0, x = n; i < 8; ++i, x /= 62) key[7 - i] = digits[x % 62];
        const std::size_t low = std::hash<std::string_view>()(key) & (slots - 1);
        if (found == 0) target = low;
        if (low != target) continue;
        text += (found ? ",\"" : "\"") + key + "\":" + std::to_string(found);
        ++found;
    }
    return text + "}";
}

void parseOrdered(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        const ordered_json value = quorvane::platform::parseJsonC<ordered_json>(text);
        benchmark::DoNotOptimize(value.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

void BM_ParseWideOrderedObject(benchmark::State& state) { parseOrdered(state, wideObjectText(state.range(0))); }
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
void plainRead(benchmark::State& state, const std::string& text) {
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

void BM_ParseWideOrderedObjectPlainAnchor(benchmark::State& state) { plainRead(state, wideObjectText(state.range(0))); }
BENCHMARK(BM_ParseWideOrderedObjectPlainAnchor)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(160000)
    ->Arg(640000)
    ->Unit(benchmark::kMillisecond);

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

// Keys chosen against the library's string hash, read by the ordered entry
// and by the plain program of the same algorithm.
void BM_ParseCollidingOrderedObject(benchmark::State& state) {
    parseOrdered(state, collidingObjectText(state.range(0)));
}
BENCHMARK(BM_ParseCollidingOrderedObject)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ParseCollidingOrderedObjectPlainAnchor(benchmark::State& state) {
    plainRead(state, collidingObjectText(state.range(0)));
}
BENCHMARK(BM_ParseCollidingOrderedObjectPlainAnchor)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
