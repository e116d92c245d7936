/*
 * Finds the eigenvalues and eigenvectors of a small symmetric matrix by rotating away one
 * off-diagonal entry at a time. Sweeps repeat until these entries are negligible, then the pairs
 * are sorted by eigenvalue.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane::detail {

// Cyclic Jacobi eigen-solver for a small symmetric matrix. The marker fits'
// results are pinned to this exact sequence of plane rotations.
template <int N>
struct SymmetricEigen {
    std::array<double, N> values{};                  // largest first
    std::array<std::array<double, N>, N> vectors{};  // vectors[k] = eigenvector of values[k]
};

template <int N>
SymmetricEigen<N> jacobiEigen(std::array<std::array<double, N>, N> a) {
    // Starts as the identity and collects each rotation, so its columns end up as the
    // eigenvectors.
    std::array<std::array<double, N>, N> v{};
    for (int i = 0; i < N; ++i) v[i][i] = 1.0;

    for (int sweep = 0; sweep < 64; ++sweep) {
        double off = 0.0;
        for (int i = 0; i < N; ++i)
            for (int j = i + 1; j < N; ++j) off += a[i][j] * a[i][j];
        if (off < 1e-30) break;
        for (int i = 0; i < N; ++i) {
            for (int j = i + 1; j < N; ++j) {
                const double aij = a[i][j];
                // Skipping a vanishing entry also avoids dividing by zero in theta.
                if (std::fabs(aij) < 1e-300) continue;
                const double theta = (a[j][j] - a[i][i]) / (2.0 * aij);
                const double sign = theta < 0.0 ? -1.0 : 1.0;
                // Takes the smaller root, which keeps the angle within 45 degrees. For [[2, 1],
                // [1, 2]] theta is 0 and t is 1, giving 1 and 3 on the diagonal.
                const double t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (int k = 0; k < N; ++k) {
                    if (k == i || k == j) continue;
                    const double xi = a[k][i];
                    const double xj = a[k][j];
                    a[k][i] = a[i][k] = c * xi - s * xj;
                    a[k][j] = a[j][k] = s * xi + c * xj;
                }
                a[i][i] -= t * aij;
                a[j][j] += t * aij;
                a[i][j] = a[j][i] = 0.0;
                for (int k = 0; k < N; ++k) {
                    const double vi = v[k][i];
                    const double vj = v[k][j];
                    v[k][i] = c * vi - s * vj;
                    v[k][j] = s * vi + c * vj;
                }
            }
        }
    }

    std::array<int, N> order{};
    for (int i = 0; i < N; ++i) order[i] = i;
    // Equal eigenvalues keep their index order, so ties stay deterministic.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return a[x][x] > a[y][y]; });

    SymmetricEigen<N> out;
    for (int k = 0; k < N; ++k) {
        out.values[k] = a[order[k]][order[k]];
        // Copies column order[k] of v into row k of the result.
        for (int r = 0; r < N; ++r) out.vectors[k][r] = v[r][order[k]];
    }
    return out;
}

}  // namespace quorvane::detail
