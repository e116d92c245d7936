// CPU look kernels of growth, clumping, twist, noise and wind over 1M strands
// of 16 points on all cores, each against a parallel memcpy of the bytes its
// dispatches read and write, measured in the same run.

#include <quorvane/look_engine.h>
#include <quorvane/look_kernel.h>
#include <quorvane/parallel.h>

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

// Times CPU look kernels that bend, scatter or gather strands, using the scene and helpers of the
// shared bench header. Each benchmark fills a Look with constants, uploads what its kernel needs
// beyond the scene, and gives runSteps a list of steps (kernel, constants, bindings, group count)
// with the number of bytes to compare against. BM_CentersClump alone passes two steps, the second
// reading what the first wrote. The group count here rounds down, so kStrands has to be a multiple
// of 64 for the groups to cover all strands.
constexpr uint32_t kStrandGroups = kStrands / 64;

void BM_Twist(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    const uint32_t axes = 1024;
    std::vector<uint32_t> records(4 * uint64_t(kStrands), 0);
    for (uint32_t s = 0; s < kStrands; ++s) records[4 * s] = s % axes;
    // Each axis takes 97 floats: the 32 points of all axes come first, then one value per axis at
    // the end. Axis 5 has its points at 480 to 575 and its last value at 98,309.
    std::vector<float> axis(97 * axes);
    for (uint32_t a = 0; a < axes; ++a) {
        for (uint32_t k = 0; k < 32; ++k) {
            axis[96 * a + 3 * k] = static_cast<float>(a);
            // y runs from 0 to 4 in 31 equal steps, so the 4.0f stored at the end equals the
            // length of the axis, and the 1 / 31 in gValue2[0] is one step as a fraction of it.
            axis[96 * a + 3 * k + 1] = 4.0f * k / 31.0f;
        }
        axis[96 * axes + a] = 4.0f;
    }
    put(e, 50, records);
    put(e, 51, axis);
    Look l{};
    l.gValue[0] = 0.5f;
    l.gFlag[1] = axes;
    l.gValue2[0] = 1.0f / 31.0f;
    runSteps(state, {{kTwist, l, points(50, 51), kStrandGroups}}, 2 * kPointBytes + 16 * uint64_t(kStrands));
}

Look noiseLook(uint32_t octaves) {
    Look l{};
    l.gValue[0] = 0.2f;
    l.gValue[1] = 1.5f;
    l.gValue[2] = 1.0f;
    l.gFlag[0] = octaves;
    // All eight seed pairs are filled whatever octaves is, so counts up to 8 have seeds. The
    // product wraps at 32 bits: o = 1 gives 0x3c6ef372.
    for (uint32_t o = 0; o < 8; ++o) {
        l.gOctaveSeeds[2 * o] = 0x9e3779b9u * (o + 1);
        l.gOctaveSeeds[2 * o + 1] = 0x85ebca6bu + o;
    }
    return l;
}

void BM_NoiseSmoothStrand(benchmark::State& state) {
    runSteps(state, {{kNoise, noiseLook(4), points(), kStrandGroups}}, 2 * kPointBytes + 16 * uint64_t(kStrands));
}

void BM_NoiseKinkyWorld(benchmark::State& state) {
    Look l = noiseLook(4);
    // Only these two flags differ from BM_NoiseSmoothStrand; the byte count is the same, so the
    // two ratios compare directly.
    l.gFlag[1] = 1;
    l.gFlag[2] = 1;
    runSteps(state, {{kNoise, l, points(), kStrandGroups}}, 2 * kPointBytes + 16 * uint64_t(kStrands));
}

void BM_Flyaway(benchmark::State& state) {
    Look l = noiseLook(1);
    l.gValue[0] = 0.3f;
    l.gValue[1] = 1.0f;
    l.gValue[2] = 2.0f;
    l.gValue[3] = 0.2f;
    l.gValue2[0] = 0.3f;
    l.gValue2[1] = 0.2f;
    runSteps(state, {{kFlyaway, l, points(), kStrandGroups}}, 2 * kPointBytes + 32 * uint64_t(kStrands));
}

void BM_WindLooped(benchmark::State& state) {
    // Only the seeds survive from noiseLook: its three values and the octave count in gFlag[0] are
    // all overwritten below.
    Look l = noiseLook(1);
    l.gValue[0] = 0.6f;
    l.gValue[1] = 0.5f;
    l.gValue[2] = 0.3f;
    l.gValue[3] = 0.4f;
    l.gValue2[0] = 1.0f;
    l.gValue2[3] = 0.7f;
    // The flag fields hold integers, so floats go in as bit patterns; plain assignment would turn
    // 1.1f into 1.
    const auto word = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    l.gFlag[0] = word(1.1f);
    l.gFlag[1] = word(0.8f);
    l.gFlag[3] = 1;
    l.gFlag2[2] = word(1.0f);
    l.gFlag2[3] = word(2.0f);
    runSteps(state, {{kWind, l, points(), kStrandGroups}}, 2 * kPointBytes + 16 * uint64_t(kStrands));
}

void BM_CentersClump(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    const uint32_t centers = 10000;
    std::vector<uint32_t> axisStrands(centers), centerOf(kStrands);
    for (uint32_t c = 0; c < centers; ++c) axisStrands[c] = c * (kStrands / centers);
    // Strand c * (kStrands / centers) gets centre c, so each axis strand belongs to its own clump.
    // The modulo sends strands left over by the division back to the first centres instead of past
    // the end.
    for (uint32_t s = 0; s < kStrands; ++s) centerOf[s] = (s / (kStrands / centers)) % centers;
    // One buffer holds four parts of 96, 292, 4 and 32 floats per centre, starting at 0, 960,000,
    // 3,880,000 and 3,920,000, with 4,240,000 floats in all. The loop writing 1.0f below also
    // depends on the 292 being 288 + 4.
    const uint32_t frames = 96 * centers, draws = frames + 292 * centers, arcs = draws + 4 * centers;
    const uint32_t words = arcs + 32 * centers;
    std::vector<float> buffer(words, 0.0f);
    for (uint32_t c = 0; c < centers; ++c) buffer[frames + 288 * centers + 4 * c + 1] = 1.0f;
    put(e, 52, axisStrands);
    put(e, 53, buffer);
    put(e, 54, centerOf);
    Look c{};
    c.gFlag[0] = centers;
    c.gFlag[1] = 1;
    c.gFlag[3] = 1;
    c.gAux[1] = frames;
    c.gAux[2] = draws;
    c.gAux[3] = arcs;
    KernelBindings cb = points(52);
    cb.out1 = 53;
    // Copying c carries the gAux offsets over, so both steps agree on the layout of buffer 53. The
    // flags are then reset, and the centre count moves from gFlag[0] to gFlag[3].
    Look k = c;
    k.gValue[0] = 0.8f;
    k.gValue[2] = 0.3f;
    k.gValue[3] = 0.05f;
    k.gFlag[0] = 0;
    k.gFlag[1] = 0;
    k.gFlag[2] = 0;
    k.gFlag[3] = centers;
    // The order matters, since kCenters writes buffer 53 and kClump reads it. The centre groups
    // round up to 157, because 156 would cover only 9,984 of the 10,000.
    runSteps(state, {{kCenters, c, cb, (centers + 63) / 64}, {kClump, k, points(54, 53), kStrandGroups}},
             2 * kPointBytes + 20 * uint64_t(kStrands) + 4 * uint64_t(words));
}

}  // namespace

BENCHMARK(BM_Twist)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseSmoothStrand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseKinkyWorld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flyaway)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindLooped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CentersClump)->Unit(benchmark::kMillisecond)->UseRealTime();
