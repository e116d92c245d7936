/*
 * Fits a pinhole camera (rotation, translation, focal length) to pairs of 3D points and picked
 * pixels. linearCameraEstimate gets a camera straight from the pairs by solving an eigenproblem
 * with symmetricEigen and squaring up the result with nearestRotation. refineCamera starts from a
 * given camera and lowers the squared pixel error in damped steps: residualsInto measures a
 * camera, solveLinearSystem proposes a step and applyCameraStep turns it into the next trial. The
 * functions share no state, but symmetricEigen and solveLinearSystem overwrite their inputs, so a
 * caller that needs those again must pass a copy.
 */
#include "photos/camera/camera_kernels.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvane {

namespace {

// The residuals into r, sized 2n by the caller: the refinement's hot loop
// reuses its buffers.
void residualsInto(const ReprojectionProblem& problem, const CandidateCamera& camera, std::vector<double>& r) {
    const std::size_t n = problem.pairs.size();
    const Mat3d& R = camera.rotation;
    const Vec3d& t = camera.translation;
    for (std::size_t i = 0; i < n; ++i) {
        const CameraPointPair& p = problem.pairs[i];
        const double depth = R(2, 0) * p.x + R(2, 1) * p.y + R(2, 2) * p.z + t.z;
        // A NaN depth fails this test and counts as in front.
        if (depth <= 1e-12) {
            // The penalty is a constant, so a pair that stays behind the camera in both difference
            // probes has a zero Jacobian row: it raises the cost but gives the step no direction.
            r[2 * i] = problem.penalty;
            r[2 * i + 1] = problem.penalty;
            continue;
        }
        const double xc = R(0, 0) * p.x + R(0, 1) * p.y + R(0, 2) * p.z + t.x;
        const double yc = R(1, 0) * p.x + R(1, 1) * p.y + R(1, 2) * p.z + t.y;
        r[2 * i] = camera.focal * xc / depth + problem.cx - p.u;
        r[2 * i + 1] = camera.focal * yc / depth + problem.cy - p.v;
    }
}

}  // namespace

std::vector<double> reprojectionResiduals(const ReprojectionProblem& problem, const CandidateCamera& camera) {
    std::vector<double> r(2 * problem.pairs.size());
    residualsInto(problem, camera, r);
    return r;
}

double sumOfSquares(const std::vector<double>& values) {
    double s = 0.0;
    for (double v : values) s += v * v;
    return s;
}

CandidateCamera applyCameraStep(const CandidateCamera& camera, const std::vector<double>& step, bool fixFocal) {
    CandidateCamera c;
    // The increment multiplies from the left because the rotation maps world to camera; on the
    // right it would turn about the world axes instead.
    c.rotation = axisAngleToRotation({step[0], step[1], step[2]}) * camera.rotation;
    c.translation = camera.translation + Vec3d{step[3], step[4], step[5]};
    // Scaling by an exponential keeps a positive focal positive whatever the step. With fixFocal,
    // step[6] is not read, so a six-entry step is enough and the focal passes through unchanged.
    c.focal = fixFocal ? camera.focal : camera.focal * std::exp(step[6]);
    return c;
}

// Each iteration builds a numeric Jacobian and the normal equations, then tries up to 12 steps
// with growing damping until one lowers the cost. cur changes only on such a step, so the returned
// cost is never above the starting one; a start that cannot be improved comes back untouched.
RefinedCamera refineCamera(const ReprojectionProblem& problem, const CandidateCamera& start, bool fixFocal,
                           int iterationLimit) {
    const int p = fixFocal ? 6 : 7;
    RefinedCamera cur{start, 0.0};
    std::vector<double> r = reprojectionResiduals(problem, cur.camera);
    cur.cost = sumOfSquares(r);
    const std::size_t m = r.size();
    bool lambdaSet = false;
    double lambda = 0.0;
    std::vector<double> jac(m * p);
    std::vector<double> step(p, 0.0);
    std::vector<double> rp(m);
    std::vector<double> rm(m);
    std::vector<double> rt(m);
    for (int iter = 0; iter < iterationLimit; ++iter) {
        // The translation probe grows with the distance so that it stays above rounding error: a
        // translation of length 50 is probed by 5e-5, one shorter than 1 by 1e-6.
        const double s = std::max(length(cur.camera.translation), 1.0);
        for (int k = 0; k < p; ++k) {
            const double h = (k >= 3 && k <= 5) ? s * 1e-6 : 1e-6;
            std::fill(step.begin(), step.end(), 0.0);
            step[k] = h;
            residualsInto(problem, applyCameraStep(cur.camera, step, fixFocal), rp);
            step[k] = -h;
            residualsInto(problem, applyCameraStep(cur.camera, step, fixFocal), rm);
            for (std::size_t i = 0; i < m; ++i) jac[i * p + k] = (rp[i] - rm[i]) / (2.0 * h);
        }
        std::vector<double> a(p * p, 0.0);
        std::vector<double> g(p, 0.0);
        for (std::size_t i = 0; i < m; ++i) {
            const double* row = &jac[i * p];
            for (int j = 0; j < p; ++j) {
                g[j] += row[j] * r[i];
                for (int k = 0; k < p; ++k) a[j * p + k] += row[j] * row[k];
            }
        }
        // The damping is seeded once from the largest diagonal entry and then carried from one
        // iteration to the next. The floor keeps it positive even when the matrix is all zeros.
        if (!lambdaSet) {
            double d = 0.0;
            for (int j = 0; j < p; ++j) d = std::max(d, a[j * p + j]);
            lambda = 1e-3 * std::max(d, 1e-12);
            lambdaSet = true;
        }
        bool accepted = false;
        for (int attempt = 0; attempt < 12; ++attempt) {
            // The solver destroys its matrix and right-hand side, so both are rebuilt for each
            // attempt from a and g, which stay intact.
            std::vector<double> damped = a;
            // Damping is relative to each diagonal entry, plus one so that a zero entry is damped
            // too: with lambda 0.001, an entry of 1000 becomes 1001.001 and an entry of 0 becomes
            // 0.001.
            for (int j = 0; j < p; ++j) damped[j * p + j] += lambda * (a[j * p + j] + 1.0);
            std::vector<double> rhs(p);
            for (int j = 0; j < p; ++j) rhs[j] = -g[j];
            std::vector<double> delta;
            if (!solveLinearSystem(damped, p, rhs, delta)) {
                lambda *= 10.0;
                continue;
            }
            const CandidateCamera trial = applyCameraStep(cur.camera, delta, fixFocal);
            residualsInto(problem, trial, rt);
            const double ct = sumOfSquares(rt);
            // An overflowed or NaN cost is treated as a step that went too far, and the next
            // attempt is shorter.
            if (!std::isfinite(ct)) {
                lambda *= 4.0;
            } else if (ct < cur.cost) {
                const double gain = cur.cost - ct;
                cur.camera = trial;
                cur.cost = ct;
                // r must hold the residuals of cur.camera when the next gradient is formed; the
                // old buffer moves to rt, where the next trial overwrites it.
                std::swap(r, rt);
                lambda = std::max(lambda / 3.0, 1e-15);
                double largest = 0.0;
                for (double d : delta) largest = std::max(largest, std::fabs(d));
                // Stops once the gain is negligible against the cost, or the step itself is. At a
                // cost of 99 the gain must be at least 1e-12 to go on.
                if ((ct + 1.0) * 1e-14 > gain || largest < 1e-13) return cur;
                accepted = true;
                break;
            } else {
                lambda *= 4.0;
            }
        }
        if (!accepted) return cur;
    }
    return cur;
}

// Both point sets are centred and scaled, the 3x4 projection matrix is solved for up to scale, the
// scaling is undone, and the matrix is split into focal, rotation and translation. out is written
// only on success.
bool linearCameraEstimate(const ReprojectionProblem& problem, CandidateCamera& out) {
    const std::size_t n = problem.pairs.size();
    if (n == 0) return false;
    double l = 0.0;
    double h = 0.0;
    Vec3d mean;
    for (const CameraPointPair& p : problem.pairs) {
        l += p.u - problem.cx;
        h += p.v - problem.cy;
        mean = mean + Vec3d{p.x, p.y, p.z};
    }
    l /= double(n);
    h /= double(n);
    mean = mean * (1.0 / double(n));
    double dImg = 0.0;
    double dWorld = 0.0;
    for (const CameraPointPair& p : problem.pairs) {
        dImg += std::hypot(p.u - problem.cx - l, p.v - problem.cy - h);
        dWorld += length(Vec3d{p.x, p.y, p.z} - mean);
    }
    dImg /= double(n);
    dWorld /= double(n);
    // Written as negated comparisons so that NaN is refused along with zero spread, which would
    // make the scales below infinite.
    if (!(dImg > 0.0) || !(dWorld > 0.0)) return false;
    const double sImg = std::sqrt(2.0) / dImg;
    const double sWorld = std::sqrt(3.0) / dWorld;

    std::vector<double> M(144, 0.0);
    for (const CameraPointPair& p : problem.pairs) {
        const double xn = sImg * (p.u - problem.cx - l);
        const double yn = sImg * (p.v - problem.cy - h);
        const Vec3d q = (Vec3d{p.x, p.y, p.z} - mean) * sWorld;
        // Each pair gives two equations linear in the twelve row-major matrix entries: a says row
        // 1 minus yn times row 2 vanishes at q, b says the same of row 0 with xn.
        const double a[12] = {0, 0, 0, 0, q.x, q.y, q.z, 1, -yn * q.x, -yn * q.y, -yn * q.z, -yn};
        const double b[12] = {q.x, q.y, q.z, 1, 0, 0, 0, 0, -xn * q.x, -xn * q.y, -xn * q.z, -xn};
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) M[i * 12 + j] += a[i] * a[j] + b[i] * b[j];
    }
    std::vector<double> values;
    std::vector<double> vectors;
    symmetricEigen(M, 12, values, vectors);
    double Pn[3][4];
    // Eigenvalues ascend, so column 0 is the unit vector with the least squared error over all
    // equations. Entry (1, 2) of the matrix sits in row 6 of that column.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) Pn[i][j] = vectors[(4 * i + j) * 12 + 0];
    double Q[3][4];
    // Folds the world centring and scaling into the matrix, so that Q takes raw world points; the
    // next loop undoes the image side.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) Q[i][j] = sWorld * Pn[i][j];
        Q[i][3] = Pn[i][3] - sWorld * (Pn[i][0] * mean.x + Pn[i][1] * mean.y + Pn[i][2] * mean.z);
    }
    double P[3][4];
    for (int j = 0; j < 4; ++j) {
        P[0][j] = Q[0][j] / sImg + l * Q[2][j];
        P[1][j] = Q[1][j] / sImg + h * Q[2][j];
        P[2][j] = Q[2][j];
    }
    // In a true projection the third row's first three entries are a unit vector, so their length
    // is the unknown scale.
    const double a = length(Vec3d{P[2][0], P[2][1], P[2][2]});
    if (!(a > 0.0)) return false;
    // An eigenvector's sign is arbitrary; J takes the sign that puts the centroid of the points in
    // front of the camera.
    const double front = P[2][0] * mean.x + P[2][1] * mean.y + P[2][2] * mean.z + P[2][3];
    const double J = front < 0.0 ? -a : a;
    // The principal point was subtracted from the pixels, so rows 0 and 1 are the focal times unit
    // rows. Lengths 3000 and 3002 with a scale of 2 give 1500.5.
    const double f =
        (length(Vec3d{P[0][0], P[0][1], P[0][2]}) + length(Vec3d{P[1][0], P[1][1], P[1][2]})) * 0.5 / std::fabs(J);
    if (!(f > 0.0) || !std::isfinite(f)) return false;
    Mat3d raw;
    for (int j = 0; j < 3; ++j) {
        raw(0, j) = P[0][j] / (f * J);
        raw(1, j) = P[1][j] / (f * J);
        raw(2, j) = P[2][j] / J;
    }
    // nearestRotation keeps the sign of the determinant, so a mirrored matrix would come out as a
    // reflection, and a singular one has no inverse to iterate with.
    if (determinant(raw) <= 0.0) return false;
    CandidateCamera c;
    c.rotation = nearestRotation(raw);
    // Kept from the raw matrix, not recomputed after orthonormalising.
    c.translation = {P[0][3] / (f * J), P[1][3] / (f * J), P[2][3] / J};
    c.focal = f;
    if (!std::isfinite(c.translation.x) || !std::isfinite(c.translation.y) || !std::isfinite(c.translation.z))
        return false;
    out = c;
    return true;
}

// Rotates one pair of axes at a time to zero A[j][k], sweeping over all pairs until the
// off-diagonal squares sum to almost nothing. V collects the same rotations, so its columns become
// the eigenvectors.
void symmetricEigen(std::vector<double>& A, int n, std::vector<double>& values, std::vector<double>& vectors) {
    const std::size_t N = std::size_t(n);
    std::vector<double> V(N * N, 0.0);
    for (std::size_t i = 0; i < N; ++i) V[i * N + i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (std::size_t j = 0; j < N; ++j)
            for (std::size_t k = j + 1; k < N; ++k) off += A[j * N + k] * A[j * N + k];
        if (off < 1e-30) break;
        for (std::size_t j = 0; j < N; ++j) {
            for (std::size_t k = j + 1; k < N; ++k) {
                const double a = A[j * N + k];
                if (std::fabs(a) < 1e-300) continue;
                const double theta = (A[k * N + k] - A[j * N + j]) / (2.0 * a);
                const double sign = theta < 0.0 ? -1.0 : 1.0;
                // The smaller of the two possible tangents, at most 1 in size, so no turn exceeds
                // 45 degrees. For {2, 1, 1, 2}, theta is 0 and tau 1, and the diagonal becomes 1
                // and 3.
                const double tau = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(tau * tau + 1.0);
                const double s = tau * c;
                // A ← GᵀAG: both columns over every row, then both rows over
                // every column, so no update reads a half-rotated entry.
                for (std::size_t l = 0; l < N; ++l) {
                    const double lj = A[l * N + j];
                    const double lk = A[l * N + k];
                    A[l * N + j] = lj * c - lk * s;
                    A[l * N + k] = lj * s + lk * c;
                }
                for (std::size_t l = 0; l < N; ++l) {
                    const double jl = A[j * N + l];
                    const double kl = A[k * N + l];
                    A[j * N + l] = jl * c - kl * s;
                    A[k * N + l] = jl * s + kl * c;
                }
                for (std::size_t l = 0; l < N; ++l) {
                    const double lj = V[l * N + j];
                    const double lk = V[l * N + k];
                    V[l * N + j] = lj * c - lk * s;
                    V[l * N + k] = lj * s + lk * c;
                }
            }
        }
    }
    std::vector<std::size_t> idx(N);
    std::iota(idx.begin(), idx.end(), std::size_t(0));
    // A stable sort keeps equal eigenvalues in their diagonal order, so the column order is
    // deterministic.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return A[a * N + a] < A[b * N + b]; });
    values.assign(N, 0.0);
    vectors.assign(N * N, 0.0);
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = A[idx[i] * N + idx[i]];
        for (std::size_t r = 0; r < N; ++r) vectors[r * N + i] = V[r * N + idx[i]];
    }
}

// On false, x is untouched but a and b may already be partly eliminated.
bool solveLinearSystem(std::vector<double>& a, int n, std::vector<double>& b, std::vector<double>& x) {
    const std::size_t N = std::size_t(n);
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t pivot = i;
        double best = std::fabs(a[i * N + i]);
        for (std::size_t r = i + 1; r < N; ++r) {
            const double v = std::fabs(a[r * N + i]);
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        // The negated test also refuses a NaN pivot.
        if (!(best >= 1e-300)) return false;
        if (pivot != i) {
            for (std::size_t c = 0; c < N; ++c) std::swap(a[i * N + c], a[pivot * N + c]);
            std::swap(b[i], b[pivot]);
        }
        for (std::size_t r = i + 1; r < N; ++r) {
            const double f = a[r * N + i] / a[i * N + i];
            for (std::size_t c = i; c < N; ++c) a[r * N + c] -= f * a[i * N + c];
            b[r] -= f * b[i];
        }
    }
    x.assign(N, 0.0);
    // The index is unsigned, so it is tested before it is decremented: the body sees N - 1 down to
    // 0 without wrapping.
    for (std::size_t ii = N; ii-- > 0;) {
        double s = b[ii];
        for (std::size_t j = ii + 1; j < N; ++j) s -= a[ii * N + j] * x[j];
        x[ii] = s / a[ii * N + ii];
    }
    return true;
}

// Averaging a matrix with its inverse transpose keeps its singular directions and drives each
// singular value to 1: 2.5 becomes 1.45, then about 1.07. The inverse in the first pass needs a
// non-singular input.
Mat3d nearestRotation(const Mat3d& input) {
    Mat3d x = input;
    for (int it = 0; it < 50; ++it) {
        const Mat3d inv = transpose(inverse(x));
        Mat3d y;
        double m = 0.0;
        for (int i = 0; i < 9; ++i) {
            y.m[i] = (x.m[i] + inv.m[i]) / 2.0;
            m = std::max(m, std::fabs(y.m[i] - x.m[i]));
        }
        x = y;
        if (m < 1e-14) break;
    }
    return x;
}

}  // namespace quorvane
