#pragma once

// The numerical pieces of the camera solve: reprojection residuals, the
// linear estimate, the damped least-squares refinement and three small dense
// kernels. Matrices are row-major vectors of doubles; nothing keeps state.

#include <quorvane/photos/camera_solve.h>

#include <vector>

namespace quorvane {

struct ReprojectionProblem {
    std::vector<CameraPointPair> pairs;
    double cx = 0.0;
    double cy = 0.0;
    // Both residuals of a point at or behind the camera plane: 10 × (width + height).
    double penalty = 0.0;
};

struct RefinedCamera {
    CandidateCamera camera;
    // The sum of squared residuals of camera.
    double cost = 0.0;
};

// 2n values: pair i's projected minus picked u at 2i, v at 2i + 1.
std::vector<double> reprojectionResiduals(const ReprojectionProblem& problem, const CandidateCamera& camera);
double sumOfSquares(const std::vector<double>& values);
// Rotation increment (entries 0-2, in the camera's frame), translation
// increment (3-5) and, unless fixFocal, the log of the focal scale (6).
CandidateCamera applyCameraStep(const CandidateCamera& camera, const std::vector<double>& step, bool fixFocal);
// Levenberg-Marquardt from start; never fails.
RefinedCamera refineCamera(const ReprojectionProblem& problem, const CandidateCamera& start, bool fixFocal,
                           int iterationLimit);
// A direct linear transform for a free focal length; false without a usable
// estimate.
bool linearCameraEstimate(const ReprojectionProblem& problem, CandidateCamera& out);

// Cyclic Jacobi on a symmetric n × n matrix (consumed): eigenvalues
// ascending, eigenvector i in column i of vectors.
void symmetricEigen(std::vector<double>& matrix, int n, std::vector<double>& values, std::vector<double>& vectors);
// Gaussian elimination with partial pivoting; false when singular. Consumes
// the matrix and the right-hand side.
bool solveLinearSystem(std::vector<double>& matrix, int n, std::vector<double>& rhs, std::vector<double>& solution);
// The orthonormal factor of the polar decomposition of a non-singular matrix.
Mat3d nearestRotation(const Mat3d& x);

struct ScoredCandidate {
    double cost = 0.0;
    CandidateCamera camera;
};

namespace detail {

// Cheapest first; equal costs keep their generation order.
void rankCandidates(std::vector<ScoredCandidate>& scored);
// The starting focal lengths of the candidate search.
std::vector<double> cameraFocalList(const CameraSolveOptions& options);
// Every starting camera, in the order the solve ranks equal costs.
std::vector<CandidateCamera> cameraCandidates(const ReprojectionProblem& problem, const CameraSolveOptions& options);

}  // namespace detail

}  // namespace quorvane
