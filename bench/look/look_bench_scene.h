#pragma once
// What the CPU look kernel benchmarks share: 1M wavy strands of 16 points
// uploaded once (a shifted copy too, for Blend), a parallel memcpy anchor of
// the bytes a dispatch reads and writes, and the timed run of a chain of
// dispatches, measured in the same run.

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_kernel.h>
#include <quorvane/foundation/parallel.h>

#include <benchmark/benchmark.h>

#include "bench_memcpy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvane::gpu::bench {

constexpr uint32_t kStrands = 1u << 20;
constexpr uint32_t kPoints = 16;
constexpr uint64_t kTotal = uint64_t(kStrands) * kPoints;

enum : int32_t { kIn = 40, kOut = 41, kOut2 = 42, kAux0 = 43, kAux1 = 44, kAux2 = 45 };

template <typename T>
inline void put(LookEngine& e, int32_t id, const std::vector<T>& v) {
    e.upload(id, v.data(), v.size() * sizeof(T), true);
}

// Wavy strands standing up from a plane, with their root frames.
struct Scene {
    std::unique_ptr<LookEngine> engine = makeCpuLookEngine();
    Scene() {
        std::vector<uint32_t> offsets(kStrands + 1);
        for (uint32_t s = 0; s <= kStrands; ++s) offsets[s] = s * kPoints;
        put(*engine, 0, offsets);
        std::vector<float> p(3 * kTotal);
        parallelRange(
            0, kStrands,
            [&](std::size_t s) {
                const float x = static_cast<float>(s % 1024), z = static_cast<float>(s / 1024);
                for (uint32_t i = 0; i < kPoints; ++i) {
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
        p.clear();
        p.shrink_to_fit();
        engine->reserve(kOut, 12 * kTotal);
        std::vector<float> data(4 * 2 * uint64_t(kStrands));
        for (uint32_t s = 0; s < 2 * kStrands; ++s) {
            data[4 * s] = static_cast<float>((s * 2654435761u) >> 8) / 16777216.0f;
            data[4 * s + 1] = 1.0f;  // root normals, for the records that hold them
            data[4 * s + 3] = 0.3f;
        }
        put(*engine, 1, data);
    }
};

inline Scene& scene() {
    static Scene* s = new Scene();
    return *s;
}

using quorvane::bench::memcpySeconds;

struct Step {
    int32_t kernel;
    Look look;
    KernelBindings bindings;
    uint32_t groups;
};

inline void runSteps(benchmark::State& state, std::vector<Step> steps, uint64_t bytes) {
    LookEngine& e = *scene().engine;
    std::vector<Look> looks;
    for (Step& s : steps) {
        s.look.gStrandCount = kStrands;
        s.look.gPointCount = static_cast<uint32_t>(kTotal);
        s.look.gDispatch[0] = s.groups;
        looks.push_back(s.look);
    }
    e.setConstants(looks.data(), static_cast<uint32_t>(looks.size()), sizeof(Look));
    const double copy = memcpySeconds(bytes);
    double total = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < steps.size(); ++i)
            e.dispatch(steps[i].kernel, static_cast<uint32_t>(i), steps[i].bindings, steps[i].groups, 1);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    state.SetItemsProcessed(runs * static_cast<int64_t>(kTotal));
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(runs * kTotal), benchmark::Counter::kIsRate);
    state.counters["x_memcpy"] = (total / runs) / copy;
    state.counters["MB"] = bytes / 1e6;
}

// One kernel over every strand, in groups of 64.
inline void runKernel(benchmark::State& state, int32_t kernel, const Look& look, const KernelBindings& b,
                      uint64_t bytes) {
    runSteps(state, {{kernel, look, b, kStrands / 64}}, bytes);
}

inline KernelBindings points(int32_t aux0 = -1, int32_t aux1 = -1, int32_t aux2 = -1) {
    KernelBindings b;
    b.in0 = kIn;
    b.out1 = kOut;
    b.in4 = aux0;
    b.in5 = aux1;
    b.in6 = aux2;
    return b;
}

constexpr uint64_t kPointBytes = 12 * kTotal;

}  // namespace quorvane::gpu::bench
