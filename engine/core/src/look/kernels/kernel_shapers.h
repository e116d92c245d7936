/*
 * Reads each strand's root record and builds right-angled axes from it: n leaves the scalp, t lies
 * across it and b is their cross product. rootAxesOf does this through rootFrame, and through
 * firstDirectionIn where the root is off the scalp. Each step has a fallback, so a missing normal
 * or a reference parallel to it still yields usable axes.
 */
#pragma once

// The root frames and axes that the shaper kernels (Bend, Direction,
// Transform, Displace, Gravity, Jiggle) build at each strand's root.

#include "kernel_helpers.h"
#include "kernel_model.h"

#include <cmath>

namespace quorvane::gpu::kernel {

// 32 bytes a strand: scalp normal, on-scalp flag, U direction, unused.
struct RootFrame {
    Vec3f normal;
    bool onScalp;
    Vec3f u;
};

inline RootFrame rootFrame(const KernelArgs& a, uint32_t s) {
    const float* f = floats(a.gAux0) + 8 * static_cast<uint64_t>(s);
    return {Vec3f(f[0], f[1], f[2]), f[3] != 0.0f, Vec3f(f[4], f[5], f[6])};
}

inline Vec3f stageDirection(const KernelArgs& a, uint32_t s, const Vec3f& constant) {
    // A table offset of 0 means there is no table, so the constant serves the strand.
    if (a.look->gTable[2] == 0) return constant;
    const Float4 r = recordAt(a, a.look->gTable[2] + uint64_t(s));
    return Vec3f(r.x, r.y, r.z);
}

inline Vec3f firstDirectionIn(const KernelArgs& a, uint32_t begin, uint32_t n) {
    const Vec3f root = loadPoint(a, begin);
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f d = loadPoint(a, begin + i) - root;
        if (len3(d) > 1e-12f) return d.normalized();
    }
    return Vec3f(0.0f, 0.0f, 0.0f);
}

struct RootAxes {
    Vec3f t, n, b;
    bool onScalp;
};

inline RootAxes rootAxesOf(const KernelArgs& a, uint32_t s, uint32_t begin, uint32_t n, const Vec3f& reference,
                           bool byUV) {
    const RootFrame f = rootFrame(a, s);
    RootAxes r;
    r.onScalp = f.onScalp;
    r.n = f.onScalp ? f.normal.normalized() : firstDirectionIn(a, begin, n);
    // firstDirectionIn returns zero when all points coincide; a real direction has length one, so
    // 0.5 tells the two apart.
    if (len3(r.n) < 0.5f) r.n = Vec3f(0.0f, 1.0f, 0.0f);
    Vec3f t(0.0f, 0.0f, 0.0f);
    if (byUV && f.onScalp) t = f.u - r.n * dot(f.u, r.n);
    if (len3(t) <= 1e-6f) t = reference - r.n * dot(reference, r.n);
    if (len3(t) <= 1e-6f) t = anyPerpendicular(r.n);
    r.t = t.normalized();
    r.b = cross(r.t, r.n);
    return r;
}

inline constexpr float kRadiansPerDegree = 0.01745329238474369f;

// Rounding can push a cosine just past 1, where acos returns NaN; the clamp gives 0 instead.
inline float arccosOf(float x) { return static_cast<float>(std::acos(static_cast<double>(clampf(x, -1.0f, 1.0f)))); }

}  // namespace quorvane::gpu::kernel
