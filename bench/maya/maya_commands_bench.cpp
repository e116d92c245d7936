// The statistics command's point answer: `quorvaneGraphStats -points` on a
// groom of 100k strands of 16 points, through the stand-in's command runner.
// Against, in the same run: a plain snprintf of the same floats into one
// buffer, and a memcpy of the answer's bytes.

#include "bench_memcpy.h"
#include "maya_grid_graph.h"

#include "graph_stats_command.h"
#include "groom_shape.h"
#include "node_scene.h"
#include "shape_types.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <mayastandin/scene.h>

#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::maya;

// A 400 x 250 grid of roots, each strand resampled to 15 segments.
const std::string kGraph = quorvane::bench::gridStrandGraph(250, 400, 15);

// Each benchmark makes its own scene and empties it when done.
GroomShape* statsShape() {
    mayastandin::reset();
    testing::registerShapeTypes();
    MObject plugin;
    MFnPlugin fn(plugin, "Quorvane", "0.35.2");
    fn.registerCommand("quorvaneGraphStats", GraphStatsCmd::creator, GraphStatsCmd::newSyntax);
    const mayastandin::GroomNodes nodes = testing::createGroomOn("groom1", testing::gridMesh(10, 10, 10.0f));
    testing::setText(nodes.shape, "graph", kGraph);
    auto* shape = dynamic_cast<GroomShape*>(MFnDependencyNode(nodes.shape).userNode());
    shape->shownStrands();  // evaluated once, outside the timings
    return shape;
}

void BM_GraphStatsPoints(benchmark::State& state) {
    GroomShape* shape = statsShape();
    for (auto _ : state) benchmark::DoNotOptimize(mayastandin::runCommand("quorvaneGraphStats -points groom1Shape"));
    state.counters["strands"] = static_cast<double>(shape->shownStrands()->strandCount());
    state.counters["points"] = static_cast<double>(shape->shownStrands()->pointCount());
    mayastandin::reset();
}
BENCHMARK(BM_GraphStatsPoints)->Unit(benchmark::kMillisecond);

// The plain program: every coordinate printed into one buffer.
void BM_SnprintfOfTheFloats(benchmark::State& state) {
    const auto strands = statsShape()->shownStrands();
    const std::vector<Vec3f>& points = strands->positions();
    std::vector<float> values;
    values.reserve(points.size() * 3);
    for (const Vec3f& p : points) values.insert(values.end(), {p.x, p.y, p.z});
    std::vector<char> buffer(values.size() * 18 + 1);
    for (auto _ : state) {
        char* at = buffer.data();
        char* const end = buffer.data() + buffer.size();
        for (float v : values) at += std::snprintf(at, static_cast<size_t>(end - at), "%.9g ", v);
        benchmark::DoNotOptimize(at);
    }
    state.counters["bytes"] = static_cast<double>(buffer.size());
    mayastandin::reset();
}
BENCHMARK(BM_SnprintfOfTheFloats)->Unit(benchmark::kMillisecond);

// The answer's bytes: three doubles per point.
void BM_MemcpyOfTheAnswer(benchmark::State& state) {
    const std::size_t bytes = statsShape()->shownStrands()->pointCount() * 3 * sizeof(double);
    mayastandin::reset();
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfTheAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
