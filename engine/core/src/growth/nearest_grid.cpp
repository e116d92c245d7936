#include "growth/nearest_grid.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace quorvane {
namespace {

// Rows of cells (y, z) the grid may hold, a few per point; past that (points
// scattered far apart) the tree serves.
constexpr double kRowsPerPoint = 4.0;
constexpr double kMinRows = 1 << 20;
constexpr double kMaxAxisCells = 1 << 21;
// Reach widenings before a query leaves the answer to the tree.
constexpr int kMaxWidenings = 3;
// Points within the reach a query may meet before it leaves the answer to the tree.
constexpr std::size_t kMaxMet = 192;

bool finitePoint(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A point's cell key and index; ordered by key, then index.
struct Keyed {
    uint64_t key;
    uint32_t index;
    bool operator<(const Keyed& o) const { return key < o.key || (key == o.key && index < o.index); }
};

// Merges the sorted runs a and b into out in pieces on all cores, each
// piece's first element found on the merge path. The order is total (every
// index differs), so the result is std::merge's.
void mergeOnAllCores(const Keyed* a, std::size_t na, const Keyed* b, std::size_t nb, Keyed* out) {
    constexpr std::size_t kPiece = 1 << 15;
    const std::size_t total = na + nb;
    // How many of the first t merged elements come from a.
    auto fromA = [&](std::size_t t) {
        std::size_t lo = t > nb ? t - nb : 0, hi = std::min(t, na);
        while (lo < hi) {
            const std::size_t i = lo + (hi - lo) / 2;
            if (b[t - i - 1] < a[i])
                hi = i;
            else
                lo = i + 1;
        }
        return lo;
    };
    parallelRange(
        0, (total + kPiece - 1) / kPiece,
        [&](std::size_t p) {
            const std::size_t t0 = p * kPiece, t1 = std::min(total, t0 + kPiece);
            const std::size_t a0 = fromA(t0), a1 = fromA(t1);
            std::merge(a + a0, a + a1, b + (t0 - a0), b + (t1 - a1), out + t0);
        },
        1);
}

// Sorts in pieces on all cores, then merges the pieces pairwise, each merge
// on all cores; the order is total, so the result is std::sort's. other is
// scratch of the same length.
void sortKeyed(Keyed* v, Keyed* other, std::size_t n) {
    constexpr std::size_t kPiece = 1 << 16;
    if (n <= kPiece) {
        std::sort(v, v + n);
        return;
    }
    const std::size_t pieces = (n + kPiece - 1) / kPiece;
    parallelRange(
        0, pieces, [&](std::size_t k) { std::sort(v + k * kPiece, v + std::min(n, (k + 1) * kPiece)); }, 1);
    Keyed* from = v;
    Keyed* to = other;
    for (std::size_t width = kPiece; width < n; width *= 2) {
        for (std::size_t a = 0; a < n; a += 2 * width) {
            const std::size_t b = std::min(n, a + width), e = std::min(n, a + 2 * width);
            mergeOnAllCores(from + a, b - a, from + b, e - b, to + a);
        }
        std::swap(from, to);
    }
    if (from != v) parallelRange(0, pieces, [&](std::size_t k) {
        std::copy(from + k * kPiece, from + std::min(n, (k + 1) * kPiece), v + k * kPiece);
    }, 1);
}

}  // namespace

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline int64_t NearestGrid::coordinate(double v, int axis) const {
    const double t = std::floor((v - origin_[axis]) * inverse_);
    if (t < 0.0) return -1;
    if (t >= static_cast<double>(dims_[axis])) return dims_[axis];
    return static_cast<int64_t>(t);
}

NearestGrid::NearestGrid(const std::vector<Vec3f>& points, float cell, float reach) : count_(points.size()) {
    const std::size_t n = points.size();
    if (n == 0 || n > 0xFFFFFFFEull || !(cell > 0.0f) || !std::isfinite(cell) || !(reach > 0.0f) ||
        !std::isfinite(reach))
        return;
    // The box, block by block on all cores.
    constexpr std::size_t kBlock = 1 << 14;
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<float> boxes(6 * blocks);
    std::vector<uint8_t> bad(blocks, 0);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            float* box = boxes.data() + 6 * b;
            const Vec3f& f = points[b * kBlock];
            box[0] = box[3] = f.x, box[1] = box[4] = f.y, box[2] = box[5] = f.z;
            for (std::size_t i = b * kBlock, e = std::min(n, i + kBlock); i < e; ++i) {
                const Vec3f& p = points[i];
                if (!finitePoint(p)) bad[b] = 1;
                box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y), box[2] = std::min(box[2], p.z);
                box[3] = std::max(box[3], p.x), box[4] = std::max(box[4], p.y), box[5] = std::max(box[5], p.z);
            }
        },
        1);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t b = 0; b < blocks; ++b) {
        if (bad[b]) return;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], static_cast<double>(boxes[6 * b + a]));
            hi[a] = std::max(hi[a], static_cast<double>(boxes[6 * b + 3 + a]));
        }
    }
    cell_ = cell;
    inverse_ = 1.0 / cell_;
    reach_ = reach;
    for (int a = 0; a < 3; ++a) {
        origin_[a] = lo[a];
        const double d = std::floor((hi[a] - lo[a]) * inverse_) + 1.0;
        if (!(d <= kMaxAxisCells)) return;
        dims_[a] = static_cast<int64_t>(d);
    }
    if (static_cast<double>(dims_[1]) * static_cast<double>(dims_[2]) >
        std::max(kRowsPerPoint * static_cast<double>(n), kMinRows))
        return;
    const uint64_t nx = static_cast<uint64_t>(dims_[0]);
    const uint64_t rows = static_cast<uint64_t>(dims_[1] * dims_[2]);
    // Left uninitialised: every element is written on all cores.
    std::unique_ptr<Keyed[]> keyed(new Keyed[n]);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const Vec3f& p = points[i];
            const uint64_t x = static_cast<uint64_t>(coordinate(p.x, 0));
            const uint64_t y = static_cast<uint64_t>(coordinate(p.y, 1));
            const uint64_t z = static_cast<uint64_t>(coordinate(p.z, 2));
            keyed[i] = {x + nx * (y + static_cast<uint64_t>(dims_[1]) * z), static_cast<uint32_t>(i)};
        },
        4096);
    {
        std::unique_ptr<Keyed[]> scratch(new Keyed[n]);
        sortKeyed(keyed.get(), scratch.get(), n);
    }
    points_.resize(n);
    index_.resize(n);
    parallelRange(
        0, n,
        [&](std::size_t j) {
            index_[j] = keyed[j].index;
            points_[j] = points[keyed[j].index];
        },
        4096);
    // The occupied cells: each block counts the cells that start in it, then
    // writes them at its offset; a row's first cell is the first cell at or
    // past the row.
    constexpr std::size_t kCellBlock = 1 << 14;
    const std::size_t cellBlocks = (n + kCellBlock - 1) / kCellBlock;
    std::vector<uint32_t> startsBefore(cellBlocks + 1, 0);
    auto starts = [&](std::size_t j) { return j == 0 || keyed[j].key != keyed[j - 1].key; };
    parallelRange(
        0, cellBlocks,
        [&](std::size_t b) {
            uint32_t c = 0;
            for (std::size_t j = b * kCellBlock, e = std::min(n, j + kCellBlock); j < e; ++j) c += starts(j) ? 1 : 0;
            startsBefore[b + 1] = c;
        },
        1);
    for (std::size_t b = 0; b < cellBlocks; ++b) startsBefore[b + 1] += startsBefore[b];
    const std::size_t cells = startsBefore[cellBlocks];
    cellX_.resize(cells);
    cellBegin_.resize(cells + 1);
    rowFirst_.resize(rows + 1);
    parallelRange(
        0, cellBlocks,
        [&](std::size_t b) {
            std::size_t c = startsBefore[b];
            for (std::size_t j = b * kCellBlock, e = std::min(n, j + kCellBlock); j < e; ++j) {
                if (!starts(j)) continue;
                cellX_[c] = static_cast<uint32_t>(keyed[j].key % nx);
                cellBegin_[c] = static_cast<uint32_t>(j);
                ++c;
            }
        },
        1);
    cellBegin_[cells] = static_cast<uint32_t>(n);
    auto rowOf = [&](std::size_t c) { return keyed[cellBegin_[c]].key / nx; };
    parallelRange(
        0, cells + 1,
        [&](std::size_t c) {
            const uint64_t from = c == 0 ? 0 : rowOf(c - 1) + 1;
            const uint64_t to = c == cells ? rows : rowOf(c);
            for (uint64_t r = from; r <= to; ++r) rowFirst_[r] = static_cast<uint32_t>(c);
        },
        4096);
    usable_ = true;
}

bool NearestGrid::nearest(const Vec3f& q, std::size_t k, uint32_t* indices, std::size_t* found) const {
    if (!usable_ || k == 0 || k > kMaxNearest || !finitePoint(q)) return false;
    const double qd[3] = {q.x, q.y, q.z};
    const std::size_t want = std::min(k, count_);
    // The nearest `want` points met within the reach, ascending, and the
    // smallest distance of any other point met there: only points within the
    // reach can be the answer or tie it.
    float d2[kMaxNearest];
    uint32_t at[kMaxNearest];
    const uint32_t* xs = cellX_.data();
    double reach = reach_;
    for (int attempt = 0; attempt <= kMaxWidenings; ++attempt, reach *= 1.6) {
        std::size_t m = 0;
        // Every cell that comes within the reach (widened against rounding)
        // is read, so every point left unread lies beyond it.
        const double wide = reach * (1.0 + 1e-5) + 1e-6 * cell_;
        const double wide2 = wide * wide;
        int64_t lo[3], hi[3];
        bool whole = true;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::max<int64_t>(coordinate(qd[a] - wide, a), 0);
            hi[a] = std::min<int64_t>(coordinate(qd[a] + wide, a), dims_[a] - 1);
            whole = whole && lo[a] == 0 && hi[a] == dims_[a] - 1;
        }
        // Unless every cell is read, a point counts only inside the reach.
        const float inside = whole ? std::numeric_limits<float>::infinity() : static_cast<float>(reach * reach);
        auto slab = [&](int a, int64_t i) {
            const double from = origin_[a] + static_cast<double>(i) * cell_;
            const double g = qd[a] < from ? from - qd[a] : qd[a] - (from + cell_);
            return g > 0.0 ? g * g : 0.0;
        };
        bool overflow = false;
        std::size_t kept = 0;
        float passed = std::numeric_limits<float>::infinity();
        for (int64_t z = lo[2]; z <= hi[2] && !overflow; ++z) {
            const double gz = slab(2, z);
            if (gz > wide2) continue;
            for (int64_t y = lo[1]; y <= hi[1]; ++y) {
                const double gyz = gz + slab(1, y);
                if (gyz > wide2) continue;
                const uint64_t row = static_cast<uint64_t>(y) + static_cast<uint64_t>(dims_[1]) * static_cast<uint64_t>(z);
                const uint32_t first = rowFirst_[row], last = rowFirst_[row + 1];
                if (first == last) continue;
                const double w = std::sqrt(wide2 - gyz);
                const int64_t x0 = std::max<int64_t>(coordinate(qd[0] - w, 0), lo[0]);
                const int64_t x1 = std::min<int64_t>(coordinate(qd[0] + w, 0), hi[0]);
                if (x0 > x1) continue;
                const uint32_t* c0 = std::lower_bound(xs + first, xs + last, static_cast<uint32_t>(x0));
                // A few cells at most: walked, not searched.
                const uint32_t* c1 = c0;
                while (c1 != xs + last && *c1 <= static_cast<uint64_t>(x1)) ++c1;
                const uint32_t begin = cellBegin_[static_cast<std::size_t>(c0 - xs)];
                const uint32_t end = cellBegin_[static_cast<std::size_t>(c1 - xs)];
                if (end - begin > kMaxMet - m) {
                    overflow = true;
                    break;
                }
                for (uint32_t j = begin; j < end; ++j) {
                    const Vec3f& p = points_[j];
                    const float dx = q.x - p.x;
                    const float dy = q.y - p.y;
                    const float dz = q.z - p.z;
                    const float d = (dy * dy + dx * dx) + dz * dz;
                    if (!(d < inside)) continue;
                    ++m;
                    // Kept: the nearest `want` in ascending order (an equal
                    // distance after those it equals); passed: the nearest
                    // of the others.
                    std::size_t w = kept;
                    if (kept < want) {
                        ++kept;
                    } else if (d < d2[want - 1]) {
                        passed = std::min(passed, d2[want - 1]);
                        w = want - 1;
                    } else {
                        passed = std::min(passed, d);
                        continue;
                    }
                    while (w > 0 && d2[w - 1] > d) {
                        d2[w] = d2[w - 1];
                        at[w] = at[w - 1];
                        --w;
                    }
                    d2[w] = d;
                    at[w] = j;
                }
            }
        }
        if (overflow) return false;
        // Points left unread lie beyond the reach: the answer is complete when
        // it has its k points inside it, or when every cell was read.
        if (m < want) {
            if (whole) return false;
            continue;
        }
        // A point that shares its distance within the answer or at its last
        // place leaves the order to the tree.
        bool tie = passed == d2[want - 1];
        for (std::size_t i = 1; i < want; ++i) tie = tie || d2[i] == d2[i - 1];
        if (tie) return false;
        for (std::size_t i = 0; i < want; ++i) indices[i] = index_[at[i]];
        *found = want;
        return true;
    }
    return false;
}

}  // namespace quorvane
