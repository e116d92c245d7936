// The groom node readers on the Maya API stand-in: a time-only per-frame
// read of a deforming 50k-vertex scalp with two extra scalps, against
// hashing and copying the same points in plain C++ and a memcpy of them;
// and the example groom's full read from its node, against reading its
// groom file.

#include "bench_memcpy.h"

#include "node_inputs.h"
#include "node_scene.h"

#include <maya/MDGContextGuard.h>
#include <mayastandin/scene.h>

#include <quorvane/groom/groom_file.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace quorvane::maya;

constexpr int kGrid = 223;  // 224 x 224 = 50,176 vertices
constexpr int kExtraGrid = 31;  // 1,024 vertices each

struct DeformingGroom {
    mayastandin::GroomNodes nodes;
    std::size_t pointCount = 0;
};

// A scalp that rises with time through the stand-in's time deformer, with
// two static extra scalps.
DeformingGroom deformingGroom() {
    mayastandin::reset();
    DeformingGroom groom;
    groom.nodes = testing::createGroomOn("groom1", testing::gridMesh(kGrid, kGrid, 10.0f));
    testing::animateScalp("groom1");
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "ears" : "tail";
        testing::createMesh(name, testing::gridMesh(kExtraGrid, kExtraGrid, 1.0f, 5.0f + static_cast<float>(i)));
        mayastandin::connect(name + "Shape.worldMesh[0]",
                             "groom1Shape.extraScalps[" + std::to_string(i) + "].extraScalpMesh");
    }
    groom.pointCount = static_cast<std::size_t>((kGrid + 1) * (kGrid + 1) + 2 * (kExtraGrid + 1) * (kExtraGrid + 1));
    return groom;
}

void BM_PerFrameReadOfADeformingScalp(benchmark::State& state) {
    const DeformingGroom groom = deformingGroom();
    NodeInputCache cache;
    double frame = 1.0;
    {
        MDGContextGuard at{MDGContext(MTime(frame, MTime::kFilm))};
        readFrameInputs(groom.nodes.shape, &cache);
    }
    for (auto _ : state) {
        frame += 1.0;
        MDGContextGuard at{MDGContext(MTime(frame, MTime::kFilm))};
        const quorvane::GroomData data = readFrameInputs(groom.nodes.shape, &cache);
        benchmark::DoNotOptimize(data.scalp->points.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(groom.pointCount));
}
BENCHMARK(BM_PerFrameReadOfADeformingScalp)->Unit(benchmark::kMillisecond);

// The anchor: the same points hashed coordinate by coordinate and copied,
// in plain C++.
void BM_PlainHashAndCopyOfThePoints(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>((kGrid + 1) * (kGrid + 1) + 2 * (kExtraGrid + 1) * (kExtraGrid + 1));
    std::vector<float> points(count * 3);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = static_cast<float>(i % 977) * 0.01f;
    std::vector<float> copy(points.size());
    for (auto _ : state) {
        uint64_t h = 0x0cec3df52813bbd0ull;
        for (std::size_t i = 0; i < points.size(); ++i) {
            uint32_t bits;
            std::memcpy(&bits, &points[i], sizeof bits);
            uint64_t x = h ^ (bits + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
            x += 0x9e3779b97f4a7c15ull;
            x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
            x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
            h = x ^ (x >> 31);
            copy[i] = points[i];
        }
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_PlainHashAndCopyOfThePoints)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfThePoints(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>((kGrid + 1) * (kGrid + 1) + 2 * (kExtraGrid + 1) * (kExtraGrid + 1));
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::bench::memcpySeconds(count * 12));
}
BENCHMARK(BM_MemcpyOfThePoints)->Unit(benchmark::kMillisecond);

void BM_FullReadOfTheExampleNode(benchmark::State& state) {
    mayastandin::reset();
    const testing::PatchGroom patch = testing::buildPatchGroom("groom1");
    for (auto _ : state) {
        const quorvane::GroomData data = readNodeInputs(patch.nodes.shape, nullptr, nullptr);
        benchmark::DoNotOptimize(data.scalp.get());
    }
}
BENCHMARK(BM_FullReadOfTheExampleNode)->Unit(benchmark::kMicrosecond);

// The anchor: the same groom read from its file.
void BM_ReadGroomFileOfTheExample(benchmark::State& state) {
    const std::string path = testing::examplesDir() + "/patch/patch.groom";
    for (auto _ : state) {
        const quorvane::GroomFile file = quorvane::readGroomFile(path);
        benchmark::DoNotOptimize(file.data.scalp.get());
    }
}
BENCHMARK(BM_ReadGroomFileOfTheExample)->Unit(benchmark::kMicrosecond);

}  // namespace
