// What the MCP server's undo steps hold: 64 graph edits (Scatter's density
// set, one undo step each), and 16 edits of one guide each, on a groom whose
// guide hierarchy text is about 100 MB. "heldMB" is the bytes of the distinct texts the 64 steps keep,
// "hierarchyMB" the size of one hierarchy text, and "heldPerHierarchy" the
// first over the second: near 1 when the steps share the unchanged text
// (64 when each keeps its own copy).
//
// The anchor, BM_SharedTextsAnchor, is the same bookkeeping in plain C++:
// 64 steps of a label, a graph string and a shared pointer to one string of
// the hierarchy's size, each step comparing the current text with the
// newest step's as an edit does; beside it "memcpyMs" is one copy of the
// hierarchy's bytes.
#include "bench_memcpy.h"
#include "mcp_tools.h"
#include "open_grooms.h"

#include <quorvane/graph/graph_json.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

constexpr int kEdits = 64;
constexpr std::size_t kHierarchyBytes = 100u << 20;

// A hierarchy of straight 32-point guides on a 10 x 10 quad, grown until its
// text reaches about 100 MB.
const std::string& bigHierarchyText() {
    static const std::string text = [] {
        GuideHierarchy hierarchy;
        const int32_t group = hierarchy.addGroup("all", 0);
        std::string json;
        int32_t guides = 0;
        while (json.size() < kHierarchyBytes) {
            const int32_t batch =
                guides == 0 ? 20000
                            : static_cast<int32_t>(static_cast<double>(guides) *
                                                   (static_cast<double>(kHierarchyBytes) / json.size() - 1.0)) +
                                  100;
            for (int32_t g = 0; g < batch; ++g, ++guides) {
                std::vector<Vec3f> points;
                const float x = static_cast<float>(guides % 1000) * 0.01f;
                const float z = static_cast<float>(guides / 1000) * 0.0037f;
                for (int p = 0; p < 32; ++p) points.emplace_back(x, 0.1f * static_cast<float>(p), z);
                hierarchy.addGuide(group, std::move(points), TubeProfile{});
            }
            json = hierarchy.toJson();
        }
        return json;
    }();
    return text;
}

struct Fixture {
    std::unique_ptr<cli::McpTools> tools;
    cli::Groom* groom = nullptr;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture made;
        const std::filesystem::path root = std::filesystem::temp_directory_path() / "quorvane_undo_bench";
        std::filesystem::create_directories(root);
        made.tools = std::make_unique<cli::McpTools>(root.u8string(), std::string());
        GroomFile file;
        file.data.scalp = std::make_shared<const ScalpMesh>(
            ScalpMesh({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}}, {{0, 1, 2}, {0, 2, 3}}));
        file.data.graphJson = defaultGraphJson();
        file.data.hierarchyJson = bigHierarchyText();
        made.groom = &made.tools->impl().putGroom("g", std::make_unique<GroomScene>(std::move(file)));
        return made;
    }();
    return f;
}

// Scatter's density at the edit's own value: every edit changes the graph.
std::string withDensity(const std::string& graph, int edit) {
    const std::string key = "\"density\":";
    std::string changed = graph;
    const std::size_t at = changed.find(key);
    if (at == std::string::npos) return changed + " ";
    const std::size_t end = changed.find_first_of(",}", at);
    changed.replace(at + key.size(), end - at - key.size(), std::to_string(100 + edit));
    return changed;
}

// The distinct whole texts the steps and the groom's hierarchy tip keep,
// plus the changed runs of the hierarchy patches.
uint64_t heldBytes(const cli::Groom& groom) {
    std::set<const std::string*> distinct;
    uint64_t held = 0;
    const auto keep = [&](const cli::SharedText& text) {
        if (text && distinct.insert(text.get()).second) held += text->size();
    };
    keep(groom.hierarchyTip);
    for (const cli::UndoStep& step : groom.undo) {
        for (const cli::SharedText* text : {&step.graphJson, &step.hierarchyBefore, &step.hierarchyAfter}) keep(*text);
        held += step.hierarchy.bytes();
    }
    return held;
}

void BM_UndoStepsOfGraphEdits(benchmark::State& state) {
    Fixture& f = fixture();
    cli::Groom& groom = *f.groom;
    uint64_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        groom.undo.clear();
        state.ResumeTiming();
        for (int edit = 0; edit < kEdits; ++edit)
            f.tools->impl().edit(groom, "set scatter",
                                 [edit](std::string& graph, std::string&) { graph = withDensity(graph, edit); });
        state.PauseTiming();
        held = heldBytes(groom);
        state.ResumeTiming();
    }
    const double hierarchy = static_cast<double>(bigHierarchyText().size());
    state.counters["steps"] = static_cast<double>(groom.undo.size());
    state.counters["heldMB"] = static_cast<double>(held) / 1048576.0;
    state.counters["hierarchyMB"] = hierarchy / 1048576.0;
    state.counters["heldPerHierarchy"] = static_cast<double>(held) / hierarchy;
}
BENCHMARK(BM_UndoStepsOfGraphEdits)->Unit(benchmark::kMillisecond)->Iterations(2);

// Sixteen edits that each change one guide of the same groom, as set_tube
// does: "heldPerHierarchy" near 1 when the steps keep only the runs they
// change (16 when each keeps its own copy).
void BM_UndoStepsOfHierarchyEdits(benchmark::State& state) {
    Fixture& f = fixture();
    cli::Groom& groom = *f.groom;
    const std::string base = bigHierarchyText();
    uint64_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        groom.undo.clear();
        groom.scene->session->setHierarchyJson(base);
        state.ResumeTiming();
        for (int edit = 0; edit < 16; ++edit)
            f.tools->impl().edit(groom, "set tube", [edit](std::string&, std::string& hierarchy) {
                // One number a sixteenth of the way further in each time.
                const std::size_t at = hierarchy.find("0.1", hierarchy.size() / 16 * static_cast<std::size_t>(edit));
                if (at != std::string::npos) hierarchy[at + 2] = '2';
            });
        state.PauseTiming();
        held = heldBytes(groom);
        state.ResumeTiming();
    }
    const double hierarchy = static_cast<double>(base.size());
    state.counters["steps"] = static_cast<double>(groom.undo.size());
    state.counters["heldMB"] = static_cast<double>(held) / 1048576.0;
    state.counters["heldPerHierarchy"] = static_cast<double>(held) / hierarchy;
}
BENCHMARK(BM_UndoStepsOfHierarchyEdits)->Unit(benchmark::kMillisecond)->Iterations(2);

struct PlainStep {
    std::string label;
    std::string graph;
    std::shared_ptr<const std::string> hierarchy;
};

void BM_SharedTextsAnchor(benchmark::State& state) {
    const std::string& current = bigHierarchyText();
    const std::string graph = defaultGraphJson();
    uint64_t held = 0;
    for (auto _ : state) {
        std::vector<PlainStep> steps;
        for (int edit = 0; edit < kEdits; ++edit) {
            std::shared_ptr<const std::string> hierarchy;
            if (!steps.empty() && *steps.back().hierarchy == current)
                hierarchy = steps.back().hierarchy;
            else
                hierarchy = std::make_shared<const std::string>(current);
            steps.push_back(PlainStep{"set scatter", withDensity(graph, edit), std::move(hierarchy)});
        }
        held = steps.front().hierarchy->size();
        for (const PlainStep& step : steps) held += step.graph.size();
        benchmark::DoNotOptimize(steps.data());
    }
    state.counters["heldMB"] = static_cast<double>(held) / 1048576.0;
    state.counters["memcpyMs"] = bench::memcpySeconds(current.size()) * 1000.0;
}
BENCHMARK(BM_SharedTextsAnchor)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
