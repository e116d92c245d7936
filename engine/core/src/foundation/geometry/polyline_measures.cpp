/*
 * Measures a polyline along its straight segments: the total length, the running distance at each
 * point, and that distance as a share from 0 to 1. The shares are built in the caller's buffer,
 * which first holds the distances.
 */
#include <quorvane/foundation/polyline.h>

namespace quorvane {

float polylineLength(const Vec3f* points, std::size_t n) {
    float total = 0.0f;
    for (std::size_t i = 1; i < n; ++i) total += (points[i] - points[i - 1]).length();
    return total;
}

void arcLengths(const Vec3f* points, std::size_t n, float* out) {
    if (n == 0) return;
    out[0] = 0.0f;
    for (std::size_t i = 1; i < n; ++i) out[i] = out[i - 1] + (points[i] - points[i - 1]).length();
}

void arcShares(const Vec3f* points, std::size_t n, float* out) {
    arcLengths(points, n, out);
    if (n == 0) return;
    // The last running distance is the whole length. It is kept apart because the loop overwrites
    // out[n - 1].
    const float total = out[n - 1];
    if (total > 1e-12f) {
        for (std::size_t i = 0; i < n; ++i) out[i] /= total;
        return;
    }
    // No length to share: spread the points evenly so callers still get 0 .. 1.
    if (n == 1) {
        out[0] = 0.0f;
        return;
    }
    for (std::size_t j = 0; j < n; ++j) {
        out[j] = static_cast<float>(j) / static_cast<float>(n - 1);
    }
}

}  // namespace quorvane
