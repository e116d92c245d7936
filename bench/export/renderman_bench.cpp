// The RenderMan procedural on the patch example: evaluateCurves against the
// engine's evaluation alone (file, scene and strandsAt, which it must do
// anyway) and a memcpy of the bytes it builds; emitCurves into the
// recording stand-in against a memcpy of the arrays it hands over; and the
// exports, Bound then Subdivide2 through the curves cache, against the same
// evaluation and emission called directly.

#include "procedural_exports.h"
#include "render_curves.h"
#include "test_parameters.h"

#include "bench_memcpy.h"

#include <ristandin/recorder.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace quorvane;
using renderman::ProceduralData;
using renderman::RenderCurves;

const std::string kPatch = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";

ProceduralData patchData() {
    ProceduralData data;
    data.fileName = kPatch;
    data.name = "patch";
    return data;
}

const RenderCurves& patchCurves() {
    static const std::shared_ptr<const RenderCurves> curves = renderman::evaluateCurves(patchData());
    return *curves;
}

// The bytes of every array the curves hold and the emission hands over.
uint64_t curveBytes(const RenderCurves& curves) {
    uint64_t bytes = curves.vertexCounts.size() * sizeof(int32_t) + curves.widths.size() * sizeof(float);
    for (const auto& key : curves.keyPoints) bytes += key.size() * sizeof(float);
    for (const auto& p : curves.primvars) bytes += p.floats.size() * sizeof(float) + p.ints.size() * sizeof(int32_t);
    return bytes;
}

void BM_EvaluateCurvesPatch(benchmark::State& state) {
    const ProceduralData data = patchData();
    for (auto _ : state) benchmark::DoNotOptimize(renderman::evaluateCurves(data));
    ristandin::reset();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patchCurves().pointCount));
}
BENCHMARK(BM_EvaluateCurvesPatch)->Unit(benchmark::kMillisecond);

// Anchor: what the engine does for it, the file read and the strands at the frame.
void BM_EvaluateCurvesPatchAnchorStrandsAt(benchmark::State& state) {
    for (auto _ : state) {
        GroomScene scene(kPatch);
        benchmark::DoNotOptimize(scene.strandsAt(frameToSeconds(1.0, scene.file.framesPerSecond), 1.0f));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patchCurves().pointCount));
}
BENCHMARK(BM_EvaluateCurvesPatchAnchorStrandsAt)->Unit(benchmark::kMillisecond);

// The recorder copies every array; clearing it each time frees the last copies.
void BM_EmitCurvesPatch(benchmark::State& state) {
    const ProceduralData data = patchData();
    const RenderCurves& curves = patchCurves();
    for (auto _ : state) {
        renderman::emitCurves(data, curves);
        ristandin::reset();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * curves.pointCount));
}
BENCHMARK(BM_EmitCurvesPatch)->Unit(benchmark::kMicrosecond);

// Anchor of both: a memcpy of the bytes the curves hold, which the
// evaluation builds and the emission hands over.
void BM_CurvesPatchAnchorMemcpy(benchmark::State& state) {
    const uint64_t bytes = curveBytes(patchCurves());
    for (auto _ : state) state.SetIterationTime(bench::memcpySeconds(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patchCurves().pointCount));
}
BENCHMARK(BM_CurvesPatchAnchorMemcpy)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The newer interface as RenderMan calls it: the bound, whose evaluation
// the subdivision then takes from the cache and emits.
void BM_BoundThenSubdivide2Patch(benchmark::State& state) {
    renderman::test::ParameterList list;
    list.text("constant string filename", kPatch.c_str()).number("frame", 1.0f).text("name", "patch");
    RtBound bound;
    for (auto _ : state) {
        Bound(list.count(), list.tokens(), list.values(), bound);
        Subdivide2(nullptr, 1.0f, list.count(), list.tokens(), list.values());
        benchmark::DoNotOptimize(bound);
        ristandin::reset();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patchCurves().pointCount));
}
BENCHMARK(BM_BoundThenSubdivide2Patch)->Unit(benchmark::kMillisecond);

// Anchor: the one evaluation and the one emission, called directly.
void BM_BoundThenSubdivide2PatchAnchorDirect(benchmark::State& state) {
    const ProceduralData data = patchData();
    for (auto _ : state) {
        const auto curves = renderman::evaluateCurves(data);
        benchmark::DoNotOptimize(curves->bound);
        renderman::emitCurves(data, *curves);
        ristandin::reset();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patchCurves().pointCount));
}
BENCHMARK(BM_BoundThenSubdivide2PatchAnchorDirect)->Unit(benchmark::kMillisecond);

}  // namespace
