#pragma once

// Synthetic photos for the camera tests: known cameras and seeded points in
// a head-sized box projected through them.

#include <quorvane/photos/camera_solve.h>

#include <random>
#include <vector>

namespace quorvane::test {

constexpr double kBoxSize = 20.0;

// Points in general position in a box of kBoxSize around (1, 2, -3).
inline std::vector<Vec3d> boxPoints(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-0.5 * kBoxSize, 0.5 * kBoxSize);
    std::vector<Vec3d> points;
    for (int i = 0; i < count; ++i) points.push_back({1.0 + d(rng), 2.0 + d(rng), -3.0 + d(rng)});
    return points;
}

inline CameraPose lookAtPose(const Vec3d& eye, const Vec3d& target, double roll) {
    return candidateToPose(lookAtCandidate(eye, target, roll, 1.0));
}

inline std::vector<CameraPointPair> photoPairs(const CameraPose& pose, double focal, double width, double height,
                                               const std::vector<Vec3d>& points) {
    std::vector<CameraPointPair> pairs;
    for (const Vec3d& p : points) {
        double u = 0.0;
        double v = 0.0;
        if (projectToPhoto(pose, focal, width, height, p, u, v)) pairs.push_back({u, v, p.x, p.y, p.z});
    }
    return pairs;
}

}  // namespace quorvane::test
