// A drawn debug stroke of 50 points over the patch groom's guides through
// quorvaneBrushCtx, against the brush tool's own stroke of the same points
// through the same kind of host (the difference is the refreshes and the 51
// step reports), and a plain program that prints the same reports beside a
// copy of their bytes. Each stroke is undone outside the timing.

#include "brush_context.h"
#include "brush_context_cmd.h"
#include "brush_stroke_cmd.h"
#include "context_stroke_host.h"
#include "tools_patch_fixture.h"
#include "view_tools.h"

#include "bench_memcpy.h"

#include <maya/M3dView.h>
#include <maya/MFnPlugin.h>
#include <maya/MPoint.h>
#include <mayastandin/scene.h>

#include <quorvane/tools/brush_tool.h>
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/platform/json.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorvane::maya;

constexpr int kPoints = 50;

struct BrushScene : quorvane::maya::testing::ToolsPatchTest {
    void TestBody() override {}

    BrushContext* context = nullptr;
    std::vector<std::pair<float, float>> points;
    std::string command, undrawn;

    BrushScene() {
        // The stand-in's scene is made first, so that it outlives the reset
        // at exit that takes the groom's nodes down while it still stands.
        mayastandin::reset();
        std::atexit([] { mayastandin::reset(); });
        SetUp();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        fn.registerContextCommand(BrushContextCmd::kName, BrushContextCmd::creator, BrushStrokeCmd::kName,
                                  BrushStrokeCmd::creator, BrushStrokeCmd::newSyntax);
        mayastandin::runCommand("quorvaneBrushCtx brush1");
        context = static_cast<BrushContext*>(mayastandin::contextNamed("brush1"));
        mayastandin::setTool("brush1");
        // Across every guide's tip, at their mean height, 2 pixels apart.
        short lo = 32767, hi = -32768;
        double rows = 0.0;
        for (const quorvane::HierarchyGuide& guide : frameGuides()->guides) {
            const auto [x, y] = tipPixel(guide);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
            rows += y;
        }
        const float y = static_cast<float>(rows / frameGuides()->guides.size());
        const float from = lo - 20.0f, step = (hi - lo + 40.0f) / (kPoints - 1);
        command = "quorvaneBrushCtx -e -debugStroke \"draw";
        for (int i = 0; i < kPoints; ++i) {
            points.emplace_back(from + step * i, y);
            command += " " + std::to_string(points.back().first) + " " + std::to_string(y);
        }
        command += "\" brush1";
        undrawn = command;
        undrawn.replace(undrawn.find("\"draw"), 5, "\"");
    }
};

// Never destroyed: the reset at exit takes its nodes down.
BrushScene& scene() {
    static BrushScene* made = new BrushScene;
    return *made;
}

void takeBack(benchmark::State& state) {
    state.PauseTiming();
    if (!mayastandin::undo()) state.SkipWithError("no stroke to undo");
    state.ResumeTiming();
}

void BM_DrawnDebugStroke50(benchmark::State& state) {
    BrushScene& s = scene();
    for (auto _ : state) {
        if (!mayastandin::runCommand(s.command, false) || mayastandin::lastResult() != "1")
            state.SkipWithError("the debug stroke changed nothing");
        takeBack(state);
    }
    state.counters["reports"] = static_cast<double>(s.context->debugStrokeDraws.size());
}
BENCHMARK(BM_DrawnDebugStroke50)->Unit(benchmark::kMillisecond);

// The same stroke without drawing: no refreshes and no reports.
void BM_UndrawnDebugStroke50(benchmark::State& state) {
    BrushScene& s = scene();
    for (auto _ : state) {
        if (!mayastandin::runCommand(s.undrawn, false) || mayastandin::lastResult() != "1")
            state.SkipWithError("the debug stroke changed nothing");
        takeBack(state);
    }
}
BENCHMARK(BM_UndrawnDebugStroke50)->Unit(benchmark::kMillisecond);

void BM_ToolStroke50(benchmark::State& state) {
    BrushScene& s = scene();
    ContextStrokeHost host(*s.context);
    for (auto _ : state) {
        const quorvane::ToolView view = toolView(M3dView::active3dView());
        if (!s.context->brushTool().stroke(host, view, s.points, 1.0f, 0, nullptr))
            state.SkipWithError("the tool's stroke changed nothing");
        takeBack(state);
    }
}
BENCHMARK(BM_ToolStroke50)->Unit(benchmark::kMillisecond);

// The reports alone: each step's head printed into 224 bytes and the draw and
// statistics texts of a real run appended, then the bytes copied.
void BM_PlainReportsAnchor(benchmark::State& state) {
    BrushScene& s = scene();
    mayastandin::runCommand(s.command, false);
    mayastandin::undo();
    const nlohmann::json first = nlohmann::json::parse(s.context->debugStrokeDraws.front());
    const std::string draw = first["draw"].dump(), stats = first["stats"].dump();
    const size_t steps = s.context->debugStrokeDraws.size();
    std::string reports, copy;
    for (auto _ : state) {
        reports.clear();
        for (size_t i = 0; i < steps; ++i) {
            char head[224];
            std::snprintf(head, sizeof head,
                          "{\"computeMs\": %.3f, \"changedStrands\": %lld, \"cpuMs\": %.3f, \"gpuWaitMs\": %.3f, "
                          "\"draw\": ",
                          1.25 + i, static_cast<long long>(i), 0.5 * i, 0.001 * i);
            reports += head;
            reports += draw;
            reports += ", \"stats\": ";
            reports += stats;
            reports += ", \"pending\": false}";
        }
        copy.resize(reports.size());
        std::memcpy(copy.data(), reports.data(), reports.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["bytes"] = static_cast<double>(reports.size());
    state.counters["memcpyUs"] = quorvane::bench::memcpySeconds(reports.size()) * 1e6;
}
BENCHMARK(BM_PlainReportsAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
