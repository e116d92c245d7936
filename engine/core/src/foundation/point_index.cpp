/*
 * Builds a balanced k-d tree over a set of points and answers nearest-point queries on it. The
 * tree has no child links: the node of a range [lo, hi) is its middle element, with the left
 * subtree before it and the right one after. The constructor sorts records into that order and
 * then splits them into point, input index and split axis arrays. The search works out the same
 * middles again, so arrange and nearest must keep to one midpoint formula.
 */
#include <quorvane/point_index.h>
#include <quorvane/parallel.h>

#include "touched_arrays.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {

namespace {

struct Record {
    float c[3];
    // Position in the caller's input: it breaks ties in the ordering and is what a query reports
    // back.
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

// Ranges of at least this many records are scanned and split on all cores.
constexpr std::size_t kParallelSplit = std::size_t(1) << 17;
// Work is shared out in blocks of 16384 records, so the smallest range split on all cores, 131072
// records, makes 8 blocks.
constexpr std::size_t kScanBlock = std::size_t(1) << 14;

// The range's box; false when a coordinate is NaN (then min and max depend
// on the order they are met in, and the range is left to the serial scan).
bool boxOnAllCores(const Record* records, std::size_t lo, std::size_t hi, float* mn, float* mx) {
    const std::size_t blocks = (hi - lo + kScanBlock - 1) / kScanBlock;
    std::vector<float> boxes(6 * blocks);
    std::vector<uint8_t> nan(blocks, 0);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            const std::size_t from = lo + b * kScanBlock, to = std::min(hi, from + kScanBlock);
            float* box = boxes.data() + 6 * b;
            // The block count is rounded up from the range's length, so no block is empty and its
            // first record can be read.
            for (int a = 0; a < 3; ++a) box[a] = box[3 + a] = records[from].c[a];
            bool bad = false;
            for (std::size_t i = from; i < to; ++i)
                for (int a = 0; a < 3; ++a) {
                    const float v = records[i].c[a];
                    bad = bad || v != v;
                    box[a] = std::min(box[a], v);
                    box[3 + a] = std::max(box[3 + a], v);
                }
            nan[b] = bad ? 1 : 0;
        },
        1);
    // Returns before mn and mx are written: the caller has seeded them with the first record, and
    // its serial scan goes on from those values.
    if (std::find(nan.begin(), nan.end(), 1) != nan.end()) return false;
    for (int a = 0; a < 3; ++a) mn[a] = mx[a] = boxes[a];
    for (std::size_t b = 0; b < blocks; ++b)
        for (int a = 0; a < 3; ++a) {
            mn[a] = std::min(mn[a], boxes[6 * b + a]);
            mx[a] = std::max(mx[a], boxes[6 * b + 3 + a]);
        }
    return true;
}

// Places the record of rank k at k, smaller ones before it and larger ones
// after, as std::nth_element does, splitting large ranges around a sampled
// pivot on all cores. The order is total, so which record lands at k, and
// which lie on each side, is the same however the split is made.
void selectOnAllCores(Record* a, std::size_t n, std::size_t k, const AxisLess& less, Record* scratch) {
    while (n >= kParallelSplit) {
        // The pivot: the sample's record nearest rank k.
        constexpr std::size_t kSamples = 1023;
        Record sample[kSamples];
        // Takes the middle of 1023 equal stretches: with n = 131072 the first sample is a[64] and
        // the last a[131007].
        for (std::size_t s = 0; s < kSamples; ++s) sample[s] = a[(2 * s + 1) * n / (2 * kSamples)];
        // Scales the rank to the sample: k = 65536 of n = 131072 gives 511, the sample's median.
        const std::size_t at = std::min(kSamples - 1, k * kSamples / n);
        std::nth_element(sample, sample + at, sample + kSamples, less);
        const Record pivot = sample[at];
        const std::size_t blocks = (n + kScanBlock - 1) / kScanBlock;
        // Counts go in one slot late, so that after the running sum entry b is the number of such
        // records in the blocks before b.
        std::vector<std::size_t> below(blocks + 1, 0), above(blocks + 1, 0);
        parallelRange(
            0, blocks,
            [&](std::size_t b) {
                std::size_t l = 0, g = 0;
                for (std::size_t i = b * kScanBlock, e = std::min(n, i + kScanBlock); i < e; ++i) {
                    l += less(a[i], pivot) ? 1 : 0;
                    g += less(pivot, a[i]) ? 1 : 0;
                }
                below[b + 1] = l;
                above[b + 1] = g;
            },
            1);
        // Counts of 5 and 3 become 0, 5, 8: block 0 writes from slot 0 and block 1 from slot 5.
        for (std::size_t b = 0; b < blocks; ++b) below[b + 1] += below[b], above[b + 1] += above[b];
        const std::size_t L = below[blocks], G = above[blocks];
        const std::size_t E = n - L - G;  // the pivot itself: the order is total
        parallelRange(
            0, blocks,
            [&](std::size_t b) {
                // Smaller records fill scratch from 0 and larger ones from L + E. The blocks'
                // output ranges do not overlap, so they can write at once without a lock.
                std::size_t l = below[b], g = L + E + above[b];
                for (std::size_t i = b * kScanBlock, e = std::min(n, i + kScanBlock); i < e; ++i) {
                    if (less(a[i], pivot))
                        scratch[l++] = a[i];
                    else if (less(pivot, a[i]))
                        scratch[g++] = a[i];
                }
            },
            1);
        // The loop above copies no record equal to the pivot, so its place is filled here before
        // scratch is copied back.
        for (std::size_t e = 0; e < E; ++e) scratch[L + e] = pivot;
        parallelRange(
            0, blocks,
            [&](std::size_t b) {
                const std::size_t i = b * kScanBlock;
                std::copy(scratch + i, scratch + std::min(n, i + kScanBlock), a + i);
            },
            1);
        // Goes on with the side that holds rank k. The pivot drops out in each pass, so n shrinks
        // and the loop ends.
        if (k < L) {
            n = L;
        } else if (k < L + E) {
            return;
        } else {
            a += L + E;
            scratch += L + E;
            // The rank is now counted from the new start: with L = 60000 and E = 1, k = 65536
            // becomes 5535.
            k -= L + E;
            n = G;
        }
    }
    std::nth_element(a, a + k, a + n, less);
}

// Orders [lo, hi) as a subtree: picks the axis, moves the median to the middle and recurses on
// both sides. A call writes only within its own range of the arrays, which lets the two halves run
// at the same time.
void arrange(Record* records, uint8_t* splitAxis, std::size_t lo, std::size_t hi, Record* scratch) {
    if (lo >= hi) return;
    float mn[3] = {records[lo].c[0], records[lo].c[1], records[lo].c[2]};
    float mx[3] = {mn[0], mn[1], mn[2]};
    const bool wide = hi - lo >= kParallelSplit && boxOnAllCores(records, lo, hi, mn, mx);
    if (!wide) {
        for (std::size_t i = lo + 1; i < hi; ++i) {
            for (int a = 0; a < 3; ++a) {
                mn[a] = std::min(mn[a], records[i].c[a]);
                mx[a] = std::max(mx[a], records[i].c[a]);
            }
        }
    }
    // With an even count the left half gets the extra record: 4 records put the node at lo + 2,
    // with two before it and one after.
    const std::size_t mid = lo + (hi - lo) / 2;
    const float ex = mx[0] - mn[0];
    const float ey = mx[1] - mn[1];
    const float ez = mx[2] - mn[2];
    // Splits along the widest side of the box; ties go to x before y and y before z.
    int axis = 2;
    if (ex >= ey && ex >= ez) {
        axis = 0;
    } else if (ey >= ez) {
        axis = 1;
    }
    // Scratch is offset by lo like the records, so halves running at once use separate parts of
    // it. It is empty for small inputs, where wide is never true.
    if (wide)
        selectOnAllCores(records + lo, hi - lo, mid - lo, AxisLess{axis}, scratch + lo);
    else
        std::nth_element(records + lo, records + mid, records + hi, AxisLess{axis});
    splitAxis[mid] = static_cast<uint8_t>(axis);

    // Small subtrees recurse serially, as a task for each would cost more than it saves.
    if (hi - lo < 16384) {
        arrange(records, splitAxis, lo, mid, scratch);
        arrange(records, splitAxis, mid + 1, hi, scratch);
        return;
    }
    parallelRange(
        0, 2,
        [&](std::size_t half) {
            if (half == 0) {
                arrange(records, splitAxis, lo, mid, scratch);
            } else {
                arrange(records, splitAxis, mid + 1, hi, scratch);
            }
        },
        1);
}

}  // namespace

PointIndex::PointIndex(std::vector<Vec3f> points) {
    const std::size_t n = points.size();
    // Record indices and the search's ranges are 32-bit, so a larger count would wrap.
    if (n > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("point index: " + std::to_string(n) +
                                " points are more than the 4294967295 an index holds");
    }
    std::vector<Record> records = detail::touchedVector<Record>(n);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            records[i] = Record{{points[i].x, points[i].y, points[i].z}, static_cast<uint32_t>(i)};
        },
        4096);
    splitAxis_ = detail::touchedVector<uint8_t>(n);
    // Only a range of at least kParallelSplit records uses scratch, and no range is longer than n.
    std::vector<Record> scratch = detail::touchedVector<Record>(n >= kParallelSplit ? n : 0);
    arrange(records.data(), splitAxis_.data(), 0, n, scratch.data());

    points_ = detail::touchedVector<Vec3f>(n);
    inputIndex_ = detail::touchedVector<uint32_t>(n);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            points_[i] = Vec3f(records[i].c[0], records[i].c[1], records[i].c[2]);
            inputIndex_[i] = records[i].index;
        },
        4096);
    std::vector<Vec3f>().swap(points);
}

// Writes up to k results, nearest first, and returns how many there are: fewer than k if the index
// holds fewer points. Both arrays need room for that many. Distances are squared, so a point 3
// away is reported as 9.
std::size_t PointIndex::nearest(const Vec3f& query, std::size_t k, std::size_t* indices, float* distances) const {
    const uint32_t n = static_cast<uint32_t>(points_.size());
    if (n == 0 || k == 0) return 0;

    struct Pending {
        uint32_t lo, hi;
        // No point of the range is nearer than this, as a squared distance; 0 means nothing is
        // known.
        float bound;
    };
    // One entry per tree level at most; a balanced tree of 2^32 points is 33 deep.
    Pending stack[129];
    std::size_t top = 0;
    stack[top++] = Pending{0, n, 0.0f};
    std::size_t found = 0;

    while (top > 0) {
        const Pending e = stack[--top];
        // The worst kept distance may have shrunk since the range was pushed, so the bound is
        // tested on popping. With fewer than k results nothing may be skipped.
        if (found == k && e.bound >= distances[k - 1]) continue;

        const uint32_t pos = e.lo + (e.hi - e.lo) / 2;
        const Vec3f& p = points_[pos];
        const float dx = query.x - p.x;
        const float dy = query.y - p.y;
        const float dz = query.z - p.z;
        const float d = (dy * dy + dx * dx) + dz * dz;

        if (found < k || d < distances[k - 1]) {
            // Inserts in sorted order, dropping the worst when full: with k = 3, a distance of 2
            // turns {1, 4, 9} into {1, 2, 4}.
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
        // Points level with the split can lie on either side, as ties are ordered by index. A
        // query on the plane gives the far side a bound of 0, so they are still found.
        Pending& nearChild = diff >= 0.0f ? right : left;
        Pending& farChild = diff >= 0.0f ? left : right;
        // Reaching the far side means at least crossing the splitting plane: a query at 5 and a
        // split at 2 give a bound of 9.
        farChild.bound = diff * diff;
        // The far side is pushed first so that the near side is popped first; its results tighten
        // the limit that may then rule out the far side.
        if (farChild.lo < farChild.hi) stack[top++] = farChild;
        if (nearChild.lo < nearChild.hi) stack[top++] = nearChild;
    }
    return found;
}

// Returns the largest size_t when the index is empty and then leaves distance untouched; distance
// may be null and, as in nearest, is squared.
std::size_t PointIndex::nearestOne(const Vec3f& query, float* distance) const {
    std::size_t index = std::numeric_limits<std::size_t>::max();
    float d = FLT_MAX;
    if (nearest(query, 1, &index, &d) == 0) return std::numeric_limits<std::size_t>::max();
    if (distance != nullptr) *distance = d;
    return index;
}

}  // namespace quorvane
