// Smooth low-pass filters each strand's shape and walks its own segments
// along the result; BlendNeighbors pulls each strand toward the mean shape of
// its listed neighbours, each turned to the strand's root normal; Jiggle
// leans strands by the scalp's lag.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <quorvane/foundation/frame.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::gpu::kernel {
namespace {

// Double precision for smoothThread's prefix sums, where differences of long running totals would
// lose digits in float.
struct Vec3d {
    double x = 0, y = 0, z = 0;
};
inline Vec3d operator+(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d operator*(const Vec3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3d wide(const Vec3f& v) { return {v.x, v.y, v.z}; }
inline Vec3f narrow(const Vec3d& v) {
    return Vec3f(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

// Sizes the stack arrays in smoothThread; a look asking for more cells leaves the strand
// unchanged.
constexpr uint32_t kMaxCells = 128;

// One end of a cell's window, as the planner's table gives it.
struct WindowEnd {
    double turns;
    double frac;
    uint32_t j;
};

// Each record is 24 bytes: turns at 0, frac at 8, j at 16, and four bytes left unread. memcpy is
// used because the buffer is addressed as 32-bit words and need not be aligned for a double.
WindowEnd windowEnd(const KernelArgs& a, uint32_t record) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(a.gAux0.words) + 24 * static_cast<std::size_t>(record);
    WindowEnd e;
    std::memcpy(&e.turns, at, 8);
    std::memcpy(&e.frac, at + 8, 8);
    std::memcpy(&e.j, at + 16, 4);
    return e;
}

// Resamples the strand into m cells of equal arc length, runs a box filter three times over the
// cell steps, sums them into a smooth curve, then walks the original segment lengths along that
// curve's directions.
void smoothThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& Lk = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    // The copy comes first, so each return below leaves the output equal to the input. The negated
    // comparisons further down also send NaN that way.
    copyStrand(a, begin, n);
    if (n < 3) return;
    const float k = clampf(fieldAt(a, 0, Lk.gValue[0], s, 0), 0.0f, 1.0f);
    const float L = strandLength(a, begin, n);
    const float scale = Lk.gValue[1];
    const uint32_t m = Lk.gFlag[0];
    if (!(scale > 0.0f) || !(k > 0.0f) || !(L > 0.0f) || m < 1 || m > kMaxCells) return;
    // Window width in cells, at most the whole mirrored period: scale 0.5 with m = 8 gives 8, and
    // a scale of 1 or more gives 16.
    const double w = std::min(2.0 * m, 2.0 * static_cast<double>(scale) * m);
    // The window ends come from the planner's table; without it there is no filter.
    if (w > 0.0 && a.gAux0.bytes < 24 * 4 * static_cast<std::size_t>(m)) return;
    const float cell = L / static_cast<float>(m);

    Vec3d B[kMaxCells + 1];
    {
        uint32_t seg = 0;
        double segStart = 0.0;
        double segLen = len3(loadPoint(a, begin + 1) - loadPoint(a, begin));
        for (uint32_t c = 0; c < m; ++c) {
            // Targets only grow, so seg moves forward once over the strand. The bound seg + 2 < n
            // keeps seg + 1 a real point when rounding puts a target past the end.
            const double target = static_cast<double>(c) * cell;
            while (seg + 2 < n && segStart + segLen < target) {
                segStart += segLen;
                ++seg;
                segLen = len3(loadPoint(a, begin + seg + 1) - loadPoint(a, begin + seg));
            }
            const double f = segLen > 0.0 ? std::min(std::max((target - segStart) / segLen, 0.0), 1.0) : 1.0;
            const Vec3d p0 = wide(loadPoint(a, begin + seg));
            const Vec3d p1 = wide(loadPoint(a, begin + seg + 1));
            B[c] = p0 + (p1 - p0) * f;
        }
        B[m] = wide(loadPoint(a, begin + n - 1));
    }
    Vec3d D[2 * kMaxCells];
    for (uint32_t c = 0; c < m; ++c) {
        // The mirrored steps repeat without a jump at either end: for m = 8, D[8] equals D[7] and
        // D[15] equals D[0].
        D[c] = B[c + 1] - B[c];
        D[2 * m - 1 - c] = D[c];
    }
    Vec3d S[2 * kMaxCells + 1];
    if (w > 0.0) {
        for (int pass = 0; pass < 3; ++pass) {
            // With prefix sums each window is the difference of two integrals, so the cost does
            // not grow with its width.
            S[0] = Vec3d{};
            for (uint32_t c = 0; c < 2 * m; ++c) S[c + 1] = S[c] + D[c];
            auto integral = [&](uint32_t record) {
                const WindowEnd e = windowEnd(a, record);
                // turns counts whole periods, each worth S[2m]; j and frac place the rest inside
                // one period.
                const uint32_t j = std::min(e.j, 2 * m - 1);
                return (S[2 * m] * e.turns + S[j]) + D[j] * e.frac;
            };
            Vec3d filtered[2 * kMaxCells];
            // Records 0 to 2m − 1 give the windows' upper ends and 2m to 4m − 1 the lower ones.
            // Results go to a second array because integral still reads D.
            for (uint32_t c = 0; c < 2 * m; ++c) filtered[c] = (integral(c) - integral(2 * m + c)) * (1.0 / w);
            std::copy(filtered, filtered + 2 * m, D);
        }
    }
    S[0] = Vec3d{};
    for (uint32_t c = 0; c < m; ++c) S[c + 1] = S[c] + D[c];

    Vec3d behind = S[0];
    Vec3f targetBefore = loadPoint(a, begin);
    Vec3f moved = targetBefore;
    float arc = 0.0f;
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f pi = loadPoint(a, begin + i);
        const Vec3f old = pi - loadPoint(a, begin + i - 1);
        const float segment = len3(old);
        arc += segment;
        const float x = clampf(arc / cell, 0.0f, static_cast<float>(m));
        // At the tip x can equal m; the cap on j then reads the last cell at its far end, S[m − 1]
        // + D[m − 1] × 1.
        const uint32_t j = std::min(static_cast<uint32_t>(x), m - 1);
        const Vec3d ahead = S[j] + D[j] * (static_cast<double>(x) - j);
        const Vec3f d = narrow(ahead - behind);
        Vec3f unit(0.0f, 0.0f, 0.0f);
        // The curve supplies only a direction. Where it stands still, the strand's own segment
        // direction is used, and a segment of zero length adds no step.
        if (len3(d) > 1e-6f * segment)
            unit = d.normalized();
        else if (segment > 0.0f)
            unit = Vec3f(old.x / segment, old.y / segment, old.z / segment);
        const Vec3f target = targetBefore + unit * segment;
        // Blending input and target would change lengths, so the step from the last stored point
        // is rescaled to the segment's own length. If that step vanishes, the target's step is
        // taken.
        const Vec3f dd = (pi + (target - pi) * (k * clampf(rampAlong(a, i, n), 0.0f, 1.0f))) - moved;
        const float ddl = len3(dd);
        moved = ddl > 1e-6f * segment ? moved + dd * (segment / ddl) : moved + (target - targetBefore);
        storePoint(a, begin + i, moved);
        behind = ahead;
        targetBefore = target;
    }
}

// The rotation that takes one root normal onto another.
struct NormalTurn {
    int kind = 0;  // 0 none, 1 half turn, 2 general
    Vec3f k;
    float x = 1.0f;
    float inv = 0.0f;

    // For kind 2, k is the cross product of the normals, whose length is the sine of the angle, so
    // no trigonometry is needed. Turning +y to +x: k = (0, 0, −1), x = 0, inv = 1, and (0, 1, 0)
    // becomes (1, 0, 0).
    Vec3f apply(const Vec3f& v) const {
        if (kind == 1) return k * (2.0f * dot(k, v)) - v;
        if (kind == 2) return (v * x + cross(k, v)) + k * (dot(k, v) * inv);
        return v;
    }
};

constexpr float kAligned = 0.99999898672103882f;

NormalTurn turnBetween(const Float4& from, const Float4& to) {
    NormalTurn t;
    // A w of zero means no normal, and the shape is then used unturned.
    if (from.w == 0.0f || to.w == 0.0f) return t;
    const Vec3f f(from.x, from.y, from.z), g(to.x, to.y, to.z);
    const float x = exactDot(f, g);
    if (x > kAligned) return t;
    // For opposite normals the cross product vanishes and 1 + x nears zero, so half a turn about a
    // perpendicular axis is used.
    if (x < -kAligned) {
        t.kind = 1;
        t.k = anyPerpendicular(f);
        return t;
    }
    t.kind = 2;
    t.k = cross(f, g);
    t.x = x;
    t.inv = divExact(1.0f, 1.0f + x);
    return t;
}

// Sums the neighbours' root-relative offsets times their weights, then moves the strand toward
// that sum. gAux0 holds where each strand's list starts, with the next entry as its end; gAux1
// holds neighbour indices and gAux2 the weights, which are not divided by their total.
void blendNeighborsThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    const float amount = n >= 2 ? clampf(fieldAt(a, 0, L.gValue[0], s, 0), 0.0f, 1.0f) : 0.0f;
    const uint32_t first = a.gAux0.words[s];
    const uint32_t last = a.gAux0.words[static_cast<uint64_t>(s) + 1];
    if (n < 2 || !(amount > 0.0f) || last <= first) {
        copyStrand(a, begin, n);
        return;
    }
    // The mean shape: a local array for short strands, the output for long ones.
    Vec3f local[128];
    const bool inOut = n > 128;
    auto mean = [&](uint32_t j) -> Vec3f { return inOut ? loadOut(a, begin + j) : local[j]; };
    auto setMean = [&](uint32_t j, const Vec3f& v) {
        if (inOut)
            storePoint(a, begin + j, v);
        else
            local[j] = v;
    };
    for (uint32_t j = 1; j < n; ++j) setMean(j, Vec3f(0.0f, 0.0f, 0.0f));
    const Float4 to = recordAt(a, L.gTable[1] + uint64_t(s));
    for (uint32_t e = first; e < last; ++e) {
        const uint32_t g = a.gAux1.words[e];
        const float wt = floats(a.gAux2)[e];
        // A neighbour past the strands, or without a segment to resample, adds nothing.
        if (g >= L.gStrandCount) continue;
        const uint32_t gb = strandBegin(a, g);
        const uint32_t gn = strandCountOf(a, g);
        if (gn != n && gn < 2) continue;
        const NormalTurn turn = turnBetween(recordAt(a, L.gTable[1] + uint64_t(g)), to);
        const Vec3f groot = loadPoint(a, gb);
        if (gn == n) {
            for (uint32_t j = 1; j < n; ++j) setMean(j, mean(j) + turn.apply(loadPoint(a, gb + j) - groot) * wt);
        } else {
            // A neighbour with another point count is resampled at equal arc steps: length 4 onto
            // three points gives samples at 2 and 4.
            const float step = strandLength(a, gb, gn) / static_cast<float>(n - 1);
            ArcWalk walk = arcWalkStart(a, gb);
            for (uint32_t j = 1; j < n; ++j) {
                const Vec3f p = arcWalkAt(a, walk, gb, gn, static_cast<float>(j) * step);
                setMean(j, mean(j) + turn.apply(p - groot) * wt);
            }
        }
    }
    const Vec3f root = loadPoint(a, begin);
    storePoint(a, begin, root);
    float before = 0.0f;
    float after = 0.0f;
    Vec3f previous = root;
    for (uint32_t j = 1; j < n; ++j) {
        const Vec3f pj = loadPoint(a, begin + j);
        before += len3(pj - loadPoint(a, begin + j - 1));
        const Vec3f offset = pj - root;
        // For long strands mean(j) lives in the output, so it must be read before storePoint
        // overwrites the same point.
        const Vec3f q = (root + offset) + (mean(j) - offset) * (amount * clampf(rampAlong(a, j, n), 0.0f, 1.0f));
        after += len3(q - previous);
        storePoint(a, begin + j, q);
        previous = q;
    }
    if (L.gFlag[0] != 0 && before > 1e-8f && after > 1e-6f * before) {
        const float ratio = before / after;
        for (uint32_t j = 1; j < n; ++j) storePoint(a, begin + j, root + (loadOut(a, begin + j) - root) * ratio);
    }
}

// Turns each segment about one shared axis, by an angle that follows the ramp, and adds the
// segments up again from the root. A record holds a lag vector and a face index, with all bits set
// for no face.
void jiggleThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    const uint32_t* record = a.gAux0.words + 4 * static_cast<uint64_t>(s);
    const uint32_t face = record[3];
    if (face == 0xFFFFFFFFu || n < 2) {
        copyStrand(a, begin, n);
        return;
    }
    const Vec3f root = loadPoint(a, begin);
    const Vec3f chord = loadPoint(a, begin + n - 1) - root;
    Vec3f v(floatOf(record[0]), floatOf(record[1]), floatOf(record[2]));
    // A nonzero word 3 in the face's record says its 3 × 3 matrix applies; the matrix times the
    // chord is added to the lag.
    if (a.gAux1.words[12 * static_cast<uint64_t>(face) + 3] != 0) {
        double rows[9];
        std::memcpy(rows, reinterpret_cast<const uint8_t*>(a.gAux2.words) + 72 * static_cast<std::size_t>(face), 72);
        float m[3];
        for (int r = 0; r < 3; ++r)
            m[r] = static_cast<float>((rows[3 * r] * chord.x + rows[3 * r + 1] * chord.y) + rows[3 * r + 2] * chord.z);
        v = v + Vec3f(m[0], m[1], m[2]);
    }
    if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) {
        copyStrand(a, begin, n);
        return;
    }
    const Vec3f lag = v * fieldAt(a, 0, a.look->gValue[0], s, begin);
    const float reach = len3(chord);
    // Only the part of the lag across the chord can lean the strand. A zero chord divides by zero
    // here, and the negated tests below turn the outcome into a plain copy.
    const Vec3f across = lag - chord * (dot(lag, chord) / (reach * reach));
    const float side = len3(across);
    const Vec3f axis = cross(chord, across).normalized();
    if (!(reach > 1e-8f) || !(side > 0.0f) || len3(axis) < 0.5f) {
        copyStrand(a, begin, n);
        return;
    }
    // A sideways lag of 2 on a chord of 2 gives 45 degrees.
    const float angle = static_cast<float>(std::atan2(static_cast<double>(side), static_cast<double>(reach)));
    Vec3f previous = root;
    storePoint(a, begin, root);
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f seg = loadPoint(a, begin + i) - loadPoint(a, begin + i - 1);
        previous = previous + twistAbout(axis, seg, angle * rampAlong(a, i, n));
        storePoint(a, begin + i, previous);
    }
}

}  // namespace

void smoothRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, smoothThread>(args, range); }
void blendNeighborsRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, blendNeighborsThread>(args, range);
}
void jiggleRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, jiggleThread>(args, range); }

}  // namespace quorvane::gpu::kernel
