// Self-collision on the hair grid: SelfCollideNode flags the nodes and finds
// thin overpacked sheets of hair, SelfCollideGradient takes the solved
// pressure's gradient, and SelfCollidePush moves every point down the
// pressure and away from the sheets' mid-planes, at most a cell a pass.

#include "hair_grid_kernels.h"
#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvane::gpu::kernel {
namespace {

// The sums are fixed-point numbers in which 2^32 stands for 1.
constexpr double kTwoTo32 = 4294967296.0;
// A second spread below this share of the raw second moments is rounding
// (the samples sit at one point or on one line: a lone strand, a few in a
// row), whose axis would come from the sums' last bits, where the GPU forms'
// single-precision splat differs: no sheet.
constexpr double kSheetSpreadRounding = 1e-4;

// Rebuilds a double from two words, low word first, by copying its bits; a cast would convert the
// integer's value instead.
double doubleOf(uint32_t lo, uint32_t hi) {
    const uint64_t bits = uint64_t(lo) | (uint64_t(hi) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// A 64-bit sum read as the signed number its words hold.
double signedOf(uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); }

// The eigenvalues are variances in squared cells. v has unit length, or is zero when no direction
// stands out, which the caller must test before using it.
struct Axis {
    double least = 0.0, middle = 0.0;
    double v[3] = {0.0, 0.0, 0.0};
};

// The smallest eigenvalue of a symmetric 3 × 3 matrix, the middle one and
// the unit eigenvector of the smallest (0 for an isotropic matrix).
Axis leastAxis(double cxx, double cyy, double czz, double cxy, double cxz, double cyz) {
    // Uses the closed trigonometric form: the matrix is shifted by its mean diagonal q and scaled
    // by p, and an angle taken from its determinant gives the eigenvalues. The diagonal 1, 2, 6
    // has q = 3 and yields 6 as high, 1 as least and 2 as middle.
    Axis r;
    const double q = (cxx + cyy + czz) / 3.0;
    const double p2 = (cxx - q) * (cxx - q) + (cyy - q) * (cyy - q) + (czz - q) * (czz - q) +
                      2.0 * (cxy * cxy + cxz * cxz + cyz * cyz);
    // With almost equal eigenvalues p would be near zero and the divisions below would blow up.
    // The negated test catches NaN too.
    if (!(p2 > 1e-30)) {
        r.least = r.middle = q;
        return r;
    }
    const double p = std::sqrt(p2 / 6.0);
    const double b00 = (cxx - q) / p, b11 = (cyy - q) / p, b22 = (czz - q) / p;
    const double b01 = cxy / p, b02 = cxz / p, b12 = cyz / p;
    const double det =
        (b00 * (b11 * b22 - b12 * b12) - b01 * (b01 * b22 - b12 * b02) + b02 * (b01 * b12 - b11 * b02)) / 2.0;
    // In exact arithmetic the half determinant lies within -1 and 1. Rounding can push it slightly
    // outside, where acos returns NaN.
    const double phi = std::acos(std::min(std::max(det, -1.0), 1.0)) / 3.0;
    const double high = q + 2.0 * p * std::cos(phi);
    r.least = q + 2.0 * p * std::cos(phi + 2.0943951023931953);
    // The three eigenvalues add up to the trace, 3q, which saves a third cosine.
    r.middle = 3.0 * q - high - r.least;
    // The eigenvector is perpendicular to every row of the matrix less its smallest eigenvalue, so
    // the cross product of two rows that are not parallel points along it.
    const double rows[3][3] = {{cxx - r.least, cxy, cxz}, {cxy, cyy - r.least, cyz}, {cxz, cyz, czz - r.least}};
    auto crossOf = [&](int i, int j, double(&out)[3]) {
        const double* a = rows[i];
        const double* b = rows[j];
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
        return out[0] * out[0] + out[1] * out[1] + out[2] * out[2];
    };
    double best[3] = {0.0, 0.0, 0.0}, candidate[3];
    double bestLength = 0.0;
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    // Some pairs of rows can be nearly parallel, with a cross product that is mostly rounding, so
    // the longest of the three is taken. If all are zero, v stays zero.
    for (const auto& pair : pairs) {
        const double l = crossOf(pair[0], pair[1], candidate);
        if (l > bestLength) {
            bestLength = l;
            std::copy(candidate, candidate + 3, best);
        }
    }
    if (bestLength > 0.0) {
        const double l = std::sqrt(bestLength);
        for (int k = 0; k < 3; ++k) r.v[k] = best[k] / l;
    }
    return r;
}

// Fills one node's record of 12 words: flags in word 1 and, for a sheet, the axis in 2 to 4, a
// point of its plane in 5 to 7 and the growth in 8. An early return leaves words 2 to 8 untouched,
// and the push takes a positive word 8 for a sheet, so they have to be zero beforehand.
void selfCollideNodeThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t at = threadIndex(L, id, 64);
    const GridHead head = gridHead(a, false);
    if ((at >> 6) >= gridSlots(L, head)) return;
    const uint32_t node = static_cast<uint32_t>(at);
    const Int3 c = gridCoordinates(a, false, node);
    const Int3 world = c + head.origin;
    const Wall wall = gridWall(a, world);
    const bool solid = wall.found && wall.height < 0.0f;
    const uint64_t here = sumIn(a, a.gAux0, node, 0);
    // The threshold is in the same fixed point as the density, so the comparison is exact. A
    // density equal to it does not make the node an unknown.
    const uint64_t threshold = uint64_t(L.gOctaveSeeds[0]) | (uint64_t(L.gOctaveSeeds[1]) << 32);
    const bool unknown = here > threshold && !solid;
    uint32_t* record = a.gOut.words + at * 12;
    record[1] = (solid ? 1u : 0u) + (unknown ? 2u : 0u);
    if (here == 0) return;
    const double rho = static_cast<double>(here) / kTwoTo32;

    // The amount and moments of the samples of the eight cells around the node, relative to it.
    uint64_t S[11] = {};
    // A cell's moments are measured from its own lowest corner, so those of a cell one step back
    // are shifted by -1 on that axis: x becomes x - 1 and x * x becomes x * x - 2x + 1. An amount
    // of 1 at x = 0.75 then counts as -0.25 and 0.0625.
    for (uint32_t d = 0; d < 8; ++d) {
        const Int3 off = cornerOf(d);
        const uint32_t o = gridNode(a, false, head, {c.x - off.x, c.y - off.y, c.z - off.z});
        if (o == 0xFFFFFFFFu) continue;
        uint64_t v[11];
        for (uint32_t e = 0; e < 11; ++e) v[e] = sumIn(a, a.gAux0, o, e + 1);
        if (v[0] == 0) continue;
        const bool ox = off.x != 0, oy = off.y != 0, oz = off.z != 0;
        S[0] += v[0];
        S[10] += v[10];
        // These unsigned differences may wrap below zero. The wrap is harmless because signedOf
        // reads the finished sum as a signed number.
        S[1] += v[1] - (ox ? v[0] : 0);
        S[2] += v[2] - (oy ? v[0] : 0);
        S[3] += v[3] - (oz ? v[0] : 0);
        S[4] += v[4] - (ox ? v[1] : 0) - (ox ? v[1] : 0) + (ox ? v[0] : 0);
        S[5] += v[5] - (oy ? v[2] : 0) - (oy ? v[2] : 0) + (oy ? v[0] : 0);
        S[6] += v[6] - (oz ? v[3] : 0) - (oz ? v[3] : 0) + (oz ? v[0] : 0);
        S[7] += v[7] - (oy ? v[1] : 0) - (ox ? v[2] : 0) + (ox && oy ? v[0] : 0);
        S[8] += v[8] - (oz ? v[1] : 0) - (ox ? v[3] : 0) + (ox && oz ? v[0] : 0);
        S[9] += v[9] - (oz ? v[2] : 0) - (oy ? v[3] : 0) + (oy && oz ? v[0] : 0);
    }
    const double m = signedOf(S[0]);
    if (!(m > 0.0)) return;
    const double wide = signedOf(S[10]) / m;
    const double packing = doubleOf(L.gTable2[0], L.gTable2[1]);
    // A cheap way out before the eigenvalues. Below, needed is at most rho / (0.5 * packing) and
    // between is at least 0.15, the root of 12 * 0.001875, so a node turned away here could not
    // pass the later test either.
    if (!(rho / (0.5 * packing) > wide + 0.15)) return;
    const double mean[3] = {signedOf(S[1]) / m, signedOf(S[2]) / m, signedOf(S[3]) / m};
    // Covariances about the mean: the mean of the products less the product of the means.
    const double cxx = signedOf(S[4]) / m - mean[0] * mean[0], cyy = signedOf(S[5]) / m - mean[1] * mean[1],
                 czz = signedOf(S[6]) / m - mean[2] * mean[2];
    const double cxy = signedOf(S[7]) / m - mean[0] * mean[1], cxz = signedOf(S[8]) / m - mean[0] * mean[2],
                 cyz = signedOf(S[9]) / m - mean[1] * mean[2];
    Axis axis = leastAxis(cxx, cyy, czz, cxy, cxz, cyz);
    const double axisLength = std::sqrt(axis.v[0] * axis.v[0] + axis.v[1] * axis.v[1] + axis.v[2] * axis.v[2]);
    const double raw = (signedOf(S[4]) + signedOf(S[5]) + signedOf(S[6])) / m;
    // The length is either 0 or 1, so 0.5 tells them apart. A sheet must also be clearly thinner
    // than it is wide: variances 0.02 and 0.08 pass, as 0.02 is below 0.048, while equal ones
    // fail.
    if (!(axisLength > 0.5) || !(axis.least < 0.6 * axis.middle) || !(axis.middle > kSheetSpreadRounding * raw))
        return;
    const double least = std::max(axis.least, 0.0) + 0.001875;
    // An even layer of thickness T has variance T * T / 12, so this turns the variance back into a
    // thickness in cells.
    const double between = std::sqrt(12.0 * least);
    const double along = mean[0] * axis.v[0] + mean[1] * axis.v[1] + mean[2] * axis.v[2];
    // A sheet off the node adds less to the node's density, by about one minus its distance along
    // the axis. Dividing by that undoes the loss, and the floor of 0.5 limits the correction to a
    // factor of two.
    const double needed = rho / std::max(1.0 - std::fabs(along), 0.5) / packing;
    if (!(needed > between + wide && between > 0.0)) return;
    // The growth factor, held so that the thickness gains at most one cell. With between 0.15,
    // wide 0.08 and needed 2, the smaller of 1.92 and 1.15 over 0.15 gives about 7.67.
    const double k = std::min(needed - wide, between + 1.0) / between;
    const double h = L.gValue[1];
    double from[3] = {world.x * h + mean[0] * h, world.y * h + mean[1] * h, world.z * h + mean[2] * h};
    // A sheet on the scalp grows outward only: from its inner face, away from the floor.
    if (wall.found && double(wall.height) > -h) {
        const double n[3] = {wall.normal.x, wall.normal.y, wall.normal.z};
        if (axis.v[0] * n[0] + axis.v[1] * n[1] + axis.v[2] * n[2] < 0.0)
            for (double& x : axis.v) x = -x;
        // With the plane moved back by half the thickness, the sheet's hair lies on the axis's
        // positive side, so the push sends it outward and not both ways.
        for (int i = 0; i < 3; ++i) from[i] -= axis.v[i] * (0.5 * between * h);
    }
    float* f = reinterpret_cast<float*>(record);
    for (int i = 0; i < 3; ++i) {
        f[2 + i] = static_cast<float>(axis.v[i]);
        f[5 + i] = static_cast<float>(from[i]);
    }
    // The push adds this multiple of a point's distance from the plane to the distance itself: at
    // 0.1 with k = 1.5 the move is 0.05 and the point ends at 0.15.
    f[8] = static_cast<float>(k - 1.0);
}

// Ordered as minus then plus on each axis; the gradient subtracts them in these pairs.
const Int3 kSteps[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// Takes central differences of the pressure in word 0 of the six neighbours. It reads words 0 and
// 1 and writes only 9 to 11, so nodes handled at the same time do not disturb each other.
void selfCollideGradientThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t at = threadIndex(L, id, 64);
    const GridHead head = gridHead(a, false);
    if ((at >> 6) >= gridSlots(L, head)) return;
    float* records = outFloats(a.gOut);
    const uint32_t* words = a.gOut.words;
    if (words[at * 12 + 1] & 1u) return;
    const float here = records[at * 12];
    const Int3 c = gridCoordinates(a, false, static_cast<uint32_t>(at));
    float g[6];
    for (int k = 0; k < 6; ++k) {
        const uint32_t o = gridNode(a, false, head, c + kSteps[k]);
        // A neighbour outside the grid counts as open space at pressure 0. A solid one takes this
        // node's own pressure, so the wall itself adds no push.
        if (o == 0xFFFFFFFFu)
            g[k] = 0.0f;
        else if (words[uint64_t(o) * 12 + 1] & 1u)
            g[k] = here;
        else
            g[k] = records[uint64_t(o) * 12];
    }
    // The word holds the bits of a float. With 0.5 / h at h = 0.25 it is 2, so pressures 1 and 3
    // on either side give a slope of 4.
    const float scale = floatOf(L.gOctaveSeeds[8]);
    records[at * 12 + 9] = (g[1] - g[0]) * scale;
    records[at * 12 + 10] = (g[3] - g[2]) * scale;
    records[at * 12 + 11] = (g[5] - g[4]) * scale;
}

// A point's move: down the pressure, and out of the sheets around it.
Vec3f collideMove(const KernelArgs& a, const GridHead& head, uint32_t i, uint32_t n, const Vec3f& p, float amount,
                  float own) {
    const float along = amount * clampf(rampAlong(a, i, n), 0.0f, 1.0f);
    if (!(along > 0.0f)) return Vec3f();
    const float h = a.look->gValue[1];
    CellPlace c;
    // A point that has no cell in the grid stays where it is.
    if (!cellPlace(p, h, head.origin, c)) return Vec3f();
    const float* records = floats(a.gAux0);
    Vec3f move;
    bool any = false;
    for (uint32_t d = 0; d < 8; ++d) {
        const uint32_t o = gridNode(a, false, head, c.cell + cornerOf(d));
        if (o == 0xFFFFFFFFu) continue;
        const float* r = records + uint64_t(o) * 12;
        const Vec3f gn(r[9], r[10], r[11]);
        const float spread = r[8];
        const bool pushed = gn.x != 0.0f || gn.y != 0.0f || gn.z != 0.0f;
        if (!pushed && !(spread > 0.0f)) continue;
        const float w = cornerWeight(c, d);
        // The gradient points towards higher pressure, hence the minus sign.
        if (pushed) move = move - gn * w;
        if (spread > 0.0f) {
            const Vec3f axis(r[2], r[3], r[4]), origin(r[5], r[6], r[7]);
            // The signed distance sends points on the two sides of the plane apart. The strand's
            // own length is added to it, so points lying in the plane separate when their strands'
            // values differ.
            move = move + axis * ((spread * (dot(axis, p - origin) + own)) * w);
        }
        any = true;
    }
    if (!any) return Vec3f();
    move = move * along;
    const float len = len3(move);
    if (!(len > 0.0f)) return Vec3f();
    // No point moves more than one cell in one pass.
    if (len > h) move = move * (h / len);
    return move;
}

// Works out one strand's moves and stores them in gOut2; the points themselves are not shifted
// here. The root has no move, so the first word of its slot holds the index of the first point
// that moves, or n for none.
void selfCollidePushThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s), n = strandCountOf(a, s);
    // Only a pass with gFlag[3] at 0 starts from the input strand. Later ones go on from the
    // points already in the output.
    if (L.gFlag[3] == 0) copyStrand(a, begin, n);
    if (n == 0) return;
    // The early returns below rely on n being stored first, so that a strand left alone reads as
    // unmoved. An empty strand must return before this, since the slot would not be its own.
    uint32_t* fromWord = a.gOut2.words + 3 * uint64_t(begin);
    *fromWord = n;
    if (n < 2) return;
    const float amount = clampf(fieldAt(a, 0, L.gValue[0], s, 0), 0.0f, 1.0f);
    if (!(amount > 0.0f)) return;
    const GridHead head = gridHead(a, false);
    if (head.count == 0) return;
    // One point that is not finite leaves the whole strand unmoved.
    for (uint32_t i = 0; i < n; ++i)
        if (!finitePoint(loadOut(a, begin + i))) return;
    const float own = strandData(a, s).x * L.gValue[1];
    uint32_t from = n;
    float* moves = outFloats(a.gOut2);
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f move = collideMove(a, head, i, n, loadOut(a, begin + i), amount, own);
        // Moves before the first nonzero one are not written, so a reader must start at this
        // index. From there on all are stored, zeros included.
        if (from == n && (move.x != 0.0f || move.y != 0.0f || move.z != 0.0f)) from = i;
        if (from != n) {
            float* m = moves + 3 * (uint64_t(begin) + i);
            m[0] = move.x;
            m[1] = move.y;
            m[2] = move.z;
        }
    }
    *fromWord = from;
    // Each strand that moves stores the same number, so the order of threads does not matter.
    // After the pass with gFlag[3] = 0 the word holds 1.
    if (from != n && a.gOut3.words) atomicStore(a.gOut3.words, L.gFlag[3] + 1);
}

}  // namespace

// The node stage has to come before the other two, which read its flags and sheet words.
void selfCollideNodeRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, selfCollideNodeThread>(args, range);
}
void selfCollideGradientRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, selfCollideGradientThread>(args, range);
}
void selfCollidePushRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, selfCollidePushThread>(args, range);
}

}  // namespace quorvane::gpu::kernel
