// Width gives every point its width from the width field, a per-strand
// random factor and the profile ramp; Affect blends a node's result back
// toward its input by a weight per strand or per point.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <cstring>

namespace quorvane::gpu::kernel {
namespace {

// Strands up to this many points are measured once and written at once.
constexpr uint32_t kKeptPoints = 64;

float randomFactor(const KernelArgs& a, uint32_t s) {
    const float randomness = a.look->gValue[1];
    return randomness > 0.0f ? 1.0f + randomness * strandData(a, s).x : 1.0f;
}

// Inlined so the field's and ramp's settings are read once per strand, not per point.
[[gnu::always_inline]] inline float widthAt(const KernelArgs& a, uint32_t s, uint32_t p, uint32_t k, uint32_t n,
                                            float along, float total, float r) {
    const float t = total > 1e-12f ? along / total : paramAt(k, n);
    const float v = fieldAt(a, 0, a.look->gValue[0], s, fieldPerPoint(a, 0) ? p : 0);
    return v * r * rampAt(a, t);
}

void widthThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (n == 0) return;
    const float r = randomFactor(a, s);
    float* out = outFloats(a.gOut);
    if (n <= kKeptPoints) {
        // Each segment measured once: the total and the running sum add the
        // same lengths in the same order. Widths go to a local array first,
        // so the field's and ramp's settings are not read again per point.
        float segment[kKeptPoints];
        float total = 0.0f;
        for (uint32_t k = 1; k < n; ++k) {
            segment[k] = len3(loadPoint(a, begin + k) - loadPoint(a, begin + k - 1));
            total += segment[k];
        }
        float widths[kKeptPoints];
        float along = 0.0f;
        for (uint32_t k = 0; k < n; ++k) {
            if (k > 0) along += segment[k];
            widths[k] = widthAt(a, s, begin + k, k, n, along, total, r);
        }
        std::memcpy(out + begin, widths, sizeof(float) * n);
        return;
    }
    const float total = strandLength(a, begin, n);
    float along = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
        if (k > 0) along += len3(loadPoint(a, begin + k) - loadPoint(a, begin + k - 1));
        out[begin + k] = widthAt(a, s, begin + k, k, n, along, total, r);
    }
}

// Sums the segments in the per-strand form's order, so both agree bit for bit.
void widthPointsThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t p;
    if (!pointOfThread(a, id, 256, p)) return;
    const PointPlace at = pointAt(a, p);
    float total = 0.0f;
    float along = 0.0f;
    for (uint32_t k = 1; k < at.count; ++k) {
        total += len3(loadPoint(a, at.begin + k) - loadPoint(a, at.begin + k - 1));
        if (k == at.index) along = total;
    }
    outFloats(a.gOut)[p] = widthAt(a, at.strand, p, at.index, at.count, along, total, randomFactor(a, at.strand));
}

// NaN counts as 0, so a bad weight keeps the input.
float clamp01(float v) {
    if (v >= 0.0f && v <= 1.0f) return v;
    return v > 1.0f ? 1.0f : 0.0f;
}

void affectThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (n == 0) return;
    const bool perPoint = fieldPerPoint(a, 0);
    const float ws = clamp01(fieldAt(a, 0, a.look->gValue[0], s, begin));
    if (!perPoint && ws >= 1.0f) return;
    const bool positions = a.look->gFlag[2] != 0;
    const bool widths = a.look->gFlag[1] != 0;
    for (uint32_t p = begin; p < begin + n; ++p) {
        const float m = perPoint ? clamp01(fieldAt(a, 0, a.look->gValue[0], s, p)) : ws;
        if (m >= 1.0f) continue;
        if (positions) {
            const Vec3f was = loadPoint(a, p);
            const Vec3f made = loadOut(a, p);
            storePoint(a, p, m <= 0.0f ? was : was + (made - was) * m);
        }
        if (widths) {
            const float was = floats(a.gAux1)[p];
            float* out = outFloats(a.gOut2);
            const float made = out[p];
            out[p] = m <= 0.0f ? was : was + (made - was) * m;
        }
    }
}

}  // namespace

void widthRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, widthThread>(args, range); }
void widthPointsRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<256, widthPointsThread>(args, range);
}
void affectRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, affectThread>(args, range); }

}  // namespace quorvane::gpu::kernel
