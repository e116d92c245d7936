#include <quorvane/foundation/float_array_fragments.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/schema.h>
#include <quorvane/foundation/version.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvane;

void BM_ExpandEnvironment(benchmark::State& state) {
    ::setenv("QV_BENCH_ROOT", "/studio/show/assets", 1);
    const std::string text = "$QV_BENCH_ROOT/chars/${QV_BENCH_ROOT}/%QV_BENCH_ROOT%/$UNSET_QV/maps/skin.1001.png";
    for (auto _ : state) benchmark::DoNotOptimize(expandEnvironment(text));
}
BENCHMARK(BM_ExpandEnvironment);

// Three search folders, the file found in the last: three status calls.
void BM_ResolvePathInFolders(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("qv_bench_paths_" + std::to_string(::getpid()));
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    fs::create_directories(root / "c/maps");
    std::ofstream(root / "c/maps/skin.png") << "x";
    const std::vector<std::string> folders = {(root / "a").string(), (root / "b").string(), (root / "c").string()};
    for (auto _ : state) benchmark::DoNotOptimize(resolvePathInFolders("maps/skin.png", folders));
    fs::remove_all(root);
}
BENCHMARK(BM_ResolvePathInFolders);

void BM_PortablePath(benchmark::State& state) {
    const std::vector<std::string> folders = {"/nowhere-qv/a", "/nowhere-qv/b/c"};
    for (auto _ : state) benchmark::DoNotOptimize(portablePath("/nowhere-qv/b/c/maps/../maps/skin.png", folders, true));
}
BENCHMARK(BM_PortablePath);

void BM_CompareVersions(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(compareVersions("v1.10.0-beta.2+build.7", "1.10.0-beta.10"));
}
BENCHMARK(BM_CompareVersions);

void BM_SchemaVersionOfText(benchmark::State& state) {
    const std::string text = R"({"version": 1, "nodes": [{"name": "scalp", "type": "Scalp"}], "connections": []})";
    for (auto _ : state) benchmark::DoNotOptimize(schemaVersionOfText(SchemaKind::Graph, text));
}
BENCHMARK(BM_SchemaVersionOfText);

// A dumped groom of 1,000 arrays of 1,000 floats each.
void BM_FloatArraySplice(benchmark::State& state) {
    FloatArrayFragments fragments;
    std::string dumped = "{\"guides\":[";
    std::string array = "[";
    for (int i = 0; i < 1000; ++i) array += (i ? ",0.123456" : "0.123456");
    array += "]";
    for (int g = 0; g < 1000; ++g) {
        if (g) dumped += ",";
        dumped += "{\"name\":\"guide" + std::to_string(g) + "\",\"points\":\"" + fragments.add(array) + "\"}";
    }
    dumped += "]}";
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = fragments.splice(dumped);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FloatArraySplice);

void BM_ProcessCacheBytes(benchmark::State& state) {
    static const bool registered = [] {
        for (const char* name : {"subdivision plans", "textures", "distance fields", "scalp mirrors", "scalp pieces",
                                 "surface graphs", "referenced grooms"})
            registerNamedCache(
                name, [] {}, [] { return std::size_t(1024); });
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    for (auto _ : state) benchmark::DoNotOptimize(processCacheBytes());
}
BENCHMARK(BM_ProcessCacheBytes);

}  // namespace
