// A chain of groom files linked by Reference nodes (the top file references
// the first link, each link the next, the last one scatters strands), opened
// and viewed cold at 1 to 40 links: each file read once and its reads worked
// out once, so the cost grows by one file per link, and past sixteen links
// the view is refused at the seventeenth without walking the rest. Beside it,
// in the same run, the anchor: a plain program that reads each file once,
// parses its text and follows its one path, and a memcpy of the viewed
// strands' bytes.

#include "bench_memcpy.h"

#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/groom_session.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

constexpr int kMostLinks = 40;
// The anchor's bound on a file it reads, as the engine bounds its reads;
// the chain's files are a few kilobytes.
constexpr std::uintmax_t kLargestFile = std::uintmax_t(1) << 30;

// The chain lengths both benchmarks run over, in milliseconds of real time.
void chainLengths(benchmark::internal::Benchmark* run) {
    for (const int links : {1, 2, 5, 10, 16, 20, kMostLinks}) run->Arg(links);
    run->ArgName("links")->Unit(benchmark::kMillisecond)->UseRealTime();
}

std::string linkName(int link) { return "link" + std::to_string(link) + ".groom"; }

// Files top.groom, link1.groom ... linkN.groom in a folder of their own per
// chain length; linkN scatters about 2,000 strands over a unit square.
struct Chain {
    fs::path folder;
    std::string top;
};

// Removed with the process's statics.
struct Chains {
    std::map<int, Chain> made;
    ~Chains() {
        std::error_code ignored;
        for (const auto& entry : made) fs::remove_all(entry.second.folder, ignored);
    }
};

const Chain& chainOf(int links) {
    static Chains all;
    std::map<int, Chain>& chains = all.made;
    auto found = chains.find(links);
    if (found != chains.end()) return found->second;
    Chain chain;
    chain.folder = fs::temp_directory_path() /
                   ("qv_reference_chain_bench_" + std::to_string(::getpid()) + "_" + std::to_string(links));
    fs::create_directories(chain.folder);
    const auto square = std::make_shared<const ScalpMesh>(ScalpMesh(
        {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}}, {{0, 1, 2}, {0, 2, 3}}));
    const auto write = [&](const std::string& name, const std::string& graph) {
        GroomFile groom;
        groom.data.scalp = square;
        groom.data.graphJson = graph;
        writeGroomFile((chain.folder / name).string(), groom);
    };
    write(linkName(links), R"({"version": 1, "nodes": [{"name": "scalp", "type": "Scalp"},
        {"name": "scatter", "type": "Scatter", "params": {"density": 2000}}],
        "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"}], "output": "scatter"})");
    for (int link = links - 1; link >= 0; --link) {
        const std::string graph =
            R"({"version": 1, "nodes": [{"name": "ref", "type": "Reference", "params": {"path": ")" +
            linkName(link + 1) + R"("}}], "output": "ref"})";
        write(link == 0 ? "top.groom" : linkName(link), graph);
    }
    chain.top = (chain.folder / "top.groom").string();
    return chains.emplace(links, std::move(chain)).first->second;
}

std::size_t strandBytes(const StrandSet& strands) {
    return strands.positions().size() * sizeof(Vec3f) + strands.roots().size() * sizeof(StrandRoot);
}

// Cold: the process caches are released first, so every file is read again.
void BM_ReferenceChainView(benchmark::State& state) {
    const int links = static_cast<int>(state.range(0));
    const Chain& chain = chainOf(links);
    std::size_t bytes = 0;
    std::string error;
    for (auto _ : state) {
        state.PauseTiming();
        releaseProcessCaches();
        state.ResumeTiming();
        GroomScene scene(chain.top);
        const ViewResult& view = scene.view(ViewRequest{});
        const std::shared_ptr<const StrandSet> strands = view.strands();
        bytes = strands ? strandBytes(*strands) : 0;
        error = view.errors.empty() ? std::string() : view.errors.front();
        benchmark::DoNotOptimize(strands.get());
    }
    state.counters["links"] = links;
    state.counters["memcpy_ms"] = bytes > 0 ? quorvane::bench::memcpySeconds(bytes) * 1e3 : 0.0;
    state.SetLabel(error.empty() ? std::to_string(bytes) + " strand bytes" : "refused past sixteen links");
}
BENCHMARK(BM_ReferenceChainView)->Apply(chainLengths);

// The anchor: each file read from disk once, its text parsed and the one
// Reference path followed, no engine types in the loop; like the engine it
// reads no file more than sixteen links below the top one.
void BM_PlainChainRead(benchmark::State& state) {
    const int links = static_cast<int>(state.range(0));
    const Chain& chain = chainOf(links);
    std::size_t followed = 0;
    for (auto _ : state) {
        followed = 0;
        fs::path at = chain.top;
        for (;;) {
            // As the engine's reader: a regular file of a size it can hold.
            std::error_code failed;
            if (!fs::is_regular_file(at, failed) || fs::file_size(at, failed) > kLargestFile || failed) break;
            std::ifstream in(at, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
            std::string next;
            for (const nlohmann::json& node : file["graph"]["nodes"])
                if (node.value("type", "") == "Reference") next = node["params"].value("path", "");
            if (next.empty() || followed == 16) break;
            at = chain.folder / next;
            ++followed;
        }
    }
    state.counters["links"] = static_cast<double>(followed);
}
BENCHMARK(BM_PlainChainRead)->Apply(chainLengths);

}  // namespace
