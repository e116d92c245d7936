#include <quorvane/preset_fit.h>

#include <algorithm>

namespace quorvane {

std::optional<double> pointBounds(const std::vector<Vec3f>& points) {
    if (points.empty()) return std::nullopt;
    Vec3f low = points.front();
    Vec3f high = points.front();
    for (const Vec3f& p : points) {
        low = Vec3f(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Vec3f(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    const double side = std::max({static_cast<double>(high.x) - low.x, static_cast<double>(high.y) - low.y,
                                  static_cast<double>(high.z) - low.z});
    if (!(side > 0.0)) return std::nullopt;
    return side;
}

}  // namespace quorvane
