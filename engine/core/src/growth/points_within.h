#pragma once

// Every point within a distance of a query, through a uniform grid of cells:
// the candidate cells' lists gather the guides around each cell's centre
// here instead of asking the tree for ever more nearest ones.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvane {

class PointsWithin {
public:
    // A grid of cells of edge `cell` (coarser where the box would need too
    // many) over the points' box; not usable() for no points, a non-finite
    // one or an edge not above 0.
    PointsWithin(const std::vector<Vec3f>& points, double cell);

    bool usable() const { return usable_; }

    // Appends (squared distance, index) for every point whose squared
    // distance to q, as PointIndex measures it (q - p, then (dy^2 + dx^2) +
    // dz^2 in float), is at most `limit`, in no particular order. Stops and
    // returns false once more than `most` are found.
    bool gather(const Vec3f& q, double limit, std::size_t most, std::vector<std::pair<float, uint32_t>>& out) const;

private:
    bool usable_ = false;
    double origin_[3] = {0, 0, 0};
    double inverse_ = 1.0;
    int64_t dims_[3] = {1, 1, 1};
    std::vector<Vec3f> points_;    // in cell order
    std::vector<uint32_t> index_;  // the input index of each
    std::vector<uint32_t> begin_;  // per cell its first point, the count last

    int64_t coordinate(double v, int axis) const;
};

}  // namespace quorvane
