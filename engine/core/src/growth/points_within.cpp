/*
 * Gathers the points within a squared distance of a query through a dense grid of cells. The
 * constructor sorts the points by cell with a counting sort, and gather reads the cells its box
 * touches, then tests each point's distance. Both place coordinates through the same clamped
 * function, so the box covers the cells of the points it must find.
 */
#include "points_within.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// Grids past this many cells are coarsened: the gathers then read more
// points a cell, never a wrong answer.
constexpr double kMaxGridCells = 4194304.0;

}  // namespace

PointsWithin::PointsWithin(const std::vector<Vec3f>& points, double cell) {
    if (points.empty() || !(cell > 0.0)) return;
    double lo[3] = {points[0].x, points[0].y, points[0].z}, hi[3] = {lo[0], lo[1], lo[2]};
    for (const Vec3f& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(v[a])) return;
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
        }
    }
    // Doubling ends at the latest when every axis is one cell. Extents 10000, 10000 and 1 with
    // cell 1 go to cell 8: 1250 * 1250 * 1 = 1562500 cells.
    for (;;) {
        double cells = 1.0;
        for (int a = 0; a < 3; ++a) cells *= std::max(1.0, std::ceil((hi[a] - lo[a]) / cell));
        if (cells <= kMaxGridCells) break;
        cell *= 2.0;
    }
    // An infinite cell is one cell over everything.
    inverse_ = 1.0 / cell;
    for (int a = 0; a < 3; ++a) {
        origin_[a] = lo[a];
        dims_[a] = static_cast<int64_t>(std::max(1.0, std::ceil((hi[a] - lo[a]) / cell)));
    }
    const std::size_t cellCount = static_cast<std::size_t>(dims_[0] * dims_[1] * dims_[2]);
    std::vector<uint32_t> cellOf(points.size());
    // Counts go one place up, so the running sum turns them into starts: cells holding 2, 0 and 3
    // points give 0, 2, 2, 5.
    begin_.assign(cellCount + 1, 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec3f& p = points[i];
        const int64_t c = coordinate(p.x, 0) + dims_[0] * (coordinate(p.y, 1) + dims_[1] * coordinate(p.z, 2));
        cellOf[i] = static_cast<uint32_t>(c);
        ++begin_[static_cast<std::size_t>(c) + 1];
    }
    for (std::size_t c = 0; c < cellCount; ++c) begin_[c + 1] += begin_[c];
    points_.resize(points.size());
    index_.resize(points.size());
    std::vector<uint32_t> next(begin_.begin(), begin_.end() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const uint32_t at = next[cellOf[i]]++;
        points_[at] = points[i];
        index_[at] = static_cast<uint32_t>(i);
    }
    // Set last, after the early returns, since gather reads the arrays only when it is set.
    usable_ = true;
}

// Clamps to the edge cells. The largest point needs this: extent 10 with cell 1 has 10 cells, yet
// its floor is 10, so it goes to cell 9.
int64_t PointsWithin::coordinate(double v, int axis) const {
    if (inverse_ == 0.0) return 0;
    const double t = std::floor((v - origin_[axis]) * inverse_);
    if (!(t > 0.0)) return 0;
    const double last = static_cast<double>(dims_[axis] - 1);
    return t >= last ? dims_[axis] - 1 : static_cast<int64_t>(t);
}

// limit is a squared distance. Pairs are appended in cell order, not by distance, and entries
// already in out count towards most. On false, out may hold part of the answer.
bool PointsWithin::gather(const Vec3f& q, double limit, std::size_t most,
                          std::vector<std::pair<float, uint32_t>>& out) const {
    if (!usable_) return false;
    // A point within the limit is within its root on each axis; the box is
    // widened past what rounding could move a coordinate.
    const double reach = std::sqrt(std::max(limit, 0.0)) * 1.0001 + 1e-30;
    const double at[3] = {q.x, q.y, q.z};
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = coordinate(at[a] - reach, a);
        hi[a] = coordinate(at[a] + reach, a);
    }
    for (int64_t z = lo[2]; z <= hi[2]; ++z)
        for (int64_t y = lo[1]; y <= hi[1]; ++y) {
            // x runs fastest, so a row's cells from lo to hi are one unbroken range of points_.
            const std::size_t row = static_cast<std::size_t>(dims_[0] * (y + dims_[1] * z));
            const uint32_t first = begin_[row + static_cast<std::size_t>(lo[0])];
            const uint32_t end = begin_[row + static_cast<std::size_t>(hi[0]) + 1];
            for (uint32_t k = first; k < end; ++k) {
                const Vec3f& p = points_[k];
                const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
                const float d = (dy * dy + dx * dx) + dz * dz;
                if (!(static_cast<double>(d) <= limit)) continue;
                // Fails only when one more point would pass most; exactly most points still
                // succeed.
                if (out.size() == most) return false;
                out.emplace_back(d, index_[k]);
            }
        }
    return true;
}

}  // namespace quorvane
