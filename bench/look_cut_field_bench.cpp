// The Field and MeshCut look kernels over 1M strands of 16 points on all
// cores, each against a parallel memcpy of the bytes its dispatch reads and
// writes, measured in the same run.

#include <quorvane/look_engine.h>
#include <quorvane/look_kernel.h>
#include <quorvane/look_stage.h>
#include <quorvane/parallel.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace quorvane;
using namespace quorvane::gpu;

namespace {

// Times two look kernels on the CPU engine and reports each as a multiple of a parallel copy of as
// many bytes. The shared scene uploads points, offsets and per-strand records once; each benchmark
// then adds its own input buffer, fills a Look and hands both to runKernel. That function measures
// the copy first, then times the dispatches with its own clock and sets the counters. Buffers are
// known to the engine by number, so data must be uploaded under the number that the bindings name
// before the dispatch runs.
constexpr uint32_t kStrands = 1u << 20;
constexpr uint32_t kPoints = 16;
constexpr uint64_t kTotal = uint64_t(kStrands) * kPoints;

// The scene fills kIn and kAux0 and reserves kOut; kOut2, kAux1 and kAux2 are set up by the single
// benchmarks. Scene also uses the numbers 0 and 1 directly, so these values must stay clear of
// them.
enum : int32_t { kIn = 40, kOut = 41, kOut2 = 42, kAux0 = 43, kAux1 = 44, kAux2 = 45 };

template <typename T>
void put(LookEngine& e, int32_t id, const std::vector<T>& v) {
    // Callers change or free v once this returns, so they rely on the engine having taken the
    // bytes by then.
    e.upload(id, v.data(), v.size() * sizeof(T), true);
}

// Wavy strands standing up from a plane, with their root frames.
struct Scene {
    std::unique_ptr<LookEngine> engine = makeCpuLookEngine();
    Scene() {
        std::vector<uint32_t> offsets(kStrands + 1);
        // There is one entry more than there are strands: strand s owns the points from offsets[s]
        // up to offsets[s + 1], and the last entry is the total, 16,777,216.
        for (uint32_t s = 0; s <= kStrands; ++s) offsets[s] = s * kPoints;
        put(*engine, 0, offsets);
        std::vector<float> p(3 * kTotal);
        parallelRange(
            0, kStrands,
            [&](std::size_t s) {
                const float x = static_cast<float>(s % 1024), z = static_cast<float>(s / 1024);
                for (uint32_t i = 0; i < kPoints; ++i) {
                    // Each strand writes only its own 48 floats, so the parallel pieces need no
                    // lock.
                    float* q = &p[3 * (s * kPoints + i)];
                    q[0] = x + 0.1f * std::sin(0.7f * i + s);
                    q[1] = 0.25f * i;
                    q[2] = z + 0.1f * std::cos(0.5f * i + s);
                }
            },
            1024);
        put(*engine, kIn, p);
        // The second version of the strands for Blend, shifted.
        for (float& v : p) v += 0.05f;
        put(*engine, kAux0, p);
        // The points take about 201 MB. clear() alone keeps the capacity, so shrink_to_fit() asks
        // for it to be released before the output buffer is reserved.
        p.clear();
        p.shrink_to_fit();
        engine->reserve(kOut, 12 * kTotal);
        std::vector<float> data(4 * 2 * uint64_t(kStrands));
        for (uint32_t s = 0; s < 2 * kStrands; ++s) {
            // The product wraps at 32 bits and the shift leaves 24, which a float holds exactly,
            // so the quotient lies in [0, 1): s = 1 gives 10368889 / 16777216, about 0.618.
            data[4 * s] = static_cast<float>((s * 2654435761u) >> 8) / 16777216.0f;
            data[4 * s + 1] = 1.0f;  // root normals, for the records that hold them
            data[4 * s + 3] = 0.3f;
        }
        put(*engine, 1, data);
    }
};

Scene& scene() {
    // Created on first use and never deleted, so the engine's destructor does not run at exit.
    static Scene* s = new Scene();
    return *s;
}

// A parallel memcpy of `bytes`, the best of a few runs, in seconds.
double memcpySeconds(uint64_t bytes) {
    static std::vector<uint8_t> from, to;
    if (from.size() < bytes) {
        // The buffers only grow, and assign writes every byte, so first-touch page costs stay out
        // of the timed copies.
        from.assign(bytes, 1);
        to.assign(bytes, 0);
    }
    // The number of pieces is rounded up and the last one is cut by std::min: the 406,847,492
    // bytes of BM_MeshCut make 389 pieces, the last with 4 bytes.
    const std::size_t chunk = 1 << 20;
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        parallelRange(
            0, (bytes + chunk - 1) / chunk,
            [&](std::size_t c) {
                const std::size_t at = c * chunk;
                std::memcpy(to.data() + at, from.data() + at, std::min<std::size_t>(chunk, bytes - at));
            },
            1);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void runKernel(benchmark::State& state, int32_t kernel, const Look& look, const KernelBindings& b, uint64_t bytes) {
    LookEngine& e = *scene().engine;
    Look l = look;
    l.gStrandCount = kStrands;
    l.gPointCount = static_cast<uint32_t>(kTotal);
    // 1,048,576 strands at 64 to a group give 16,384 groups with no remainder. A count that is not
    // a multiple of 64 would leave its last strands out.
    const uint32_t groups = kStrands / 64;
    l.gDispatch[0] = groups;
    e.setConstants(&l, 1, sizeof(Look));
    const double copy = memcpySeconds(bytes);
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.dispatch(kernel, 0, b, groups, 1);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    state.SetItemsProcessed(runs * static_cast<int64_t>(kTotal));
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(runs * kTotal), benchmark::Counter::kIsRate);
    // The mean time of a dispatch over the best copy time, so 2.0 means the kernel takes twice as
    // long as the copy.
    state.counters["x_memcpy"] = (total / runs) / copy;
    state.counters["MB"] = bytes / 1e6;
}

KernelBindings points(int32_t aux0 = -1, int32_t aux1 = -1, int32_t aux2 = -1) {
    KernelBindings b;
    b.in0 = kIn;
    b.out1 = kOut;
    b.in4 = aux0;
    b.in5 = aux1;
    b.in6 = aux2;
    return b;
}

constexpr uint64_t kPointBytes = 12 * kTotal;
constexpr uint64_t kOffsetBytes = 4 * (uint64_t(kStrands) + 1);

// Keeps the bit pattern, so that a float can travel in a buffer of uint32_t words: 0.5f becomes
// 0x3f000000, where a cast would give 0.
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
    // The 24 words count as 6 groups of four. Both numbers come from program.size(), so they
    // follow when the program is edited.
    l.gAux[1] = static_cast<uint32_t>(program.size() / 4);
    l.gAux[2] = static_cast<uint32_t>(program.size());
    l.gValue2[1] = 1.0f;
    KernelBindings b = points(kAux1);
    // The result is one float per strand instead of points, so it goes to a buffer of its own,
    // reserved below before the dispatch.
    b.out1 = kOut2;
    scene().engine->reserve(kOut2, 4 * uint64_t(kStrands));
    runKernel(state, kField, l, b, kPointBytes + kOffsetBytes + 4 * uint64_t(kStrands));
}
BENCHMARK(BM_Field)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plane at y = 2 across every strand, kept below: each strand is cut.
void BM_MeshCut(benchmark::State& state) {
    // Entries 1 to 6 are the word positions where the parts appended below begin: two words at 7,
    // six floats at 9, two words at 15, twelve floats at 17, twelve more at 29 and the six indices
    // at 41. Resizing one part shifts all later positions.
    std::vector<uint32_t> w = {0, 7, 9, 15, 17, 29, 41};
    w.insert(w.end(), {0, 2});
    for (float v : {-1.0f, 2.0f, -1.0f, 1025.0f, 2.0f, 1025.0f}) w.push_back(bitsOf(v));
    w.insert(w.end(), {0, 1});
    // The corners reach from -1 to 1025, past the strands' range of about -0.1 to 1023.1, so no
    // strand passes beside the plane. Points rise by 0.25, which puts point 8 at y = 2 and the
    // seven after it above the plane.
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
