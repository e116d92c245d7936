#include <quorvane/growth/guide_binding.h>
#include <quorvane/foundation/parallel.h>

#include "foundation/geometry/nearest_list.h"
#include "foundation/strands/touched_arrays.h"
#include "guide_binding_internal.h"
#include "points_within.h"
#include "sort16.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {
namespace {

constexpr std::size_t kMaxCellGuides = 128;
static_assert(kMaxCellGuides % 4 == 0 && kMaxCellGuides <= 256,
              "a cell list pads to 4 and numbers its entries in bytes");
constexpr uint64_t kMaxCells = 262144;

}  // namespace

CandidateCells::~CandidateCells() { detail::giveWorkVector(coords_); }

void CandidateCells::clear() {
    detail::giveWorkVector(coords_);
    *this = CandidateCells();
}

std::size_t CandidateCells::cellOf(const Vec3f& p) const {
    auto axis = [&](float c, float o, uint64_t n) -> uint64_t {
        const double t = (static_cast<double>(c) - static_cast<double>(o)) * inverseCell_;
        if (!(t > 0.0)) return 0;
        const double limit = static_cast<double>(n - 1);
        // 0 < t < n - 1 here, well inside the signed range, whose conversion
        // is one instruction.
        return t >= limit ? n - 1 : std::min<uint64_t>(static_cast<uint64_t>(static_cast<int64_t>(t)), n - 1);
    };
    return static_cast<std::size_t>(axis(p.x, origin_.x, nx_) +
                                    nx_ * (axis(p.y, origin_.y, ny_) + ny_ * axis(p.z, origin_.z, nz_)));
}

void CandidateCells::build(const std::vector<Vec3f>& guideRoots, const PointIndex& guideIndex,
                           const std::vector<Vec3f>& strandRoots, const std::function<bool(std::size_t)>& needsBinding,
                           uint64_t capacity) {
    clear();
    capacity_ = capacity;
    const std::size_t G = guideRoots.size();
    if (capacity == 0 || G == 0 || strandRoots.empty()) return;
    for (const Vec3f& p : guideRoots)
        if (!finite(p)) return;
    const std::size_t n = strandRoots.size();
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<uint64_t> blockCount(blocks, 0);
    std::vector<Box> blockBox(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            // Counted locally: neighbouring blocks' totals share cache lines.
            const std::size_t end = std::min(n, (b + 1) * kBlock);
            uint64_t count = 0;
            Box local;
            for (std::size_t i = b * kBlock; i < end; ++i)
                if (finite(strandRoots[i]) && needsBinding(i)) {
                    ++count;
                    local.add(strandRoots[i]);
                }
            blockCount[b] = count;
            blockBox[b] = local;
        },
        1);
    uint64_t needing = 0;
    Box box;
    for (std::size_t b = 0; b < blocks; ++b)
        if (blockCount[b]) {
            needing += blockCount[b];
            box.add(blockBox[b]);
        }
    if (needing < kBlock || needing < 32 * static_cast<uint64_t>(G)) return;

    std::vector<float> nearestOther(G, 0.0f);
    parallelRange(
        0, G,
        [&](std::size_t g) {
            std::size_t idx[2];
            float d2[2];
            const std::size_t k = guideIndex.nearest(guideRoots[g], 2, idx, d2);
            nearestOther[g] = k == 2 ? std::sqrt(d2[1]) : 0.0f;
        },
        256);
    double sum = 0.0;
    for (float d : nearestOther) sum += d;
    double L = sum / static_cast<double>(G);
    // The box's sides in double: float roots far apart (+-3e38) have a side no float holds.
    const double extent[3] = {static_cast<double>(box.max.x) - static_cast<double>(box.min.x),
                              static_cast<double>(box.max.y) - static_cast<double>(box.min.y),
                              static_cast<double>(box.max.z) - static_cast<double>(box.min.z)};
    if (!(L > 0.0)) L = 0.03125 * std::max({extent[0], extent[1], extent[2]});
    if (!(L > 0.0)) L = 1.0;
    const double spacing = L;  // between neighbouring guides
    origin_ = box.min;

    std::unique_ptr<std::atomic<uint8_t>[]> occupied;
    std::size_t cellCount = 0;
    std::size_t occupiedCount = 0;
    int enlargements = 0;
    for (;;) {
        double cells[3];
        for (int a = 0; a < 3; ++a) {
            const double c = std::ceil(extent[a] / L);
            cells[a] = c > 1.0 ? c : 1.0;
        }
        if (cells[0] * cells[1] * cells[2] > static_cast<double>(kMaxCells)) {
            L *= 1.26;
            ++enlargements;
            continue;
        }
        nx_ = static_cast<uint64_t>(cells[0]);
        ny_ = static_cast<uint64_t>(cells[1]);
        nz_ = static_cast<uint64_t>(cells[2]);
        inverseCell_ = 1.0 / L;
        cellCount = static_cast<std::size_t>(nx_ * ny_ * nz_);
        occupied.reset(new std::atomic<uint8_t>[cellCount]);
        for (std::size_t c = 0; c < cellCount; ++c) occupied[c].store(0, std::memory_order_relaxed);
        // Strands of one cell may mark it at once: the marks are atomic byte
        // stores, and marking twice is marking once. A mark already made is
        // not stored again, so threads marking strands spread over the grid
        // (a coarse scalp) do not pass its cache lines to and fro.
        parallelRange(
            0, n,
            [&](std::size_t i) {
                if (finite(strandRoots[i]) && needsBinding(i)) {
                    std::atomic<uint8_t>& mark = occupied[cellOf(strandRoots[i])];
                    if (!mark.load(std::memory_order_relaxed)) mark.store(1, std::memory_order_relaxed);
                }
            },
            256);
        occupiedCount = 0;
        for (std::size_t c = 0; c < cellCount; ++c) occupiedCount += occupied[c].load(std::memory_order_relaxed);
        if (8 * occupiedCount <= needing || enlargements == 8) break;
        L *= 1.5;
        ++enlargements;
    }

    cellSlot_.assign(cellCount, -1);
    std::vector<std::size_t> cells;
    cells.reserve(occupiedCount);
    for (std::size_t c = 0; c < cellCount; ++c)
        if (occupied[c].load(std::memory_order_relaxed)) {
            cellSlot_[c] = static_cast<int32_t>(cells.size());
            cells.push_back(c);
        }
    const std::size_t slots = cells.size();
    slotCount_.assign(slots, -1);
    const double h = L * 0.5 * std::sqrt(3.0);
    const std::size_t groups = (slots + 63) / 64;
    // Each group's lists one after another: a vector per cell would cost
    // ten thousand allocations and frees a build.
    std::vector<std::vector<uint32_t>> groupLists(groups);
    const std::size_t cap = static_cast<std::size_t>(capacity);
    // A cell's list: every guide within W of its centre, W bounding from the
    // centre's cap nearest how far any of its roots' cap nearest can lie;
    // more than a list holds and the cell answers nothing. The guides within
    // W are gathered from a grid, nearest first.
    const PointsWithin within(guideRoots, 2.0 * spacing);
    if (!within.usable()) return;
    const std::size_t most = G <= kMaxCellGuides ? G : kMaxCellGuides - 1;
    parallelRange(
        0, groups,
        [&](std::size_t group) {
            std::vector<std::pair<float, uint32_t>> near;
            std::vector<float> d2;
            std::vector<uint32_t>& flat = groupLists[group];
            // Where the last cell found its cap nearest: a start for the next.
            double ask = 2.0 * spacing;
            const std::size_t end = std::min(slots, (group + 1) * 64);
            for (std::size_t slot = group * 64; slot < end; ++slot) {
                const std::size_t c = cells[slot];
                const uint64_t ix = c % nx_, iy = (c / nx_) % ny_, iz = c / (nx_ * ny_);
                // Held to the float range: a border cell of a huge box may centre past it.
                auto at = [&](float o, uint64_t i) {
                    const double c = static_cast<double>(o) + (static_cast<double>(i) + 0.5) * L;
                    return static_cast<float>(
                        std::min(std::max(c, -static_cast<double>(FLT_MAX)), static_cast<double>(FLT_MAX)));
                };
                const Vec3f centre(at(origin_.x, ix), at(origin_.y, iy), at(origin_.z, iz));
                // E: the distance of the centre's cap-th nearest guide, the
                // cap-th least of those within any radius holding cap of them.
                const std::size_t want = std::min<std::size_t>(cap, G);
                for (;;) {
                    near.clear();
                    within.gather(centre, ask * ask, G, near);
                    if (near.size() >= want) break;
                    ask = ask > 0.0 ? 2.0 * ask : spacing;  // infinite at last: every guide
                }
                d2.clear();
                for (const auto& entry : near) d2.push_back(entry.first);
                std::nth_element(d2.begin(), d2.begin() + static_cast<std::ptrdiff_t>(want - 1), d2.end());
                const double E = std::sqrt(static_cast<double>(d2[want - 1]));
                ask = E * 1.25;
                const double w = (E + 2.0 * h) * 1.001 + (E + L) * 1e-6;
                const double W = w * w;
                near.clear();
                if (!within.gather(centre, W, most, near)) continue;
                std::sort(near.begin(), near.end());
                for (const auto& entry : near) flat.push_back(entry.second);
                slotCount_[slot] = static_cast<int32_t>(near.size());
            }
        },
        1);
    idStart_.assign(slots + 1, 0);
    coordStart_.assign(slots + 1, 0);
    for (std::size_t slot = 0; slot < slots; ++slot) {
        const std::size_t c = slotCount_[slot] < 0 ? 0 : static_cast<std::size_t>(slotCount_[slot]);
        idStart_[slot + 1] = idStart_[slot] + static_cast<uint32_t>(c);
        coordStart_[slot + 1] = coordStart_[slot] + ((c + 3) / 4) * 12;
    }
    guideIds_.assign(idStart_[slots], 0);
    // Every coordinate is written below, the padding too.
    coords_ = detail::workVector<float>(coordStart_[slots]);
    parallelRange(
        0, groups,
        [&](std::size_t group) {
            const std::size_t end = std::min(slots, (group + 1) * 64);
            const uint32_t* list = groupLists[group].data();
            for (std::size_t slot = group * 64; slot < end; ++slot) {
                if (slotCount_[slot] < 0) continue;
                const std::size_t size = static_cast<std::size_t>(slotCount_[slot]);
                const std::size_t c4 = ((size + 3) / 4) * 4;
                float* xs = coords_.data() + coordStart_[slot];
                for (std::size_t j = 0; j < size; ++j) {
                    guideIds_[idStart_[slot] + j] = list[j];
                    const Vec3f& p = guideRoots[list[j]];
                    xs[j] = p.x;
                    xs[c4 + j] = p.y;
                    xs[2 * c4 + j] = p.z;
                }
                for (std::size_t j = size; j < c4; ++j) xs[j] = xs[c4 + j] = xs[2 * c4 + j] = 0.0f;
                list += size;
            }
        },
        1);
    ready_ = true;
}

int32_t CandidateCells::slotAt(const Vec3f& p) const {
    if (!ready_ || !finite(p)) return -1;
    const int32_t slot = cellSlot_[cellOf(p)];
    return slot < 0 || slotCount_[slot] < 0 ? -1 : slot;
}

void CandidateCells::prefetch(int32_t slot) const {
#if defined(__GNUC__)
    if (slot < 0 || slotCount_[slot] <= 0) return;
    const std::size_t c4 = ((static_cast<std::size_t>(slotCount_[slot]) + 3) / 4) * 4;
    const float* xs = coords_.data() + coordStart_[slot];
    // The three coordinate rows and the ids, a cache line at a time.
    for (std::size_t k = 0; k < 3 * c4; k += 16) __builtin_prefetch(xs + k);
    const uint32_t* ids = guideIds_.data() + idStart_[slot];
    for (std::size_t k = 0; k < c4; k += 16) __builtin_prefetch(ids + k);
#else
    (void)slot;
#endif
}

bool CandidateCells::query(const Vec3f& p, uint32_t* guides, float* squaredDistances, std::size_t* count) const {
    return queryIn(slotAt(p), p, guides, squaredDistances, count);
}

bool CandidateCells::queryIn(int32_t slot, const Vec3f& p, uint32_t* guides, float* squaredDistances,
                             std::size_t* count) const {
    if (slot < 0) return false;
    const std::size_t c = static_cast<std::size_t>(slotCount_[slot]);
    const std::size_t c4 = ((c + 3) / 4) * 4;
    const float* xs = coords_.data() + coordStart_[slot];
    const uint32_t* ids = guideIds_.data() + idStart_[slot];
    const std::size_t n = static_cast<std::size_t>(capacity_);
    // A list holds at most kMaxCellGuides guides (padded to 4).
    alignas(16) float d[kMaxCellGuides];
    for (std::size_t b = 0; b < c4; b += 4)
        for (int l = 0; l < 4; ++l) {
            const float dx = xs[b + l] - p.x, dy = xs[c4 + b + l] - p.y, dz = xs[2 * c4 + b + l] - p.z;
            d[b + l] = (dx * dx + dy * dy) + dz * dz;
        }
    // The kept ones are the n first of the list stably sorted by distance.
    // Any n entries bound the n-th distance: an entry farther than each of
    // the list's first n has n entries before it and cannot be kept, so the
    // insertion below sees only the others, in list order.
    const std::size_t head = std::min(c, n);
#if defined(__SSE2__)
    // Up to 16 kept: the first n sorted at once by a network, the others
    // offered after them. Equal distances may come out in another order than
    // the list's; the binding hands every strand with equal distances among
    // its kept ones to the tree, and the last kept one's guide it never reads.
    if (n <= 16) {
        // The head's lanes, the rest infinite; their greatest is the bound
        // (max keeps the bound where a lane is NaN, as std::max does). Each
        // key is a distance with its list index in the low four bits, so
        // that the network sorts keys alone.
        const __m128 infinite = _mm_set1_ps(kInfinity);
        const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
        const __m128i heads = _mm_set1_epi32(static_cast<int32_t>(head));
        const __m128i high = _mm_set1_epi32(~15);
        detail::Sixteen sorted;
        __m128 most = _mm_setzero_ps();
        for (int r = 0; r < 4; ++r) {
            if (static_cast<std::size_t>(4 * r) >= head) {
                sorted.k[r] = infinite;
                continue;
            }
            const __m128i index = _mm_add_epi32(lane, _mm_set1_epi32(4 * r));
            const __m128 in = _mm_castsi128_ps(_mm_cmplt_epi32(index, heads));
            const __m128 dr = _mm_load_ps(d + 4 * r);
            most = _mm_max_ps(_mm_and_ps(in, dr), most);
            const __m128 key = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(_mm_castps_si128(dr), high), index));
            sorted.k[r] = detail::pick(in, infinite, key);
        }
        const float bound = greatestLane(most);
        if (bound < kInfinity) {
            detail::sort16(sorted);
            alignas(16) uint32_t keys[16];
            for (int r = 0; r < 4; ++r) _mm_store_ps(reinterpret_cast<float*>(keys) + 4 * r, sorted.k[r]);
            for (std::size_t i = 0; i < head; ++i) {
                const std::size_t j = keys[i] & 15u;
                squaredDistances[i] = d[j];
                guides[i] = ids[j];
            }
            // Keys alike but for their low bits may stand out of order: put
            // right by the whole distance, when a neighbour is less than the
            // one before it.
            bool disordered = false;
            std::size_t i = 1;
            for (; i + 4 <= head; i += 4)
                disordered |= _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(squaredDistances + i),
                                                           _mm_loadu_ps(squaredDistances + i - 1))) != 0;
            for (; i < head; ++i) disordered |= squaredDistances[i] < squaredDistances[i - 1];
            if (disordered)
                for (i = 1; i < head; ++i)
                    for (std::size_t at = i; at > 0 && squaredDistances[at] < squaredDistances[at - 1]; --at) {
                        std::swap(squaredDistances[at], squaredDistances[at - 1]);
                        std::swap(guides[at], guides[at - 1]);
                    }
            std::size_t kept = head;
            // The rest four at a time: only those within the bound are offered,
            // in list order.
            const __m128 bounds = _mm_set1_ps(bound);
            for (std::size_t b = head & ~std::size_t(3); b < c; b += 4) {
                unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(_mm_load_ps(d + b), bounds)));
                if (b < head) mask &= ~0u << (head - b);
                if (c - b < 4) mask &= (1u << (c - b)) - 1u;
                for (; mask; mask &= mask - 1) {
                    const std::size_t j = b + static_cast<std::size_t>(__builtin_ctz(mask));
                    detail::offerNearest(squaredDistances, guides, kept, n, d[j], ids[j]);
                }
            }
            *count = kept;
            return true;
        }
    }
#endif
    float bound = 0.0f;
    for (std::size_t j = 0; j < head; ++j) bound = std::max(bound, d[j]);
    uint8_t order[kMaxCellGuides];
    std::size_t m = 0;
    for (std::size_t j = 0; j < head; ++j) order[m++] = static_cast<uint8_t>(j);
    for (std::size_t j = head; j < c; ++j) {
        order[m] = static_cast<uint8_t>(j);
        m += d[j] <= bound ? 1 : 0;
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const std::size_t j = order[k];
        detail::offerNearest(squaredDistances, guides, kept, n, d[j], ids[j]);
    }
    *count = kept;
    return true;
}

}  // namespace quorvane
