// The simulate command's status report of a groom with 20 Simulate nodes,
// each with five cached frames, through the Maya stand-in with the plug-in
// loaded (object lookup, the shape's evaluation check, the session's status
// and the JSON), against the session's status alone and a plain program of
// the same JSON text from plain records with a memcpy of its bytes, in the
// same run.

#include "bench_memcpy.h"
#include "groom_shape.h"
#include "node_scene.h"
#include "plugin_entry.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MTime.h>
#include <mayastandin/scene.h>

#include <quorvane/session/groom_session.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kNodes = 20;

// Hands back the plug-in object through the argument and returns the shape, or null when the
// plug-in does not load, the node is not a GroomShape or the simulate command fails. Callers test
// for null before timing anything.
quorvane::maya::GroomShape* prepareScene(MObject& plugin) {
    mayastandin::reset();
    mayastandin::setMelAnswer("file -q -sceneName", "");
    mayastandin::setMayaState(1);
    plugin = mayastandin::pluginObject("Quorvane");
    if (!initializePlugin(plugin)) return nullptr;
    MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
    const auto patch = quorvane::maya::testing::buildPatchGroom("groom1");
    nlohmann::json graph = patch.document.at("graph");
    // The new nodes form a chain: sim0 reads guides, sim1 reads sim0, and so on to sim19, whose
    // name upstream holds after the loop.
    std::string upstream = "guides";
    for (int i = 0; i < kNodes; ++i) {
        const std::string name = "sim" + std::to_string(i);
        graph["nodes"].push_back({{"name", name}, {"type", "Simulate"}, {"params", nlohmann::json::object()}});
        graph["connections"].push_back({{"from", upstream}, {"to", name}, {"input", "guides"}});
        upstream = name;
    }
    // Moves the old link from guides to interpolate onto sim19, which puts the chain between the
    // two. The link from guides to sim0 keeps its source, because its target differs.
    for (auto& link : graph["connections"])
        if (link["from"] == "guides" && link["to"] == "interpolate") link["from"] = upstream;
    // The edits were made on a copy of the document's graph, so they reach the shape only through
    // this write, which must come before the simulate command.
    quorvane::maya::testing::setText(patch.nodes.shape, "graph", graph.dump());
    auto* shape = dynamic_cast<quorvane::maya::GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
    if (shape && !mayastandin::runCommand("quorvaneSimulate -toFrame 5 groom1", false)) return nullptr;
    return shape;
}

void BM_SimulateStatusCommand(benchmark::State& state) {
    MObject plugin;
    if (!prepareScene(plugin)) {
        state.SkipWithError("the scene did not load");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        if (!mayastandin::runCommand("quorvaneSimulate -status groom1", false)) state.SkipWithError("failed");
        bytes = mayastandin::lastResult().size();
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
    mayastandin::reset();
}
BENCHMARK(BM_SimulateStatusCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SessionSimulationStatus(benchmark::State& state) {
    MObject plugin;
    quorvane::maya::GroomShape* shape = prepareScene(plugin);
    if (!shape) {
        state.SkipWithError("the scene did not load");
        return;
    }
    quorvane::GroomSession& session = shape->session();
    for (auto _ : state) benchmark::DoNotOptimize(session.simulationStatus());
    mayastandin::reset();
}
BENCHMARK(BM_SessionSimulationStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Anchor: the same 13 keys of 20 plain records written with snprintf, then a
// memcpy of the text's bytes.
struct PlainRecord {
    char node[16];
    int start, first, last;
    unsigned long long frames, bytes, stamp;
    double stepMs;
};

void BM_PlainStatusTextAndMemcpy(benchmark::State& state) {
    std::vector<PlainRecord> records(kNodes);
    // Names start empty and are written by the next loop. The stamps differ by index: the first
    // ends in cdef and the last, 19 higher, in ce02.
    for (int i = 0; i < kNodes; ++i) records[i] = {{}, 1, 1, 5, 5, 123456, 0x1234567890abcdefULL + unsigned(i), 0.25};
    for (int i = 0; i < kNodes; ++i) std::snprintf(records[i].node, sizeof records[i].node, "sim%d", i);
    // snprintf returns the length it wanted, not what fitted, so used is right only while the text
    // fits. Twenty records of about 200 characters take some 4 KB of the 65,536 bytes.
    std::vector<char> text(1 << 16), copy(1 << 16);
    size_t used = 0;
    for (auto _ : state) {
        used = 0;
        text[used++] = '[';
        for (int i = 0; i < kNodes; ++i) {
            const PlainRecord& r = records[i];
            // Each later record starts on the terminating null of the one before, and the closing
            // bracket replaces the last null, so memcpy gets the text alone. The comma goes before
            // each record but the first.
            used += std::snprintf(text.data() + used, text.size() - used,
                                  "%s{\"bakeStale\":false,\"baked\":false,\"bakedFile\":\"\",\"bakedFirst\":0,"
                                  "\"bakedLast\":0,\"bytes\":%llu,\"frames\":%llu,\"live\":true,\"node\":\"%s\","
                                  "\"ranges\":[[%d,%d]],\"stamp\":\"%016llx\",\"startFrame\":%d,\"stepMs\":%g}",
                                  i ? "," : "", r.bytes, r.frames, r.node, r.first, r.last, r.stamp, r.start, r.stepMs);
        }
        text[used++] = ']';
        std::memcpy(copy.data(), text.data(), used);
        // Marks the copy as used, so the compiler can't drop the memcpy.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["json_bytes"] = static_cast<double>(used);
}
BENCHMARK(BM_PlainStatusTextAndMemcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Defines main, which runs the benchmarks registered in the files linked with it; a second one in
// such a file would clash.
BENCHMARK_MAIN();
