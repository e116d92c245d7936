/*
 * Decides whether a point lies too close above or too shallowly below a surface and, if so,
 * returns the vector that lifts it to the wanted height. clearancePush narrows down from region to
 * brick to a cell of eight nodes and stops at the first level whose bounds clear the point. If the
 * cell's values are smooth enough it interpolates height and normal; otherwise answerNear searches
 * the mesh, starting from faces the tables name. fieldTables must decode the header first, and
 * FieldContext gives all steps their reads. Each query also leaves in the Probe what it found out
 * about height and distance.
 */
#pragma once

// The one query that lifts a point above a surface packed as field tables (a
// sparse signed-height field with the mesh beside it for exact answers):
// shared by the kernels that keep strands off the scalp and colliders.

#include "look/kernels/kernel_helpers.h"
#include "look/kernels/kernel_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane::gpu::kernel {

// Header values decoded once per surface. lo and hi are in cells, not world units, and the last
// four members are word offsets from the surface's base.
struct FieldTables {
    float inverseCell, cell, band, heightScale;
    uint32_t dims[3];
    Vec3f lo, hi;
    int32_t loCell[3];
    uint32_t regions, bricks, nodes, faces;
};

// Where a surface's tables lie in gAux2, and the crease threshold to use.
struct FieldContext {
    const KernelArgs* args;
    uint32_t base;
    bool relaxedCrease;

    // The offset is 64 bits wide, so the sum with base is too and does not wrap at 32 bits.
    uint32_t word(uint64_t w) const { return args->gAux2.words[base + w]; }
    float number(uint64_t w) const { return floatOf(word(w)); }
    Vec3f vec(uint64_t w) const { return Vec3f(number(w), number(w + 1), number(w + 2)); }
};

inline FieldTables fieldTables(const FieldContext& c) {
    FieldTables t;
    t.inverseCell = c.number(19);
    t.cell = c.number(6);
    t.band = c.number(7);
    t.heightScale = c.number(8);
    for (int k = 0; k < 3; ++k) {
        t.dims[k] = c.word(k);
        // The header stores the low corner in regions as signed bits, and a region is 16 cells
        // wide (4 bricks of 4 cells): a stored -2 becomes cell -32.
        t.loCell[k] = static_cast<int32_t>(c.word(3 + k)) * 16;
    }
    t.lo = Vec3f(static_cast<float>(t.loCell[0]), static_cast<float>(t.loCell[1]), static_cast<float>(t.loCell[2]));
    // Widened to 64 bits before adding, so a large extent cannot overflow a signed 32-bit integer
    // on its way to float.
    t.hi = Vec3f(static_cast<float>(t.loCell[0] + 16 * static_cast<int64_t>(t.dims[0])),
                 static_cast<float>(t.loCell[1] + 16 * static_cast<int64_t>(t.dims[1])),
                 static_cast<float>(t.loCell[2] + 16 * static_cast<int64_t>(t.dims[2])));
    t.regions = c.word(10);
    t.bricks = c.word(11);
    t.nodes = c.word(12);
    t.faces = c.word(13);
    return t;
}

struct Probe {
    float heightLow;
    float distanceLow;
};

// Overwrites both values without keeping the larger, so the last step to report decides what the
// caller sees.
inline void learnt(Probe& probe, float height, float distance) {
    probe.heightLow = height;
    probe.distanceLow = distance;
}

// Patterns with the sign bit set, infinities and NaNs all read as +∞.
inline float fromHalf(uint32_t h) {
    h &= 0xFFFF;
    // Masked to 16 bits, a pattern with the sign bit is at least 0x8000, so this one comparison
    // catches it together with infinity and NaN.
    if (h >= 0x7C00) return infinity();
    const uint32_t exponent = h >> 10;
    const uint32_t mantissa = h & 0x3FF;
    if (exponent == 0) return static_cast<float>(mantissa) * 5.9604645e-8f;
    // Moves the exponent from bias 15 to bias 127, hence 112, and widens the mantissa from 10 to
    // 23 bits. 0x3C00 has exponent 15, which becomes 127 and reads as 1.0.
    return floatOf(((exponent + 112) << 23) | (mantissa << 13));
}

// 1/32767 as the nearest float (bits 0x38000100).
inline constexpr float kOctScale = 3.051851e-5f;

// Unpacks a direction without normalising it, so callers must allow for its length. The fold for
// the lower half works from u and v, as n.x is overwritten before n.y is computed. With u = v = 1,
// z is -1 and both x and y fold to 0, giving (0, 0, -1).
inline Vec3f fromOctahedral(int16_t a, int16_t b) {
    const float u = static_cast<float>(a) * kOctScale;
    const float v = static_cast<float>(b) * kOctScale;
    Vec3f n(u, v, (1.0f - std::fabs(u)) - std::fabs(v));
    if (n.z < 0.0f) {
        n.x = (1.0f - std::fabs(v)) * (u >= 0.0f ? 1.0f : -1.0f);
        n.y = (1.0f - std::fabs(u)) * (v >= 0.0f ? 1.0f : -1.0f);
    }
    return n;
}

// Only the low 16 bits are the height; the upper half of the word is the node's distance. The two
// extreme codes stand for infinite heights and must not be scaled.
inline float quantisedHeight(uint32_t w, float scale) {
    const int16_t q = static_cast<int16_t>(w & 0xFFFF);
    if (q == 32767) return infinity();
    if (q == -32767) return -infinity();
    return static_cast<float>(q) * scale;
}

// Stores the bounds even when they do not settle the question, so the probe changes on either
// result. True means that the surface is out of reach or that the point is already at least offset
// above it.
inline bool settles(Probe& probe, float heightBound, float distanceBound, float offset, float searchRadius) {
    learnt(probe, heightBound, std::max(distanceBound, 0.0f));
    return distanceBound > searchRadius || heightBound >= offset;
}

// True when the point is mostly to the side of its nearest surface point, not above or below it.
// With a limit of 0.5 and a distance of 1, a height of 0.3 counts as beside (0.6 < 1) and 0.6 does
// not. A limit of 0 or less turns the test off.
inline bool besideAt(const Look& look, float height, float apart) {
    const float beside = look.gValue[3];
    return beside > 0.0f && apart > beside && 2.0f * std::fabs(height) < apart;
}

struct UV {
    float u, v;
};

// Returns the weights of b and c; a gets the remainder. The tests go through corners and edges
// before the interior, and each formula relies on the earlier ones having failed. For a = (0, 0,
// 0), b = (2, 0, 0), c = (0, 2, 0) and p = (1, -1, 0), d1 = 2 and d3 = -2, so edge ab gives u = 2
// / 4 = 0.5.
inline UV closestBarycentric(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const Vec3f ab = b - a, ac = c - a, ap = p - a;
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    const Vec3f bp = p - b;
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    const Vec3f cp = p - c;
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    const float vc = d1 * d4 - d3 * d2;
    const float vb = d5 * d2 - d1 * d6;
    const float va = d3 * d6 - d5 * d4;
    if (d1 <= 0.0f && d2 <= 0.0f) return {0.0f, 0.0f};
    if (d3 >= 0.0f && d4 <= d3) return {1.0f, 0.0f};
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return {d1 / (d1 - d3), 0.0f};
    if (d6 >= 0.0f && d5 <= d6) return {0.0f, 1.0f};
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return {0.0f, d2 / (d2 - d6)};
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
        const float q = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return {1.0f - q, q};
    }
    const float q = 1.0f / ((va + vb) + vc);
    return {vb * q, vc * q};
}

// State of one closest-point search, carried from scan to scan. best is a squared distance and
// reach is its root, so both must be updated together. They start at the largest float and its
// root, which lets the first candidates in.
struct Nearest {
    float best = 3.4028235e38f;
    float reach = 1.8446743e19f;
    uint32_t face = 0xFFFFFFFFu;
    UV uv{0.0f, 0.0f};
    Vec3f at;
    uint32_t scanned[16];
    uint32_t scannedCount = 0;
    // Unused slots hold an index that stands for no corner, so cornerScanned can compare all 16
    // without looking at the count.
    Nearest() { std::fill(scanned, scanned + 16, 0xFFFFFFFFu); }
    bool cornerScanned(uint32_t v) const {
        for (uint32_t i = 0; i < 16; ++i)
            if (scanned[i] == v) return true;
        return false;
    }
};

// Tests the triangles that touch the face's three corners and returns true only if one is strictly
// nearer than before. A triangle record is 8 words: centre, radius, cull limit and three corner
// indices. The triangles of corner v are the list entries from starts[v] up to starts[v + 1].
inline bool scanAround(const FieldContext& c, const Vec3f& p, uint32_t face, Nearest& nearest) {
    const uint32_t triangles = c.word(16), positions = c.word(14), starts = c.word(17), list = c.word(18);
    bool nearer = false;
    for (int k = 0; k < 3; ++k) {
        const uint32_t corner = c.word(triangles + 8 * uint64_t(face) + 5 + k);
        if (nearest.cornerScanned(corner)) continue;
        const uint32_t from = c.word(starts + uint64_t(corner)), to = c.word(starts + uint64_t(corner) + 1);
        for (uint32_t e = from; e < to; ++e) {
            const uint32_t t = c.word(list + uint64_t(e));
            const uint64_t tw = triangles + 8 * uint64_t(t);
            const Vec3f centre = c.vec(tw);
            const float radius = c.number(tw + 3);
            const float cullLimit = c.number(tw + 4);
            const Vec3f dc = p - centre;
            const float d2 = dot(dc, dc);
            const float r = radius + nearest.reach;
            // A triangle whose bounding sphere lies beyond the best distance cannot win. The
            // factor leaves room for rounding: radius 1 and reach 2 give 9.0018, so a squared
            // distance of 10 is skipped. Above its cull limit a triangle is tested in full.
            if (d2 <= cullLimit && d2 > (r * r) * 1.0002f) continue;
            const uint32_t ia = c.word(tw + 5), ib = c.word(tw + 6), ic = c.word(tw + 7);
            // A triangle that shares a finished corner was already handled in that corner's list.
            if (nearest.cornerScanned(ia) || nearest.cornerScanned(ib) || nearest.cornerScanned(ic)) continue;
            const Vec3f a = c.vec(positions + 3 * uint64_t(ia));
            const Vec3f b = c.vec(positions + 3 * uint64_t(ib));
            const Vec3f cc = c.vec(positions + 3 * uint64_t(ic));
            const UV uv = closestBarycentric(p, a, b, cc);
            const float w = (1.0f - uv.u) - uv.v;
            const Vec3f q = (a * w + b * uv.u) + cc * uv.v;
            const Vec3f dq = q - p;
            const float e2 = dot(dq, dq);
            if (e2 < nearest.best) {
                nearest.best = e2;
                nearest.reach = std::sqrt(e2);
                nearest.face = t;
                nearest.uv = uv;
                nearest.at = q;
                nearer = true;
            }
        }
        // The corner is recorded only after its list is done; recorded earlier, the check above
        // would skip every triangle around it. Once 16 are stored, further corners are not
        // remembered, which costs repeated tests but does not change the nearest point.
        if (nearest.scannedCount < 16) nearest.scanned[nearest.scannedCount] = corner;
        nearest.scannedCount = std::min(nearest.scannedCount + 1, 16u);
    }
    return nearer;
}

// Finds the nearest mesh point from up to eight starting faces and decides on it. Returns 1 with
// delta set, or 0 with delta zero; the probe is written either way.
inline uint32_t answerNear(const FieldContext& c, const Vec3f& p, const uint32_t (&seeds)[8], float offset,
                           float maxDepth, float searchRadius, Probe& probe, Vec3f& delta) {
    delta = Vec3f(0.0f, 0.0f, 0.0f);
    Nearest nearest;
    for (int i = 0; i < 8; ++i) {
        const uint32_t seed = seeds[i];
        // Skips empty seeds and those that already occurred earlier in the array.
        if (seed == 0xFFFFFFFFu || std::find(seeds, seeds + i, seed) != seeds + i) continue;
        scanAround(c, p, seed, nearest);
    }
    // Walks over the mesh by scanning around the current nearest face until a scan finds nothing
    // nearer, with at most 32 scans.
    for (int scan = 0; scan < 32 && nearest.face != 0xFFFFFFFFu; ++scan)
        if (!scanAround(c, p, nearest.face, nearest)) break;
    // Nothing lies within the radius, so the height stays unknown (minus infinity) while the
    // distance is known to be at least searchRadius.
    if (nearest.face == 0xFFFFFFFFu || nearest.best >= searchRadius * searchRadius) {
        learnt(probe, -infinity(), searchRadius);
        return 0;
    }
    const uint32_t triangles = c.word(16), normals = c.word(15);
    const uint64_t tw = triangles + 8 * uint64_t(nearest.face);
    const float u = nearest.uv.u, v = nearest.uv.v, w = (1.0f - u) - v;
    const Vec3f n0 = c.vec(normals + 3 * uint64_t(c.word(tw + 5)));
    const Vec3f n1 = c.vec(normals + 3 * uint64_t(c.word(tw + 6)));
    const Vec3f n2 = c.vec(normals + 3 * uint64_t(c.word(tw + 7)));
    const Vec3f n = ((n0 * w + n1 * u) + n2 * v).normalized();
    const Vec3f away = p - nearest.at;
    const float height = dot(away, n);
    const float apart = len3(away);
    learnt(probe, height, apart);
    // Pushes only for heights strictly between -maxDepth and offset. With offset 0.1 and height
    // -0.05 the point moves 0.15 along the normal.
    if (height >= offset || height <= -maxDepth || besideAt(*c.args->look, height, apart)) return 0;
    delta = n * (offset - height);
    return 1;
}

// The bits of k pick the far side in x, y and z. A brick's nodes form a 5 by 5 by 5 grid, one more
// per axis than its cells, so corner 5 is 1 + 25 = 26 nodes on.
inline uint32_t cornerOffset(int k) { return (k & 1) + 5 * ((k >> 1) & 1) + 25 * ((k >> 2) & 1); }

template <typename T>
inline T trilinear(const T (&h)[8], const Vec3f& f) {
    auto lerp = [](const T& a, const T& b, float t) { return a + (b - a) * t; };
    const T x0 = lerp(h[0], h[1], f.x), x1 = lerp(h[2], h[3], f.x), x2 = lerp(h[4], h[5], f.x),
            x3 = lerp(h[6], h[7], f.x);
    const T y0 = lerp(x0, x1, f.y), y1 = lerp(x2, x3, f.y);
    return lerp(y0, y1, f.z);
}

// Returns 1 and a push in delta, or 0 and a zero delta. t must have been decoded from the same c,
// since its offsets count from c's base.
inline uint32_t clearancePush(const FieldContext& c, const FieldTables& t, const Vec3f& p, float offset, float maxDepth,
                              float searchRadius, Probe& probe, Vec3f& delta) {
    delta = Vec3f(0.0f, 0.0f, 0.0f);
    // Nodes sit at cell centres, hence the half: with a cell of 0.5, p.x = 0.25 gives 0.25 * 2 -
    // 0.5 = 0, exactly node 0.
    const Vec3f g(p.x * t.inverseCell - 0.5f, p.y * t.inverseCell - 0.5f, p.z * t.inverseCell - 0.5f);
    const float ga[3] = {g.x, g.y, g.z}, lo[3] = {t.lo.x, t.lo.y, t.lo.z}, hi[3] = {t.hi.x, t.hi.y, t.hi.z};
    // The condition is written as a negated in-range test so that a NaN coordinate leaves here
    // too, before it can be turned into an integer cell.
    for (int k = 0; k < 3; ++k)
        if (!(ga[k] >= lo[k] && ga[k] < hi[k])) {
            learnt(probe, -infinity(), searchRadius);
            return 0;
        }
    int32_t cell[3], brick[3], region[3];
    float fr[3];
    for (int k = 0; k < 3; ++k) {
        const float fl = std::floor(ga[k]);
        // Counted from the low corner, cells are never negative, so the integer divisions below
        // round down as needed.
        cell[k] = static_cast<int32_t>(fl) - t.loCell[k];
        fr[k] = clampf(ga[k] - fl, 0.0f, 1.0f);
        brick[k] = cell[k] / 4;
        region[k] = brick[k] / 4;
    }
    const Vec3f f(fr[0], fr[1], fr[2]);
    auto regionRecord = [&](const int32_t(&r)[3]) {
        return t.regions + (r[0] + uint64_t(t.dims[0]) * (r[1] + uint64_t(t.dims[1]) * r[2])) * 4;
    };
    const uint64_t R = regionRecord(region);
    // The region's height and distance bounds are used only when its first word is set.
    if (c.word(R) != 0 && settles(probe, c.number(R + 1), c.number(R + 2), offset, searchRadius)) return 0;
    const uint32_t firstBrick = c.word(R + 3);
    // The region has no bricks to descend into. The probe keeps the region's bounds, or the
    // caller's values if those bounds were not read.
    if (firstBrick == 0xFFFFFFFFu) return 0;
    auto brickRecord = [&](uint32_t first, const int32_t(&b)[3], const int32_t(&r)[3]) {
        // A region's 64 bricks lie one after another, x fastest, with 4 words each: a face, two
        // bounds and the node block.
        const uint32_t i = (b[0] - 4 * r[0]) + 4 * (b[1] - 4 * r[1]) + 16 * (b[2] - 4 * r[2]);
        return t.bricks + (uint64_t(first) + i) * 4;
    };
    const uint64_t B = brickRecord(firstBrick, brick, region);
    if (settles(probe, c.number(B + 1), c.number(B + 2), offset, searchRadius)) return 0;
    const uint32_t block = c.word(B + 3);
    uint32_t seeds[8];
    // A brick without a node block offers just one face, so the search is also seeded from the
    // seven bricks that meet at its corner nearest the point.
    if (block == 0xFFFFFFFFu) {
        seeds[0] = c.word(B);
        int32_t dir[3];
        // Cells 2 and 3 of a brick look towards the next brick, 0 and 1 towards the previous one:
        // cell 6 is in brick 1 at position 2, so the direction is +1.
        for (int k = 0; k < 3; ++k) dir[k] = cell[k] - 4 * brick[k] >= 2 ? 1 : -1;
        for (int s = 1; s < 8; ++s) {
            seeds[s] = 0xFFFFFFFFu;
            int32_t nb[3], nr[3];
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                nb[k] = brick[k] + ((s >> k) & 1 ? dir[k] : 0);
                // The test is on the brick and not on its region, because -1 / 4 rounds to 0 and
                // would pass for a real region.
                if (nb[k] < 0 || nb[k] >= 4 * static_cast<int32_t>(t.dims[k])) inside = false;
                nr[k] = nb[k] / 4;
            }
            if (!inside) continue;
            const uint64_t NR = regionRecord(nr);
            const uint32_t nFirst = c.word(NR + 3);
            if (nFirst == 0xFFFFFFFFu) continue;
            const bool otherRegion = nr[0] != region[0] || nr[1] != region[1] || nr[2] != region[2];
            if (otherRegion && c.word(NR) != 0) continue;
            seeds[s] = c.word(brickRecord(nFirst, nb, nr));
        }
        return answerNear(c, p, seeds, offset, maxDepth, searchRadius, probe, delta);
    }
    // Drops the brick's bounds for the weakest possible ones; the exits below leave these in place
    // unless they have something better to report.
    learnt(probe, -infinity(), 0.0f);
    // A block is 125 nodes of 2 words each: height and distance in the first, the packed normal in
    // the second.
    const uint64_t nodeBase = t.nodes + uint64_t(block) * 250;
    const uint32_t first = (cell[0] - 4 * brick[0]) + 5 * (cell[1] - 4 * brick[1]) + 25 * (cell[2] - 4 * brick[2]);
    float h[8];
    uint32_t normalWords[8];
    uint32_t smallest = 0xFFFF, largest = 0;
    uint32_t patterns[8];
    for (int k = 0; k < 8; ++k) {
        const uint64_t at = nodeBase + 2 * uint64_t(first + cornerOffset(k));
        const uint32_t w0 = c.word(at);
        h[k] = quantisedHeight(w0, t.heightScale);
        patterns[k] = w0 >> 16;
        // Non-negative half floats sort like their bit patterns, and patterns that read as
        // infinity sort last, so the extremes can be found before decoding.
        smallest = std::min(smallest, patterns[k]);
        largest = std::max(largest, patterns[k]);
        normalWords[k] = c.word(at + 1);
    }
    float hMin = h[0];
    for (int k = 1; k < 8; ++k) hMin = std::min(hMin, h[k]);
    // The fallback when the nodes cannot be trusted to interpolate: each of the eight names a
    // face, and these start the mesh search.
    auto exact = [&]() {
        const uint64_t faceBase = t.faces + uint64_t(block) * 125;
        for (int k = 0; k < 8; ++k) seeds[k] = c.word(faceBase + first + cornerOffset(k));
        return answerNear(c, p, seeds, offset, maxDepth, searchRadius, probe, delta);
    };
    const float diag = 1.7320508f * t.cell;
    const float far = fromHalf(largest);
    // The point is at most one cell diagonal from each node. With a diagonal of 0.173 and a radius
    // of 1, node distances above 1.173 put the surface out of reach.
    if (fromHalf(smallest) > searchRadius + diag) return 0;
    if (far == infinity()) return exact();
    auto farOrInfinite = [&]() -> uint32_t {
        // Even the lowest node is two diagonals above the wanted height, so the point counts as
        // cleared and the margin is taken off the reported bound.
        if (hMin >= offset + 2.0f * diag) {
            probe.heightLow = hMin - 2.0f * diag;
            return 0;
        }
        return exact();
    };
    if (far > searchRadius - diag) return farOrInfinite();
    // Below the band, or within two diagonals of the depth limit, interpolation is too coarse to
    // decide whether to push, so the mesh does.
    if (hMin < -t.band || hMin < -maxDepth + 2.0f * diag) return exact();
    for (int k = 0; k < 8; ++k)
        if (h[k] == infinity()) return farOrInfinite();
    // Allowed height differences from corner 0, in cells: 1.5 times the distance to each corner,
    // which is 1, sqrt(2) or sqrt(3). With a cell of 0.1 the opposite corner may differ by about
    // 0.26; a larger jump goes to the mesh.
    const float jumps[8] = {0, 1.5f, 1.5f, 2.1213205f, 1.5f, 2.1213205f, 2.1213205f, 2.598076f};
    for (int k = 1; k < 8; ++k)
        if (std::fabs(h[0] - h[k]) > jumps[k] * t.cell) return exact();
    const float height = trilinear(h, f);
    probe.heightLow = height;
    if (height >= offset) return 0;
    // The distances are decoded only if a lateral limit is set, as besideAt would return false
    // without one.
    if (c.args->look->gValue[3] > 0.0f) {
        float d[8];
        for (int k = 0; k < 8; ++k) d[k] = fromHalf(patterns[k]);
        if (besideAt(*c.args->look, height, trilinear(d, f))) return 0;
    }
    Vec3f m[8];
    for (int k = 0; k < 8; ++k)
        m[k] =
            fromOctahedral(static_cast<int16_t>(normalWords[k] & 0xFFFF), static_cast<int16_t>(normalWords[k] >> 16));
    // Squared cosines: 0.81 is 0.9 squared, about 26 degrees, and 0.998001 is 0.999 squared, about
    // 2.6 degrees. The unpacked normals are not unit length, so their squared lengths are
    // multiplied in below.
    const float crease = c.relaxedCrease ? 0.81f : 0.998001f;
    const float m0 = dot(m[0], m[0]);
    for (int j = 1; j < 8; ++j) {
        const float d = dot(m[0], m[j]);
        // The sign is tested separately because squaring would make opposite normals look aligned.
        if (d <= 0.0f || d * d < (crease * m0) * dot(m[j], m[j])) return exact();
    }
    // Interpolated normals come out of varying length, so normalising is needed for the push to
    // cover exactly offset - height.
    delta = trilinear(m, f).normalized() * (offset - height);
    return 1;
}

}  // namespace quorvane::gpu::kernel
