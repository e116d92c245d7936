// The Field and MeshCut look kernels over 1M strands of 16 points on all
// cores, each against a parallel memcpy of the bytes its dispatch reads and
// writes, measured in the same run.

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_kernel.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/foundation/parallel.h>

#include <benchmark/benchmark.h>

#include "look_bench_scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace quorvane;
using namespace quorvane::gpu;

namespace {

using namespace quorvane::gpu::bench;

constexpr uint64_t kOffsetBytes = 4 * (uint64_t(kStrands) + 1);

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// length * 0.5 + sin(reach), clamped to [0, 1] by the range's remap.
void BM_Field(benchmark::State& state) {
    const std::vector<uint32_t> program = {1, 0, 0, 0, 0, 0, bitsOf(0.5f), 0, 5, 2, 0, 0, 1, 2, 0, 0, 7, 0,
                                           0, 1, 5, 0, 0, 0};
    put(*scene().engine, kAux1, program);
    Look l{};
    l.gFlag[0] = 1;
    l.gAux[1] = static_cast<uint32_t>(program.size() / 4);
    l.gAux[2] = static_cast<uint32_t>(program.size());
    l.gValue2[1] = 1.0f;
    KernelBindings b = points(kAux1);
    b.out1 = kOut2;
    scene().engine->reserve(kOut2, 4 * uint64_t(kStrands));
    runKernel(state, kField, l, b, kPointBytes + kOffsetBytes + 4 * uint64_t(kStrands));
}
BENCHMARK(BM_Field)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plane at y = 2 across every strand, kept below: each strand is cut.
void BM_MeshCut(benchmark::State& state) {
    std::vector<uint32_t> w = {0, 7, 9, 15, 17, 29, 41};
    w.insert(w.end(), {0, 2});
    for (float v : {-1.0f, 2.0f, -1.0f, 1025.0f, 2.0f, 1025.0f}) w.push_back(bitsOf(v));
    w.insert(w.end(), {0, 1});
    for (float v : {-1.0f, 2.0f, -1.0f, 1025.0f, 2.0f, -1.0f, 1025.0f, 2.0f, 1025.0f, -1.0f, 2.0f, 1025.0f})
        w.push_back(bitsOf(v));
    for (int k = 0; k < 4; ++k)
        for (float v : {0.0f, 1.0f, 0.0f}) w.push_back(bitsOf(v));
    w.insert(w.end(), {0, 1, 2, 0, 2, 3});
    put(*scene().engine, kAux2, w);
    Look l{};
    l.gFlag[0] = 1;
    l.gFlag[1] = 1;
    l.gValue[0] = 0.1f;
    runKernel(state, kMeshCut, l, points(kAux2), 2 * kPointBytes + kOffsetBytes);
}
BENCHMARK(BM_MeshCut)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
