// The groom shape's outStrandMesh on a deforming scalp: 100k strands of 16
// points meshed as ribbons (3.2M vertices), each new frame a vertices-only
// update of a copy of the cached mesh. In the same run: the pull of the
// frame's strand count alone (the groom's own evaluation); the host's update
// alone (vertex fill, float points, mesh copy, points set), whole and step by
// step; the stand-in's share (copy and points set); a plain loop making the
// same ribbon vertices as Maya float points; and a memcpy of those bytes.

#include "bench_memcpy.h"
#include "maya_deforming_groom.h"

#include "float_points.h"
#include "groom_shape.h"
#include "node_scene.h"
#include "strand_mesh_output.h"

#include <maya/MAnimControl.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <mayastandin/scene.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::maya;

constexpr int kGrid = 141;  // 142 x 142 = 20,164 scalp vertices
// 100 square units at 1,000 strands each, 15 segments, one ribbon mesh.
const char* const kGraph =
    R"({"nodes": [{"name": "scalp", "type": "Scalp", "version": 1, "params": {"input": "scalp"}},)"
    R"( {"name": "scatter", "type": "Scatter", "version": 1, "params": {"density": 1000, "seed": 7}},)"
    R"( {"name": "resample", "type": "Resample", "version": 1, "params": {"segments": 15}},)"
    R"( {"name": "mesh", "type": "StrandMesh", "version": 1, "params": {"style": "ribbon", "maxStrands": 0}},)"
    R"( {"name": "output", "type": "Output", "version": 1, "params": {}}],)"
    R"( "connections": [{"from": "scalp", "input": "scalp", "to": "scatter"},)"
    R"( {"from": "scatter", "input": "strands", "to": "resample"},)"
    R"( {"from": "resample", "input": "strands", "to": "mesh"},)"
    R"( {"from": "mesh", "input": "strands", "to": "output"}], "output": "output", "version": 1})";

using quorvane::bench::SceneScope;

GroomShape* meshedShape() {
    GroomShape* shape = quorvane::bench::deformingGroomShape(kGrid, kGraph);
    testing::createMesh("strandOut", testing::gridMesh(1, 1, 1.0f));
    mayastandin::connect("groom1Shape.outStrandMesh", "strandOutShape.inMesh");
    return shape;
}

MObject pullMeshAt(GroomShape* shape, double frame) {
    MAnimControl::setCurrentTime(MTime(frame, MTime::kFilm));
    return MPlug(shape->thisMObject(), GroomShape::outStrandMesh).asMObject();
}

int pullCountAt(GroomShape* shape, double frame) {
    MAnimControl::setCurrentTime(MTime(frame, MTime::kFilm));
    return MPlug(shape->thisMObject(), GroomShape::outStrandCount).asInt();
}

// The whole pull at a new time: the groom, its StrandMesh source, the update.
void BM_PositionOnlyPullOfOutStrandMesh(benchmark::State& state) {
    SceneScope scope;
    GroomShape* shape = meshedShape();
    double frame = 1.0;
    pullMeshAt(shape, frame);
    const uint64_t topology = shape->live().strandMesh.topologyHash;
    for (auto _ : state) benchmark::DoNotOptimize(pullMeshAt(shape, frame += 1.0));
    const StrandMeshCache& cache = shape->live().strandMesh;
    state.counters["vertices"] = static_cast<double>(cache.vertexCount);
    state.counters["sameTopology"] = cache.topologyHash == topology ? 1 : 0;
    state.counters["strands"] = static_cast<double>(cache.sources.at(0).strands->strandCount());
    state.counters["points"] = static_cast<double>(cache.sources.at(0).strands->pointCount());
    state.counters["frameStrands"] = MPlug(shape->thisMObject(), GroomShape::outStrandCount).asInt();
}
BENCHMARK(BM_PositionOnlyPullOfOutStrandMesh)->Unit(benchmark::kMillisecond)->Iterations(8);

// The groom's own evaluation at a new time, without the mesh.
void BM_TimeOnlyPullOfTheStrandCount(benchmark::State& state) {
    SceneScope scope;
    GroomShape* shape = meshedShape();
    double frame = 1.0;
    pullMeshAt(shape, frame);
    for (auto _ : state) benchmark::DoNotOptimize(pullCountAt(shape, frame += 1.0));
}
BENCHMARK(BM_TimeOnlyPullOfTheStrandCount)->Unit(benchmark::kMillisecond)->Iterations(8);

struct Frame {
    GroomShape* shape;
    std::vector<StrandMeshSource> sources;
    std::shared_ptr<const ScalpMesh> scalp;
    MObject cached;
    uint64_t vertexCount;
};

Frame oneFrame() {
    Frame f{meshedShape(), {}, nullptr, MObject(), 0};
    f.cached = pullMeshAt(f.shape, 1.0);
    f.sources = f.shape->session().evaluateStrandMeshes(1.0 / 24.0);
    f.scalp = f.shape->session().scalp();
    f.cached = f.shape->live().strandMesh.mesh;
    f.vertexCount = f.shape->live().strandMesh.vertexCount;
    return f;
}

// The host's update alone, on the sources of one frame.
void BM_VerticesOnlyUpdate(benchmark::State& state) {
    SceneScope scope;
    const Frame f = oneFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            movedStrandMesh(f.cached, strandMeshVertices(f.sources, f.scalp.get(), f.vertexCount)));
    state.counters["vertices"] = static_cast<double>(f.vertexCount);
}
BENCHMARK(BM_VerticesOnlyUpdate)->Unit(benchmark::kMillisecond);

// The same update step by step, each step timed where it runs in a frame:
// after the previous frame's arrays were freed, so every array is new memory.
void BM_VerticesOnlyUpdateSteps(benchmark::State& state) {
    SceneScope scope;
    const Frame f = oneFrame();
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    double fill = 0, points = 0, copy = 0, set = 0, freed = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<Vec3f> vertices = strandMeshVertices(f.sources, f.scalp.get(), f.vertexCount);
        const auto t1 = Clock::now();
        MFloatPointArray floats = toFloatPoints(vertices);
        const auto t2 = Clock::now();
        MObject data = MFnMeshData().create();
        MFnMesh mesh;
        mesh.copy(f.cached, data);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(mesh.setPoints(floats, MSpace::kObject));
        const auto t4 = Clock::now();
        data = MObject();
        vertices = std::vector<Vec3f>();
        floats = MFloatPointArray();
        const auto t5 = Clock::now();
        fill += ms(t0, t1), points += ms(t1, t2), copy += ms(t2, t3), set += ms(t3, t4), freed += ms(t4, t5);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fillMs"] = fill / n;
    state.counters["floatPointsMs"] = points / n;
    state.counters["copyMs"] = copy / n;
    state.counters["setPointsMs"] = set / n;
    state.counters["freeMs"] = freed / n;
}
BENCHMARK(BM_VerticesOnlyUpdateSteps)->Unit(benchmark::kMillisecond);

// Its parts: the vertex fill, the float points, the stand-in's copy and set.
void BM_VertexFill(benchmark::State& state) {
    SceneScope scope;
    const Frame f = oneFrame();
    for (auto _ : state) benchmark::DoNotOptimize(strandMeshVertices(f.sources, f.scalp.get(), f.vertexCount));
}
BENCHMARK(BM_VertexFill)->Unit(benchmark::kMillisecond);

void BM_FloatPoints(benchmark::State& state) {
    SceneScope scope;
    const Frame f = oneFrame();
    const std::vector<Vec3f> vertices = strandMeshVertices(f.sources, f.scalp.get(), f.vertexCount);
    for (auto _ : state) benchmark::DoNotOptimize(toFloatPoints(vertices));
}
BENCHMARK(BM_FloatPoints)->Unit(benchmark::kMillisecond);

void BM_StandinCopyAndSetPoints(benchmark::State& state) {
    SceneScope scope;
    const Frame f = oneFrame();
    const MFloatPointArray points = toFloatPoints(strandMeshVertices(f.sources, f.scalp.get(), f.vertexCount));
    for (auto _ : state) {
        MObject data = MFnMeshData().create();
        MFnMesh mesh;
        mesh.copy(f.cached, data);
        benchmark::DoNotOptimize(mesh.setPoints(points, MSpace::kObject));
    }
}
BENCHMARK(BM_StandinCopyAndSetPoints)->Unit(benchmark::kMillisecond);

// The anchor: ribbon vertices (each point moved half its width either way
// across its tangent) written as x, y, z, 1 floats, from plain arrays, in
// blocks of 64 strands on every core as the engine's fill runs.
void BM_PlainRibbonLoop(benchmark::State& state) {
    SceneScope scope;
    const Frame f = oneFrame();
    const StrandSet& strands = *f.sources.at(0).strands;
    std::vector<float> positions, widths;
    for (const Vec3f& p : strands.positions()) positions.insert(positions.end(), {p.x, p.y, p.z});
    widths.assign(strands.widths().begin(), strands.widths().end());
    const std::vector<uint64_t> offsets(strands.offsets().begin(), strands.offsets().end());
    const std::size_t m = offsets.size() - 1;
    std::vector<float> out(offsets.back() * 2 * 4);
    const float* p = positions.data();
    const float* w = widths.data();
    const uint64_t* o = offsets.data();
    float* v = out.data();
    const auto block = [&](std::size_t b) {
        for (std::size_t i = b * 64; i < std::min(m, (b + 1) * 64); ++i) {
            const uint64_t a = o[i], n = o[i + 1] - a;
            for (uint64_t j = 0; j < n; ++j) {
                const uint64_t k0 = a + (j == 0 ? 0 : j - 1), k1 = a + (j + 1 < n ? j + 1 : j);
                const float tx = p[3 * k1] - p[3 * k0], ty = p[3 * k1 + 1] - p[3 * k0 + 1],
                            tz = p[3 * k1 + 2] - p[3 * k0 + 2];
                // Across the tangent in the ground plane.
                float sx = tz, sz = -tx;
                const float len = std::sqrt(sx * sx + sz * sz);
                const float half = 0.5f * w[a + j] / (len > 0.0f ? len : 1.0f);
                sx *= half;
                sz *= half;
                (void)ty;
                float* at = v + (a + j) * 8;
                at[0] = p[3 * (a + j)] - sx, at[1] = p[3 * (a + j) + 1], at[2] = p[3 * (a + j) + 2] - sz, at[3] = 1.0f;
                at[4] = p[3 * (a + j)] + sx, at[5] = p[3 * (a + j) + 1], at[6] = p[3 * (a + j) + 2] + sz, at[7] = 1.0f;
            }
        }
    };
    for (auto _ : state) {
        parallelRange(0, (m + 63) / 64, block, 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["vertices"] = static_cast<double>(offsets.back() * 2);
}
BENCHMARK(BM_PlainRibbonLoop)->Unit(benchmark::kMillisecond);

// The bytes of the positions written: one Maya float point per vertex.
void BM_MemcpyOfThePositions(benchmark::State& state) {
    SceneScope scope;
    const Frame f = oneFrame();
    const uint64_t bytes = f.vertexCount * sizeof(MFloatPoint);
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfThePositions)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
