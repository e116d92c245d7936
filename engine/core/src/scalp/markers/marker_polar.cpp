/*
 * Splits a 3x3 matrix into the nearest rotation and one uniform scale. The scale comes from the
 * input's determinant, the rotation from repeated averaging, and ok turns true only at the very
 * end.
 */
#include <quorvane/scalp/marker_fit.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

using M = std::array<std::array<double, 3>, 3>;

double det(const M& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

}  // namespace

RotationAndScale rotationAndScale(const Mat3f& jIn) {
    RotationAndScale out;
    M x{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) x[r][c] = jIn(r, c);
    const double d = det(x);
    // Written as a negated comparison so that NaN is refused too, along with mirrored and singular
    // matrices.
    if (!(d > 1e-300) || !std::isfinite(d)) return out;

    // Newton's polar iteration: X <- (X + X^-T) / 2 converges to the rotation factor.
    for (int step = 0; step < 30; ++step) {
        const double dx = det(x);
        if (!(std::fabs(dx) > 1e-300)) return out;
        // The inverse transpose is the cofactor matrix over the determinant.
        M invT;
        invT[0][0] = (x[1][1] * x[2][2] - x[1][2] * x[2][1]) / dx;
        invT[0][1] = -(x[1][0] * x[2][2] - x[1][2] * x[2][0]) / dx;
        invT[0][2] = (x[1][0] * x[2][1] - x[1][1] * x[2][0]) / dx;
        invT[1][0] = -(x[0][1] * x[2][2] - x[0][2] * x[2][1]) / dx;
        invT[1][1] = (x[0][0] * x[2][2] - x[0][2] * x[2][0]) / dx;
        invT[1][2] = -(x[0][0] * x[2][1] - x[0][1] * x[2][0]) / dx;
        invT[2][0] = (x[0][1] * x[1][2] - x[0][2] * x[1][1]) / dx;
        invT[2][1] = -(x[0][0] * x[1][2] - x[0][2] * x[1][0]) / dx;
        invT[2][2] = (x[0][0] * x[1][1] - x[0][1] * x[1][0]) / dx;
        double change = 0.0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // For 3 times a rotation the factor goes 3, 1.667, 1.133 and on towards 1, while
                // the rotation itself stays put.
                const double next = (x[r][c] + invT[r][c]) / 2.0;
                change = std::max(change, std::fabs(next - x[r][c]));
                x[r][c] = next;
            }
        }
        // Usually ends the loop early; 30 steps is the upper limit.
        if (change < 1e-12) break;
    }

    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.rotation(r, c) = static_cast<float>(x[r][c]);
    // Uses d from the input, because x has lost its scale by now. A determinant of 27 gives 3.
    out.scale = static_cast<float>(std::cbrt(d));
    out.ok = true;
    return out;
}

}  // namespace quorvane
