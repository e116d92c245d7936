// The node library: a first scan of a folder of node files, a cached look
// by id, and loading graphs of library nodes. Anchors in the same run: the
// JSON library parsing the same files, a std::map find, and the same graph
// with each node's definition embedded.

#include <quorvane/graph/graph_json.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/nodes/node_library.h>

#include "nodes/node_library_state.h"

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

constexpr int kFiles = 500;
constexpr int kGraphNodes = 200;

std::string nodeId(int i) { return "bench.node_" + std::to_string(i); }

// Only the id and label change with i, so the files have nearly the same size and cost. Each one
// exposes a single param, thick, whose target w.width names the Width node between the inner Input
// and Output.
std::string nodeFile(int i) {
    return R"({"qvnode": 1, "id": ")" + nodeId(i) + R"(", "version": 1, "label": "Node )" + std::to_string(i) +
           R"(", "category": "shape", "description": "A bench node", "inputs": [{"name": "strands"}],
           "params": [{"name": "thick", "target": "w.width", "default": 0.01}],
           "graph": {"nodes": [{"name": "in", "type": "Input", "params": {"name": "strands"}},
           {"name": "w", "type": "Width", "params": {"width": 0.01}}, {"name": "o", "type": "Output"}],
           "connections": [{"from": "in", "to": "w", "input": "strands"}, {"from": "w", "to": "o",
           "input": "strands"}], "output": "o"}})";
}

// One folder of node files for the whole run.
const std::string& benchFolder() {
    // A static local is initialised once, on the first call, so whichever benchmark asks first
    // writes the files and the others reuse them. Callers ask before their timed loop, which keeps
    // the writing out of the measurement.
    static const std::string folder = [] {
        const fs::path path = fs::temp_directory_path() / ("qv-nodes-bench-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left: the parse anchor reads
        // every entry in the folder but counts kFiles items per pass, so a stray file would skew
        // its rate.
        fs::remove_all(path);
        fs::create_directories(path);
        for (int i = 0; i < kFiles; ++i) std::ofstream(path / (nodeId(i) + ".qvnode"), std::ios::binary) << nodeFile(i);
        // std::atexit takes a plain function pointer, so the lambda can't capture path and builds
        // it again from the process id; the two expressions must stay the same. The error_code
        // overload keeps a failed removal from throwing, as an exception leaving an exit handler
        // ends in std::terminate.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("qv-nodes-bench-" + std::to_string(::getpid())), ec);
        });
        return path.string();
    }();
    return folder;
}

void BM_FirstScanOfNodeFiles(benchmark::State& state) {
    const std::vector<std::string> folders{benchFolder()};
    for (auto _ : state) benchmark::DoNotOptimize(scanNodeFolders(folders));
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FirstScanOfNodeFiles)->Unit(benchmark::kMillisecond);

void BM_AnchorParseNodeFiles(benchmark::State& state) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(benchFolder())) files.push_back(entry.path());
    for (auto _ : state) {
        // Each pass opens and reads the files again, so the time covers file reads as well as
        // parsing, but not the folder listing above.
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_AnchorParseNodeFiles)->Unit(benchmark::kMillisecond);

// Time stands still, so every look falls within the cache's window.
void useBenchLibrary() {
    // The clock and folder are set before the refresh and the first listing, whose result is
    // dropped: it is asked for here so that its cost falls before the caller's loop.
    detail::setNodeLibraryClock([] { return int64_t(0); });
    setShippedNodeDir(benchFolder());
    refreshNodeLibrary();
    libraryEntries();
}

void BM_CachedFindLibraryEntry(benchmark::State& state) {
    useBenchLibrary();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findLibraryEntry(nodeId(i)));
        // Goes through ids 0 to 499 and back to 0, so each id asked for has a file. Building the
        // id string is timed here and in the map anchor alike.
        i = (i + 1) % kFiles;
    }
}
BENCHMARK(BM_CachedFindLibraryEntry);

void BM_AnchorMapFind(benchmark::State& state) {
    std::map<std::string, LibraryNodeInfo> records;
    for (const LibraryNodeInfo& record : scanNodeFolders({benchFolder()})) records.emplace(record.id, record);
    int i = 0;
    for (auto _ : state) {
        const auto found = records.find(nodeId(i));
        // A hit is copied into the optional, so the anchor pays for a record copy as well as the
        // tree search.
        benchmark::DoNotOptimize(found != records.end() ? std::optional<LibraryNodeInfo>(found->second) : std::nullopt);
        i = (i + 1) % kFiles;
    }
}
BENCHMARK(BM_AnchorMapFind);

// Joins nodes that are already JSON text. The output is fixed as n0, so the list must hold a node
// of that name; both callers name theirs n0 to n199.
std::string graphOf(const std::vector<std::string>& nodes) {
    std::string text = R"({"version": 1, "nodes": [)";
    for (std::size_t i = 0; i < nodes.size(); ++i) text += (i ? ", " : "") + nodes[i];
    return text + R"(], "connections": [], "output": "n0"})";
}

void BM_LoadLibraryNodes(benchmark::State& state) {
    useBenchLibrary();
    std::vector<std::string> nodes;
    for (int i = 0; i < kGraphNodes; ++i)
        nodes.push_back(R"({"name": "n)" + std::to_string(i) + R"(", "type": "node:)" + nodeId(i) + R"("})");
    const std::string graph = graphOf(nodes);
    for (auto _ : state) benchmark::DoNotOptimize(loadGraphJson(graph));
    state.SetItemsProcessed(state.iterations() * kGraphNodes);
}
BENCHMARK(BM_LoadLibraryNodes)->Unit(benchmark::kMillisecond);

void BM_AnchorLoadEmbeddedDefinitions(benchmark::State& state) {
    useBenchLibrary();
    std::vector<std::string> nodes;
    // Node i takes the definition of file i, which exists because kGraphNodes (200) is below
    // kFiles (500). The definition is pasted in unquoted, as a JSON value and not a string.
    for (int i = 0; i < kGraphNodes; ++i)
        nodes.push_back(R"({"name": "n)" + std::to_string(i) + R"(", "type": "Compound", "params": {"definition": )" +
                        findLibraryEntry(nodeId(i))->definition + "}}");
    const std::string graph = graphOf(nodes);
    for (auto _ : state) benchmark::DoNotOptimize(loadGraphJson(graph));
    state.SetItemsProcessed(state.iterations() * kGraphNodes);
}
BENCHMARK(BM_AnchorLoadEmbeddedDefinitions)->Unit(benchmark::kMillisecond);

}  // namespace
