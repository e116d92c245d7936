#pragma once

#include <quorvane/foundation/transfer_matrix.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <vector>

namespace quorvane {

// p -> scale * (rotation * p) + translation. The rotation is always proper
// (determinant +1): mirror-image marker layouts get the best rotation, never
// a reflection.
struct Similarity {
    Mat3f rotation;
    float scale = 1.0f;
    Vec3f translation;

    Vec3f apply(const Vec3f& p) const { return (rotation * p) * scale + translation; }
    Similarity inverse() const;
};

// A smooth warp through marker pairs: an affine part plus a cubic radial
// kernel over the normalised source points. An empty warp is the identity.
class SplineWarp {
public:
    using Triple = std::array<double, 3>;

    SplineWarp() = default;
    // Throws std::invalid_argument when the pairs cannot make a warp.
    SplineWarp(const std::vector<Vec3f>& from, const std::vector<Vec3f>& to, double lambda);

    bool empty() const { return centers_.empty(); }
    Vec3f apply(const Vec3f& p) const;
    // Row k = output coordinate k, column j = input coordinate j.
    Mat3f jacobian(const Vec3f& p) const;

    const std::vector<Triple>& centers() const { return centers_; }
    const std::vector<Triple>& weights() const { return weights_; }
    const std::array<std::array<double, 4>, 3>& affine() const { return affine_; }
    const Triple& mean() const { return mean_; }
    double scale() const { return scale_; }

private:
    std::vector<Triple> centers_;
    std::vector<Triple> weights_;
    std::array<std::array<double, 4>, 3> affine_{};
    Triple mean_{};
    double scale_ = 1.0;
};

// Square roots of the scatter matrix's eigenvalues, largest first.
std::array<double, 3> principalSpreads(const std::vector<Vec3f>& points);

// Least-squares similarity taking `from` onto `to` (Horn's unit quaternions).
// Throws std::invalid_argument on unequal lists, fewer than 3 pairs, or a side
// whose points lie on one line.
Similarity fitSimilarity(const std::vector<Vec3f>& from, const std::vector<Vec3f>& to);

struct RotationAndScale {
    bool ok = false;
    Mat3f rotation;
    float scale = 1.0f;
};

// The rotation part of a matrix (polar decomposition) and the cube root of
// its determinant; fails on folds, mirrors and singular or non-finite input.
RotationAndScale rotationAndScale(const Mat3f& j);

}  // namespace quorvane
