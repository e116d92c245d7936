#pragma once

// One dispatch on the CPU and the OpenGL engines from the same buffers and
// Look words, and the comparison of what they wrote: integer words equal,
// floats to rounding.

#include "gl_test_support.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane::gl::test {

inline constexpr int32_t kRigIn = 40;
inline constexpr int32_t kRigOut = 41;
inline constexpr int32_t kRigOut2 = 42;
inline constexpr int32_t kRigOut3 = 43;
inline constexpr int32_t kRigAux0 = 44;
inline constexpr int32_t kRigAux1 = 45;
inline constexpr int32_t kRigAux2 = 46;

struct DualRig {
    std::unique_ptr<gpu::LookEngine> cpu = gpu::makeCpuLookEngine();
    std::unique_ptr<gpu::LookEngine> gl = gpu::makeGLLookEngine();
    gpu::Look look{};
    gpu::KernelBindings bindings;

    DualRig() {
        bindings.in0 = kRigIn;
        bindings.out1 = kRigOut;
        // As the engine records a ramp that is not sampled: every kernel's
        // ramp lookup is checked against that record, not a count of 0.
        look.gRamp[3] = 0xFFFFFFFFu;
    }

    template <typename T>
    void put(int32_t id, const std::vector<T>& values) {
        static_assert(sizeof(T) == 4, "buffers hold 32-bit words");
        cpu->upload(id, values.data(), values.size() * 4, true);
        gl->upload(id, values.data(), values.size() * 4, true);
    }

    void run(int32_t kernel, uint64_t items, uint32_t lanes) {
        const uint32_t groups = static_cast<uint32_t>((items + lanes - 1) / lanes);
        look.gDispatch[0] = groups;
        for (gpu::LookEngine* e : {cpu.get(), gl.get()}) {
            e->kernelReady(kernel, true);
            e->setConstants(&look, 1, sizeof(gpu::Look));
            e->dispatch(kernel, 0, bindings, groups, groups ? 1 : 0);
        }
    }

    // Kernels whose GPU form spreads a strand over a group dispatch other
    // group counts on the two engines.
    void runEach(int32_t kernel, uint32_t cpuGroups, uint32_t glGroups) {
        const uint32_t groups[2] = {cpuGroups, glGroups};
        gpu::LookEngine* engines[2] = {cpu.get(), gl.get()};
        for (int i = 0; i < 2; ++i) {
            look.gDispatch[0] = groups[i];
            engines[i]->kernelReady(kernel, true);
            engines[i]->setConstants(&look, 1, sizeof(gpu::Look));
            engines[i]->dispatch(kernel, 0, bindings, groups[i], groups[i] ? 1 : 0);
        }
    }

    template <typename T = float>
    static std::vector<T> read(gpu::LookEngine& e, int32_t id, std::size_t words) {
        const std::vector<uint8_t> bytes = e.readBack(id, words * 4);
        std::vector<T> out(words);
        if (words) std::memcpy(out.data(), bytes.data(), words * 4);
        return out;
    }

    // Integer words must be equal.
    void expectSameWords(int32_t id, std::size_t words, const char* what) {
        EXPECT_EQ(read<uint32_t>(*cpu, id, words), read<uint32_t>(*gl, id, words)) << what;
    }

    // Floats agree within `relative` of the value's size, or `absolute` near
    // zero; non-finite values must be the same class. Returns the worst ratio.
    double expectClose(int32_t id, std::size_t words, double relative, double absolute, const char* what) {
        const std::vector<float> a = read(*cpu, id, words);
        const std::vector<float> b = read(*gl, id, words);
        double worst = 0.0;
        int reported = 0;
        for (std::size_t i = 0; i < words; ++i) {
            if (std::isnan(a[i]) || std::isnan(b[i]) || std::isinf(a[i]) || std::isinf(b[i])) {
                const bool same = (std::isnan(a[i]) && std::isnan(b[i])) || a[i] == b[i];
                if (!same && reported++ < 8) ADD_FAILURE() << what << " word " << i << ": " << a[i] << " vs " << b[i];
                continue;
            }
            const double bound = std::max(absolute, relative * std::max(std::fabs(a[i]), std::fabs(b[i])));
            const double off = std::fabs(double(a[i]) - double(b[i]));
            worst = std::max(worst, bound > 0 ? off / bound : off);
            if (off > bound && reported++ < 8)
                ADD_FAILURE() << what << " word " << i << ": CPU " << a[i] << " GL " << b[i] << " (off " << off
                              << ", bound " << bound << ")";
        }
        return worst;
    }
};

// Strands of 1, 2, 5, 16 and 33 points on gentle curves, laid end to end.
struct StrandFixture {
    std::vector<uint32_t> counts = {1, 2, 5, 16, 33};
    std::vector<uint32_t> offsets;
    std::vector<float> points;
    uint32_t strands() const { return static_cast<uint32_t>(counts.size()); }
    uint32_t pointCount() const { return offsets.back(); }

    StrandFixture() {
        offsets.push_back(0);
        for (uint32_t c : counts) offsets.push_back(offsets.back() + c);
        for (uint32_t s = 0; s < counts.size(); ++s) {
            const float x0 = 0.3f * float(s) - 0.5f;
            for (uint32_t i = 0; i < counts[s]; ++i) {
                const float t = float(i) * 0.25f;
                points.insert(points.end(), {x0 + 0.1f * std::sin(1.7f * t + float(s)), t * (1.0f + 0.05f * float(s)),
                                             0.2f * std::cos(0.9f * t) - 0.1f * float(s)});
            }
        }
    }

    // The point-to-strand table.
    std::vector<uint32_t> pointStrands() const {
        std::vector<uint32_t> out;
        for (uint32_t s = 0; s < counts.size(); ++s) out.insert(out.end(), counts[s], s);
        return out;
    }

    // One value a word, in [lo, hi), deterministic.
    static std::vector<float> values(std::size_t n, float lo, float hi, uint32_t seed) {
        std::vector<float> v(n);
        uint32_t x = seed * 2654435761u + 12345u;
        for (float& f : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            f = lo + (hi - lo) * float(x >> 8) * (1.0f / 16777216.0f);
        }
        return v;
    }
};

// Wavy strands of counts points each, one a unit apart in x.
inline std::vector<float> wavyStrandPoints(const std::vector<uint32_t>& counts) {
    std::vector<float> points;
    for (uint32_t s = 0; s < counts.size(); ++s)
        for (uint32_t i = 0; i < counts[s]; ++i) {
            const float t = float(i) * 2e-3f;
            points.insert(points.end(),
                          {0.3f * std::sin(5.0f * t) + float(s), t, 0.2f * std::cos(3.0f * t + float(s))});
        }
    return points;
}

// The largest distance between the two engines' points in buffer `id` over
// the CPU result's diagonal; a point non-finite on one side only is infinite.
inline double offOfDiagonalIn(DualRig& rig, int32_t id, std::size_t pointCount) {
    const std::vector<float> a = DualRig::read(*rig.cpu, id, 3 * pointCount);
    const std::vector<float> b = DualRig::read(*rig.gl, id, 3 * pointCount);
    float lo[3] = {3e38f, 3e38f, 3e38f}, hi[3] = {-3e38f, -3e38f, -3e38f};
    double worst = 0.0;
    for (std::size_t p = 0; p < pointCount; ++p) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const float x = a[3 * p + k], y = b[3 * p + k];
            if (std::isfinite(x)) {
                lo[k] = std::min(lo[k], x);
                hi[k] = std::max(hi[k], x);
            }
            const double g = gapOf(x, y);
            d2 += g * g;
        }
        worst = std::max(worst, std::sqrt(d2));
    }
    const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    return worst / std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace quorvane::gl::test
