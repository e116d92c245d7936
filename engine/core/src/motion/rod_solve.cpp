/*
 * Treats a guide as a chain of segments with six error rows each, where a segment touches only its
 * direct neighbours. solveOne walks once from root to tip, building and factoring the
 * block-tridiagonal matrix at the starting orientations. Each iteration then recomputes the
 * errors, sweeps forward into y and backward into delta, adds delta to lambda and moves points and
 * rotations. The pull toward the targets comes last, so the next iteration's errors take it into
 * account. The Segment scratch carries the state between these passes.
 */
#include "rod_solve.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane {

namespace {

using M3 = std::array<float, 9>;   // row-major
using M6 = std::array<float, 36>;  // row-major
using V6 = std::array<float, 6>;

Vec3f d3(const Quat& q) {
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    return Vec3f(2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y));
}

M3 rotationOf(const Quat& q) {
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    return {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z),        2.0f * (x * z + w * y),
            2.0f * (x * y + w * z),        1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x),
            2.0f * (x * z - w * y),        2.0f * (y * z + w * x),        1.0f - 2.0f * (x * x + y * y)};
}

M3 crossMatrix(const Vec3f& a) { return {0.0f, -a.z, a.y, a.z, 0.0f, -a.x, -a.y, a.x, 0.0f}; }

M3 mul(const M3& a, const M3& b) {
    M3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[3 * i + j] = (a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j];
    return c;
}

M3 transpose(const M3& a) { return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}; }

Vec3f times(const M3& m, const Vec3f& v) {
    return Vec3f((m[0] * v.x + m[1] * v.y) + m[2] * v.z, (m[3] * v.x + m[4] * v.y) + m[5] * v.z,
                 (m[6] * v.x + m[7] * v.y) + m[8] * v.z);
}

void putBlock(M6& m, int row, int col, const M3& b, float s) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[6 * (row + i) + col + j] = b[3 * i + j] * s;
}

// Returns the axis times half the rotation angle: a quarter turn about x gives about (0.785, 0,
// 0).
Vec3f quatLog(Quat q) {
    // q and -q are the same rotation; the one with w >= 0 describes the shorter way round.
    if (q[0] < 0.0f) q = {-q[0], -q[1], -q[2], -q[3]};
    const Vec3f v(q[1], q[2], q[3]);
    const float s = std::sqrt(dot(v, v));
    if (s == 0.0f) return Vec3f(0.0f, 0.0f, 0.0f);
    if (s < 0.05f * q[0]) {
        const float r = (s / q[0]) * (s / q[0]);
        return v * ((1.0f - r / 3.0f + r * r / 5.0f) / q[0]);
    }
    return v * (std::atan2(s, q[0]) / s);
}

// Inverse of quatLog, so v is the axis times half the angle. For lengths below 0.05 a series
// stands in for sin(l) / l, which would be 0 / 0 at zero.
Quat quatExp(const Vec3f& v) {
    const float d = dot(v, v);
    if (d < 0.0025f) {
        const float k = 1.0f - d / 6.0f + d * d / 120.0f;
        return {1.0f - d / 2.0f + d * d / 24.0f, v.x * k, v.y * k, v.z * k};
    }
    const float l = std::sqrt(d);
    const float k = std::sin(l) / l;
    return {std::cos(l), v.x * k, v.y * k, v.z * k};
}

// L lower triangular with the reciprocal pivots beside it.
struct Factor {
    M6 l{};
    V6 inverse{};
};

void cholesky(const M6& a, Factor& f) {
    f.l.fill(0.0f);
    for (int j = 0; j < 6; ++j) {
        float d = a[6 * j + j];
        for (int k = 0; k < j; ++k) d -= f.l[6 * j + k] * f.l[6 * j + k];
        // The negated comparison sends NaN to the floor too, along with zero and negative pivots,
        // so the reciprocal stays finite.
        if (!(d >= 1e-30f)) d = 1e-30f;
        const float root = std::sqrt(d);
        f.l[6 * j + j] = root;
        f.inverse[j] = 1.0f / root;
        for (int i = j + 1; i < 6; ++i) {
            float s = a[6 * i + j];
            for (int k = 0; k < j; ++k) s -= f.l[6 * i + k] * f.l[6 * j + k];
            f.l[6 * i + j] = s * f.inverse[j];
        }
    }
}

// x = L^-1 b
V6 forward(const Factor& f, V6 b) {
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < i; ++k) b[i] -= f.l[6 * i + k] * b[k];
        b[i] *= f.inverse[i];
    }
    return b;
}

// x = L^-T b
V6 backward(const Factor& f, V6 b) {
    // Reads l down its columns, which solves with the transpose without building it.
    for (int i = 5; i >= 0; --i) {
        for (int k = i + 1; k < 6; ++k) b[i] -= f.l[6 * k + i] * b[k];
        b[i] *= f.inverse[i];
    }
    return b;
}

struct Segment {
    // Rows 0 to 2 are stretch-shear, 3 and 4 bend, 5 twist; false takes a row out of the solve.
    bool rows[6];
    float length;    // floored at 1e-8
    Vec3f director;  // 0 when inactive
    M3 r;            // rotation of e_k
    Factor factor;
    M6 coupling{};  // factor of the block below-left: A(k, k-1) L(k-1)^-T
    V6 lambda{};
    V6 y{};      // forward sweep
    V6 delta{};  // this iteration's multiplier change
};

Quat expected(const Quat& previous, const Quat& rest) { return quatNormalize(quatMultiply(previous, rest)); }

void solveOne(RodLane& lane, int32_t iterations, std::vector<Segment>& seg) {
    const std::size_t n = lane.count;
    seg.assign(n, Segment());
    auto previousQ = [&](std::size_t k) { return k == 1 ? lane.rootRotation : lane.orientations[k - 1]; };
    // The root counts as immovable, whatever segments[0] holds.
    auto w = [&](std::size_t k) { return k == 0 ? 0.0f : lane.segments[k].invMass; };
    auto wq = [&](std::size_t k) { return k == 0 ? 0.0f : lane.segments[k].rotInvMass; };

    // Assemble and factor down the chain.
    M6 below{};  // A(k, k-1) of the segment being factored
    for (std::size_t k = 1; k < n; ++k) {
        Segment& s = seg[k];
        const SegmentConstraint& c = lane.segments[k];
        // A rest length of 1e-8 or less switches off all six rows; a negative compliance switches
        // off only its own.
        const bool active = c.restLength > 1e-8f;
        for (int r = 0; r < 6; ++r) s.rows[r] = active;
        if (c.bendCompliance < 0.0f) s.rows[3] = s.rows[4] = false;
        if (c.twistCompliance < 0.0f) s.rows[5] = false;
        s.length = std::max(c.restLength, 1e-8f);
        s.director = active ? d3(lane.orientations[k]) : Vec3f(0.0f, 0.0f, 0.0f);
        // Like the director, this stays frozen for all iterations because the factor is built from
        // it; only the right-hand sides follow the moving rod.
        s.r = rotationOf(expected(previousQ(k), lane.restDarboux[k]));
        const Vec3f& d = s.director;
        const float dd[9] = {d.x * d.x, d.x * d.y, d.x * d.z, d.y * d.x, d.y * d.y,
                             d.y * d.z, d.z * d.x, d.z * d.y, d.z * d.z};
        M6 a{};
        // Both end points contribute. Inverse masses of 1 and 1 with a length of 0.25 give 2 /
        // 0.0625 = 32.
        const float lin = (w(k - 1) + w(k)) / (s.length * s.length);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const float id = i == j ? 1.0f : 0.0f;
                // Turning the segment changes the error only across the director, hence id - dd,
                // while stretch compliance acts only along it. The small last term keeps the block
                // positive along the director when both points have zero inverse mass and the
                // compliance is 0, provided the rotation can move.
                a[6 * i + j] =
                    lin * id + wq(k) * (id - dd[3 * i + j]) + c.stretchCompliance * dd[3 * i + j] + 1e-4f * wq(k) * id;
                // 0.25 is 0.5 squared, since quatLog measures the error as a half angle.
                a[6 * (3 + i) + 3 + j] = 0.25f * (wq(k - 1) + wq(k)) * id;
            }
        }
        a[6 * 3 + 3] += std::max(c.bendCompliance, 0.0f);
        a[6 * 4 + 4] += std::max(c.bendCompliance, 0.0f);
        a[6 * 5 + 5] += std::max(c.twistCompliance, 0.0f);
        const M3 sb = mul(crossMatrix(d), s.r);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                a[6 * i + 3 + j] = 0.5f * wq(k) * sb[3 * i + j];
                a[6 * (3 + j) + i] = 0.5f * wq(k) * sb[3 * i + j];
            }
        }
        for (int r = 0; r < 6; ++r) {
            if (s.rows[r]) continue;
            // Clearing row and column and putting 1 on the diagonal cuts the row off from the
            // others. With its right-hand side also zeroed, its delta comes out as exactly 0.
            for (int j = 0; j < 6; ++j) a[6 * r + j] = a[6 * j + r] = 0.0f;
            a[6 * r + r] = 1.0f;
        }
        if (k > 1) {
            // Mask the coupling to the previous segment, then subtract C C^T.
            const Segment& p = seg[k - 1];
            // Done here because below was filled during the previous segment's turn, before this
            // segment's rows were known.
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j)
                    if (!s.rows[i] || !p.rows[j]) below[6 * i + j] = 0.0f;
            // C = below L(k-1)^-T: row i of C solves L(k-1) c_i = below_i.
            for (int i = 0; i < 6; ++i) {
                V6 row;
                for (int j = 0; j < 6; ++j) row[j] = below[6 * i + j];
                const V6 ci = forward(p.factor, row);
                for (int j = 0; j < 6; ++j) s.coupling[6 * i + j] = ci[j];
            }
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j) {
                    float sum = 0.0f;
                    for (int m = 0; m < 6; ++m) sum += s.coupling[6 * i + m] * s.coupling[6 * j + m];
                    a[6 * i + j] -= sum;
                }
        }
        cholesky(a, s.factor);
        // The coupling block A(k+1, k) for the next segment.
        if (k + 1 < n) {
            const SegmentConstraint& nc = lane.segments[k + 1];
            const float nl = std::max(nc.restLength, 1e-8f);
            const M3 nr = rotationOf(expected(lane.orientations[k], lane.restDarboux[k + 1]));
            const M3 nrT = transpose(nr);
            below.fill(0.0f);
            // Point k ends this segment and starts the next, hence the minus sign. The upper right
            // block stays zero because the next stretch error does not depend on this orientation.
            const float ss = -w(k) / (s.length * nl);
            for (int i = 0; i < 3; ++i) below[6 * i + i] = ss;
            putBlock(below, 3, 0, mul(nrT, crossMatrix(d)), 0.5f * wq(k));
            putBlock(below, 3, 3, mul(nrT, s.r), -0.25f * wq(k));
        }
    }

    for (int32_t it = 0; it < iterations; ++it) {
        // Right-hand sides, forward sweep.
        for (std::size_t k = 1; k < n; ++k) {
            Segment& s = seg[k];
            const SegmentConstraint& c = lane.segments[k];
            V6 b{};
            // Zero when the segment has its rest length and points along its own turned z axis.
            const Vec3f cs = (lane.positions[k] - lane.positions[k - 1]) / s.length - d3(lane.orientations[k]);
            const Quat e = expected(previousQ(k), lane.restDarboux[k]);
            const Vec3f cb = quatLog(quatMultiply(quatConjugate(e), lane.orientations[k]));
            const Vec3f ls(s.lambda[0], s.lambda[1], s.lambda[2]);
            // The same two compliance terms as in the matrix, applied to the multiplier gathered
            // so far, because the solve yields only the change to it.
            const Vec3f al = ls * (1e-4f * wq(k)) + s.director * (c.stretchCompliance * dot(ls, s.director));
            b = {-cs.x - al.x,
                 -cs.y - al.y,
                 -cs.z - al.z,
                 -cb.x - std::max(c.bendCompliance, 0.0f) * s.lambda[3],
                 -cb.y - std::max(c.bendCompliance, 0.0f) * s.lambda[4],
                 -cb.z - std::max(c.twistCompliance, 0.0f) * s.lambda[5]};
            for (int r = 0; r < 6; ++r)
                if (!s.rows[r]) b[r] = 0.0f;
            // Needs the previous segment's y from this same sweep, so the loop must run from root
            // to tip.
            if (k > 1)
                for (int i = 0; i < 6; ++i)
                    for (int j = 0; j < 6; ++j) b[i] -= s.coupling[6 * i + j] * seg[k - 1].y[j];
            s.y = forward(s.factor, b);
        }
        // Backward sweep.
        for (std::size_t k = n - 1; k >= 1; --k) {
            V6 b = seg[k].y;
            // Transposed coupling times the change already found for the neighbour toward the tip.
            if (k + 1 < n)
                for (int i = 0; i < 6; ++i)
                    for (int j = 0; j < 6; ++j) b[i] -= seg[k + 1].coupling[6 * j + i] * seg[k + 1].delta[j];
            seg[k].delta = backward(seg[k].factor, b);
        }
        for (std::size_t k = 1; k < n; ++k)
            for (int r = 0; r < 6; ++r) seg[k].lambda[r] += seg[k].delta[r];
        // Positions and orientations.
        for (std::size_t k = 1; k < n; ++k) {
            const V6& dl = seg[k].delta;
            const Vec3f s0(dl[0], dl[1], dl[2]);
            const Vec3f b0(dl[3], dl[4], dl[5]);
            const bool last = k + 1 >= n;
            // A point with zero inverse mass is not written here and keeps its exact bits; only
            // the target pull below can still move it.
            if (w(k) > 0.0f) {
                Vec3f move = s0 / seg[k].length;
                if (!last)
                    move =
                        move - Vec3f(seg[k + 1].delta[0], seg[k + 1].delta[1], seg[k + 1].delta[2]) / seg[k + 1].length;
                lane.positions[k] = lane.positions[k] + move * w(k);
            }
            // World-space rotation vector from this segment's multipliers. The next segment's bend
            // part is subtracted because its expected orientation follows this one.
            Vec3f theta = cross(s0, seg[k].director) + times(seg[k].r, b0) * 0.5f;
            if (!last)
                theta =
                    theta -
                    times(seg[k + 1].r, Vec3f(seg[k + 1].delta[3], seg[k + 1].delta[4], seg[k + 1].delta[5])) * 0.5f;
            theta = theta * wq(k);
            // quatExp takes half angles, so theta is halved; multiplying on the left applies the
            // turn in world space.
            lane.orientations[k] = quatNormalize(quatMultiply(quatExp(theta * 0.5f), lane.orientations[k]));
        }
        for (std::size_t k = 1; k < n; ++k) {
            const float f = lane.rootFactors[k];
            // A factor of 0.5 halves the distance to the target and 1 closes it, even for points
            // with zero inverse mass.
            if (f > 0.0f) lane.positions[k] = lane.positions[k] + (lane.targets[k] - lane.positions[k]) * f;
        }
    }
}

}  // namespace

void solveRods(RodLane* lanes, std::size_t laneCount, int32_t iterations) {
    // One buffer per thread, so later lanes reuse its memory. solveOne reassigns its entries
    // first, so no lane sees another's multipliers.
    thread_local std::vector<Segment> scratch;
    for (std::size_t i = 0; i < laneCount; ++i)
        if (lanes[i].count >= 2) solveOne(lanes[i], iterations, scratch);
}

}  // namespace quorvane
