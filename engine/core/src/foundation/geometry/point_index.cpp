#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/parallel.h>

#include "touched_arrays.h"
#include "nearest_list.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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

// Ranges of at least this many records are scanned and split on all cores.
constexpr std::size_t kParallelSplit = std::size_t(1) << 17;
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
// after, as std::nth_element does, splitting large ranges on all cores
// around two sampled pivots that bracket rank k, so that one pass mostly
// leaves only the few records between them. The order is total, so which
// record lands at k, and which lie on each side, is the same however the
// split is made.
void selectOnAllCores(Record* a, std::size_t n, std::size_t k, const AxisLess& less, Record* scratch) {
    while (n >= kParallelSplit) {
        constexpr std::size_t kSamples = 1023;
        // About three standard errors of a sampled rank on either side.
        constexpr std::size_t kBracket = 48;
        Record sample[kSamples];
        for (std::size_t s = 0; s < kSamples; ++s) sample[s] = a[(2 * s + 1) * n / (2 * kSamples)];
        const std::size_t at = std::min(kSamples - 1, k * kSamples / n);
        const std::size_t at0 = at > kBracket ? at - kBracket : 0;
        const std::size_t at1 = std::min(kSamples - 1, at + kBracket);
        std::sort(sample, sample + kSamples, less);
        const Record low = sample[at0], high = sample[at1];
        // Classes: below low, low, between, high, above high.
        const bool two = at0 != at1;
        auto classOf = [&](const Record& r) {
            if (less(r, low)) return 0;
            if (!less(low, r)) return 1;
            if (!two) return 4;
            if (less(r, high)) return 2;
            if (!less(high, r)) return 3;
            return 4;
        };
        const std::size_t blocks = (n + kScanBlock - 1) / kScanBlock;
        std::vector<std::size_t> counts(3 * (blocks + 1), 0);  // below, between, above per block
        parallelRange(
            0, blocks,
            [&](std::size_t b) {
                std::size_t c[5] = {0, 0, 0, 0, 0};
                for (std::size_t i = b * kScanBlock, e = std::min(n, i + kScanBlock); i < e; ++i) ++c[classOf(a[i])];
                counts[3 * (b + 1)] = c[0];
                counts[3 * (b + 1) + 1] = c[2];
                counts[3 * (b + 1) + 2] = c[4];
            },
            1);
        for (std::size_t b = 0; b < blocks; ++b)
            for (int c = 0; c < 3; ++c) counts[3 * (b + 1) + c] += counts[3 * b + c];
        const std::size_t L = counts[3 * blocks], M = counts[3 * blocks + 1], G = counts[3 * blocks + 2];
        const std::size_t E = two ? 2 : 1;  // the pivots themselves: the order is total
        const std::size_t lowAt = L, highAt = L + 1 + M;
        parallelRange(
            0, blocks,
            [&](std::size_t b) {
                std::size_t w[3] = {counts[3 * b], L + 1 + counts[3 * b + 1], L + E + M + counts[3 * b + 2]};
                for (std::size_t i = b * kScanBlock, e = std::min(n, i + kScanBlock); i < e; ++i) {
                    const int c = classOf(a[i]);
                    if (c == 0)
                        scratch[w[0]++] = a[i];
                    else if (c == 2)
                        scratch[w[1]++] = a[i];
                    else if (c == 4)
                        scratch[w[2]++] = a[i];
                }
            },
            1);
        scratch[lowAt] = low;
        if (two) scratch[highAt] = high;
        parallelRange(
            0, blocks,
            [&](std::size_t b) {
                const std::size_t i = b * kScanBlock;
                std::copy(scratch + i, scratch + std::min(n, i + kScanBlock), a + i);
            },
            1);
        (void)G;
        if (k < lowAt) {
            n = L;
        } else if (k == lowAt || (two && k == highAt)) {
            return;
        } else if (two && k < highAt) {
            a += L + 1;
            scratch += L + 1;
            k -= L + 1;
            n = M;
        } else {
            const std::size_t skip = L + E + M;
            a += skip;
            scratch += skip;
            k -= skip;
            n -= skip;
        }
    }
    std::nth_element(a, a + k, a + n, less);
}

// Makes [lo, hi) (not empty) the tree's node there and returns its split
// axis: the box's longest axis, the record of rank mid - lo on it at mid,
// smaller ones before it and larger ones after. Only which records a range
// holds decides the outcome, never their order in it, so a large range split
// on all cores (allCores) and one split on this thread come out the same.
int splitNode(Record* records, std::size_t lo, std::size_t hi, Record* scratch, bool allCores) {
    float mn[3] = {records[lo].c[0], records[lo].c[1], records[lo].c[2]};
    float mx[3] = {mn[0], mn[1], mn[2]};
    const bool wide = allCores && hi - lo >= kParallelSplit && boxOnAllCores(records, lo, hi, mn, mx);
    if (!wide) {
        for (std::size_t i = lo + 1; i < hi; ++i) {
            for (int a = 0; a < 3; ++a) {
                mn[a] = std::min(mn[a], records[i].c[a]);
                mx[a] = std::max(mx[a], records[i].c[a]);
            }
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
    if (wide)
        selectOnAllCores(records + lo, hi - lo, mid - lo, AxisLess{axis}, scratch + lo);
    else
        std::nth_element(records + lo, records + mid, records + hi, AxisLess{axis});
    return axis;
}

// Ranges of at least this many records split their halves on separate cores:
// a guide set's few thousand roots too, whose index each binding builds.
constexpr std::size_t kParallelHalves = 512;

void arrange(Record* records, uint8_t* splitAxis, std::size_t lo, std::size_t hi, Record* scratch) {
    if (lo >= hi) return;
    const std::size_t mid = lo + (hi - lo) / 2;
    splitAxis[mid] = static_cast<uint8_t>(splitNode(records, lo, hi, scratch, true));

    if (hi - lo < kParallelHalves) {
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

// The tree of PointIndex with only some of its nodes split: a node's
// record is read only once it is, and splitting a node moves records only
// inside its own range, where no split node lies, so searches may run on
// several threads while they split what they reach.
// The tree's nearest search. `node` gives a node's axis (axis(lo, hi, pos),
// asked first: a partial tree splits the node then), its point (point(pos))
// and, for a point kept, its input index (index(pos)).
template <class Real, class Node>
std::size_t searchTree(uint32_t n, const Vec3f& query, std::size_t k, std::size_t* indices, Real* distances,
                       Node& node) {
    if (n == 0 || k == 0) return 0;
    struct Pending {
        uint32_t lo, hi;
        Real bound;
    };
    // One entry per tree level at most; a balanced tree of 2^32 points is 33 deep.
    Pending stack[129];
    std::size_t top = 0;
    stack[top++] = Pending{0, n, Real(0)};
    std::size_t found = 0;

    while (top > 0) {
        const Pending e = stack[--top];
        if (found == k && e.bound >= distances[k - 1]) continue;

        const uint32_t pos = e.lo + (e.hi - e.lo) / 2;
        const int axis = node.axis(e.lo, e.hi, pos);
        const Vec3f p = node.point(pos);
        const Real dx = Real(query.x) - Real(p.x);
        const Real dy = Real(query.y) - Real(p.y);
        const Real dz = Real(query.z) - Real(p.z);
        const Real d = (dy * dy + dx * dx) + dz * dz;

        if (found < k || d < distances[k - 1])
            detail::offerNearest(distances, indices, found, k, d, static_cast<std::size_t>(node.index(pos)));

        const Real q = axis == 0 ? query.x : (axis == 1 ? query.y : query.z);
        const Real c = axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
        const Real diff = q - c;
        Pending left{e.lo, pos, Real(0)};
        Pending right{pos + 1, e.hi, Real(0)};
        Pending& nearChild = diff >= Real(0) ? right : left;
        Pending& farChild = diff >= Real(0) ? left : right;
        farChild.bound = diff * diff;
        if (farChild.lo < farChild.hi) stack[top++] = farChild;
        if (nearChild.lo < nearChild.hi) stack[top++] = nearChild;
    }
    return found;
}

// The float search, and for a query whose squared distances pass what a float
// holds (some 1.8e19 units away), where those squares all read infinite and
// the float search keeps whichever of them it met first, the same search in
// double, whose squares any float coordinates give. The points with finite
// squares are nearer than all the others and stay as the float search put
// them; the rest follow in the double search's order, their squares rounded
// to float.
template <class Node>
std::size_t nearestInTree(uint32_t n, const Vec3f& query, std::size_t k, std::size_t* indices, float* distances,
                          Node& node) {
    const std::size_t found = searchTree<float>(n, query, k, indices, distances, node);
    if (found == 0 || distances[found - 1] < std::numeric_limits<float>::infinity()) return found;
    std::size_t kept = 0;
    while (kept < found && distances[kept] < std::numeric_limits<float>::infinity()) ++kept;
    std::vector<std::size_t> near(indices, indices + kept);
    std::sort(near.begin(), near.end());
    const std::size_t more = std::min<std::size_t>(n, found + kept);
    std::vector<std::size_t> ids(more);
    std::vector<double> wide(more);
    const std::size_t again = searchTree<double>(n, query, more, ids.data(), wide.data(), node);
    std::size_t out = kept;
    for (std::size_t i = 0; i < again && out < found; ++i) {
        if (std::binary_search(near.begin(), near.end(), ids[i])) continue;
        indices[out] = ids[i];
        distances[out] = static_cast<float>(wide[i]);
        ++out;
    }
    return out;
}

class PartialTree {
public:
    explicit PartialTree(std::vector<Record> records)
        : records_(std::move(records)), state_(new std::atomic<uint8_t>[records_.size()]()) {}

    // Splits every node of at least `least` records, on all cores.
    void splitLarge(std::size_t lo, std::size_t hi, std::size_t least, Record* scratch) {
        if (hi - lo < least || lo >= hi) return;
        const std::size_t mid = lo + (hi - lo) / 2;
        state_[mid].store(static_cast<uint8_t>(1 + splitNode(records_.data(), lo, hi, scratch, true)),
                          std::memory_order_release);
        if (hi - lo < kParallelHalves) {
            splitLarge(lo, mid, least, scratch);
            splitLarge(mid + 1, hi, least, scratch);
            return;
        }
        parallelRange(
            0, 2,
            [&](std::size_t half) {
                half == 0 ? splitLarge(lo, mid, least, scratch) : splitLarge(mid + 1, hi, least, scratch);
            },
            1);
    }

    // PointIndex::nearest, step for step, on the nodes it reaches.
    std::size_t nearest(const Vec3f& query, std::size_t k, std::size_t* indices, float* distances) {
        struct Nodes {
            PartialTree& tree;
            int axis(uint32_t lo, uint32_t hi, uint32_t) { return tree.splitAt(lo, hi); }
            Vec3f point(uint32_t pos) const {
                const Record& r = tree.records_[pos];
                return Vec3f(r.c[0], r.c[1], r.c[2]);
            }
            uint32_t index(uint32_t pos) const { return tree.records_[pos].index; }
        } nodes{*this};
        return nearestInTree(static_cast<uint32_t>(records_.size()), query, k, indices, distances, nodes);
    }

private:
    static constexpr std::size_t kLocks = 64;
    std::vector<Record> records_;
    std::unique_ptr<std::atomic<uint8_t>[]> state_;  // per node: 0 not split, else 1 + its axis
    std::mutex locks_[kLocks];

    int splitAt(std::size_t lo, std::size_t hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        uint8_t s = state_[mid].load(std::memory_order_acquire);
        if (s != 0) return s - 1;
        // Split here on this thread: the lock is held over no parallel loop.
        std::lock_guard<std::mutex> hold(locks_[mid % kLocks]);
        s = state_[mid].load(std::memory_order_acquire);
        if (s != 0) return s - 1;
        const int axis = splitNode(records_.data(), lo, hi, nullptr, false);
        state_[mid].store(static_cast<uint8_t>(1 + axis), std::memory_order_release);
        return axis;
    }
};

// Nodes this large are split on all cores before the searches start; the
// smaller ones a search reaches it splits itself.
constexpr std::size_t kSplitFirst = std::size_t(1) << 15;

}  // namespace

PointIndex::PointIndex(std::vector<Vec3f> points) {
    const std::size_t n = points.size();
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

std::size_t PointIndex::nearest(const Vec3f& query, std::size_t k, std::size_t* indices, float* distances) const {
    struct Nodes {
        const PointIndex& index_;
        int axis(uint32_t, uint32_t, uint32_t pos) const { return index_.splitAxis_[pos]; }
        const Vec3f& point(uint32_t pos) const { return index_.points_[pos]; }
        uint32_t index(uint32_t pos) const { return index_.inputIndex_[pos]; }
    } nodes{*this};
    return nearestInTree(static_cast<uint32_t>(points_.size()), query, k, indices, distances, nodes);
}

std::size_t PointIndex::nearest(const Vec3f& query, std::size_t k, std::size_t* indices, double* distances) const {
    struct Nodes {
        const PointIndex& index_;
        int axis(uint32_t, uint32_t, uint32_t pos) const { return index_.splitAxis_[pos]; }
        const Vec3f& point(uint32_t pos) const { return index_.points_[pos]; }
        uint32_t index(uint32_t pos) const { return index_.inputIndex_[pos]; }
    } nodes{*this};
    return searchTree<double>(static_cast<uint32_t>(points_.size()), query, k, indices, distances, nodes);
}

void PointIndex::nearestWithoutTree(const std::vector<Vec3f>& points, const Vec3f* queries, std::size_t count,
                                    std::size_t k, std::size_t* indices, float* distances, std::size_t* found) {
    const std::size_t n = points.size();
    if (n > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("point index: " + std::to_string(n) +
                                " points are more than the 4294967295 an index holds");
    }
    if (count == 0) return;
    std::vector<Record> records = detail::touchedVector<Record>(n);
    constexpr std::size_t kBlock = 4096;
    std::vector<uint8_t> bad((n + kBlock - 1) / kBlock, 0);
    parallelRange(
        0, bad.size(),
        [&](std::size_t b) {
            bool nan = false;
            for (std::size_t i = b * kBlock, e = std::min(n, i + kBlock); i < e; ++i) {
                const Vec3f& p = points[i];
                records[i] = Record{{p.x, p.y, p.z}, static_cast<uint32_t>(i)};
                nan = nan || p.x != p.x || p.y != p.y || p.z != p.z;
            }
            bad[b] = nan ? 1 : 0;
        },
        1);
    if (std::find(bad.begin(), bad.end(), 1) != bad.end()) {
        // A NaN coordinate makes a box depend on the order it is scanned in:
        // only the whole build, in its own order, is the tree.
        std::vector<Record>().swap(records);
        const PointIndex index(points);
        parallelRange(
            0, count,
            [&](std::size_t q) { found[q] = index.nearest(queries[q], k, indices + q * k, distances + q * k); }, 1);
        return;
    }
    PartialTree tree(std::move(records));
    {
        std::vector<Record> scratch = detail::touchedVector<Record>(n >= kParallelSplit ? n : 0);
        tree.splitLarge(0, n, kSplitFirst, scratch.data());
    }
    parallelRange(
        0, count, [&](std::size_t q) { found[q] = tree.nearest(queries[q], k, indices + q * k, distances + q * k); },
        1);
}

std::size_t PointIndex::nearestOne(const Vec3f& query, float* distance) const {
    std::size_t index = std::numeric_limits<std::size_t>::max();
    float d = FLT_MAX;
    if (nearest(query, 1, &index, &d) == 0) return std::numeric_limits<std::size_t>::max();
    if (distance != nullptr) *distance = d;
    return index;
}

}  // namespace quorvane
