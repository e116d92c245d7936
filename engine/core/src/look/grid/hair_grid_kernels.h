#pragma once

// What every hair grid kernel shares: the grid buffer's header, block table
// and node numbering, segment samples, corner weights, 64-bit fixed-point
// sums and the atomic word operations through which threads combine.

#include "kernel_helpers.h"
#include "kernel_model.h"

#include <cmath>
#include <cstdint>

namespace quorvane::gpu::kernel {

// ---- Atomic words ------------------------------------------------------------

inline uint32_t atomicLoad(const uint32_t* w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }
inline void atomicStore(uint32_t* w, uint32_t v) { __atomic_store_n(w, v, __ATOMIC_RELAXED); }
inline uint32_t atomicAdd(uint32_t* w, uint32_t v) { return __atomic_fetch_add(w, v, __ATOMIC_RELAXED); }
inline void atomicOr(uint32_t* w, uint32_t v) { __atomic_fetch_or(w, v, __ATOMIC_RELAXED); }
inline bool atomicSwap(uint32_t* w, uint32_t expected, uint32_t desired) {
    return __atomic_compare_exchange_n(w, &expected, desired, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}
inline void atomicMin(uint32_t* w, uint32_t v) {
    uint32_t old = atomicLoad(w);
    while (v < old && !__atomic_compare_exchange_n(w, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}
inline void atomicMax(uint32_t* w, uint32_t v) {
    uint32_t old = atomicLoad(w);
    while (v > old && !__atomic_compare_exchange_n(w, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

// Adds a 64-bit value kept as two words, low first; the high word is touched
// only when the low one carried or the value has a high part.
inline void atomicAdd64(uint32_t* w, const U64& v) {
    const uint32_t old = atomicAdd(w, v.lo);
    const uint32_t carry = old + v.lo < old ? 1u : 0u;
    const uint32_t high = v.hi + carry;
    if (high != 0) atomicAdd(w + 1, high);
}

// p moved along the line from prev so that it lies `wanted` away from it.
inline Vec3f keepLength(const Vec3f& prev, const Vec3f& p, float wanted) {
    const Vec3f d = p - prev;
    const float len = lengthExact(d);
    if (!(len > 0.0f)) return p;
    return prev + d * divExact(wanted, len);
}

// ---- Ordered keys --------------------------------------------------------------

// Unsigned order of the key is the float order of the value.
inline uint32_t orderedOf(float v) {
    const uint32_t b = bitsOf(v);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}
inline float fromOrdered(uint32_t o) { return floatOf((o & 0x80000000u) ? (o & 0x7FFFFFFFu) : ~o); }

// ---- The grid buffer -------------------------------------------------------------

struct Int3 {
    int32_t x = 0, y = 0, z = 0;
};

inline Int3 operator+(const Int3& a, const Int3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

struct GridHead {
    Int3 origin;
    Int3 nodes;
    uint32_t count = 0;
};

inline uint32_t* gridWords(const KernelArgs& a, bool rw) { return rw ? a.gOut.words : a.gAux1.words; }

inline GridHead gridHead(const KernelArgs& a, bool rw) {
    const uint32_t* w = gridWords(a, rw);
    GridHead h;
    h.origin = {static_cast<int32_t>(w[6]), static_cast<int32_t>(w[7]), static_cast<int32_t>(w[8])};
    h.nodes = {static_cast<int32_t>(w[9]), static_cast<int32_t>(w[10]), static_cast<int32_t>(w[11])};
    h.count = w[15];
    return h;
}

inline uint64_t gridCells(const Look& L) { return uint64_t(L.gFlag2[0]) * L.gFlag2[1] * L.gFlag2[2]; }

inline uint64_t gridCellOf(const Look& L, const Int3& b) {
    return uint64_t(uint32_t(b.x)) +
           uint64_t(L.gFlag2[0]) * (uint64_t(uint32_t(b.y)) + uint64_t(L.gFlag2[1]) * uint32_t(b.z));
}

// The usable block slots: what compaction handed out, never past the capacity.
inline uint32_t gridSlots(const Look& L, const GridHead& h) { return std::min(h.count, L.gFlag2[3]); }

inline uint32_t gridNode(const KernelArgs& a, bool rw, const GridHead& h, const Int3& c) {
    if (c.x < 0 || c.y < 0 || c.z < 0 || c.x >= h.nodes.x || c.y >= h.nodes.y || c.z >= h.nodes.z) return 0xFFFFFFFFu;
    const Int3 block{c.x >> 2, c.y >> 2, c.z >> 2};
    const uint32_t entry = gridWords(a, rw)[32 + gridCellOf(*a.look, block)];
    if (entry == 0) return 0xFFFFFFFFu;
    const uint32_t lane = uint32_t(c.z & 3) * 16 + uint32_t(c.y & 3) * 4 + uint32_t(c.x & 3);
    return (entry - 1) * 64 + lane;
}

inline Int3 gridCoordinates(const KernelArgs& a, bool rw, uint32_t node) {
    const Look& L = *a.look;
    const uint32_t b = gridWords(a, rw)[32 + gridCells(L) + node / 64];
    const uint32_t lane = node % 64;
    const int32_t bx = static_cast<int32_t>(b % L.gFlag2[0]);
    const int32_t by = static_cast<int32_t>((b / L.gFlag2[0]) % L.gFlag2[1]);
    const int32_t bz = static_cast<int32_t>(b / (L.gFlag2[0] * L.gFlag2[1]));
    return {bx * 4 + int32_t(lane % 4), by * 4 + int32_t((lane / 4) % 4), bz * 4 + int32_t(lane / 16)};
}

inline Int3 cornerOf(uint32_t d) { return {int32_t(d & 1), int32_t((d >> 1) & 1), int32_t((d >> 2) & 1)}; }

inline bool finitePoint(const Vec3f& p) { return finiteFloat(p.x) && finiteFloat(p.y) && finiteFloat(p.z); }

// The cell of p (its lowest node, local) and the fraction within it, in
// double: p / h − origin per axis. False when p is too far out to count.
struct CellPlace {
    Int3 cell;
    double f[3];
};

inline bool cellPlace(const Vec3f& p, float h, const Int3& origin, CellPlace& out) {
    const float c[3] = {p.x, p.y, p.z};
    const int32_t o[3] = {origin.x, origin.y, origin.z};
    int32_t k[3];
    for (int i = 0; i < 3; ++i) {
        const double q = static_cast<double>(c[i]) / static_cast<double>(h) - static_cast<double>(o[i]);
        if (!(std::fabs(q) < 1073741824.0)) return false;
        const double fl = std::floor(q);
        k[i] = static_cast<int32_t>(fl);
        out.f[i] = q - fl;
    }
    out.cell = {k[0], k[1], k[2]};
    return true;
}

// The weight of corner d: the double product (wx × wy) × wz rounded to a float.
inline float cornerWeight(const CellPlace& c, uint32_t d) {
    const double wx = d & 1 ? c.f[0] : 1.0 - c.f[0];
    const double wy = d & 2 ? c.f[1] : 1.0 - c.f[1];
    const double wz = d & 4 ? c.f[2] : 1.0 - c.f[2];
    return static_cast<float>((wx * wy) * wz);
}

inline Vec3f gridPosition(const Int3& worldNode, float h) {
    return Vec3f(static_cast<float>(worldNode.x) * h, static_cast<float>(worldNode.y) * h,
                 static_cast<float>(worldNode.z) * h);
}

inline uint64_t sumIn(const KernelArgs& a, const BufferView& sums, uint32_t node, uint32_t e) {
    const uint64_t w = uint64_t(node) * a.look->gOctaveSeeds[12] + 2 * uint64_t(e);
    return uint64_t(sums.words[w]) | (uint64_t(sums.words[w + 1]) << 32);
}

// The fixed-point amount (2^32 = 1) of a double, halves away from zero.
inline U64 fixedOf(double m) {
    if (!(m > 0.0)) return {};
    const double r = m < 1.8446744073709552e19 ? std::round(m) : 1.8446744073709552e19 - 2048.0;
    const uint64_t v = static_cast<uint64_t>(r);
    return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// ---- The wall table (the scalp's floor at grid nodes) ------------------------------

struct Wall {
    bool found = false;
    float height = 0.0f;
    Vec3f normal;
};

// The floor sampled at a world node, from the wall table in gAux2.
inline Wall gridWall(const KernelArgs& a, const Int3& n) {
    const uint32_t W = a.look->gOctaveSeeds[3];
    Wall wall;
    if (W == 0xFFFFFFFFu) return wall;
    const uint32_t* t = a.gAux2.words + W;
    const int64_t c[3] = {int64_t(n.x) - int32_t(t[0]), int64_t(n.y) - int32_t(t[1]), int64_t(n.z) - int32_t(t[2])};
    for (int k = 0; k < 3; ++k)
        if (c[k] < 0 || c[k] >= int64_t(t[3 + k])) return wall;
    const uint64_t cells = uint64_t(t[3]) * t[4] * t[5];
    const uint32_t record = t[8 + uint64_t(c[0]) + t[3] * (uint64_t(c[1]) + t[4] * uint64_t(c[2]))];
    if (record == 0xFFFFFFFFu) return wall;
    const uint32_t* r = t + 8 + cells + 4 * uint64_t(record);
    wall.found = true;
    wall.height = floatOf(r[0]);
    wall.normal = Vec3f(floatOf(r[1]), floatOf(r[2]), floatOf(r[3]));
    return wall;
}

// ---- Segment samples -----------------------------------------------------------

struct GridSegment {
    uint32_t first = 0;  // the segment's first point in gIn
    uint32_t strand = 0;
    uint32_t i = 0;  // that point's index within its strand
    uint32_t n = 0;
    Vec3f a, c1, c2, c3;
    float len = 0.0f;
    uint32_t m = 0;  // samples; 0 for none
};

inline GridSegment gridSegment(const KernelArgs& a, uint32_t seg) {
    const Look& L = *a.look;
    GridSegment g;
    g.first = a.gAux0.words[2 * uint64_t(seg)];
    g.strand = a.gAux0.words[2 * uint64_t(seg) + 1];
    const uint32_t begin = strandBegin(a, g.strand);
    g.n = strandCountOf(a, g.strand);
    g.i = g.first - begin;
    g.a = loadPoint(a, g.first);
    const Vec3f b = loadPoint(a, g.first + 1);
    const Vec3f p0 = g.i > 0 ? loadPoint(a, g.first - 1) : g.a * 2.0f - b;
    const Vec3f p3 = g.i + 2 < g.n ? loadPoint(a, g.first + 2) : b * 2.0f - g.a;
    g.c1 = (b - p0) * 0.5f;
    g.c2 = ((p0 - g.a * 2.5f) + b * 2.0f) - p3 * 0.5f;
    g.c3 = (p3 - p0) * 0.5f + (g.a - b) * 1.5f;
    g.len = apartExact(b, g.a);
    const float spacing = L.gValue[2];
    float k = std::ceil(divExact(g.len, spacing));
    if (finiteFloat(k) && remainderOf(g.len, spacing, k) > 0.0f) k = k + 1.0f;
    g.m = finiteFloat(g.len) && k < 65536.0f ? static_cast<uint32_t>(std::max(k, 1.0f)) : 0;
    return g;
}

inline float sampleParam(const GridSegment& g, uint32_t j) {
    return divExact(static_cast<float>(j) + 0.5f, static_cast<float>(g.m));
}

inline Vec3f gridSample(const GridSegment& g, float t) { return g.a + (g.c1 + (g.c2 + g.c3 * t) * t) * t; }

}  // namespace quorvane::gpu::kernel
