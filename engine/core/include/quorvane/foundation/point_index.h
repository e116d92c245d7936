#pragma once

// k-nearest-neighbour queries over a fixed point set: an implicit balanced
// k-d tree in which every point is a node, with no node objects or pointers.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

class PointIndex {
public:
    // Holds at most 2^32 - 1 points; more throws std::length_error.
    explicit PointIndex(std::vector<Vec3f> points);

    // The min(k, size()) nearest points in ascending squared distance, as their
    // input indices and squared distances; returns how many were written.
    // Equal distances keep the order the search met them.
    // Squared distances past a float's range (a query some 1.8e19 units away)
    // are written as infinity, the points still the nearest.
    std::size_t nearest(const Vec3f& query, std::size_t k, std::size_t* indices, float* distances) const;
    // The same search with the squared distances in double, which hold any
    // float coordinates' squares: for weighing points that far.
    std::size_t nearest(const Vec3f& query, std::size_t k, std::size_t* indices, double* distances) const;

    // The nearest point's input index, its squared distance through `distance`
    // when not null; SIZE_MAX (distance untouched) for an empty index.
    std::size_t nearestOne(const Vec3f& query, float* distance) const;

    std::size_t size() const { return points_.size(); }

    // For each of `count` queries, what PointIndex(points).nearest(query, k)
    // writes (k slots a query in indices and distances, its count in found),
    // without building the whole tree: only the nodes the searches reach are
    // split, so that a few queries over many points cost a few passes over
    // them instead of a build.
    static void nearestWithoutTree(const std::vector<Vec3f>& points, const Vec3f* queries, std::size_t count,
                                   std::size_t k, std::size_t* indices, float* distances, std::size_t* found);

    // The tree: the points in tree order, each one's input index and split axis
    // (0 x, 1 y, 2 z). The node of a range [lo, hi) sits at lo + (hi - lo) / 2.
    const std::vector<Vec3f>& points() const { return points_; }
    const std::vector<uint32_t>& inputIndex() const { return inputIndex_; }
    const std::vector<uint8_t>& splitAxis() const { return splitAxis_; }

private:
    std::vector<Vec3f> points_;
    std::vector<uint32_t> inputIndex_;
    std::vector<uint8_t> splitAxis_;
};

}  // namespace quorvane
