// Interpolate grows each strand from its bound guides: the guides' shapes,
// turned from each guide's root normal to the strand's and twisted, are
// blended by weight, laid out again at the strand's own point count along
// their arc length and mixed with the incoming strand by its influence.
// Take-length only stretches the incoming shape; tubes place the strand in a
// guide's tube.

#include "kernel_helpers.h"
#include "kernel_interpolate.h"
#include "kernel_model.h"
#include "kernels.h"

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/frame.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QV_INTERPOLATE_SSE2 1
#endif
#if defined(__GNUC__)
// Guide rows added four samples side by side through the compiler's vectors.
#define QV_INTERPOLATE_LANES 1
#if defined(__x86_64__) || defined(__i386__)
// And eight side by side on processors with AVX (chosen at run time).
#include <immintrin.h>
#define QV_INTERPOLATE_AVX 1
#endif
#endif

namespace quorvane::gpu::kernel {
namespace {

// Samples and guide frames a thread keeps; past these it recomputes them.
constexpr uint32_t kStoredSamples = 512;
constexpr uint32_t kStoredFrames = 16;

// ---- Tubes -----------------------------------------------------------------

Vec3f ringPoint(const float* ring, float u, float v) {
    const Vec3f o(ring[0], ring[1], ring[2]);
    const Vec3f U(ring[3], ring[4], ring[5]);
    const Vec3f V(ring[6], ring[7], ring[8]);
    return (o + U * u) + V * v;
}

Vec3f tubePoint(const KernelArgs& a, const TubeTable& table, int32_t m, float t, float u, float v) {
    const float* rings = floats(a.gAux1) + table.tubeAt(m) + 1;
    const float x = clampf(t, 0.0f, 1.0f) * static_cast<float>(table.rings - 1);
    const uint32_t k = std::min(static_cast<uint32_t>(x), table.rings - 2);
    const float f = x - static_cast<float>(k);
    const Vec3f p = ringPoint(rings + 9 * uint64_t(k), u, v);
    if (f == 0.0f) return p;
    return p * (1.0f - f) + ringPoint(rings + 9 * uint64_t(k + 1), u, v) * f;
}

// A strand leaves its own root and settles into the tube over the tube's
// root blend share h.
Vec3f tubeSample(const KernelArgs& a, const TubeTable& table, int32_t m, float u, float v, const Vec3f& root,
                 uint32_t i, uint32_t n) {
    if (i == 0) return root;
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    const Vec3f p = tubePoint(a, table, m, t, u, v);
    const float h = floats(a.gAux1)[table.tubeAt(m)];
    if (t >= h) return p;
    const float q = 1.0f - t / h;
    return p + (root - tubePoint(a, table, m, 0.0f, u, v)) * (q * q);
}

// ---- Guide frames ----------------------------------------------------------

enum class Turning : uint8_t { none, halfTurn, general, matrix };

struct GuideFrame {
    uint32_t guide = 0;
    float weight = 0.0f;
    Turning turning = Turning::none;
    float c = 0.0f, q = 0.0f;
    Vec3f k;
    Vec3f b0, b1, b2;
};

Vec3f turned(const GuideFrame& f, const Vec3f& o) {
    switch (f.turning) {
        case Turning::none:
            return o;
        case Turning::halfTurn:
            return f.k * (2.0f * dot(f.k, o)) - o;
        case Turning::general:
            return (o * f.c + cross(f.k, o)) + f.k * (dot(f.k, o) * f.q);
        case Turning::matrix:
            break;
    }
    return (f.b0 * o.x + f.b1 * o.y) + f.b2 * o.z;
}

// The same turn with its kind fixed, for loops that choose it once; kept in
// the loop so the guide's frame stays in registers.
#if defined(__GNUC__)
#define QV_TURN_INLINE inline __attribute__((always_inline))
#else
#define QV_TURN_INLINE inline
#endif
template <Turning T>
QV_TURN_INLINE Vec3f turnedAs(const GuideFrame& f, const Vec3f& o) {
    if constexpr (T == Turning::none) return o;
    if constexpr (T == Turning::halfTurn) return f.k * (2.0f * dot(f.k, o)) - o;
    if constexpr (T == Turning::general) return (o * f.c + cross(f.k, o)) + f.k * (dot(f.k, o) * f.q);
    return (f.b0 * o.x + f.b1 * o.y) + f.b2 * o.z;
}

// ---- Guide rows, lanes side by side ------------------------------------------
//
// A guide's row is blocks of four samples (x0..x3, y0..y3, z0..z3). Its turn
// and weight go into four or eight samples at once, with the operations of
// turnedAs and of the sum's add per sample, in their order.

#if defined(QV_INTERPOLATE_LANES)
typedef float Lanes4 __attribute__((vector_size(16)));

// The floats of a frame that its kind reads, held in locals once per row:
// the sums' stores could otherwise alias the frame, and every block would
// load it again.
struct RowFrame {
    float kx, ky, kz, c, q;
    float m[9];  // b0, b1, b2
    float weight;
};

template <Turning T>
QV_TURN_INLINE RowFrame rowFrame(const GuideFrame& g) {
    RowFrame f;
    f.weight = g.weight;
    if constexpr (T == Turning::halfTurn || T == Turning::general) {
        f.kx = g.k.x;
        f.ky = g.k.y;
        f.kz = g.k.z;
    }
    if constexpr (T == Turning::general) {
        f.c = g.c;
        f.q = g.q;
    }
    if constexpr (T == Turning::matrix) {
        const Vec3f b[3] = {g.b0, g.b1, g.b2};
        for (int i = 0; i < 3; ++i) {
            f.m[3 * i] = b[i].x;
            f.m[3 * i + 1] = b[i].y;
            f.m[3 * i + 2] = b[i].z;
        }
    }
    return f;
}

template <Turning T, typename V>
QV_TURN_INLINE void turnLanes(const RowFrame& g, const V& ox, const V& oy, const V& oz, V& tx, V& ty, V& tz) {
    if constexpr (T == Turning::none) {
        tx = ox;
        ty = oy;
        tz = oz;
    } else if constexpr (T == Turning::halfTurn) {
        const V d = 2.0f * ((g.kx * ox + g.ky * oy) + g.kz * oz);
        tx = g.kx * d - ox;
        ty = g.ky * d - oy;
        tz = g.kz * d - oz;
    } else if constexpr (T == Turning::general) {
        const V d = ((g.kx * ox + g.ky * oy) + g.kz * oz) * g.q;
        tx = (ox * g.c + (g.ky * oz - g.kz * oy)) + g.kx * d;
        ty = (oy * g.c + (g.kz * ox - g.kx * oz)) + g.ky * d;
        tz = (oz * g.c + (g.kx * oy - g.ky * ox)) + g.kz * d;
    } else {
        tx = (g.m[0] * ox + g.m[3] * oy) + g.m[6] * oz;
        ty = (g.m[1] * ox + g.m[4] * oy) + g.m[7] * oz;
        tz = (g.m[2] * ox + g.m[5] * oy) + g.m[8] * oz;
    }
}

QV_TURN_INLINE Lanes4 load4(const float* p) {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QV_TURN_INLINE void store4(float* p, const Lanes4& v) { std::memcpy(p, &v, sizeof v); }

// Block blk of a row into the sums' planes at 4 blk.
template <Turning T>
QV_TURN_INLINE void addBlock4(const RowFrame& g, const float* row, uint32_t blk, float* sx, float* sy, float* sz) {
    const float* b = row + 12 * uint64_t(blk);
    Lanes4 tx, ty, tz;
    turnLanes<T>(g, load4(b), load4(b + 4), load4(b + 8), tx, ty, tz);
    float* px = sx + 4 * uint64_t(blk);
    float* py = sy + 4 * uint64_t(blk);
    float* pz = sz + 4 * uint64_t(blk);
    store4(px, load4(px) + tx * g.weight);
    store4(py, load4(py) + ty * g.weight);
    store4(pz, load4(pz) + tz * g.weight);
}

template <Turning T>
QV_TURN_INLINE void addRow4(const GuideFrame& g, const float* row, uint32_t blocks, float* sx, float* sy, float* sz) {
    const RowFrame f = rowFrame<T>(g);
    for (uint32_t blk = 0; blk < blocks; ++blk) addBlock4<T>(f, row, blk, sx, sy, sz);
}
#endif

#if defined(QV_INTERPOLATE_AVX)
#define QV_AVX __attribute__((target("avx")))
typedef float Lanes8 __attribute__((vector_size(32)));

QV_AVX QV_TURN_INLINE Lanes8 loadPair(const float* low, const float* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

QV_AVX QV_TURN_INLINE Lanes8 load8(const float* p) { return _mm256_loadu_ps(p); }

QV_AVX QV_TURN_INLINE void store8(float* p, const Lanes8& v) { _mm256_storeu_ps(p, v); }

// Two blocks at a time: their x, y and z halves paired, their sums side by
// side in the planes.
template <Turning T>
QV_AVX QV_TURN_INLINE void addRow8(const RowFrame& f, const float* row, uint32_t blocks, float* sx, float* sy,
                                   float* sz) {
    uint32_t blk = 0;
    for (; blk + 2 <= blocks; blk += 2) {
        const float* b = row + 12 * uint64_t(blk);
        Lanes8 tx, ty, tz;
        turnLanes<T>(f, loadPair(b, b + 12), loadPair(b + 4, b + 16), loadPair(b + 8, b + 20), tx, ty, tz);
        float* px = sx + 4 * uint64_t(blk);
        float* py = sy + 4 * uint64_t(blk);
        float* pz = sz + 4 * uint64_t(blk);
        store8(px, load8(px) + tx * f.weight);
        store8(py, load8(py) + ty * f.weight);
        store8(pz, load8(pz) + tz * f.weight);
    }
    if (blk < blocks) addBlock4<T>(f, row, blk, sx, sy, sz);
}

template <Turning T>
QV_AVX QV_TURN_INLINE void addRow8(const GuideFrame& g, const float* row, uint32_t blocks, float* sx, float* sy,
                                   float* sz) {
    addRow8<T>(rowFrame<T>(g), row, blocks, sx, sy, sz);
}

bool eightLanesRun() {
    static BuiltOnce<const bool> avx;
    return avx.get([] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    });
}
#else
bool eightLanesRun() { return false; }
#endif

// A strand's records and what they point at, decoded once per strand (the
// record width, the twists) and held in locals: the rows' vector stores
// could alias the kernel's buffers, which would be read again per guide.
struct GuideRecords {
    const uint32_t* records = nullptr;
    const uint32_t* twists = nullptr;  // none: not twisted
    const uint32_t* guides = nullptr;  // 8 words a guide
    const float* rows = nullptr;       // each guide's samples, blocks of four
    uint32_t count = 0;
    bool wide = false;  // two words a record
    uint64_t rowFloats = 0;
    Vec3f normal;
    bool hasNormal = false;
};

GuideRecords guideRecords(const KernelArgs& a, const BindingHeader& b, const Vec3f& normal, bool hasNormal,
                          uint32_t blocksPerGuide) {
    GuideRecords r;
    r.records = a.gAux0.words + b.recordsAt;
    r.count = b.count;
    r.wide = recordWidth(*a.look) == 2;
    if (b.twisted) r.twists = r.records + uint64_t(b.count) * (r.wide ? 2 : 1);
    r.guides = a.gAux1.words;
    r.rows = floats(a.gAux1) + a.look->gAux[3];
    r.rowFloats = 12 * uint64_t(blocksPerGuide);
    r.normal = normal;
    r.hasNormal = hasNormal;
    return r;
}

QV_TURN_INLINE float guideLengthOf(const GuideRecords& r, uint32_t g) { return floatOf(r.guides[8 * uint64_t(g) + 4]); }

// Record i's guide and weight.
QV_TURN_INLINE void recordOf(const GuideRecords& r, uint32_t i, uint32_t& guide, float& weight) {
    uint32_t code;
    if (r.wide) {
        guide = r.records[2 * uint64_t(i)];
        code = r.records[2 * uint64_t(i) + 1] & 0xFFFFu;
    } else {
        const uint32_t w = r.records[i];
        guide = w & 0xFFFFu;
        code = w >> 16;
    }
    // Codes 0 .. 65535 stand for weights 1/65536 .. 1.
    weight = static_cast<float>(code + 1) * (1.0f / 65536.0f);
}

QV_TURN_INLINE float twistOf(const GuideRecords& r, uint32_t i) { return r.twists ? floatOf(r.twists[i]) : 0.0f; }

QV_TURN_INLINE Vec3f guideNormal(const uint32_t* g) { return Vec3f(floatOf(g[0]), floatOf(g[1]), floatOf(g[2])); }

// The frame of record i whose guide has a normal, `from`, at c = from . normal
// of the strand's.
QV_TURN_INLINE GuideFrame turnedFrame(const GuideRecords& r, uint32_t i, uint32_t guide, float weight,
                                      const Vec3f& from, float c) {
    GuideFrame f;
    f.guide = guide;
    f.weight = weight;
    const Vec3f& normal = r.normal;
    if (c > 0.999999f) {
        f.turning = Turning::none;
    } else if (c < -0.999999f) {
        f.turning = Turning::halfTurn;
        f.k = anyPerpendicular(from);
    } else {
        f.turning = Turning::general;
        f.k = cross(from, normal);
        f.c = c;
        f.q = 1.0f / (1.0f + c);
    }
    const float angle = twistOf(r, i);
    if (angle != 0.0f) {
        // The twist about the strand's normal follows the turn: both go into
        // the images of the unit axes, applied as one matrix.
        f.b0 = twistAbout(normal, turned(f, Vec3f(1.0f, 0.0f, 0.0f)), angle);
        f.b1 = twistAbout(normal, turned(f, Vec3f(0.0f, 1.0f, 0.0f)), angle);
        f.b2 = twistAbout(normal, turned(f, Vec3f(0.0f, 0.0f, 1.0f)), angle);
        f.turning = Turning::matrix;
    }
    return f;
}

QV_TURN_INLINE GuideFrame guideFrame(const GuideRecords& r, uint32_t i) {
    GuideFrame f;
    recordOf(r, i, f.guide, f.weight);
    const uint32_t* g = r.guides + 8 * uint64_t(f.guide);
    if (!r.hasNormal || g[3] == 0) return f;
    const Vec3f from = guideNormal(g);
    return turnedFrame(r, i, f.guide, f.weight, from, dot(from, r.normal));
}

// ---- A strand's guides added in one call -----------------------------------
//
// The planes start at the root; each guide's row is then added with its turn
// kind chosen once. Every sample still adds the guides in record order. Each
// returns the guides' length: the sum of weight x guide length, in record
// order.

#define QV_ADD_GUIDE_ROW(ADD, f, row, blocks, sx, sy, sz)       \
    switch ((f).turning) {                                      \
        case Turning::none:                                     \
            ADD<Turning::none>(f, row, blocks, sx, sy, sz);     \
            break;                                              \
        case Turning::halfTurn:                                 \
            ADD<Turning::halfTurn>(f, row, blocks, sx, sy, sz); \
            break;                                              \
        case Turning::general:                                  \
            ADD<Turning::general>(f, row, blocks, sx, sy, sz);  \
            break;                                              \
        case Turning::matrix:                                   \
            ADD<Turning::matrix>(f, row, blocks, sx, sy, sz);   \
            break;                                              \
    }

// One sample at a time, for compilers without vector extensions.
template <Turning T>
void addRow1(const GuideFrame& g, const float* row, uint32_t blocks, float* sx, float* sy, float* sz) {
    const GuideFrame f = g;  // local: the sums' stores could alias g
    for (uint32_t blk = 0; blk < blocks; ++blk) {
        const float* block = row + uint64_t(blk) * 12;
        for (uint32_t l = 0; l < 4; ++l) {
            const uint64_t j = 4 * uint64_t(blk) + l;
            const Vec3f o(block[l], block[4 + l], block[8 + l]);
            const Vec3f sum = Vec3f(sx[j], sy[j], sz[j]) + turnedAs<T>(f, o) * f.weight;
            sx[j] = sum.x;
            sy[j] = sum.y;
            sz[j] = sum.z;
        }
    }
}

float addGuides4(const GuideRecords& in, const Vec3f& root, uint32_t blocks, float* sx, float* sy, float* sz) {
    const GuideRecords r = in;
    for (uint32_t j = 0; j < 4 * blocks; ++j) {
        sx[j] = root.x;
        sy[j] = root.y;
        sz[j] = root.z;
    }
    float length = 0.0f;
    for (uint32_t i = 0; i < r.count; ++i) {
        const GuideFrame f = guideFrame(r, i);
        length = length + guideLengthOf(r, f.guide) * f.weight;
        const float* row = r.rows + uint64_t(f.guide) * r.rowFloats;
#if defined(QV_INTERPOLATE_LANES)
        QV_ADD_GUIDE_ROW(addRow4, f, row, blocks, sx, sy, sz)
#else
        QV_ADD_GUIDE_ROW(addRow1, f, row, blocks, sx, sy, sz)
#endif
    }
    return length;
}

#if defined(QV_INTERPOLATE_AVX)
QV_AVX float addGuides8(const GuideRecords& in, const Vec3f& root, uint32_t blocks, float* sx, float* sy, float* sz) {
    const GuideRecords r = in;
    const Lanes8 rx = _mm256_set1_ps(root.x), ry = _mm256_set1_ps(root.y), rz = _mm256_set1_ps(root.z);
    uint32_t j = 0;
    for (; j + 8 <= 4 * blocks; j += 8) {
        store8(sx + j, rx);
        store8(sy + j, ry);
        store8(sz + j, rz);
    }
    for (; j < 4 * blocks; ++j) {
        sx[j] = root.x;
        sy[j] = root.y;
        sz[j] = root.z;
    }
    float length = 0.0f;
    for (uint32_t i = 0; i < r.count; ++i) {
        // As guideFrame, with a guide left unturned (as every guide is on a
        // flat scalp) added without a frame, and the general turn's made
        // straight into the row's.
        GuideFrame f;
        recordOf(r, i, f.guide, f.weight);
        length = length + guideLengthOf(r, f.guide) * f.weight;
        const float* row = r.rows + uint64_t(f.guide) * r.rowFloats;
        const uint32_t* g = r.guides + 8 * uint64_t(f.guide);
        if (r.hasNormal && g[3] != 0) {
            const Vec3f from = guideNormal(g);
            const float c = dot(from, r.normal);
            const bool twists = twistOf(r, i) != 0.0f;
            if (!twists && !(c > 0.999999f) && !(c < -0.999999f)) {
                const Vec3f k = cross(from, r.normal);
                RowFrame t;
                t.kx = k.x;
                t.ky = k.y;
                t.kz = k.z;
                t.c = c;
                t.q = 1.0f / (1.0f + c);
                t.weight = f.weight;
                addRow8<Turning::general>(t, row, blocks, sx, sy, sz);
                continue;
            }
            if (!(c > 0.999999f) || twists) {
                f = turnedFrame(r, i, f.guide, f.weight, from, c);
                QV_ADD_GUIDE_ROW(addRow8, f, row, blocks, sx, sy, sz)
                continue;
            }
        }
        addRow8<Turning::none>(f, row, blocks, sx, sy, sz);
    }
    return length;
}
#endif

#undef QV_ADD_GUIDE_ROW

// ---- Blended samples -------------------------------------------------------

// Blends samples four at a time from the guides' blocks, into a store of the
// first 512 or, past that, block by block as a pass asks for them.
template <uint32_t StoredSamples, uint32_t StoredFrames>
struct Blend {
    const KernelArgs* a;
    const BindingHeader* header;
    Vec3f root, normal;
    bool hasNormal;
    uint32_t S;
    uint32_t blocksPerGuide;
    // The first guides' frames, kept only when the samples are not stored:
    // raw, so that a strand whose samples are stored does not clear them.
    alignas(GuideFrame) unsigned char frameBytes[sizeof(GuideFrame) * (StoredFrames ? StoredFrames : 1)];
    bool stored;
    bool eightLanes;     // rows added eight samples at a time (AVX)
    float guidesLength;  // with the samples stored: sum of weight x guide length, in record order
    float samples[3 * (StoredSamples ? StoredSamples : 1)];  // left unset: only written samples are read
    uint32_t heldBlock = 0xFFFFFFFFu;
    Vec3f held[4];
    GuideRecords records;

    const GuideFrame* frames() const { return std::launder(reinterpret_cast<const GuideFrame*>(frameBytes)); }

    GuideFrame frameOf(uint32_t i) const { return i < StoredFrames ? frames()[i] : guideFrame(records, i); }

    void blendBlock(uint32_t blk, Vec3f (&out)[4]) const {
        for (Vec3f& p : out) p = root;
        for (uint32_t i = 0; i < records.count; ++i) {
            const GuideFrame f = frameOf(i);
            const float* block = records.rows + uint64_t(f.guide) * records.rowFloats + 12 * uint64_t(blk);
            for (int l = 0; l < 4; ++l) {
                const Vec3f o(block[l], block[4 + l], block[8 + l]);
                out[l] = out[l] + turned(f, o) * f.weight;
            }
        }
    }

    // The stored samples as three planes (x, y, z), each padded to whole
    // blocks of four, so that a block's lanes are added side by side.
    float* plane(int axis) { return samples + axis * (StoredSamples ? StoredSamples : 1); }
    const float* plane(int axis) const { return samples + axis * (StoredSamples ? StoredSamples : 1); }

    void start() {
        blocksPerGuide = (S + 3) / 4;
        stored = S <= StoredSamples;
        records = guideRecords(*a, *header, normal, hasNormal, blocksPerGuide);
        if (!stored) {
            const uint32_t frameCount = std::min(header->count, StoredFrames);
            for (uint32_t i = 0; i < frameCount; ++i)
                new (frameBytes + sizeof(GuideFrame) * i) GuideFrame(guideFrame(records, i));
            return;
        }
        // Whole blocks: the lanes past S are added too and never read.
#if defined(QV_INTERPOLATE_AVX)
        if (eightLanes) {
            guidesLength = addGuides8(records, root, blocksPerGuide, plane(0), plane(1), plane(2));
            return;
        }
#endif
        guidesLength = addGuides4(records, root, blocksPerGuide, plane(0), plane(1), plane(2));
    }

    QV_TURN_INLINE Vec3f raw(uint32_t j) {
        if (stored) return Vec3f(plane(0)[j], plane(1)[j], plane(2)[j]);
        if (j / 4 != heldBlock) {
            heldBlock = j / 4;
            blendBlock(heldBlock, held);
        }
        return held[j & 3];
    }
};

// The shaped samples P_0 .. P_{S-1}, one pass at a time in order: the
// blended samples, walked along the blend's directions or scaled to the
// guides' length.
template <typename Blend>
struct ShapedPass {
    Blend* blend;
    bool directions;
    float step, inv;
    float scale;  // 0: none
    uint32_t j = 0;
    Vec3f rawPrev, at, first;

    // Inlined into each pass: as a call per sample it cost a fifth of the
    // kernel's instructions.
    QV_TURN_INLINE Vec3f next() {
        const Vec3f p = blend->raw(j);
        if (j++ == 0) {
            rawPrev = at = first = p;
            return p;
        }
        if (directions) {
            const Vec3f d = p - rawPrev;
            rawPrev = p;
            const float l = len3(d);
            if (l > 0.0f) {
                // A segment shorter than half a step is eased down, not stretched.
                const float e = std::min(l * inv, 1.0f);
                at = at + d * ((step * (e * (2.0f - e))) / l);
            }
            return at;
        }
        if (scale != 0.0f) return first + (p - first) * scale;
        return p;
    }
};

void copyThrough(const KernelArgs& a, uint32_t begin, uint32_t n) { copyStrand(a, begin, n); }

// ---- Shaped samples of a stored blend, all at once --------------------------
//
// The same operations as ShapedPass and the arc pass, per sample and in their
// order, but over arrays: what does not depend on the previous sample (the
// differences, their lengths, the eased steps) four samples side by side,
// then the running sums one sample after another.

// Each loop below covers samples 1 .. S - 1 in whole blocks of lanes, the
// last block ending at S - 1 and overlapping the one before: a sample worked
// out twice gets the same bits both times. Fewer samples than a block take
// the narrower form, or one sample at a time.

// out[j] = len3(p_j - p_{j-1}) for j in [1, S).
void segmentLengths4(const float* x, const float* y, const float* z, uint32_t S, float* out) {
#if defined(QV_INTERPOLATE_SSE2)
    if (S >= 5) {
        auto block = [&](uint32_t j) {
            const __m128 dx = _mm_sub_ps(_mm_loadu_ps(x + j), _mm_loadu_ps(x + j - 1));
            const __m128 dy = _mm_sub_ps(_mm_loadu_ps(y + j), _mm_loadu_ps(y + j - 1));
            const __m128 dz = _mm_sub_ps(_mm_loadu_ps(z + j), _mm_loadu_ps(z + j - 1));
            const __m128 dd = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
            _mm_storeu_ps(out + j, _mm_sqrt_ps(dd));
        };
        uint32_t j = 1;
        for (; j + 4 <= S; j += 4) block(j);
        if (j < S) block(S - 4);
        return;
    }
#endif
    for (uint32_t j = 1; j < S; ++j) out[j] = len3(Vec3f(x[j] - x[j - 1], y[j] - y[j - 1], z[j] - z[j - 1]));
}

// The walk along the blend's directions: each raw segment d of length l > 0
// moves by d * ((step * (e * (2 - e))) / l), e = min(l * inv, 1); a segment of
// no length (or NaN) adds -0, which leaves every sum as it is.
void directionSteps4(const float* px, const float* py, const float* pz, uint32_t S, float step, float inv, float* ix,
                     float* iy, float* iz) {
#if defined(QV_INTERPOLATE_SSE2)
    if (S >= 5) {
        const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), zero = _mm_setzero_ps();
        const __m128 minusZero = _mm_set1_ps(-0.0f), steps = _mm_set1_ps(step), invs = _mm_set1_ps(inv);
        auto block = [&](uint32_t j) {
            const __m128 dx = _mm_sub_ps(_mm_loadu_ps(px + j), _mm_loadu_ps(px + j - 1));
            const __m128 dy = _mm_sub_ps(_mm_loadu_ps(py + j), _mm_loadu_ps(py + j - 1));
            const __m128 dz = _mm_sub_ps(_mm_loadu_ps(pz + j), _mm_loadu_ps(pz + j - 1));
            const __m128 l =
                _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)));
            // std::min(l * inv, 1.0f): 1 when 1 < l * inv, else l * inv (NaN too).
            const __m128 e = _mm_min_ps(one, _mm_mul_ps(l, invs));
            const __m128 f = _mm_div_ps(_mm_mul_ps(steps, _mm_mul_ps(e, _mm_sub_ps(two, e))), l);
            const __m128 moving = _mm_cmpgt_ps(l, zero);
            auto pick = [&](__m128 v) { return _mm_or_ps(_mm_and_ps(moving, v), _mm_andnot_ps(moving, minusZero)); };
            _mm_storeu_ps(ix + j, pick(_mm_mul_ps(dx, f)));
            _mm_storeu_ps(iy + j, pick(_mm_mul_ps(dy, f)));
            _mm_storeu_ps(iz + j, pick(_mm_mul_ps(dz, f)));
        };
        uint32_t j = 1;
        for (; j + 4 <= S; j += 4) block(j);
        if (j < S) block(S - 4);
        return;
    }
#endif
    for (uint32_t j = 1; j < S; ++j) {
        const Vec3f d(px[j] - px[j - 1], py[j] - py[j - 1], pz[j] - pz[j - 1]);
        const float l = len3(d);
        Vec3f step3(-0.0f, -0.0f, -0.0f);
        if (l > 0.0f) {
            const float e = std::min(l * inv, 1.0f);
            step3 = d * ((step * (e * (2.0f - e))) / l);
        }
        ix[j] = step3.x;
        iy[j] = step3.y;
        iz[j] = step3.z;
    }
}

#if defined(QV_INTERPOLATE_AVX)
QV_AVX void segmentLengths8(const float* x, const float* y, const float* z, uint32_t S, float* out) {
    auto block = [&](uint32_t j) QV_AVX {
        const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(x + j - 1));
        const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(y + j), _mm256_loadu_ps(y + j - 1));
        const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(z + j), _mm256_loadu_ps(z + j - 1));
        const __m256 dd =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
        _mm256_storeu_ps(out + j, _mm256_sqrt_ps(dd));
    };
    uint32_t j = 1;
    for (; j + 8 <= S; j += 8) block(j);
    if (j < S) block(S - 8);
}

QV_AVX void directionSteps8(const float* px, const float* py, const float* pz, uint32_t S, float step, float inv,
                            float* ix, float* iy, float* iz) {
    const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), zero = _mm256_setzero_ps();
    const __m256 minusZero = _mm256_set1_ps(-0.0f), steps = _mm256_set1_ps(step), invs = _mm256_set1_ps(inv);
    auto block = [&](uint32_t j) QV_AVX {
        const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(px + j), _mm256_loadu_ps(px + j - 1));
        const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(py + j), _mm256_loadu_ps(py + j - 1));
        const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(pz + j), _mm256_loadu_ps(pz + j - 1));
        const __m256 l = _mm256_sqrt_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz)));
        const __m256 e = _mm256_min_ps(one, _mm256_mul_ps(l, invs));
        const __m256 f = _mm256_div_ps(_mm256_mul_ps(steps, _mm256_mul_ps(e, _mm256_sub_ps(two, e))), l);
        const __m256 moving = _mm256_cmp_ps(l, zero, _CMP_GT_OQ);
        const __m256 still = _mm256_andnot_ps(moving, minusZero);
        _mm256_storeu_ps(ix + j, _mm256_or_ps(_mm256_and_ps(moving, _mm256_mul_ps(dx, f)), still));
        _mm256_storeu_ps(iy + j, _mm256_or_ps(_mm256_and_ps(moving, _mm256_mul_ps(dy, f)), still));
        _mm256_storeu_ps(iz + j, _mm256_or_ps(_mm256_and_ps(moving, _mm256_mul_ps(dz, f)), still));
    };
    uint32_t j = 1;
    for (; j + 8 <= S; j += 8) block(j);
    if (j < S) block(S - 8);
}
#endif

void segmentLengths(const float* x, const float* y, const float* z, uint32_t S, float* out, bool eightLanes) {
#if defined(QV_INTERPOLATE_AVX)
    if (eightLanes && S >= 9) return segmentLengths8(x, y, z, S, out);
#endif
    (void)eightLanes;
    segmentLengths4(x, y, z, S, out);
}

void directionSteps(const float* px, const float* py, const float* pz, uint32_t S, float step, float inv, float* ix,
                    float* iy, float* iz, bool eightLanes) {
#if defined(QV_INTERPOLATE_AVX)
    if (eightLanes && S >= 9) return directionSteps8(px, py, pz, S, step, inv, ix, iy, iz);
#endif
    (void)eightLanes;
    directionSteps4(px, py, pz, S, step, inv, ix, iy, iz);
}

float sumInOrder(const float* v, uint32_t S) {
    float total = 0.0f;
    for (uint32_t j = 1; j < S; ++j) total = total + v[j];
    return total;
}

template <uint32_t StoredSamples, uint32_t StoredFrames>
void blendGuides(const KernelArgs& a, uint32_t s, uint32_t begin, uint32_t n, const BindingHeader& header,
                 float influence, const TubeTable& table, const TubePlace& place, bool eightLanes) {
    const Look& L = *a.look;
    const uint32_t S = L.gFlag[0];
    // Fewer than two samples leave no segment to lay the strand along.
    if (S < 2) {
        copyThrough(a, begin, n);
        return;
    }
    const Float4 rootData = recordAt(a, L.gDataBlock + uint64_t(s));
    using Blended = Blend<StoredSamples, StoredFrames>;
    Blended blend;
    blend.a = &a;
    blend.header = &header;
    blend.root = loadPoint(a, begin);
    blend.normal = Vec3f(rootData.x, rootData.y, rootData.z);
    blend.hasNormal = len3(blend.normal) > 0.0f;
    blend.S = S;
    blend.eightLanes = eightLanes;
    blend.start();

    float guidesLength = 0.0f;
    if (blend.stored) {
        guidesLength = blend.guidesLength;
    } else {
        for (uint32_t i = 0; i < header.count; ++i) {
            const GuideRecord r = guideRecordOf(a, header, i);
            guidesLength = guidesLength + guideLength(a, r.guide) * r.weight;
        }
    }

    ShapedPass<Blended> shaped;
    shaped.blend = &blend;
    shaped.directions = L.gValue2[2] != 0.0f;
    shaped.step = guidesLength / static_cast<float>(S - 1);
    shaped.inv = 0.5f * shaped.step > 0.0f ? 1.0f / (0.5f * shaped.step) : 0.0f;
    shaped.scale = 0.0f;

    // With the samples stored, the shaped samples and their segment lengths
    // are made at once and kept for the layout; else a pass walks them on
    // demand, once for the arc length and once for the layout.
    constexpr uint32_t kKept = StoredSamples ? StoredSamples : 1;
    float keptX[kKept], keptY[kKept], keptZ[kKept];  // left unset: only written entries are read
    float segment[kKept];
    const bool keep = blend.stored && S <= kKept;
    const float* shapedX = keptX;
    const float* shapedY = keptY;
    const float* shapedZ = keptZ;
    float total = 0.0f;
    if (keep) {
        const float* px = blend.plane(0);
        const float* py = blend.plane(1);
        const float* pz = blend.plane(2);
        if (shaped.directions) {
            directionSteps(px, py, pz, S, shaped.step, shaped.inv, keptX, keptY, keptZ, eightLanes);
            keptX[0] = px[0];
            keptY[0] = py[0];
            keptZ[0] = pz[0];
            for (uint32_t j = 1; j < S; ++j) {
                keptX[j] = keptX[j - 1] + keptX[j];
                keptY[j] = keptY[j - 1] + keptY[j];
                keptZ[j] = keptZ[j - 1] + keptZ[j];
            }
        } else {
            if (L.gFlag[1] != 0) {
                segmentLengths(px, py, pz, S, segment, eightLanes);
                const float own = sumInOrder(segment, S);
                if (own > 1e-8f && guidesLength > 0.0f) {
                    const float sc = std::min(guidesLength / own, 2.0f);
                    if (sc > 0.0f) shaped.scale = sc;
                }
            }
            if (shaped.scale != 0.0f) {
                const Vec3f first(px[0], py[0], pz[0]);
                keptX[0] = px[0];
                keptY[0] = py[0];
                keptZ[0] = pz[0];
                for (uint32_t j = 1; j < S; ++j) {
                    const Vec3f q = first + (Vec3f(px[j], py[j], pz[j]) - first) * shaped.scale;
                    keptX[j] = q.x;
                    keptY[j] = q.y;
                    keptZ[j] = q.z;
                }
            } else {
                shapedX = px;
                shapedY = py;
                shapedZ = pz;
            }
        }
        segmentLengths(shapedX, shapedY, shapedZ, S, segment, eightLanes);
        total = sumInOrder(segment, S);
    } else {
        if (L.gFlag[1] != 0 && !shaped.directions) {
            float own = 0.0f;
            ShapedPass<Blended> plain = shaped;
            Vec3f prev = plain.next();
            for (uint32_t j = 1; j < S; ++j) {
                const Vec3f p = plain.next();
                own = own + len3(p - prev);
                prev = p;
            }
            if (own > 1e-8f && guidesLength > 0.0f) {
                const float sc = std::min(guidesLength / own, 2.0f);
                if (sc > 0.0f) shaped.scale = sc;
            }
        }
        ShapedPass<Blended> pass = shaped;
        Vec3f prev = pass.next();
        for (uint32_t j = 1; j < S; ++j) {
            const Vec3f p = pass.next();
            total = total + len3(p - prev);
            prev = p;
        }
    }

    // The layout walk over the same samples: n points at equal arc length.
    const float layoutStep = total / static_cast<float>(n - 1);
    const Vec3f in0 = blend.root;
    auto emit = [&](uint32_t p, Vec3f P) {
        if (influence < 1.0f) P = p == 0 ? in0 : loadPoint(a, begin + p) * (1.0f - influence) + P * influence;
        if (place.edge >= 0 && p >= 1)
            P = P + (tubeSample(a, table, place.edge, place.eu, place.ev, in0, p, n) - P) * place.lean;
        storePoint(a, begin + p, P);
    };
    if (keep) {
        // Without influence or tube edge a point is stored as laid out.
        const bool asLaidOut = !(influence < 1.0f) && place.edge < 0;
        // Segment k runs from kept sample k - 1 to k, over arc length a0 .. a1.
        float a0 = 0.0f;
        float a1 = segment[1];
        uint32_t k = 1;
        for (uint32_t p = 0; p < n; ++p) {
            const float target = static_cast<float>(p) * layoutStep;
            while (k < S - 1 && a1 < target) {
                a0 = a1;
                a1 = a0 + segment[++k];
            }
            const float len = segment[k];
            const float t = len > 0.0f ? clampf((target - a0) / len, 0.0f, 1.0f) : 0.0f;
            const Vec3f p0(shapedX[k - 1], shapedY[k - 1], shapedZ[k - 1]);
            const Vec3f p1(shapedX[k], shapedY[k], shapedZ[k]);
            if (asLaidOut)
                storePoint(a, begin + p, p0 + (p1 - p0) * t);
            else
                emit(p, p0 + (p1 - p0) * t);
        }
        return;
    }
    ShapedPass<Blended> pass = shaped;
    Vec3f p0 = pass.next();
    Vec3f p1 = pass.next();
    float len = len3(p1 - p0);
    float a0 = 0.0f;
    float a1 = len;
    uint32_t k = 1;
    for (uint32_t p = 0; p < n; ++p) {
        const float target = static_cast<float>(p) * layoutStep;
        while (k < S - 1 && a1 < target) {
            p0 = p1;
            p1 = pass.next();
            len = len3(p1 - p0);
            a0 = a1;
            a1 = a0 + len;
            ++k;
        }
        const float t = len > 0.0f ? clampf((target - a0) / len, 0.0f, 1.0f) : 0.0f;
        emit(p, p0 + (p1 - p0) * t);
    }
}

template <uint32_t StoredSamples, uint32_t StoredFrames>
void interpolateStrand(const KernelArgs& a, uint32_t s, bool eightLanes) {
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    const BindingHeader header = bindingHeader(a, s);
    const bool bound = header.count != 0;
    float influence = 1.0f;
    if (bound) influence = bindingInfluence(a, header);
    bool blend = n >= 2 && influence > 0.0f;
    const TubeTable table = tubeTable(a);
    const TubePlace place = tubePlaceOf(a, table, s);
    if (table.present() && bound) {
        if (place.tube >= 0) influence = 1.0f;
        blend = n >= 2 && (influence > 0.0f || place.edge >= 0);
    }
    if (L.gFlag2[0] != 0) outFloats(a.gOut3)[s] = bound ? influence : 0.0f;
    if (!bound || !blend) {
        copyThrough(a, begin, n);
        return;
    }

    if (L.gFlag2[1] != 0) {
        // Take length: the incoming shape, stretched to the guides' length.
        float G = 0.0f;
        for (uint32_t i = 0; i < header.count; ++i) {
            const GuideRecord r = guideRecordOf(a, header, i);
            G = G + r.weight * guideLength(a, r.guide);
        }
        const float own = strandLength(a, begin, n);
        if (own <= 1e-8f) {
            copyThrough(a, begin, n);
            return;
        }
        const Vec3f root = loadPoint(a, begin);
        const float M = influence * (G / own - 1.0f) + 1.0f;
        storePoint(a, begin, root);
        for (uint32_t p = 1; p < n; ++p) storePoint(a, begin + p, (loadPoint(a, begin + p) - root) * M + root);
        return;
    }

    if (place.tube >= 0) {
        const Vec3f root = loadPoint(a, begin);
        storePoint(a, begin, root);
        for (uint32_t p = 1; p < n; ++p) {
            Vec3f P = tubeSample(a, table, place.tube, place.u, place.v, root, p, n);
            if (place.edge >= 0) {
                const Vec3f E = tubeSample(a, table, place.edge, place.eu, place.ev, root, p, n);
                P = P + (E - P) * place.lean;
            }
            storePoint(a, begin + p, P);
        }
        return;
    }

    blendGuides<StoredSamples, StoredFrames>(a, s, begin, n, header, influence, table, place, eightLanes);
}

void interpolateThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (strandOfThread(a, id, 64, s)) interpolateStrand<kStoredSamples, kStoredFrames>(a, s, eightLanesRun());
}

}  // namespace

void interpolateStrandStoring(const KernelArgs& args, uint32_t s, InterpolateStore store) {
    if (store == InterpolateStore::nothing)
        interpolateStrand<0, 0>(args, s, false);
    else if (store == InterpolateStore::fourLanes)
        interpolateStrand<kStoredSamples, kStoredFrames>(args, s, false);
    else
        interpolateStrand<1024, 64>(args, s, eightLanesRun());
}

void interpolateRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, interpolateThread>(args, range);
}

}  // namespace quorvane::gpu::kernel
