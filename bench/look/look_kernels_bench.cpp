// CPU look kernels over 1M strands of 16 points on all cores, each family
// against a parallel memcpy of the bytes its dispatch reads and writes,
// measured in the same run.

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

// Shapers: root frames in a side buffer of 32 bytes a strand.
void prepareFrames() {
    // The guard makes the upload happen once per process: BM_Bend and BM_Transform share these
    // frames, and the benchmark library may call either function several times while it settles on
    // an iteration count.
    static bool done = false;
    if (done) return;
    std::vector<float> frames(8 * uint64_t(kStrands), 0.0f);
    for (uint32_t s = 0; s < kStrands; ++s) {
        // Eight floats make the 32 bytes of a strand's record; elements 1, 3 and 4 are one and the
        // other five stay zero. Strand 2 starts at float 16, so its ones land at 17, 19 and 20.
        frames[8 * s + 1] = 1.0f;
        frames[8 * s + 3] = 1.0f;
        frames[8 * s + 4] = 1.0f;
    }
    put(*scene().engine, kAux1, frames);
    done = true;
}

void BM_Bend(benchmark::State& state) {
    prepareFrames();
    Look l{};
    l.gValue[0] = 40.0f;
    l.gValue[2] = 1.0f;
    l.gFlag[0] = 1;  // toward the root's tangent: the strands stand along the normal
    // The last argument is the byte count for the memcpy comparison: the points once read and once
    // written, plus one 32-byte frame a strand. The timing loop is inside runKernel, so the setup
    // above it is not measured.
    runKernel(state, kBend, l, points(kAux1), 2 * kPointBytes + 32 * uint64_t(kStrands));
}

void BM_Gravity(benchmark::State& state) {
    Look l{};
    l.gValue[0] = 1.0f;
    l.gValue2[1] = -1.0f;
    runKernel(state, kGravity, l, points(), 2 * kPointBytes);
}

void BM_Transform(benchmark::State& state) {
    prepareFrames();
    Look l{};
    l.gValue[0] = 1.2f;
    l.gValue2[0] = 1.0f;
    runKernel(state, kTransform, l, points(kAux1), 2 * kPointBytes + 32 * uint64_t(kStrands));
}

void BM_Smooth(benchmark::State& state) {
    const std::vector<SmoothingEntry> table = smoothingTable(0.5f, 8);
    std::vector<uint32_t> words(table.size() * 6);
    // Copies the entries as raw words, 6 words or 24 bytes each, so SmoothingEntry has to stay
    // exactly 24 bytes; a change of its layout must change both factors here.
    std::memcpy(words.data(), table.data(), table.size() * 24);
    put(*scene().engine, kAux2, words);
    Look l{};
    l.gValue[0] = 1.0f;
    // The 0.5 here and the 8 below repeat the arguments given to smoothingTable, so change them
    // together. The table's size does not depend on the strand count, and its bytes are left out
    // of the dispatch's total.
    l.gValue[1] = 0.5f;
    l.gFlag[0] = 8;
    runKernel(state, kSmooth, l, points(kAux2), 2 * kPointBytes);
}

// The 36 bytes a strand beside the points are one 4-byte start, four 4-byte neighbour indices and
// four 4-byte weights.
void BM_BlendNeighbors4(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    // One more start than strands: the run of strand s goes from starts[s] up to starts[s + 1],
    // and the extra entry, 4 * kStrands, closes the run of the last strand.
    std::vector<uint32_t> starts(kStrands + 1), list(4 * uint64_t(kStrands));
    // Four weights of 0.25 add up to one for each strand.
    std::vector<float> weights(4 * uint64_t(kStrands), 0.25f);
    for (uint32_t s = 0; s <= kStrands; ++s) starts[s] = 4 * s;
    for (uint32_t s = 0; s < kStrands; ++s)
        for (uint32_t k = 0; k < 4; ++k) list[4 * s + k] = (s + 1 + k * 1024) % kStrands;
    put(e, 46, starts);
    put(e, 47, list);
    put(e, 48, weights);
    Look l{};
    l.gValue[0] = 0.5f;
    l.gTable[1] = kStrands;  // root records in the second block
    // Each strand reads itself and four neighbours, then writes itself.
    runKernel(state, kBlendNeighbors, l, points(46, 47, 48), 6 * kPointBytes + 36 * uint64_t(kStrands));
}

// Blending takes a second set of points from kAux0, hence three times kPointBytes: two reads and
// one write. Nothing is uploaded here, so kAux0 must already hold its points when the kernel runs.
void BM_Blend(benchmark::State& state) {
    Look l{};
    l.gValue[0] = 0.4f;
    runKernel(state, kBlend, l, points(kAux0), 3 * kPointBytes);
}

void BM_BlendKeepLength(benchmark::State& state) {
    Look l{};
    l.gValue[0] = 0.4f;
    // The flag is the sole difference from BM_Blend, so the gap between the two results is what
    // the flag costs.
    l.gFlag[0] = 1;
    runKernel(state, kBlend, l, points(kAux0), 3 * kPointBytes);
}

void BM_Part(benchmark::State& state) {
    std::vector<float> rec(4 * uint64_t(kStrands));
    for (uint32_t s = 0; s < kStrands; ++s) {
        rec[4 * s] = 1.0f;
        // The last float cycles through 0, 0.5, 1, 1.5 and 2 over five strands, for example 1.0
        // for strand 7, so neighbouring records differ. The two floats between stay zero.
        rec[4 * s + 3] = static_cast<float>(s % 5) * 0.5f;
    }
    put(*scene().engine, 49, rec);
    Look l{};
    l.gValue[0] = 1.0f;
    l.gValue[1] = 2.0f;
    runKernel(state, kPart, l, points(49), 2 * kPointBytes + 16 * uint64_t(kStrands));
}

void BM_Tangle(benchmark::State& state) {
    std::vector<uint32_t> rec(4 * uint64_t(kStrands));
    const float u = 0.3f, w = 0.5f;
    for (uint32_t s = 0; s < kStrands; ++s) {
        // Flipping the lowest bit pairs the strands both ways: 6 names 7 and 7 names 6. The strand
        // count has to be even, or the last strand would name one past the end.
        rec[4 * s] = s ^ 1u;
        // The record mixes an integer index with floats, so the float bits are copied into the
        // words; a plain assignment would convert 0.3 and 0.5 to the integer 0.
        std::memcpy(&rec[4 * s + 1], &u, 4);
        std::memcpy(&rec[4 * s + 2], &w, 4);
    }
    put(*scene().engine, 50, rec);
    Look l{};
    l.gValue[0] = 1.0f;
    l.gValue[2] = 0.6f;
    runKernel(state, kTangle, l, points(50), 3 * kPointBytes + 16 * uint64_t(kStrands));
}

void BM_Jiggle(benchmark::State& state) {
    std::vector<float> rec(4 * uint64_t(kStrands));
    for (uint32_t s = 0; s < kStrands; ++s) {
        rec[4 * s] = 0.2f;
        rec[4 * s + 2] = 0.1f;
    }
    put(*scene().engine, 51, rec);
    // This buffer and the next have a fixed size, 12 floats and 9 doubles whatever the strand
    // count, so the byte total counts just the 16-byte record of each strand.
    put(*scene().engine, 52, std::vector<float>(12, 0.0f));
    put(*scene().engine, 53, std::vector<double>(9, 0.0));
    Look l{};
    l.gValue[0] = 1.0f;
    runKernel(state, kJiggle, l, points(51, 52, 53), 2 * kPointBytes + 16 * uint64_t(kStrands));
}

void BM_Width(benchmark::State& state) {
    Look l{};
    l.gValue[0] = 0.01f;
    l.gValue[1] = 0.3f;
    // Reserved at the full size of the points, as BM_Lines does for the same slot, although this
    // kernel is counted as writing just 4 * kTotal bytes. The request is then the same whichever
    // benchmark runs first.
    scene().engine->reserve(kOut2, kPointBytes);
    KernelBindings b = points();
    b.out1 = kOut2;
    runKernel(state, kWidth, l, b, kPointBytes + 4 * kTotal);
}

void BM_Length(benchmark::State& state) {
    Look l{};
    l.gValue[0] = 0.7f;
    runKernel(state, kLength, l, points(), 2 * kPointBytes);
}

void BM_Lines(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    e.reserve(kOut2, kPointBytes);
    // Two extra outputs, each with room for a full set of points, raise the total to four times
    // kPointBytes, against two for a kernel that reads and writes the points once.
    e.reserve(54, kPointBytes);
    KernelBindings b = points();
    b.out2 = kOut2;
    b.out3 = 54;
    Look l{};
    runKernel(state, kLines, l, b, 4 * kPointBytes);
}

}  // namespace

// Wall time is used for every kernel because the work is spread over all cores; the CPU time of
// the calling thread would leave out what the workers do.
BENCHMARK(BM_Bend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gravity)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transform)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Smooth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendNeighbors4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlendKeepLength)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Part)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tangle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jiggle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Width)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Length)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lines)->Unit(benchmark::kMillisecond)->UseRealTime();
