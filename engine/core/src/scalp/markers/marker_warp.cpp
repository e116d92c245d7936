/*
 * Fits a smooth map of space through pairs of markers: an affine part plus, for each source
 * marker, a weight times the cubed distance to it. The constructor checks the markers, normalizes
 * them and solves one linear system for the weights and the affine part. The apply and jacobian
 * methods then evaluate that stored result, so they must normalize their input with the same mean
 * and scale. Without centers, apply returns its input unchanged.
 */
#include <quorvane/scalp/marker_fit.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

double distance(const SplineWarp::Triple& a, const SplineWarp::Triple& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Gaussian elimination with partial pivoting on A X = B, B of three columns.
std::vector<SplineWarp::Triple> solve(std::vector<std::vector<double>> a, std::vector<SplineWarp::Triple> b) {
    const size_t n = a.size();
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        double best = std::fabs(a[col][col]);
        for (size_t r = col + 1; r < n; ++r) {
            if (std::fabs(a[r][col]) > best) {
                best = std::fabs(a[r][col]);
                pivot = r;
            }
        }
        // Written as a negation so that a NaN pivot is refused too. Two equal source markers with
        // a lambda of zero give two equal rows, which elimination reduces to a vanishing pivot.
        if (!(best > 1e-14)) throw std::invalid_argument("the markers do not make a warp (degenerate placement)");
        if (pivot != col) {
            std::swap(a[pivot], a[col]);
            std::swap(b[pivot], b[col]);
        }
        for (size_t r = col + 1; r < n; ++r) {
            const double factor = a[r][col] / a[col][col];
            if (factor == 0.0) continue;
            for (size_t c = col; c < n; ++c) a[r][c] -= factor * a[col][c];
            for (int k = 0; k < 3; ++k) b[r][k] -= factor * b[col][k];
        }
    }
    std::vector<SplineWarp::Triple> x(n);
    // Back substitution runs from the last row up, because row i needs the solved rows after it.
    for (size_t i = n; i-- > 0;) {
        for (int k = 0; k < 3; ++k) {
            double sum = b[i][k];
            for (size_t c = i + 1; c < n; ++c) sum -= a[i][c] * x[c][k];
            x[i][k] = sum / a[i][i];
        }
    }
    return x;
}

}  // namespace

SplineWarp::SplineWarp(const std::vector<Vec3f>& from, const std::vector<Vec3f>& to, double lambda) {
    if (from.size() != to.size()) throw std::invalid_argument("SplineWarp: as many points on each side");
    if (from.size() < 4)
        throw std::invalid_argument("a warp by markers needs at least 4 marker pairs (" + std::to_string(from.size()) +
                                    " given)");
    // Points in one plane cannot fix the affine part across that plane. The third spread must
    // exceed 1% of the first, so spreads of 10, 8 and 0.1 are refused.
    const auto spreads = principalSpreads(from);
    // Named for the old scalp even when the backward warp starts from the new one.
    if (spreads[2] <= 0.01 * spreads[0]) throw std::invalid_argument("the markers on the old scalp lie on one plane");

    const size_t n = from.size();
    Triple mean{};
    for (const Vec3f& p : from) {
        mean[0] += p.x;
        mean[1] += p.y;
        mean[2] += p.z;
    }
    for (double& c : mean) c /= static_cast<double>(n);
    // Dividing by the largest distance from the mean puts the centers in the unit ball. Distances
    // between them are then at most 2 and their cubes at most 8, whatever unit the points use.
    double scale = 0.0;
    for (const Vec3f& p : from) scale = std::max(scale, distance({double(p.x), double(p.y), double(p.z)}, mean));

    std::vector<Triple> centers(n);
    for (size_t i = 0; i < n; ++i)
        centers[i] = {(from[i].x - mean[0]) / scale, (from[i].y - mean[1]) / scale, (from[i].z - mean[2]) / scale};

    // The first n rows ask for the target positions. The last four have a zero right side and
    // force the weights to sum to zero, both alone and multiplied by each center coordinate.
    const size_t m = n + 4;
    std::vector<std::vector<double>> a(m, std::vector<double>(m, 0.0));
    std::vector<Triple> b(m, Triple{});
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const double d = distance(centers[i], centers[j]);
            a[i][j] = d * d * d;
        }
        // With zero the map meets the targets up to rounding; another value lets each marker miss
        // its target by lambda times its weight.
        a[i][i] += lambda;
        a[i][n] = a[n][i] = 1.0;
        for (int k = 0; k < 3; ++k) a[i][n + 1 + k] = a[n + 1 + k][i] = centers[i][k];
        b[i] = {double(to[i].x), double(to[i].y), double(to[i].z)};
    }

    const std::vector<Triple> x = solve(std::move(a), std::move(b));

    weights_.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
    // The affine unknowns follow the n weights: the constant first, then the factors of x, y and
    // z.
    for (int k = 0; k < 3; ++k) affine_[k] = {x[n][k], x[n + 1][k], x[n + 2][k], x[n + 3][k]};
    centers_ = std::move(centers);
    mean_ = mean;
    scale_ = scale;
}

Vec3f SplineWarp::apply(const Vec3f& p) const {
    if (centers_.empty()) return p;
    const Triple q = {(p.x - mean_[0]) / scale_, (p.y - mean_[1]) / scale_, (p.z - mean_[2]) / scale_};
    double out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = affine_[k][0] + affine_[k][1] * q[0] + affine_[k][2] * q[1] + affine_[k][3] * q[2];
    for (size_t i = 0; i < centers_.size(); ++i) {
        const double d = distance(q, centers_[i]);
        const double r3 = d * d * d;
        for (int k = 0; k < 3; ++k) out[k] += weights_[i][k] * r3;
    }
    return Vec3f(static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2]));
}

Mat3f SplineWarp::jacobian(const Vec3f& p) const {
    if (centers_.empty()) return Mat3f();
    const Triple q = {(p.x - mean_[0]) / scale_, (p.y - mean_[1]) / scale_, (p.z - mean_[2]) / scale_};
    double j[3][3];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) j[k][c] = affine_[k][c + 1];
    for (size_t i = 0; i < centers_.size(); ++i) {
        const double d = distance(q, centers_[i]);
        // The gradient of d cubed is 3 * d * (q - center). It needs no division by d, so it stays
        // finite at a marker.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) j[k][c] += 3.0 * weights_[i][k] * d * (q[c] - centers_[i][c]);
    }
    Mat3f out;
    // The sums are derivatives by the normalized q; dividing by the scale turns them into
    // derivatives by p.
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) out(k, c) = static_cast<float>(j[k][c] / scale_);
    return out;
}

}  // namespace quorvane
