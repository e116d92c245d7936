#include <quorvane/point_index.h>
#include <quorvane/parallel.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

struct Record {
    float c[3];
    uint32_t index;
};
static_assert(sizeof(Record) == 16, "records are kept compact for the median selection");

// Strict order on one axis: coordinate, then input index. A NaN coordinate
// sorts after every number, so bad points cannot break the selection.
struct AxisLess {
    int axis;
    bool operator()(const Record& a, const Record& b) const {
        const float x = a.c[axis];
        const float y = b.c[axis];
        if (x < y) return true;
        if (y < x) return false;
        const bool xNaN = x != x;
        const bool yNaN = y != y;
        if (xNaN != yNaN) return yNaN;
        return a.index < b.index;
    }
};

void arrange(Record* records, uint8_t* splitAxis, std::size_t lo, std::size_t hi) {
    if (lo >= hi) return;
    float mn[3] = {records[lo].c[0], records[lo].c[1], records[lo].c[2]};
    float mx[3] = {mn[0], mn[1], mn[2]};
    for (std::size_t i = lo + 1; i < hi; ++i) {
        for (int a = 0; a < 3; ++a) {
            mn[a] = std::min(mn[a], records[i].c[a]);
            mx[a] = std::max(mx[a], records[i].c[a]);
        }
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const float ex = mx[0] - mn[0];
    const float ey = mx[1] - mn[1];
    const float ez = mx[2] - mn[2];
    int axis = 2;
    if (ex >= ey && ex >= ez) {
        axis = 0;
    } else if (ey >= ez) {
        axis = 1;
    }
    std::nth_element(records + lo, records + mid, records + hi, AxisLess{axis});
    splitAxis[mid] = static_cast<uint8_t>(axis);

    if (hi - lo < 16384) {
        arrange(records, splitAxis, lo, mid);
        arrange(records, splitAxis, mid + 1, hi);
        return;
    }
    parallelRange(
        0, 2,
        [&](std::size_t half) {
            if (half == 0) {
                arrange(records, splitAxis, lo, mid);
            } else {
                arrange(records, splitAxis, mid + 1, hi);
            }
        },
        1);
}

}  // namespace

PointIndex::PointIndex(std::vector<Vec3f> points) {
    const std::size_t n = points.size();
    if (n > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("point index: " + std::to_string(n) +
                                " points are more than the 4294967295 an index holds");
    }
    std::vector<Record> records(n);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            records[i] = Record{{points[i].x, points[i].y, points[i].z}, static_cast<uint32_t>(i)};
        },
        4096);
    splitAxis_.resize(n);
    arrange(records.data(), splitAxis_.data(), 0, n);

    points_.resize(n);
    inputIndex_.resize(n);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            points_[i] = Vec3f(records[i].c[0], records[i].c[1], records[i].c[2]);
            inputIndex_[i] = records[i].index;
        },
        4096);
    std::vector<Vec3f>().swap(points);
}

std::size_t PointIndex::nearest(const Vec3f& query, std::size_t k, std::size_t* indices, float* distances) const {
    const uint32_t n = static_cast<uint32_t>(points_.size());
    if (n == 0 || k == 0) return 0;

    struct Pending {
        uint32_t lo, hi;
        float bound;
    };
    // One entry per tree level at most; a balanced tree of 2^32 points is 33 deep.
    Pending stack[129];
    std::size_t top = 0;
    stack[top++] = Pending{0, n, 0.0f};
    std::size_t found = 0;

    while (top > 0) {
        const Pending e = stack[--top];
        if (found == k && e.bound >= distances[k - 1]) continue;

        const uint32_t pos = e.lo + (e.hi - e.lo) / 2;
        const Vec3f& p = points_[pos];
        const float dx = query.x - p.x;
        const float dy = query.y - p.y;
        const float dz = query.z - p.z;
        const float d = (dy * dy + dx * dx) + dz * dz;

        if (found < k || d < distances[k - 1]) {
            std::size_t m = std::min(found, k - 1);
            while (m > 0 && distances[m - 1] > d) {
                distances[m] = distances[m - 1];
                indices[m] = indices[m - 1];
                --m;
            }
            distances[m] = d;
            indices[m] = inputIndex_[pos];
            if (found < k) ++found;
        }

        const int axis = splitAxis_[pos];
        const float q = axis == 0 ? query.x : (axis == 1 ? query.y : query.z);
        const float c = axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
        const float diff = q - c;
        Pending left{e.lo, pos, 0.0f};
        Pending right{pos + 1, e.hi, 0.0f};
        Pending& nearChild = diff >= 0.0f ? right : left;
        Pending& farChild = diff >= 0.0f ? left : right;
        farChild.bound = diff * diff;
        if (farChild.lo < farChild.hi) stack[top++] = farChild;
        if (nearChild.lo < nearChild.hi) stack[top++] = nearChild;
    }
    return found;
}

std::size_t PointIndex::nearestOne(const Vec3f& query, float* distance) const {
    std::size_t index = std::numeric_limits<std::size_t>::max();
    float d = FLT_MAX;
    if (nearest(query, 1, &index, &d) == 0) return std::numeric_limits<std::size_t>::max();
    if (distance != nullptr) *distance = d;
    return index;
}

}  // namespace quorvane
