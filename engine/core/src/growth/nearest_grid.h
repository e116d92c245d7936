#pragma once

// Exact k-nearest queries over points spread on a surface, through a uniform
// grid of cells: the cells within a reach of the query are read instead of a
// tree walked. The answer is the one PointIndex gives; where equal distances
// would decide its order or its members, the query declines so that the
// caller can take the tree's order there.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

class NearestGrid {
public:
    static constexpr std::size_t kMaxNearest = 63;

    // The points are copied in cell order. cell is the cell edge; reach the
    // radius a query first reads (about where its k-th nearest lies), widened
    // when it holds too few points.
    NearestGrid(const std::vector<Vec3f>& points, float cell, float reach);

    // The min(k, size()) points nearest to q, ascending in the squared
    // distance PointIndex measures, as indices into the points; returns false
    // (writing nothing useful) when distances tie where they decide, when q
    // or any point is not finite, or when the answer lies too far away.
    bool nearest(const Vec3f& q, std::size_t k, uint32_t* indices, std::size_t* found) const;

    // The points' order by cell: a numbering with neighbours close together.
    const std::vector<uint32_t>& order() const { return index_; }

private:
    bool usable_ = false;
    double origin_[3] = {0, 0, 0};
    double cell_ = 1.0, inverse_ = 1.0, reach_ = 1.0;
    int64_t dims_[3] = {1, 1, 1};
    std::size_t count_ = 0;
    std::vector<Vec3f> points_;        // in cell order: x fastest, then y, then z
    std::vector<uint32_t> index_;      // input index of each
    std::vector<uint32_t> cellX_;      // occupied cells in cell order: x number
    std::vector<uint32_t> cellBegin_;  // and first point, with the point count last
    std::vector<uint32_t> rowFirst_;   // per row y + ny z: its first occupied cell, the cell count last

    int64_t coordinate(double v, int axis) const;
};

}  // namespace quorvane
