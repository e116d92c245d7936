/*
 * Interpolates scattered samples by inverse squared distance over at most four nearest ones. The
 * list function builds one index and runs each query through the single-point function, which
 * turns to double precision when distances overflow a float.
 */
#include <quorvane/scalp/interpolate_scattered.h>

#include <quorvane/foundation/point_index.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <limits>

namespace quorvane {

namespace {

// A query whose squared distances all pass a float's range weighs its samples
// by their squares in double: as float weights they would all be 0.
float farInterpolation(const PointIndex& samples, const std::vector<float>& values, const Vec3f& query) {
    std::size_t found[4];
    double distances[4];
    const std::size_t n = samples.nearest(query, 4, found, distances);
    double sumW = 0.0;
    double sumWV = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (distances[k] <= 1e-12) return values[found[k]];
        const double w = 1.0 / distances[k];
        sumW += w;
        sumWV += w * static_cast<double>(values[found[k]]);
    }
    return sumW > 0.0 ? static_cast<float>(sumWV / sumW) : 0.0f;
}

}  // namespace

float interpolateScatteredAt(const PointIndex* samples, const std::vector<float>& values, const Vec3f& query) {
    if (!samples) return 0.0f;
    std::size_t found[4];
    float distances[4];
    const std::size_t n = samples->nearest(query, 4, found, distances);
    // Written as a negation so that a NaN distance takes this path too, not only an infinite one.
    if (n > 0 && !(distances[0] < std::numeric_limits<float>::infinity()))
        return farInterpolation(*samples, values, query);
    float sumW = 0.0f;
    float sumWV = 0.0f;
    for (std::size_t k = 0; k < n; ++k) {
        // Distances are squared, so this means within about 1e-6 of a sample; its value is
        // returned before the division could blow up.
        if (distances[k] <= 1e-12f) return values[found[k]];
        // Squared distances 1 and 4 with values 0 and 1 weigh 1 and 0.25, which gives 0.25 / 1.25
        // = 0.2.
        const float w = 1.0f / distances[k];
        sumW += w;
        sumWV += w * values[found[k]];
    }
    return sumW > 0.0f ? sumWV / sumW : 0.0f;
}

std::vector<float> interpolateScattered(const std::vector<Vec3f>& positions, const std::vector<float>& values,
                                        const std::vector<Vec3f>& queries) {
    std::vector<float> result(queries.size(), 0.0f);
    // Without samples each query gets 0.
    if (positions.empty()) return result;
    const PointIndex index(positions);
    for (std::size_t i = 0; i < queries.size(); ++i) result[i] = interpolateScatteredAt(&index, values, queries[i]);
    return result;
}

std::vector<Vec3f> restPointsOrPoints(const ScalpMesh& scalp) {
    return scalp.restPoints.empty() ? scalp.points : scalp.restPoints;
}

}  // namespace quorvane
