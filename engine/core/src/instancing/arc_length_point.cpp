/*
 * Walks a polyline to the point at a given arc length, clamped to its ends, and reports the
 * segment's end index and the fraction along it.
 */
#include <quorvane/foundation/arc_length_point.h>

#include <algorithm>

namespace quorvane {

void pointAtArcLength(const Vec3f* points, std::size_t count, float distance, Vec3f& position, Vec3f& direction,
                      std::size_t& segment, float& fraction) {
    segment = 0;
    fraction = 0.0f;
    // Position and direction stay unset here.
    if (count == 0) return;
    if (count == 1) {
        position = points[0];
        direction = Vec3f(0.0f, 1.0f, 0.0f);
        return;
    }
    float b = std::max(0.0f, distance);
    std::size_t j = 1;
    float c = 0.0f;
    for (;; ++j) {
        // With segments of 1 and 2, distance 2 stops at j = 2 with 1 left, so the fraction is 0.5.
        c = (points[j] - points[j - 1]).length();
        if (b <= c || j == count - 1) break;
        b -= c;
    }
    fraction = c > 0.0f ? std::clamp(b / c, 0.0f, 1.0f) : 0.0f;
    segment = j;
    const Vec3f step = points[j] - points[j - 1];
    position = points[j - 1] + fraction * step;
    direction = c > 0.0f ? step / c : Vec3f(0.0f, 1.0f, 0.0f);
}

}  // namespace quorvane
