// The Arnold node builders on the patch example at density 1: the curve
// geometry against a memcpy of the points and radii it writes, and a motion
// key of half the strands against the same block copies in plain C++.

#include "curve_builders.h"

#include "bench_memcpy.h"

#include <ai.h>

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/export/curve_export.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/graph/operator_registry.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

std::shared_ptr<const StrandSet> patchStrands() {
    static const std::shared_ptr<const StrandSet> strands = [] {
        // Comes before the scene is evaluated, so that the graph can find these operators in the
        // registry.
        registerAlembicOperators(OperatorRegistry::builtin());
        GroomScene scene(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
        // The scene ends with this lambda; the shared pointer alone keeps the strands alive for
        // the benchmarks.
        return scene.strandsAt(frameToSeconds(1.0, scene.file.framesPerSecond), 1.0f);
    }();
    return strands;
}

std::vector<uint64_t> everyOtherStrand(const StrandSet& strands) {
    std::vector<uint64_t> kept;
    // Ascending even indices, rounded up: five strands keep 0, 2 and 4.
    for (uint64_t i = 0; i < strands.strandCount(); i += 2) kept.push_back(i);
    return kept;
}

void BM_SetCurveGeometryPatch(benchmark::State& state) {
    const auto strands = patchStrands();
    const CurveExportData data(*strands, nullptr, 0);
    // The node is created once and its geometry set again on each pass, so creating and destroying
    // it stay out of the timing.
    AtNode* curves = AiNode(nullptr, "curves", "/bench/geometry");
    for (auto _ : state) arnold::setCurveGeometry(curves, data, 1, 1.0f);
    AiNodeDestroy(curves);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strands->pointCount()));
}
BENCHMARK(BM_SetCurveGeometryPatch)->Unit(benchmark::kMicrosecond);

// Anchor: a memcpy of the points and radii bytes the geometry writes.
void BM_SetCurveGeometryPatchAnchorMemcpy(benchmark::State& state) {
    const uint64_t bytes = patchStrands()->pointCount() * (sizeof(Vec3f) + sizeof(float));
    // memcpySeconds does its own timing, and with UseManualTime the seconds it returns are what
    // gets reported.
    for (auto _ : state) state.SetIterationTime(bench::memcpySeconds(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patchStrands()->pointCount()));
}
BENCHMARK(BM_SetCurveGeometryPatchAnchorMemcpy)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_SetPointsKeyHalf(benchmark::State& state) {
    const auto strands = patchStrands();
    const std::vector<uint64_t> kept = everyOtherStrand(*strands);
    std::size_t points = 0;
    for (uint64_t i : kept) points += strands->strandPointCount(i);
    AtNode* curves = AiNode(nullptr, "curves", "/bench/points");
    // Room for two motion keys of the kept points, needed up front because the loop fills key 1,
    // the second. The node takes ownership of the array, so AiNodeDestroy frees it too.
    AiNodeSetArray(curves, "points", AiArrayAllocate(static_cast<uint32_t>(points), 2, AI_TYPE_VECTOR));
    for (auto _ : state) benchmark::DoNotOptimize(arnold::setPointsKey(curves, *strands, 1, &kept));
    AiNodeDestroy(curves);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * points));
}
BENCHMARK(BM_SetPointsKeyHalf)->Unit(benchmark::kMicrosecond);

// Anchor: the same per-strand block copies over plain arrays.
void BM_SetPointsKeyHalfAnchorPlain(benchmark::State& state) {
    const auto strands = patchStrands();
    const std::vector<uint64_t> kept = everyOtherStrand(*strands);
    const std::vector<uint64_t> offsets = strands->offsets();
    std::vector<float> from(strands->pointCount() * 3);
    // Relies on Vec3f being three packed floats.
    std::memcpy(from.data(), strands->positions().data(), from.size() * sizeof(float));
    std::size_t points = 0;
    // Strand i spans offsets[i] to offsets[i + 1], so the table has one entry more than there are
    // strands and i + 1 is valid for the last.
    for (uint64_t i : kept) points += offsets[i + 1] - offsets[i];
    std::vector<float> to(points * 3 * 2);
    for (auto _ : state) {
        // Starts at the second half of the buffer, where key 1 of the node's array lies.
        float* out = to.data() + points * 3;
        for (uint64_t i : kept) {
            const std::size_t n = offsets[i + 1] - offsets[i];
            // With 16 points per strand, strand 2 would copy 48 floats from float 96 on. The
            // output moves on only by what was copied, so kept strands end up packed without the
            // gaps of the dropped ones.
            std::memcpy(out, from.data() + offsets[i] * 3, n * 3 * sizeof(float));
            out += n * 3;
        }
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    // Counts points and not strands, as the builder's benchmark does, so the two rates compare
    // directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * points));
}
BENCHMARK(BM_SetPointsKeyHalfAnchorPlain)->Unit(benchmark::kMicrosecond);

}  // namespace
