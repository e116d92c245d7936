// The kernels that move points between the engine's buffers: the point to
// strand map, the layouts of cull, split and mirror, the drawing frames, the
// gather of visible points, the interleaved widths and the point texture.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <quorvane/foundation/frame.h>

#include <algorithm>

namespace quorvane::gpu::kernel {
namespace {

// Writes the map the other way round from the offsets: strands of 1 and 3 points give 0, 1, 1, 1.
void pointStrandsThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    for (uint32_t i = 0; i < n; ++i) a.gOut.words[uint64_t(begin) + i] = s;
}

// Like storePoint but for a buffer of the caller's choice, three packed floats per point. The
// 64-bit index keeps 3 * p from wrapping.
void storeAt(const BufferView& v, uint64_t p, const Vec3f& x) {
    float* f = outFloats(v) + 3 * p;
    f[0] = x.x;
    f[1] = x.y;
    f[2] = x.z;
}

// Each output strand has an eight-word record: word 0 is the first source point, word 1 the flags,
// and words 4 to 6 the offset as float bits. The point count comes from the output layout, so the
// source must hold at least n points from src on.
void layoutThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    const uint32_t* record = a.gAux0.words + 8 * static_cast<uint64_t>(s);
    const uint32_t src = record[0];
    const uint32_t flags = record[1];
    const Vec3f offset(floatOf(record[4]), floatOf(record[5]), floatOf(record[6]));
    const uint32_t axis = a.look->gFlag[0];
    for (uint32_t i = 0; i < n; ++i) {
        Vec3f v = loadPoint(a, uint64_t(src) + i);
        if (flags & 1u) {
            // Reflection is twice the plane less the coordinate: a plane at 1.5 takes 1 to 2. An
            // axis above 2 changes nothing.
            const float plane2 = 2.0f * a.look->gValue[0];
            if (axis == 0) v.x = plane2 - v.x;
            if (axis == 1) v.y = plane2 - v.y;
            if (axis == 2) v.z = plane2 - v.z;
        }
        // The offset comes after the mirror and is not reflected: in that example an offset of 0.5
        // ends at 2.5, where the other order would give 1.5.
        if (flags & 2u) v = v + offset;
        storePoint(a, uint64_t(begin) + i, v);
        if (a.look->gFlag[1] != 0) a.gOut2.words[uint64_t(begin) + i] = a.gAux1.words[uint64_t(src) + i];
    }
}

// The side is perpendicular to the tangent, but the normal in general is not, so don't treat the
// three as an orthonormal basis.
struct LineFrame {
    Vec3f normal, tangent, side;
};

LineFrame lineFrame(const KernelArgs& a, uint32_t begin, uint32_t n, uint32_t k, const Vec3f& up) {
    LineFrame f;
    if (n > 1) {
        // The tangent spans both neighbours, clamped at the ends: of four points, point 0 uses 0
        // and 1, point 1 uses 0 and 2, point 3 uses 2 and 3.
        const uint32_t next = std::min(k + 1, n - 1);
        const uint32_t prev = k > 0 ? k - 1 : 0;
        f.tangent = (loadPoint(a, begin + next) - loadPoint(a, begin + prev)).normalized();
        Vec3f side = cross(f.tangent, up);
        // A tangent parallel to up gives a cross product near zero that has no usable direction.
        if (len3(side) < 0.0001f) side = anyPerpendicular(f.tangent);
        f.side = side.normalized();
        // Half the projection only, as the preview draws it.
        const Vec3f nrm = up - f.tangent * (0.5f * dot(up, f.tangent));
        // Even with the tangent along a unit up, half of up remains, so the fallback is met only
        // when up itself is close to zero.
        f.normal = len3(nrm) > 0.0001f ? nrm.normalized() : up;
    } else {
        // A lone point has no direction of its own and stands along the root normal.
        f.tangent = up;
        f.normal = anyPerpendicular(up).normalized();
        f.side = cross(f.tangent, f.normal);
    }
    return f;
}

Vec3f rootNormal(const KernelArgs& a, uint32_t s) {
    const Float4 r = recordAt(a, a.look->gTable[1] + uint64_t(s));
    return Vec3f(r.x, r.y, r.z);
}

void storeFrame(const KernelArgs& a, uint64_t p, const LineFrame& f) {
    storeAt(a.gOut, p, f.normal);
    storeAt(a.gOut2, p, f.tangent);
    storeAt(a.gOut3, p, f.side);
}

void linesThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (n == 0) return;
    const Vec3f up = rootNormal(a, s);
    for (uint32_t k = 0; k < n; ++k) storeFrame(a, begin + k, lineFrame(a, begin, n, k, up));
}

// Goes through the same lineFrame as linesThread, so both dispatches give a point the same frame.
void linesPointsThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t p;
    if (!pointOfThread(a, id, 256, p)) return;
    const PointPlace at = pointAt(a, p);
    storeFrame(a, p, lineFrame(a, at.begin, at.count, at.index, rootNormal(a, at.strand)));
}

void gatherThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t p;
    if (!pointOfThread(a, id, 256, p)) return;
    // The list names the source point for each output point: if entry 0 is 4, output 0 gets input
    // 4. The same q serves the two optional buffers, which keeps the three in step.
    const uint32_t q = a.gAux0.words[p];
    storeAt(a.gOut, p, pointOf(a.gIn, q));
    if (a.look->gFlag[0] != 0) {
        storeAt(a.gOut2, p, pointOf(a.gAux1, q));
        storeAt(a.gOut3, p, pointOf(a.gAux2, q));
    }
}

void uvWidthsThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t p;
    if (!pointOfThread(a, id, 256, p)) return;
    const uint32_t q = a.look->gFlag[0] != 0 ? a.gAux0.words[p] : p;
    // Writes only the odd word of each pair, so point 3 goes to word 7 and the even words keep
    // their contents. The width is copied as raw bits.
    a.gOut.words[2 * uint64_t(p) + 1] = a.gIn.words[q];
}

void pointTexels(const KernelArgs& a, uint32_t s, uint32_t begin, uint32_t n, uint32_t k) {
    const uint32_t p = begin + k;
    const Vec3f v = loadPoint(a, p);
    const Vec3f d = loadPoint(a, begin + std::min(k + 1, n - 1)) - loadPoint(a, begin + (k > 0 ? k - 1 : 0));
    const float dl = len3(d);
    // Coinciding neighbours, or a strand of one point, give no direction; +y stands in and avoids
    // a division by zero.
    const Vec3f t = dl > 1e-12f ? d * (1.0f / dl) : Vec3f(0.0f, 1.0f, 0.0f);
    const float w = floats(a.gAux0)[p];
    const uint32_t width = a.look->gFlag[0];
    // Each point owns two texels in a row-by-row run. At width 5, point 2 starts at texel 4, so
    // its first is (4, 0) and its second (0, 1); this is why each gets its own column and row.
    const uint64_t t0 = 2 * static_cast<uint64_t>(p);
    float* first = a.gOutTexture->texel(static_cast<uint32_t>(t0 % width), static_cast<uint32_t>(t0 / width));
    float* second =
        a.gOutTexture->texel(static_cast<uint32_t>((t0 + 1) % width), static_cast<uint32_t>((t0 + 1) / width));
    first[0] = v.x;
    first[1] = v.y;
    first[2] = v.z;
    // A float holds whole numbers exactly up to 2^24, so strand indices above that get rounded.
    first[3] = static_cast<float>(s);
    second[0] = t.x;
    second[1] = t.y;
    second[2] = t.z;
    second[3] = w;
}

// With no texture bound (or a width of 0) there is nowhere to write.
bool textureBound(const KernelArgs& a) { return a.gOutTexture != nullptr && a.look->gFlag[0] != 0; }

void pointsTextureThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    // The texture test comes first because pointTexels divides by the width and writes through the
    // pointer.
    if (!textureBound(a) || !strandOfThread(a, id, 64, s)) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    for (uint32_t k = 0; k < n; ++k) pointTexels(a, s, begin, n, k);
}

void pointsTexturePointsThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t p;
    if (!textureBound(a) || !pointOfThread(a, id, 256, p)) return;
    const PointPlace at = pointAt(a, p);
    pointTexels(a, at.strand, at.begin, at.count, at.index);
}

}  // namespace

// Strand kernels run in groups of 64 and point kernels in groups of 256, the same numbers their
// thread functions pass to strandOfThread and pointOfThread.
void pointStrandsRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, pointStrandsThread>(args, range);
}
void layoutRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, layoutThread>(args, range); }
void linesRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, linesThread>(args, range); }
void linesPointsRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<256, linesPointsThread>(args, range);
}
void gatherRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<256, gatherThread>(args, range); }
void uvWidthsRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<256, uvWidthsThread>(args, range); }
void pointsTextureRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, pointsTextureThread>(args, range);
}
void pointsTexturePointsRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<256, pointsTexturePointsThread>(args, range);
}

}  // namespace quorvane::gpu::kernel
