/*
 * Fits rotation, uniform scale and translation that carry one point list onto another in the
 * least-squares sense. The input is checked first, then both lists are centred on their means, the
 * rotation is found as a quaternion, and scale and translation follow from it in that order.
 */
#include <quorvane/scalp/marker_fit.h>

#include "marker_jacobi.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

using Triple = std::array<double, 3>;

// An empty list would divide by zero, so callers must check the count first.
Triple meanOf(const std::vector<Vec3f>& points) {
    Triple m{};
    for (const Vec3f& p : points) {
        m[0] += p.x;
        m[1] += p.y;
        m[2] += p.z;
    }
    const double n = static_cast<double>(points.size());
    for (double& c : m) c /= n;
    return m;
}

void requireOffOneLine(const std::vector<Vec3f>& points, const char* side) {
    const auto s = principalSpreads(points);
    // Refuses points whose second spread is at most a thousandth of the largest, since the turn
    // about that line would be undetermined. Using <= also catches points that all coincide, where
    // both spreads are 0.
    if (s[1] <= 0.001 * s[0])
        throw std::invalid_argument(std::string("the markers on the ") + side +
                                    " scalp lie on one line: place at least 3 apart (front, side, back)");
}

}  // namespace

Similarity Similarity::inverse() const {
    Similarity inv;
    inv.rotation = rotation.transposed();
    inv.scale = scale == 0.0f ? 1.0f : 1.0f / scale;
    // Solves y = s * R * x + t for x. With no rotation, scale 2 and translation (4, 0, 0), the
    // inverse has scale 0.5 and translation (-2, 0, 0).
    inv.translation = -((inv.rotation * translation) * inv.scale);
    return inv;
}

Similarity fitSimilarity(const std::vector<Vec3f>& from, const std::vector<Vec3f>& to) {
    if (from.size() != to.size()) throw std::invalid_argument("fitSimilarity: as many points on each side");
    if (from.size() < 3)
        throw std::invalid_argument("aligning by markers needs at least 3 marker pairs (" +
                                    std::to_string(from.size()) + " given)");
    requireOffOneLine(from, "old");
    requireOffOneLine(to, "new");

    const Triple ma = meanOf(from);
    const Triple mb = meanOf(to);
    double S[3][3] = {};
    double sigma = 0.0;
    for (size_t i = 0; i < from.size(); ++i) {
        const double a[3] = {from[i].x - ma[0], from[i].y - ma[1], from[i].z - ma[2]};
        const double b[3] = {to[i].x - mb[0], to[i].y - mb[1], to[i].z - mb[2]};
        // Rows follow the source axes and columns the target axes. Swapping them would yield the
        // opposite rotation.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) S[r][c] += a[r] * b[c];
        sigma += a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    }

    const double xx = S[0][0], xy = S[0][1], xz = S[0][2];
    const double yx = S[1][0], yy = S[1][1], yz = S[1][2];
    const double zx = S[2][0], zy = S[2][1], zz = S[2][2];
    // Horn's method: the eigenvector of the largest eigenvalue of this matrix is the best rotation
    // as a quaternion (w, x, y, z). A quaternion cannot express a reflection, so mirrored input
    // still gives a proper rotation.
    std::array<std::array<double, 4>, 4> N = {{
        {xx + yy + zz, yz - zy, zx - xz, xy - yx},
        {yz - zy, xx - yy - zz, xy + yx, zx + xz},
        {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
        {xy - yx, zx + xz, yz + zy, -xx - yy + zz},
    }};
    const auto eigen = detail::jacobiEigen<4>(N);
    std::array<double, 4> q = eigen.vectors[0];
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= len;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double R[3][3] = {
        {w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z},
    };

    double scale = 1.0;
    if (sigma > 0.0) {
        // Least-squares scale: the targets projected on the rotated sources, over the sources'
        // squared length. Targets twice as large give 2.
        double num = 0.0;
        for (size_t i = 0; i < from.size(); ++i) {
            const double a[3] = {from[i].x - ma[0], from[i].y - ma[1], from[i].z - ma[2]};
            const double b[3] = {to[i].x - mb[0], to[i].y - mb[1], to[i].z - mb[2]};
            for (int r = 0; r < 3; ++r) num += b[r] * (R[r][0] * a[0] + R[r][1] * a[1] + R[r][2] * a[2]);
        }
        scale = num / sigma;
    }

    Similarity out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.rotation(r, c) = static_cast<float>(R[r][c]);
    out.scale = static_cast<float>(scale);
    // The translation is taken with the rounded rotation and scale, so that
    // apply() maps the source mean onto the target mean as closely as floats allow.
    double t[3];
    for (int r = 0; r < 3; ++r) {
        const double ra = double(out.rotation(r, 0)) * ma[0] + double(out.rotation(r, 1)) * ma[1] +
                          double(out.rotation(r, 2)) * ma[2];
        t[r] = mb[r] - double(out.scale) * ra;
    }
    out.translation = Vec3f(static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2]));
    return out;
}

}  // namespace quorvane
