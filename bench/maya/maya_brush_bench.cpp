// The brush context's drag event in the Maya stand-in over 10,000 guides,
// against the engine's brush step (BrushTool::drag on the engine's own host
// over the same session, with a view made once) and a copy of the guides'
// point bytes; and a paint undo record on a 4096 x 4096 map against a copy
// of the bytes of its changed tiles.

#include "bench_memcpy.h"
#include "brush_context.h"
#include "brush_stroke_cmd.h"
#include "groom_shape.h"
#include "guide_grid.h"
#include "maya_grid_groom.h"
#include "node_scene.h"
#include "paint_records.h"
#include "shape_types.h"
#include "view_tools.h"

#include <maya/M3dView.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MPxContextCommand.h>
#include <mayastandin/scene.h>

#include <quorvane/tools/brush_tool.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/session_stroke_host.h>
#include <quorvane/paint/texture_paint.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::maya;

constexpr int kSide = 100;      // guides per row: 10,000 in all
constexpr int kDrags = 400;     // drag events per stroke, the same for every run
constexpr int kMapSide = 4096;  // texels of the painted map

class BenchBrushContextCmd : public MPxContextCommand {
public:
    static void* creator() { return new BenchBrushContextCmd; }
    MPxContext* makeObj() override { return new BrushContext; }
};

// A 10 x 10 grid scalp under 100 x 100 guides, seen from the front and above,
// with the brush context as the current tool.
struct BrushScene {
    mayastandin::GroomNodes nodes;
    GroomShape* shape = nullptr;
    BrushContext* context = nullptr;
    std::size_t guideBytes = 0;

    BrushScene() {
        mayastandin::reset();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "bench");
        fn.registerContextCommand("quorvaneBrushCtx", BenchBrushContextCmd::creator, BrushStrokeCmd::kName,
                                  BrushStrokeCmd::creator, BrushStrokeCmd::newSyntax);
        nodes = bench::mayaGridGroom(kSide);
        for (const HierarchyGuide& g : bench::guideGrid(kSide).guides) guideBytes += g.points.size() * sizeof(Vec3f);
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(nodes.shape).userNode());
        mayastandin::runCommand("quorvaneBrushCtx brush1");
        context = static_cast<BrushContext*>(mayastandin::contextNamed("brush1"));
        mayastandin::setTool("brush1");
    }
};

// Kept to the end of the process: the stand-in's scene owns what it made.
BrushScene& scene() {
    static BrushScene* made = new BrushScene;
    return *made;
}

// The pointer sweeps back and forth over the middle of the grid.
short sweepX(int i) { return static_cast<short>(260 + 120 * std::abs(((i / 40) % 2) * 40 - i % 40) / 40); }
constexpr short kSweepY = 260;

void BM_ContextDragEvent(benchmark::State& state) {
    BrushScene& s = scene();
    int i = 0;
    mayastandin::press(sweepX(0), kSweepY);
    for (auto _ : state) benchmark::DoNotOptimize(mayastandin::drag(sweepX(++i), kSweepY));
    state.counters["stroking"] = s.context->brushTool().stroking() ? 1.0 : 0.0;
    // After the loop, so not timed: the stroke ends without an edit.
    s.context->brushTool().cancelStroke(nullptr);
    mayastandin::release(sweepX(i), kSweepY);
}
BENCHMARK(BM_ContextDragEvent)
    ->Iterations(kDrags)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_EngineBrushStep(benchmark::State& state) {
    BrushScene& s = scene();
    SessionStrokeHost host(s.shape->session());
    const ToolView view = toolView(M3dView::active3dView());
    BrushTool tool;
    int i = 0;
    tool.press(host, view, sweepX(0), kSweepY, 1.0f, 0);
    for (auto _ : state) {
        tool.drag(host, view, sweepX(++i), kSweepY, 1.0f);
        benchmark::DoNotOptimize(tool.stroking());
    }
    state.counters["stroking"] = tool.stroking() ? 1.0 : 0.0;
    tool.cancelStroke(&host);
}
BENCHMARK(BM_EngineBrushStep)
    ->Iterations(kDrags)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// The anchor: the bytes of every guide's points copied once per drag.
void BM_GuidePointsMemcpy(benchmark::State& state) {
    const std::size_t bytes = scene().guideBytes;
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GuidePointsMemcpy)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// One dab's undo record on a 4096 x 4096 gray map of the grid scalp.
struct PaintScene {
    std::shared_ptr<PaintHolder> holder = std::make_shared<PaintHolder>();
    std::unique_ptr<TexturePaintUndo> record;
    std::size_t tileBytes = 0;

    PaintScene() {
        BrushScene& s = scene();
        const std::shared_ptr<const ScalpMesh> scalp = s.shape->frameScalp();
        auto paint = std::make_shared<TexturePaint>(*scalp, kMapSide, kMapSide, 0.0f);
        paint->beginEdit();
        paint->paintDab(Vec3f(5.0f, 0.0f, 5.0f), 0.4f, 1.0f, 1.0f, BrushWeightFunction());
        TextureTileEdit edit = paint->endEdit();
        tileBytes = edit.tiles.size() * sizeof(uint32_t) + (edit.before.size() + edit.after.size()) * sizeof(float);
        holder->entry.paint = paint;
        holder->entry.path = (std::filesystem::temp_directory_path() / "quorvane_brush_bench_map.png").generic_string();
        record = std::make_unique<TexturePaintUndo>(holder, std::move(edit));
        record->generationBefore = 0;
        record->generationAfter = 1;
        holder->generation = 1;
    }
};

PaintScene& paintScene() {
    static PaintScene* made = new PaintScene;
    return *made;
}

// The record's own work: its tiles taken back and put again.
void BM_PaintUndoRecordTiles(benchmark::State& state) {
    PaintScene& p = paintScene();
    for (auto _ : state) {
        p.holder->paint()->applyEdit(p.record->tiles, false);
        p.holder->paint()->applyEdit(p.record->tiles, true);
    }
    state.counters["tiles"] = static_cast<double>(p.record->tiles.tiles.size());
    state.counters["tileBytes"] = static_cast<double>(p.tileBytes);
}
BENCHMARK(BM_PaintUndoRecordTiles)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// Undo and redo as the command runs them: the tiles, then the whole map
// written as a PNG and handed to the texture cache.
void BM_PaintUndoRecordWithFile(benchmark::State& state) {
    PaintScene& p = paintScene();
    for (auto _ : state) {
        p.record->undo();
        p.record->redo();
    }
    std::error_code error;
    std::filesystem::remove(std::filesystem::u8path(p.holder->path()), error);
}
BENCHMARK(BM_PaintUndoRecordWithFile)
    ->Iterations(4)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The anchor: the changed tiles' bytes copied twice (back and again).
void BM_ChangedTilesMemcpy(benchmark::State& state) {
    const std::size_t bytes = paintScene().tileBytes;
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        std::memcpy(from.data(), to.data(), bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ChangedTilesMemcpy)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace
