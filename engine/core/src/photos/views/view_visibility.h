#pragma once

// Whether a world point shows in a prepared view: it projects inside the
// analysis image and lies no deeper than the nearest surface there, give or
// take the view's depth tolerance.

#include <quorvane/photos/reference_views.h>

#include <algorithm>
#include <limits>

namespace quorvane {

struct ViewPixel {
    double u = 0.0;
    double v = 0.0;
    double depth = 0.0;
    std::size_t index = 0;  // of the clamped integer pixel
};

inline bool projectsInside(const PreparedView& view, const Vec3f& p, ViewPixel& at) {
    if (!view.camera.project({p.x, p.y, p.z}, at.u, at.v, &at.depth)) return false;
    if (!(at.u >= 0.0 && at.u < view.width && at.v >= 0.0 && at.v < view.height)) return false;
    const int32_t x = std::min(int32_t(at.u), view.width - 1), y = std::min(int32_t(at.v), view.height - 1);
    at.index = std::size_t(y) * std::size_t(view.width) + std::size_t(x);
    return true;
}

inline bool unoccluded(const PreparedView& view, const ViewPixel& at) {
    const double z =
        at.index < view.depth.size() ? double(view.depth[at.index]) : std::numeric_limits<double>::infinity();
    return at.depth <= z + view.depthTolerance + 0.01 * z;
}

inline bool visibleIn(const PreparedView& view, const Vec3f& p, ViewPixel& at) {
    return projectsInside(view, p, at) && unoccluded(view, at);
}

}  // namespace quorvane
