#pragma once

// What every CPU look kernel stands on: the thread, group and range entry
// levels, the offsets layouts and the routines through which a thread reads
// its strands, per-strand records, fields and ramps and writes its points.

#include <quorvane/look/look_kernel.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <cstring>

namespace quorvane::gpu::kernel {

inline float floatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

inline const float* floats(const BufferView& v) { return reinterpret_cast<const float*>(v.words); }
// Outputs are written through the views of a const KernelArgs.
inline float* outFloats(const BufferView& v) { return reinterpret_cast<float*>(v.words); }

// The pair layout lets a stage run on a chosen, unordered subset of strands.
inline bool pairLayout(const KernelArgs& a) { return a.look->gTable2[3] != 0; }

inline uint32_t strandBegin(const KernelArgs& a, uint32_t s) {
    return pairLayout(a) ? a.gOffsets.words[2 * static_cast<uint64_t>(s)] : a.gOffsets.words[s];
}

inline uint32_t strandEnd(const KernelArgs& a, uint32_t s) {
    return pairLayout(a) ? a.gOffsets.words[2 * static_cast<uint64_t>(s) + 1]
                         : a.gOffsets.words[static_cast<uint64_t>(s) + 1];
}

inline uint32_t strandCountOf(const KernelArgs& a, uint32_t s) { return strandEnd(a, s) - strandBegin(a, s); }

// The strand that owns a point, for kernels with one thread per point.
struct PointPlace {
    uint32_t strand;
    uint32_t begin;
    uint32_t count;
    uint32_t index;
};

inline PointPlace pointAt(const KernelArgs& a, uint32_t p) {
    PointPlace r;
    const uint32_t n = a.look->gUniformCount;
    if (n != 0) {
        r.strand = p / n;
        r.begin = r.strand * n;
        r.count = n;
    } else {
        r.strand = a.gPointStrands.words[p];
        r.begin = strandBegin(a, r.strand);
        r.count = strandCountOf(a, r.strand);
    }
    r.index = p - r.begin;
    return r;
}

inline Vec3f pointOf(const BufferView& v, uint64_t p) {
    const float* f = floats(v) + 3 * p;
    return Vec3f(f[0], f[1], f[2]);
}

inline Vec3f loadPoint(const KernelArgs& a, uint64_t p) { return pointOf(a.gIn, p); }

inline Vec3f loadOut(const KernelArgs& a, uint64_t p) { return pointOf(a.gOut, p); }

inline void storePoint(const KernelArgs& a, uint64_t p, const Vec3f& v) {
    float* f = reinterpret_cast<float*>(a.gOut.words) + 3 * p;
    f[0] = v.x;
    f[1] = v.y;
    f[2] = v.z;
}

inline void copyStrand(const KernelArgs& a, uint32_t begin, uint32_t n) {
    if (n != 0)
        std::memcpy(a.gOut.words + 3 * static_cast<uint64_t>(begin), a.gIn.words + 3 * static_cast<uint64_t>(begin),
                    12 * static_cast<std::size_t>(n));
}

struct Float4 {
    float x, y, z, w;
};

inline Float4 recordAt(const KernelArgs& a, uint64_t record) {
    const float* f = floats(a.gStrandData) + 4 * record;
    return {f[0], f[1], f[2], f[3]};
}

inline Float4 strandData(const KernelArgs& a, uint32_t s) { return recordAt(a, a.look->gDataBlock + uint64_t(s)); }

// Field k's mode and offset: mode 0 is the constant alone and reads nothing.
inline uint32_t fieldMode(const KernelArgs& a, int k) { return a.look->gField[2 * k]; }

inline bool fieldPerPoint(const KernelArgs& a, int k) { return fieldMode(a, k) == 2; }

inline float fieldAt(const KernelArgs& a, int k, float number, uint32_t s, uint32_t p) {
    const uint32_t mode = fieldMode(a, k);
    const uint64_t offset = a.look->gField[2 * k + 1];
    if (mode == 1) return floats(a.gFields)[offset + s] * number;
    if (mode == 2) return floats(a.gFields)[offset + p] * number;
    return number;
}

inline float paramAt(uint32_t i, uint32_t n) {
    return n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
}

// Runs every lane of group (x, y, z) in lane order.
template <uint32_t Lanes, typename Thread>
inline void runGroup(const KernelArgs& a, uint32_t x, uint32_t y, uint32_t z, Thread&& thread) {
    ThreadId id;
    id.group = {x, y, z};
    for (uint32_t lane = 0; lane < Lanes; ++lane) {
        id.local = {lane, 0, 0};
        thread(a, id);
    }
}

// The range entry of a kernel whose thread entry is `Thread`.
template <uint32_t Lanes, void (*Thread)(const KernelArgs&, const ThreadId&)>
void rangeEntry(const KernelArgs& a, const GroupRange& r) {
    forEachGroup(a, r, [](const KernelArgs& args, uint32_t x, uint32_t y, uint32_t z) {
        runGroup<Lanes>(args, x, y, z, Thread);
    });
}

// A per-strand thread's strand, or false past `gStrandCount`.
inline bool strandOfThread(const KernelArgs& a, const ThreadId& id, uint32_t lanes, uint32_t& s) {
    const uint64_t t = threadIndex(*a.look, id, lanes);
    if (t >= a.look->gStrandCount) return false;
    s = a.strandOrder ? a.strandOrder[t] : static_cast<uint32_t>(t);
    return true;
}

inline bool pointOfThread(const KernelArgs& a, const ThreadId& id, uint32_t lanes, uint32_t& p) {
    const uint64_t t = threadIndex(*a.look, id, lanes);
    if (t >= a.look->gPointCount) return false;
    p = static_cast<uint32_t>(t);
    return true;
}

}  // namespace quorvane::gpu::kernel
