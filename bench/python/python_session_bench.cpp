// Cost of the session and display bindings: an unchanged view and an
// unchanged display update called from Python against the same engine calls
// from C++ (the binding's per-call overhead), and numpy.asarray of the strand
// lines' positions at 1K and 1M strands x 16 points beside a memcpy of the
// larger stream.

#include <quorvane/display/display.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>

#include <benchmark/benchmark.h>
#include "memcpy_loop.h"
#include "python_embed.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Read by both languages: the Python script opens it through the path variable and the C++
// benchmarks through readGroomFile.
const std::string kPatch = std::string(QUORVANE_SOURCE_DIR) + "/examples/patch/patch.groom";
// Every view request in this file uses this one time, so repeated requests are identical and count
// as unchanged.
constexpr double kTime = 1.0 / 24.0;

// The shipped patch with its Scatter at `strands` strands, resampled to 16 points.
py::object patchSession(int64_t strands) {
    py::module_& core = quorvaneCore();  // the interpreter first
    py::dict scope;
    scope["q"] = core;
    scope["path"] = kPatch;
    scope["strands"] = strands;
    // Density scales linearly from 80 at 8437 strands, so 1,000,000 strands need about 9482. Links
    // into output are dropped first, then resample is spliced between width and output, where 15
    // segments give 16 points. At exactly 8437 the edited graph is not applied and the session
    // keeps the file's own, without the resample node.
    py::exec(R"(
import json
with open(path) as f:
    graph = json.load(f)["graph"]
for node in graph["nodes"]:
    if node["name"] == "scatter":
        node["params"]["density"] = 80.0 * strands / 8437.0
graph["nodes"].append({"name": "resample", "type": "Resample", "params": {"segments": 15}})
graph["connections"] = [c for c in graph["connections"] if c["to"] != "output"]
graph["connections"] += [{"from": "width", "input": "strands", "to": "resample"},
                         {"from": "resample", "input": "strands", "to": "output"}]
session = q.GroomSession.from_groom_file(path)
if strands != 8437:
    session.set_graph_json(graph)
)", scope);
    return scope["session"];
}

void BM_ViewUnchangedPython(benchmark::State& state) {
    // 8437 leaves the file's graph as it is, which makes this session comparable with the C++ one
    // read straight from the file.
    py::object session = patchSession(8437);
    py::object view = session.attr("view");
    // Untimed first view, which does the real work; the loop then repeats the same request.
    view(py::arg("time") = kTime);
    for (auto _ : state) benchmark::DoNotOptimize(view(py::arg("time") = kTime).ptr());
}

void BM_ViewUnchangedCpp(benchmark::State& state) {
    quorvane::GroomFile file = quorvane::readGroomFile(kPatch);
    quorvane::GroomSession session(file.data);
    quorvane::ViewRequest request;
    request.time = kTime;
    // Brings the session to the same warmed state as the Python version before timing starts.
    session.view(request);
    for (auto _ : state) {
        // The binding copies the session's record into its own.
        quorvane::ViewResult copy = session.view(request);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_DisplayUpdateUnchangedPython(benchmark::State& state) {
    py::object session = patchSession(8437);
    py::object view = session.attr("view")(py::arg("time") = kTime);
    py::object builder = quorvaneCore().attr("DisplayBuilder")();
    py::object settings = quorvaneCore().attr("DisplaySettings")();
    py::object update = builder.attr("update");
    // The first update builds the display items. After it the view and settings objects stay the
    // same, so the loop measures an update with nothing new to build.
    update(view, settings);
    for (auto _ : state) benchmark::DoNotOptimize(update(view, settings).ptr());
}

void BM_DisplayUpdateUnchangedCpp(benchmark::State& state) {
    quorvane::GroomFile file = quorvane::readGroomFile(kPatch);
    quorvane::GroomSession session(file.data);
    quorvane::ViewRequest request;
    request.time = kTime;
    const quorvane::ViewResult view = session.view(request);
    quorvane::DisplayBuilder builder;
    const quorvane::DisplaySettings settings;
    builder.update(quorvane::displayInputsFromView(view), settings);
    // The inputs are derived from the view inside the loop, since the Python update also receives
    // a view rather than prepared inputs. update returns a reference, so its address is enough to
    // keep the call from being optimized away.
    for (auto _ : state) benchmark::DoNotOptimize(&builder.update(quorvane::displayInputsFromView(view), settings));
}

void BM_LinesPositionsOfPython(benchmark::State& state) {
    py::object session = patchSession(state.range(0));
    py::object view = session.attr("view")(py::arg("time") = kTime);
    py::object builder = quorvaneCore().attr("DisplayBuilder")();
    py::object items = builder.attr("update")(view, quorvaneCore().attr("DisplaySettings")());
    // Holding the geometry object across the loop leaves the items lookup out of the timing;
    // reading its positions attribute is still timed.
    py::object geometry = items["strands"].attr("geometry");
    py::object asarray = py::module_::import("numpy").attr("asarray");
    // Reports the size really drawn, because the scaled density hits the requested strand count
    // only roughly.
    state.counters["vertices"] = geometry.attr("vertex_count").cast<double>();
    for (auto _ : state) benchmark::DoNotOptimize(asarray(geometry.attr("positions")).ptr());
}

void BM_MemcpyLines(benchmark::State& state) {
    // Sized for 16 points of three floats per strand, matching the resampled patch: 192,000,000
    // bytes at 1M strands.
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 16 * 3 * sizeof(float);
    quorvane::bench::memcpyLoop(state, bytes);
}

}  // namespace

BENCHMARK(BM_ViewUnchangedPython)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewUnchangedCpp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayUpdateUnchangedPython)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayUpdateUnchangedCpp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinesPositionsOfPython)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
// Reported in milliseconds, unlike the microseconds of the rows above, so convert before comparing
// it with the positions benchmark.
BENCHMARK(BM_MemcpyLines)->Arg(1000000)->Unit(benchmark::kMillisecond);
