/*
 * Measures how far a point set extends along its own three principal axes, as the square roots of
 * the eigenvalues of its scatter matrix about the mean.
 */
#include <quorvane/scalp/marker_fit.h>

#include "marker_jacobi.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

std::array<double, 3> principalSpreads(const std::vector<Vec3f>& points) {
    const double n = points.empty() ? 1.0 : static_cast<double>(points.size());
    double mx = 0.0, my = 0.0, mz = 0.0;
    for (const Vec3f& p : points) {
        mx += p.x;
        my += p.y;
        mz += p.z;
    }
    mx /= n;
    my /= n;
    mz /= n;

    std::array<std::array<double, 3>, 3> scatter{};
    for (const Vec3f& p : points) {
        const double d[3] = {p.x - mx, p.y - my, p.z - mz};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) scatter[i][j] += d[i] * d[j];
    }

    const auto eigen = detail::jacobiEigen<3>(scatter);
    std::array<double, 3> spreads{};
    // Rounding can turn an eigenvalue of zero, as flat points give, slightly negative; the clamp
    // keeps the square root from returning NaN.
    for (int k = 0; k < 3; ++k) spreads[k] = std::sqrt(std::max(eigen.values[k], 0.0));
    return spreads;
}

}  // namespace quorvane
