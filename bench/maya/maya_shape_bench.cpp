// The groom shape's time-only pull: a 100k-strand groom on a 20k-vertex
// scalp deforming through the stand-in's time deformer, taking the
// points-only path. Against, in the same run: the engine session's own view
// of the same kind of frame, a memcpy of the strands' bytes, and the two
// shares of the pull that are not the session's: the stand-in's deformed
// mesh pull and the compute's content hashing of it.

#include "bench_memcpy.h"
#include "maya_deforming_groom.h"

#include "groom_shape.h"
#include "mesh_hashes.h"
#include "node_scene.h"
#include "scalp_reading.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <mayastandin/scene.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::maya;

constexpr int kGrid = 141;  // 142 x 142 = 20,164 vertices
// 100 square units at 1,000 strands each.
const char* const kGraph =
    R"({"nodes": [{"name": "scalp", "type": "Scalp", "version": 1, "params": {"input": "scalp"}},)"
    R"( {"name": "scatter", "type": "Scatter", "version": 1, "params": {"density": 1000, "seed": 7}},)"
    R"( {"name": "output", "type": "Output", "version": 1, "params": {}}],)"
    R"( "connections": [{"from": "scalp", "input": "scalp", "to": "scatter"},)"
    R"( {"from": "scatter", "input": "strands", "to": "output"}], "output": "output", "version": 1})";

GroomShape* deformingShape() { return quorvane::bench::deformingGroomShape(kGrid, kGraph); }

int pullAt(GroomShape* shape, double frame) {
    MAnimControl::setCurrentTime(MTime(frame, MTime::kFilm));
    return MPlug(shape->thisMObject(), GroomShape::outStrandCount).asInt();
}

void BM_TimeOnlyPullOfTheShape(benchmark::State& state) {
    quorvane::bench::SceneScope scope;
    GroomShape* shape = deformingShape();
    double frame = 1.0;
    pullAt(shape, frame);
    int strands = 0;
    for (auto _ : state) strands = pullAt(shape, frame += 1.0);
    state.counters["strands"] = strands;
    state.counters["evaluations"] = static_cast<double>(shape->live().evaluationCount);
}
BENCHMARK(BM_TimeOnlyPullOfTheShape)->Unit(benchmark::kMillisecond);

// The session alone: new points in place and a view at the new time.
void BM_SessionViewOfAFrame(benchmark::State& state) {
    quorvane::bench::SceneScope scope;
    GroomShape* shape = deformingShape();
    pullAt(shape, 1.0);
    const std::shared_ptr<const ScalpMesh> scalp = shape->live().scalp;
    GroomSession session;
    session.setGraphJson(kGraph);
    session.setScalp(copyScalpMesh(*scalp));
    ViewRequest request = shape->lastCommittedRequest();
    double frame = 1.0;
    session.view(request);
    for (auto _ : state) {
        frame += 1.0;
        std::vector<Vec3f> points = scalp->points;
        for (Vec3f& p : points) p.y += static_cast<float>(frame) * 0.01f;
        session.updateScalpPoints(std::move(points));
        request.time = frame / 24.0;
        benchmark::DoNotOptimize(session.view(request).sourceStrands.get());
    }
}
BENCHMARK(BM_SessionViewOfAFrame)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheStrands(benchmark::State& state) {
    quorvane::bench::SceneScope scope;
    GroomShape* shape = deformingShape();
    pullAt(shape, 1.0);
    const auto strands = shape->frameStrands();
    const std::size_t bytes = strands->pointCount() * (sizeof(Vec3f) + sizeof(float));
    // The best of three copies each time.
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfTheStrands)->UseManualTime()->Unit(benchmark::kMillisecond);

// The stand-in's share: the deformed scalp pulled at a new time.
void BM_StandinPullOfTheDeformedScalp(benchmark::State& state) {
    quorvane::bench::SceneScope scope;
    GroomShape* shape = deformingShape();
    pullAt(shape, 1.0);
    double frame = 1.0;
    for (auto _ : state) {
        MAnimControl::setCurrentTime(MTime(frame += 1.0, MTime::kFilm));
        benchmark::DoNotOptimize(MPlug(shape->thisMObject(), GroomShape::inMesh).asMObject());
    }
}
BENCHMARK(BM_StandinPullOfTheDeformedScalp)->Unit(benchmark::kMillisecond);

// The hashing's share: the content and face topology keys of the scalp.
void BM_ContentKeysOfTheScalp(benchmark::State& state) {
    quorvane::bench::SceneScope scope;
    GroomShape* shape = deformingShape();
    pullAt(shape, 1.0);
    const MObject mesh = MPlug(shape->thisMObject(), GroomShape::inMesh).asMObject();
    for (auto _ : state) {
        uint64_t key = meshShapeHash(hash64(379423), mesh);
        key ^= meshTopologyHash(hash64(28848), mesh);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_ContentKeysOfTheScalp)->Unit(benchmark::kMillisecond);

}  // namespace
