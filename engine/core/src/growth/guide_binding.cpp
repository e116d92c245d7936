#include <quorvane/guide_binding.h>
#include <quorvane/hash.h>
#include <quorvane/parallel.h>
#include <quorvane/surface_fronts.h>
#include <quorvane/surface_graph.h>

#include "foundation/nearest_list.h"
#include "foundation/touched_arrays.h"
#include "points_within.h"
#include "sort16.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The reach query keeps its results on the stack: the guide and 16 neighbours.
constexpr std::size_t kReachNeighbours = 16;
// neighbors 16 gives 66 candidates; one more is asked to know the radius.
constexpr std::size_t kMaxCandidates = 67;
constexpr std::size_t kBlock = 4096;
constexpr std::size_t kMaxCellGuides = 128;
static_assert(kMaxCellGuides % 4 == 0 && kMaxCellGuides <= 256,
              "a cell list pads to 4 and numbers its entries in bytes");
constexpr uint64_t kMaxCells = 262144;

std::atomic<uint64_t> gBuildCount{0};
std::atomic<uint64_t> gBuildTotal{0};
std::atomic<bool> gCellsOff{false};

bool finite(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

float powerOf(float x, float exponent) {
    if (exponent == 2.0f) return x * x;
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(exponent)));
}

struct Box {
    Vec3f min{FLT_MAX, FLT_MAX, FLT_MAX};
    Vec3f max{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    void add(const Vec3f& p) {
        min = Vec3f(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
        max = Vec3f(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
    }
    void add(const Box& b) {
        add(b.min);
        add(b.max);
    }
};

float boxGapSq(const Vec3f& amin, const Vec3f& amax, const Vec3f& bmin, const Vec3f& bmax) {
    auto gap = [](float aMin, float aMax, float bMin, float bMax) {
        return std::max({aMin - bMax, 0.0f, bMin - aMax});
    };
    const float x = gap(amin.x, amax.x, bmin.x, bmax.x);
    const float y = gap(amin.y, amax.y, bmin.y, bmax.y);
    const float z = gap(amin.z, amax.z, bmin.z, bmax.z);
    return (x * x + y * y) + z * z;
}

float pointBoxSq(const Vec3f& p, const Box& b) { return boxGapSq(p, p, b.min, b.max); }

uint32_t bitsOf(float f) { return floatBits(f); }

// Whether a row's turn goes into its chunk's sparse list of turns.
bool listsTurn(float turn) { return turn != 0.0f || std::isnan(turn); }

#if defined(__SSE2__)
// The greatest of four lanes holding no NaN.
float greatestLane(__m128 x) {
    x = _mm_max_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_max_ss(x, _mm_shuffle_ps(x, x, 1)));
}
#endif

}  // namespace

uint64_t candidateCountFor(const BindSettings& s, uint64_t guideCount) {
    const uint64_t nearest = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(s.neighbors, 0)), guideCount);
    if (s.nearestOnly && !s.parts && !s.followSurface) return std::min<uint64_t>(1, guideCount);
    return std::min<uint64_t>(std::max<uint64_t>(4 * nearest + 2, 8), guideCount);
}

BindSettings makeBindSettings(int64_t neighbors, double smoothness, uint64_t guideCount, bool parts, bool followSurface,
                              float limitDistance) {
    BindSettings s;
    s.neighbors = neighbors;
    s.nearestCount = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(neighbors, 0)), guideCount);
    s.nearestOnly = neighbors == 1;
    float sm = static_cast<float>(smoothness);
    if (!std::isnan(sm)) sm = std::min(std::max(sm, 0.0f), 1.0f);
    if (sm != 0.5f) {
        if (sm < 0.5f) {
            s.reach = std::max(((sm + 1.0f) / 1.5f) * 1.5f, 1.0f);
            s.exponent = 2.0f * (3.0f - 4.0f * sm);
        } else {
            s.reach = std::max(((sm - 0.5f) * 2.0f + 1.0f) * 1.5f, 1.0f);
            s.exponent = 2.0f * (1.0f - (sm - 0.5f));
        }
    }
    s.parts = parts;
    s.followSurface = followSurface;
    s.limitDistance = followSurface ? limitDistance : 0.0f;
    s.candidateCount = candidateCountFor(s, guideCount);
    return s;
}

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

void computeGuideReach(const GuidePool& pool, float reachFactor, std::vector<float>& reach,
                       std::vector<float>* frontReach) {
    const std::size_t S = static_cast<std::size_t>(std::min<uint64_t>(pool.settings.nearestCount, kReachNeighbours));
    const bool write = !pool.settings.nearestOnly;
    parallelRange(
        0, pool.positions.size(),
        [&](std::size_t a) {
            std::size_t idx[kReachNeighbours + 1];
            float d2[kReachNeighbours + 1];
            const std::size_t k = pool.index->nearest(pool.positions[a], S + 1, idx, d2);
            if (k <= S) return;
            const float e = std::sqrt(d2[S]) * reachFactor;
            const std::size_t g = pool.guides.empty() ? a : pool.guides[a];
            if (write) reach[g] = e;
            if (frontReach) (*frontReach)[g] = std::max((*frontReach)[g], e);
        },
        256);
}

namespace {

// Room for the roots of kMaxCandidates values taken four at a time.
constexpr std::size_t kRootRoom = (kMaxCandidates + 3) / 4 * 4;

// The square roots of n values (n <= kMaxCandidates), four at a time where
// the processor has it: the same correctly rounded roots as std::sqrt.
void rootsOf(const float* x, std::size_t n, float* out) {
    std::size_t j = 0;
#if defined(__SSE__)
    for (; j + 4 <= n; j += 4) _mm_storeu_ps(out + j, _mm_sqrt_ps(_mm_loadu_ps(x + j)));
#endif
    for (; j < n; ++j) out[j] = std::sqrt(x[j]);
}

// blendWeights from the roots of d2 and of the straight distances.
float blendWeightsOf(const float* dRoot, const float* reach, std::size_t count, std::size_t m, float exponent,
                     float* weights, const float* straightRoot) {
    alignas(16) float w[kRootRoom];
    float coverage = 0.0f;
    float wmax = 0.0f;
    std::size_t j = 0;
#if defined(__SSE2__)
    // Four at a time, each lane through the operations of the loop below.
    // The greatest weight and coverage come out the same in any order: no
    // lane takes a NaN (max keeps the running value, as std::max does) and
    // no weight is -0; an unbounded reach makes the coverage 1, which no
    // finite one's (R - d) / R, at most 1, exceeds.
    {
        const __m128 tiny = _mm_set1_ps(1e-6f), one = _mm_set1_ps(1.0f), infinite = _mm_set1_ps(kInfinity);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 most = _mm_setzero_ps(), covered = _mm_setzero_ps(), unbounded = _mm_setzero_ps();
        for (; j + 4 <= count; j += 4) {
            const __m128 d = _mm_loadu_ps(dRoot + j), R = _mm_loadu_ps(reach + j);
            const __m128 dm = _mm_max_ps(tiny, d);  // std::max(d, 1e-6f), NaN kept
            const __m128 finite = _mm_cmplt_ps(_mm_and_ps(R, magnitude), infinite);
            const __m128 within = _mm_and_ps(finite, _mm_cmpgt_ps(R, d));
            const __m128 gap = _mm_sub_ps(R, d);
            const __m128 near = _mm_div_ps(gap, _mm_mul_ps(R, dm));
            const __m128 far = _mm_div_ps(one, dm);
            const __m128 wj = _mm_or_ps(_mm_and_ps(within, near), _mm_andnot_ps(finite, far));
            _mm_storeu_ps(w + j, wj);
            most = _mm_max_ps(wj, most);
            covered = _mm_max_ps(_mm_and_ps(within, _mm_div_ps(gap, R)), covered);
            unbounded = _mm_or_ps(unbounded, _mm_andnot_ps(finite, one));
        }
        wmax = greatestLane(most);
        coverage = _mm_movemask_ps(_mm_cmpeq_ps(unbounded, one)) ? 1.0f : greatestLane(covered);
    }
#endif
    for (; j < count; ++j) {
        const float d = dRoot[j];
        const float R = reach[j];
        if (!std::isfinite(R)) {
            w[j] = 1.0f / std::max(d, 1e-6f);
            coverage = 1.0f;
        } else if (R > d) {
            w[j] = (R - d) / (R * std::max(d, 1e-6f));
            coverage = std::max(coverage, (R - d) / R);
        } else {
            w[j] = 0.0f;
        }
        wmax = std::max(wmax, w[j]);
    }
    // The powers go straight into weights, which the blend below then scales
    // in place, each weight from its own power.
    float* const b = weights;
    j = 0;
#if defined(__SSE2__)
    if (exponent == 2.0f && wmax > 0.0f) {
        const __m128 top = _mm_set1_ps(wmax);
        for (; j + 4 <= count; j += 4) {
            const __m128 r = _mm_div_ps(_mm_load_ps(w + j), top);
            _mm_storeu_ps(b + j, _mm_and_ps(_mm_cmpgt_ps(r, _mm_setzero_ps()), _mm_mul_ps(r, r)));
        }
    }
#endif
    for (; j < count; ++j) {
        const float r = wmax > 0.0f ? w[j] / wmax : 0.0f;
        b[j] = wmax > 0.0f && r > 0.0f ? powerOf(r, exponent) : 0.0f;
    }
    float sum = 0.0f;
    for (j = 0; j < count; ++j) sum += b[j];
    const float Q = std::min(4.0f * coverage, 1.0f);
    if (!(Q < 1.0f)) return coverage;
    m = std::min(m, count);
    const float Rp = m < count ? straightRoot[m] : kInfinity;
    float f[kMaxCandidates];
    float fmax = 0.0f;
    for (std::size_t j = 0; j < m; ++j) {
        const float x = std::max(straightRoot[j], 1e-6f);
        if (!std::isfinite(Rp))
            f[j] = 1.0f / x;
        else
            f[j] = Rp > x ? (Rp - x) / (x * Rp) : 0.0f;
        fmax = std::max(fmax, f[j]);
    }
    float total = 0.0f;
    for (std::size_t j = 0; j < m; ++j) {
        const float r = fmax > 0.0f ? f[j] / fmax : 0.0f;
        f[j] = fmax > 0.0f && r > 0.0f ? powerOf(r, exponent) : 0.0f;
        total += f[j];
    }
    for (std::size_t j = 0; j < count; ++j) {
        if (sum > 0.0f) {
            const float fall = j < m ? (total > 0.0f ? (1.0f - Q) / total : 0.0f) * f[j] : 0.0f;
            weights[j] = (Q / sum) * b[j] + fall;
        } else {
            weights[j] = j < m ? f[j] : 0.0f;
        }
    }
    return coverage;
}

}  // namespace

float blendWeights(const float* d2, const float* reach, std::size_t count, std::size_t m, float exponent,
                   float* weights, const float* straightD2) {
    float dRoot[kRootRoom];
    rootsOf(d2, count, dRoot);
    float straightRoot[kRootRoom];
    if (straightD2) rootsOf(straightD2, count, straightRoot);
    return blendWeightsOf(dRoot, reach, count, m, exponent, weights, straightD2 ? straightRoot : dRoot);
}

std::size_t quantizeWeights(uint32_t* guides, float* weights, float* turns, std::size_t count, uint16_t* stored) {
    std::size_t keep[kMaxCandidates];
    alignas(16) float kw[kRootRoom];  // the kept ones' weights
    std::size_t kept = 0;
    double s = 0.0;
    std::size_t j = 0;
#if defined(__SSE2__)
    // The positive ones found four at a time, summed in the same order.
    for (; j + 4 <= count && kept + 4 <= kMaxCandidates; j += 4)
        for (unsigned mask = static_cast<unsigned>(
                 _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(weights + j), _mm_setzero_ps())));
             mask; mask &= mask - 1) {
            const std::size_t at = j + static_cast<std::size_t>(__builtin_ctz(mask));
            keep[kept] = at;
            kw[kept++] = weights[at];
            s += weights[at];
        }
#endif
    for (; j < count && kept < kMaxCandidates; ++j)
        if (weights[j] > 0.0f) {
            keep[kept] = j;
            kw[kept++] = weights[j];
            s += weights[j];
        }
    if (kept == 0 || !std::isfinite(s)) return 0;
    alignas(16) int32_t a[kRootRoom];
    alignas(16) float r[kRootRoom];
    const float scale = static_cast<float>(65536.0 / s);
    std::size_t k = 0;
    int64_t T = 0;
#if defined(__SSE2__)
    // As the loop below: std::min(x, 65536) keeps x unless 65536 < x, and
    // b + 0.5 (at most 65536.5) truncates alike to 32 bits. A lane sums at
    // most 17 of these: 32 bits hold it.
    {
        const __m128 top = _mm_set1_ps(65536.0f);
        __m128i total = _mm_setzero_si128();
        for (; k + 4 <= kept; k += 4) {
            const __m128 b = _mm_min_ps(top, _mm_mul_ps(_mm_set1_ps(scale), _mm_load_ps(kw + k)));
            const __m128i ak = _mm_cvttps_epi32(_mm_add_ps(b, _mm_set1_ps(0.5f)));
            _mm_store_si128(reinterpret_cast<__m128i*>(a + k), ak);
            _mm_store_ps(r + k, _mm_sub_ps(b, _mm_cvtepi32_ps(ak)));
            total = _mm_add_epi32(total, ak);
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
        T = int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    for (; k < kept; ++k) {
        const float b = std::min(scale * kw[k], 65536.0f);
        a[k] = static_cast<int32_t>(b + 0.5f);
        r[k] = b - static_cast<float>(a[k]);
        T += a[k];
    }
    for (; T < 65536; ++T) {
        std::size_t best = 0;
        for (std::size_t q = 1; q < kept; ++q)
            if (r[q] > r[best]) best = q;
        a[best] += 1;
        r[best] -= 1.0f;
    }
    for (; T > 65536; --T) {
        std::size_t best = kept;
        for (std::size_t q = 0; q < kept; ++q)
            if (a[q] != 0 && (best == kept || r[q] < r[best])) best = q;
        a[best] -= 1;
        r[best] += 1.0f;
    }
    std::size_t rows = 0;
    for (k = 0; k < kept; ++k) {
        if (a[k] == 0) continue;
        guides[rows] = guides[keep[k]];
        turns[rows] = turns[keep[k]];
        stored[rows] = static_cast<uint16_t>(a[k] - 1);
        ++rows;
    }
    return rows;
}

namespace {

struct StrandResult {
    std::size_t rows = 0;
    uint32_t guides[kMaxCandidates];
    uint16_t weights[kMaxCandidates];
    float turns[kMaxCandidates];
    float nearestSq = 0.0f;
    float radiusSq = kInfinity;
    bool radiusValid = false;
    bool turned = false;  // false: every row's turn is 0
};

struct BuildContext {
    const BindingInputs& inputs;
    const std::vector<GuidePool>& pools;
    const std::vector<float>& guideReach;
    const std::vector<float>* guideWeights;
    const SurfaceFronts* fronts;
};

// slot: the pool's candidate list for the root (CandidateCells::slotAt).
void searchStrand(const BuildContext& ctx, const GuidePool& pool, const Vec3f& root, int32_t slot,
                  const StrandRoot& onScalp, StrandResult& out) {
    // Only the first rows of the arrays are ever read.
    out.rows = 0;
    out.turned = false;
    out.nearestSq = 0.0f;
    out.radiusSq = kInfinity;
    out.radiusValid = false;
    const BindSettings& s = pool.settings;
    const std::size_t g = static_cast<std::size_t>(std::min<uint64_t>(s.candidateCount, kMaxCandidates - 1));
    if (g == 0 || !pool.index || pool.index->size() == 0) return;
    uint32_t cand[kMaxCandidates];
    float d2[kMaxCandidates];
    std::size_t found = 0;
    if (!pool.cells.queryIn(slot, root, cand, d2, &found)) {
        std::size_t idx[kMaxCandidates];
        found = pool.index->nearest(root, g + 1, idx, d2);
        for (std::size_t j = 0; j < found; ++j) cand[j] = static_cast<uint32_t>(idx[j]);
    }
    bool tie = false;
    {
        std::size_t j = 1;
#if defined(__SSE2__)
        for (; j + 4 <= found; j += 4)
            if (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(d2 + j), _mm_loadu_ps(d2 + j - 1))) != 15) tie = true;
#endif
        for (; j < found; ++j)
            if (!(d2[j] > d2[j - 1])) tie = true;
    }
    std::size_t count = 0;
    if (tie) {
        std::size_t idx[kMaxCandidates];
        count = pool.index->nearest(root, g, idx, d2);
        for (std::size_t j = 0; j < count; ++j) cand[j] = static_cast<uint32_t>(idx[j]);
        out.radiusValid = false;
    } else {
        out.radiusValid = true;
        out.radiusSq = found > g ? d2[g] : kInfinity;
        count = std::min(found, g);
    }
    if (!pool.guides.empty())
        for (std::size_t j = 0; j < count; ++j) cand[j] = pool.guides[cand[j]];
    if (count == 0) return;
    if (s.parts && ctx.inputs.parts && ctx.inputs.parts->strandSide) {
        const PartSide side = ctx.inputs.parts->strandSide(root);
        const std::vector<PartSide>& sides = ctx.inputs.parts->guides;
        auto dropped = [&](uint32_t guide) {
            if (guide >= sides.size()) return false;
            const PartSide& o = sides[guide];
            return side.part >= 0 && side.part == o.part && side.side != 0 && o.side != 0 && side.side != o.side;
        };
        std::size_t kept = 0;
        for (std::size_t j = 0; j < count; ++j)
            if (!dropped(cand[j])) ++kept;
        if (kept > 0) {
            std::size_t w = 0;
            for (std::size_t j = 0; j < count; ++j)
                if (!dropped(cand[j])) {
                    cand[w] = cand[j];
                    d2[w] = d2[j];
                    ++w;
                }
            count = w;
        }
    }
    float weights[kMaxCandidates];
    float turns[kMaxCandidates];
    std::fill_n(turns, count, 0.0f);
    // Fronts are asked lazily, once per candidate.
    FrontQuery query{onScalp, root, Vec3f(0.0f, 0.0f, 0.0f), false};
    // Left unset: only the asked ones are read.
    union Hit {
        FrontDistance value;
        Hit() {}
    };
    Hit hit[kMaxCandidates];
    bool asked[kMaxCandidates];
    std::fill_n(asked, count, false);
    bool anyAlong = false;  // whether any answer turns a row
    auto ask = [&](std::size_t j) -> const FrontDistance& {
        if (!asked[j]) {
            hit[j].value = ctx.fronts->distance(cand[j], query, d2[j]);
            asked[j] = true;
            anyAlong = anyAlong || hit[j].value.kind == FrontDistance::AlongSurface;
        }
        return hit[j].value;
    };
    // The squared distance the blend measures: along the surface where the
    // front reaches the root, infinite where it does not.
    auto measured = [&](std::size_t j) {
        const FrontDistance& h = ask(j);
        if (!s.followSurface) return d2[j];
        if (h.kind == FrontDistance::AlongSurface) return h.distance * h.distance;
        if (h.kind == FrontDistance::Unreached) return kInfinity;
        return d2[j];
    };
    auto turnOf = [&](std::size_t j) {
        return asked[j] && hit[j].value.kind == FrontDistance::AlongSurface ? hit[j].value.twist : 0.0f;
    };
    if (s.nearestOnly) {
        std::size_t chosen = 0;
        float value = d2[0];
        if (ctx.fronts && s.followSurface) {
            value = measured(0);
            for (std::size_t j = 1; j < count; ++j) {
                const float v = measured(j);
                if (v < value) {
                    value = v;
                    chosen = j;
                }
            }
        } else if (ctx.fronts) {
            ask(0);
        }
        cand[0] = cand[chosen];
        turns[0] = ctx.fronts ? turnOf(chosen) : 0.0f;
        out.turned = listsTurn(turns[0]);
        count = 1;
        weights[0] = 1.0f;
        out.nearestSq = value;
    } else {
        float reach[kRootRoom];
        // The roots first, together: the loop below then waits on none.
        float root[kRootRoom];
        rootsOf(d2, count, root);
        const float* guideReach = pool.reach->data();
        for (std::size_t j = 0; j < count; ++j) reach[j] = guideReach[cand[j]];
        float alongRoot[kRootRoom];
        std::copy_n(root, count, alongRoot);
        // A candidate whose reach or the limit passes its straight distance is
        // measured along the surface, in candidate order.
        if (ctx.fronts) {
            // A Straight answer leaves the straight distance, and no turn.
            const int32_t face = query.root.face;
            const bool faceClear = ctx.fronts->clearFace(face);
            auto measure = [&](std::size_t j) {
                if (ctx.fronts->answersStraight(cand[j], face, faceClear, d2[j])) return;
                const float along = measured(j);
                if (floatBits(along) != floatBits(d2[j])) alongRoot[j] = std::sqrt(along);
            };
            std::size_t j = 0;
#if defined(__SSE2__)
            const __m128 limit = _mm_set1_ps(s.limitDistance);
            for (; j + 4 <= count; j += 4) {
                const __m128 d = _mm_loadu_ps(root + j);
                const __m128 passed = _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(reach + j), d), _mm_cmpgt_ps(limit, d));
                for (unsigned mask = static_cast<unsigned>(_mm_movemask_ps(passed)); mask; mask &= mask - 1)
                    measure(j + static_cast<std::size_t>(__builtin_ctz(mask)));
            }
#endif
            for (; j < count; ++j)
                if (reach[j] > root[j] || s.limitDistance > root[j]) measure(j);
        }
        const std::size_t m = static_cast<std::size_t>(std::min<uint64_t>(s.nearestCount, count));
        blendWeightsOf(alongRoot, reach, count, m, s.exponent, weights, root);
        out.nearestSq = d2[0];
        if (ctx.fronts && s.followSurface && s.limitDistance > 0.0f) {
            float best = kInfinity;
            for (std::size_t j = 0; j < count; ++j) {
                float v = d2[j];
                if (asked[j]) {
                    const FrontDistance& h = hit[j].value;
                    if (h.kind == FrontDistance::AlongSurface)
                        v = h.distance * h.distance;
                    else if (h.kind == FrontDistance::Unreached)
                        v = kInfinity;
                }
                best = std::min(best, v);
            }
            out.nearestSq = best;
        }
        if (anyAlong) {
            for (std::size_t j = 0; j < count; ++j) turns[j] = turnOf(j);
            out.turned = true;
        }
        if (ctx.guideWeights) {
            float products[kMaxCandidates];
            float sum = 0.0f;
            for (std::size_t j = 0; j < count; ++j) {
                const float gw = cand[j] < ctx.guideWeights->size() ? (*ctx.guideWeights)[cand[j]] : 1.0f;
                products[j] = weights[j] * gw;
                sum += products[j];
            }
            if (sum > 0.0f)
                for (std::size_t j = 0; j < count; ++j) weights[j] = products[j];
        }
    }
    const float nearestSq = out.nearestSq;
    out.rows = quantizeWeights(cand, weights, turns, count, out.weights);
    for (std::size_t j = 0; j < out.rows; ++j) {
        out.guides[j] = cand[j];
        out.turns[j] = turns[j];
    }
    out.nearestSq = out.rows ? nearestSq : 0.0f;
}

}  // namespace

uint64_t guidePositionsKey(uint64_t seed, const std::vector<Vec3f>& positions) {
    const std::size_t n = positions.size();
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<uint64_t> values(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            uint64_t h = hash64(b + 1);
            const std::size_t end = std::min(n, (b + 1) * kBlock);
            for (std::size_t i = b * kBlock; i < end; ++i) {
                const Vec3f& p = positions[i];
                h = hashCombine(h, (static_cast<uint64_t>(bitsOf(p.x)) << 32) + bitsOf(p.y));
                h = hashCombine(h, bitsOf(p.z));
            }
            values[b] = h;
        },
        1);
    uint64_t h = hashCombine(seed, n);
    for (uint64_t v : values) h = hashCombine(h, v);
    return h;
}

uint64_t guideWeightsKey(uint64_t key, const std::vector<float>* weights) {
    if (!weights || weights->empty()) return key;
    uint64_t h = hashCombine(key, 40470);
    for (float w : *weights) h = hashCombine(h, bitsOf(w));
    return h;
}

namespace {

constexpr float kRegionThreshold = 0.010000001f;

float colorDistSq(const Vec3f& a, const Vec3f& b) {
    const Vec3f d = a - b;
    return dot(d, d);
}

float segmentDistSq(const Vec3f& p, const Vec3f& a, const Vec3f& b) {
    const Vec3f ab = b - a;
    const float len2 = std::max(dot(ab, ab), 1e-12f);
    const float t = std::min(std::max(dot(p - a, ab) / len2, 0.0f), 1.0f);
    return colorDistSq(p, a + ab * t);
}

}  // namespace

int32_t regionOfColor(const RegionSplit& split, const Vec3f& color) {
    if (split.colors.empty() || std::isnan(color.x)) return -1;
    std::size_t nearest = 0;
    float best = colorDistSq(color, split.colors[0]);
    for (std::size_t r = 1; r < split.colors.size(); ++r) {
        const float d = colorDistSq(color, split.colors[r]);
        if (d < best) {
            best = d;
            nearest = r;
        }
    }
    if (best <= kRegionThreshold) return static_cast<int32_t>(nearest);
    for (std::size_t r = 0; r < split.colors.size(); ++r)
        if (r != nearest && segmentDistSq(color, split.colors[nearest], split.colors[r]) <= kRegionThreshold)
            return static_cast<int32_t>(nearest);
    return -1;
}

std::shared_ptr<const RegionSplit> buildRegionSplit(const std::vector<Vec3f>& guideColors,
                                                    const std::vector<Vec3f>& strandColors,
                                                    const RegionSplit* previous) {
    auto split = std::make_shared<RegionSplit>();
    std::vector<std::size_t> valid;
    for (std::size_t g = 0; g < guideColors.size(); ++g)
        if (!std::isnan(guideColors[g].x)) valid.push_back(g);
    std::stable_sort(valid.begin(), valid.end(), [&](std::size_t a, std::size_t b) {
        const Vec3f& x = guideColors[a];
        const Vec3f& y = guideColors[b];
        if (x.x != y.x) return x.x < y.x;
        if (x.y != y.y) return x.y < y.y;
        return x.z < y.z;
    });
    struct Cluster {
        Vec3f first, sum;
        float count;
    };
    std::vector<Cluster> clusters;
    for (std::size_t g : valid) {
        const Vec3f& c = guideColors[g];
        std::size_t at = clusters.size();
        float best = 0.0f;
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            const float d = colorDistSq(c, clusters[k].first);
            if (d <= kRegionThreshold && (at == clusters.size() || d <= best)) {
                best = d;
                at = k;
            }
        }
        if (at == clusters.size()) clusters.push_back({c, Vec3f(0.0f, 0.0f, 0.0f), 0.0f});
        clusters[at].sum = clusters[at].sum + c;
        clusters[at].count += 1.0f;
    }
    std::vector<std::size_t> order(clusters.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return clusters[a].count > clusters[b].count; });
    std::vector<uint8_t> accepted(clusters.size(), 0);
    std::vector<Vec3f> means;
    for (std::size_t k : order) {
        const Vec3f mean = clusters[k].sum * (1.0f / clusters[k].count);
        bool dropped = false;
        for (std::size_t a = 0; a < means.size() && !dropped; ++a)
            for (std::size_t b = a + 1; b < means.size() && !dropped; ++b)
                dropped = segmentDistSq(mean, means[a], means[b]) <= kRegionThreshold;
        if (dropped) continue;
        means.push_back(mean);
        accepted[k] = 1;
    }
    for (std::size_t k = 0; k < clusters.size(); ++k)
        if (accepted[k]) split->colors.push_back(clusters[k].sum * (1.0f / clusters[k].count));
    split->guideRegions.assign(guideColors.size(), -1);
    if (!split->colors.empty())
        for (std::size_t g : valid) {
            std::size_t nearest = 0;
            float best = colorDistSq(guideColors[g], split->colors[0]);
            for (std::size_t r = 1; r < split->colors.size(); ++r) {
                const float d = colorDistSq(guideColors[g], split->colors[r]);
                if (d < best) {
                    best = d;
                    nearest = r;
                }
            }
            split->guideRegions[g] = static_cast<int32_t>(nearest);
        }
    const bool sameColors =
        previous && previous->strandRegions && previous->strandRegions->size() == strandColors.size() &&
        previous->colors.size() == split->colors.size() &&
        (split->colors.empty() ||
         std::memcmp(previous->colors.data(), split->colors.data(), split->colors.size() * sizeof(Vec3f)) == 0);
    if (sameColors) {
        split->strandRegions = previous->strandRegions;
    } else {
        auto regions = std::make_shared<std::vector<int32_t>>(strandColors.size(), -1);
        parallelRange(
            0, strandColors.size(), [&](std::size_t i) { (*regions)[i] = regionOfColor(*split, strandColors[i]); },
            4096);
        split->strandRegions = std::move(regions);
    }
    return split;
}

bool sameRegions(const RegionSplit* a, const RegionSplit* b) {
    if (!a || !b) return a == b;
    if (a->guideRegions != b->guideRegions || a->colors.size() != b->colors.size()) return false;
    return a->strandRegions == b->strandRegions ||
           (a->strandRegions && b->strandRegions && *a->strandRegions == *b->strandRegions);
}

uint64_t bindingBuildCount() { return gBuildCount.load(); }
uint64_t bindingBuildTotal() { return gBuildTotal.load(); }
void setCandidateCellsOff(bool off) { gCellsOff.store(off); }

std::shared_ptr<const Binding> buildBinding(const BindingInputs& inputs, const BindSettings& settings, uint64_t key,
                                            const std::shared_ptr<const Binding>& previous) {
    gBuildCount.fetch_add(1);
    auto binding = std::make_shared<Binding>();
    const std::size_t n = inputs.strandPositions ? inputs.strandPositions->size() : 0;
    binding->strandCount = n;
    binding->strandPositions = inputs.strandPositions;
    binding->strandModes = inputs.strandModes;
    binding->key = key;
    binding->guidePositions = inputs.guidePositions;
    if (settings.guideWeights) binding->guideWeights = *settings.guideWeights;
    const std::size_t G = inputs.guidePositions.size();
    binding->guideReach.assign(G, kInfinity);
    const std::vector<Vec3f>& roots = *inputs.strandPositions;
    const std::vector<uint8_t>& modes = *inputs.strandModes;

    // Pool 0 holds every guide; with regions pool r + 1 the guides of region r.
    const RegionSplit* split = inputs.regions.get();
    const std::vector<int32_t>* strandRegions = split ? split->strandRegions.get() : nullptr;
    std::vector<GuidePool> pools(1 + (split ? split->colors.size() : 0));
    std::vector<float> poolReach(split ? G : 0, kInfinity);
    GuidePool& pool = pools[0];
    pool.positions = inputs.guidePositions;
    pool.index = std::make_shared<const PointIndex>(inputs.guidePositions);
    pool.settings = settings;
    pool.reach = &binding->guideReach;
    if (split) {
        for (std::size_t g = 0; g < G && g < split->guideRegions.size(); ++g) {
            const int32_t r = split->guideRegions[g];
            if (r < 0) continue;
            pools[static_cast<std::size_t>(r) + 1].guides.push_back(static_cast<uint32_t>(g));
            pools[static_cast<std::size_t>(r) + 1].positions.push_back(inputs.guidePositions[g]);
        }
        for (std::size_t p = 1; p < pools.size(); ++p) {
            GuidePool& q = pools[p];
            q.index = std::make_shared<const PointIndex>(q.positions);
            q.settings = settings;
            const uint64_t count = q.positions.size();
            q.settings.nearestCount =
                std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(settings.neighbors, 0)), count);
            q.settings.candidateCount = candidateCountFor(settings, count);
            q.reach = &poolReach;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (modes[i] != 0) {
                const int32_t r = strandRegions && i < strandRegions->size() ? (*strandRegions)[i] : -1;
                pools[static_cast<std::size_t>(r + 1)].active = true;
            }
    } else {
        pool.active = G > 0;
    }
    std::vector<float> frontReach(inputs.surface ? G : 0, -kInfinity);
    for (GuidePool& q : pools)
        if (q.settings.nearestCount < q.positions.size() && (!q.settings.nearestOnly || inputs.surface))
            computeGuideReach(q, settings.reach, *q.reach, inputs.surface ? &frontReach : nullptr);
    // Fronts over the scalp, each reaching the guide's rounded reach.
    std::shared_ptr<const SurfaceFronts> fronts;
    if (inputs.surface && inputs.guideRoots.size() == G) {
        std::vector<float> radii(G, kInfinity);
        parallelRange(
            0, G,
            [&](std::size_t g) {
                const float e = frontReach[g];
                if (!std::isfinite(e)) return;
                const double v = std::max(static_cast<double>(settings.limitDistance), static_cast<double>(e));
                if (!(v > 0.0)) return;
                radii[g] = static_cast<float>(std::exp2(std::ceil(8.0 * std::log2(v)) / 8.0));
            },
            256);
        const SurfaceFronts* reuse = inputs.previousFronts.get();
        if (!reuse && previous && previous->build) reuse = previous->build->fronts.get();
        fronts = std::make_shared<const SurfaceFronts>(inputs.surface, inputs.guideRoots, radii, reuse);
        if (inputs.frontsOut) *inputs.frontsOut = fronts;
    }
    auto poolOf = [&](std::size_t i) -> const GuidePool& {
        const int32_t r = strandRegions && i < strandRegions->size() ? (*strandRegions)[i] : -1;
        return pools[static_cast<std::size_t>(r + 1)];
    };

    // What an earlier binding can still give: whole chunks no changed guide
    // comes near, and strands whose search radius reaches no change.
    const std::size_t chunkCount = (n + bindingChunkSize() - 1) / bindingChunkSize();
    std::vector<uint8_t> keepChunk(chunkCount, 0);
    std::vector<uint8_t> keepStrand;
    bool incremental = false;
    const Binding* prev = previous.get();
    const BindingBuildData* prevBuild = prev ? prev->build.get() : nullptr;
    const SurfaceFronts* prevFronts = prevBuild ? prevBuild->fronts.get() : nullptr;
    const RegionSplit* prevSplit = prevBuild ? prevBuild->regions.get() : nullptr;
    // The previous binding serves with the same counts, fronts in both or in
    // neither, and the same regions.
    if (prev && prev->guidePositions.size() == G && prev->strandCount == n && prev->chunks.size() == chunkCount &&
        (prevFronts != nullptr) == (fronts != nullptr) && sameRegions(prevSplit, split) &&
        (!split || prevBuild->poolReach.size() == G) && (!fronts || prevFronts->fronts.size() == G)) {
        std::vector<Vec3f> changed;
        auto weightOf = [](const std::vector<float>& w, std::size_t g) { return g < w.size() ? w[g] : 1.0f; };
        for (std::size_t g = 0; g < G; ++g) {
            const Vec3f& a = prev->guidePositions[g];
            const Vec3f& b = inputs.guidePositions[g];
            const bool moved = bitsOf(a.x) != bitsOf(b.x) || bitsOf(a.y) != bitsOf(b.y) || bitsOf(a.z) != bitsOf(b.z);
            if (moved) changed.push_back(a);
            const bool frontChanged = fronts && prevFronts->fronts[g] != fronts->fronts[g];
            const bool reachChanged =
                (g < prev->guideReach.size() && bitsOf(prev->guideReach[g]) != bitsOf(binding->guideReach[g])) ||
                (split && bitsOf(prevBuild->poolReach[g]) != bitsOf(poolReach[g]));
            const bool weightChanged =
                bitsOf(weightOf(prev->guideWeights, g)) != bitsOf(weightOf(binding->guideWeights, g));
            if (moved || frontChanged || reachChanged || weightChanged) changed.push_back(b);
        }
        if (changed.size() <= G / 2) {
            incremental = true;
            Box changedBox;
            for (const Vec3f& p : changed) changedBox.add(p);
            const bool none = changed.empty();
            std::unique_ptr<PointIndex> changedIndex;
            if (!none) changedIndex = std::make_unique<PointIndex>(changed);
            parallelRange(
                0, chunkCount,
                [&](std::size_t c) {
                    const BindingChunk& chunk = *prev->chunks[c];
                    if (!chunk.hasStrands || none) {
                        keepChunk[c] = 1;
                        return;
                    }
                    keepChunk[c] = chunk.radiiValid && std::isfinite(chunk.maxRadiusSq) &&
                                   chunk.maxRadiusSq * 1.01f + 1e-9f <
                                       boxGapSq(chunk.rootMin, chunk.rootMax, changedBox.min, changedBox.max);
                },
                16);
            keepStrand.assign(n, 0);
            parallelRange(
                0, chunkCount,
                [&](std::size_t c) {
                    if (keepChunk[c]) return;
                    const BindingChunk& chunk = *prev->chunks[c];
                    const std::size_t first = c * bindingChunkSize();
                    const std::size_t end = std::min(n, first + bindingChunkSize());
                    for (std::size_t i = first; i < end; ++i) {
                        const std::size_t local = i - first;
                        if (modes[i] == 0 || local >= chunk.radiusValid.size() || !chunk.radiusValid[local]) continue;
                        const float r2 = chunk.radiusSq[local];
                        if (none || pointBoxSq(roots[i], changedBox) > r2 * 1.001f + 1e-12f) {
                            keepStrand[i] = 1;
                            continue;
                        }
                        float d2 = 0.0f;
                        changedIndex->nearestOne(roots[i], &d2);
                        if (d2 > r2) keepStrand[i] = 1;
                    }
                },
                4);
        }
    }

    const bool cellsOff = gCellsOff.load();
    for (GuidePool& q : pools) {
        if (!q.active) continue;
        const uint64_t capacity = cellsOff ? 0 : q.settings.candidateCount + 1;
        q.cells.build(
            q.positions, *q.index, roots,
            [&](std::size_t i) {
                if (modes[i] == 0 || &poolOf(i) != &q) return false;
                if (!incremental) return true;
                return !keepChunk[i / bindingChunkSize()] && !keepStrand[i];
            },
            capacity);
    }

    const BuildContext ctx{inputs, pools, binding->guideReach,
                           binding->guideWeights.empty() ? nullptr : &binding->guideWeights, fronts.get()};
    binding->chunks.resize(chunkCount);
    std::atomic<uint64_t> searched{0};
    const bool wide = G > 65535;
    parallelRange(
        0, chunkCount,
        [&](std::size_t c) {
            if (incremental && keepChunk[c]) {
                binding->chunks[c] = prev->chunks[c];
                return;
            }
            auto chunk = std::make_shared<BindingChunk>();
            const std::size_t first = c * bindingChunkSize();
            const std::size_t count = std::min(n, first + bindingChunkSize()) - first;
            chunk->rowStart.assign(count + 1, 0);
            chunk->nearestSq.assign(count, 0.0f);
            chunk->bound.assign(count, 0);
            chunk->radiusSq.assign(count, 0.0f);
            chunk->radiusValid.assign(count, 0);
            chunk->wideGuides = wide;
            chunk->radiiValid = true;
            const BindingChunk* old = incremental ? prev->chunks[c].get() : nullptr;
            uint64_t searchedHere = 0;
            uint32_t rows = 0;
            // The strands to search, in the order of their roots' cells on a
            // small grid over the chunk: on a coarse scalp neighbouring
            // indices lie anywhere, while neighbouring roots share guides.
            thread_local std::vector<StrandResult> found;
            thread_local std::vector<std::pair<uint32_t, uint32_t>> order;
            thread_local std::vector<int32_t> slotOf;
            thread_local std::vector<StrandRoot> onScalp;  // read in index order, not search order
            order.clear();
            slotOf.assign(count, -1);
            const bool scalpRoots = fronts && inputs.strandRoots;
            if (scalpRoots) onScalp.resize(count);
            Vec3f lo(kInfinity, kInfinity, kInfinity), hi(-kInfinity, -kInfinity, -kInfinity);
            for (std::size_t local = 0; local < count; ++local) {
                const std::size_t i = first + local;
                if (modes[i] == 0 || (old && keepStrand[i])) continue;
                const Vec3f& p = roots[i];
                if (finite(p)) {
                    lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                    hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
                }
                if (scalpRoots)
                    onScalp[local] = i < inputs.strandRoots->size() ? (*inputs.strandRoots)[i] : StrandRoot();
                order.push_back({0u, static_cast<uint32_t>(local)});
            }
            // The order only makes neighbouring searches read the same lists:
            // each strand's answer is its own whatever the order.
            const double toCell[3] = {hi.x > lo.x ? 16.0 / (static_cast<double>(hi.x) - lo.x) : 0.0,
                                      hi.y > lo.y ? 16.0 / (static_cast<double>(hi.y) - lo.y) : 0.0,
                                      hi.z > lo.z ? 16.0 / (static_cast<double>(hi.z) - lo.z) : 0.0};
            for (auto& entry : order) {
                const Vec3f& p = roots[first + entry.second];
                auto axis = [](float v, float a, double scale) -> uint32_t {
                    const double t = (static_cast<double>(v) - a) * scale;
                    return t > 0.0 ? static_cast<uint32_t>(std::min(t, 15.0)) : 0u;
                };
                entry.first = finite(p) ? axis(p.x, lo.x, toCell[0]) +
                                              16 * (axis(p.y, lo.y, toCell[1]) + 16 * axis(p.z, lo.z, toCell[2]))
                                        : 4096u;
            }
            // Sorted by cell, then index (as the pairs sort): two stable
            // counting passes over the cell's low six bits and the rest.
            {
                thread_local std::vector<std::pair<uint32_t, uint32_t>> pass;
                pass.resize(order.size());
                uint32_t low[65] = {0};
                uint32_t high[66] = {0};
                for (const auto& entry : order) ++low[(entry.first & 63u) + 1];
                for (std::size_t b = 1; b < 65; ++b) low[b] += low[b - 1];
                for (const auto& entry : order) pass[low[entry.first & 63u]++] = entry;
                for (const auto& entry : pass) ++high[(entry.first >> 6) + 1];
                for (std::size_t b = 1; b < 66; ++b) high[b] += high[b - 1];
                for (const auto& entry : pass) order[high[entry.first >> 6]++] = entry;
            }
            if (found.size() < order.size()) found.resize(order.size());
            // Each strand's list is found one strand ahead, and loaded while
            // the strand before it is searched.
            int32_t slot = -1;
            if (!order.empty()) {
                const std::size_t i = first + order[0].second;
                slot = poolOf(i).cells.slotAt(roots[i]);
            }
            for (std::size_t k = 0; k < order.size(); ++k) {
                const std::size_t local = order[k].second;
                const std::size_t i = first + local;
                int32_t nextSlot = -1;
                if (k + 1 < order.size()) {
                    const std::size_t next = first + order[k + 1].second;
                    const CandidateCells& cells = poolOf(next).cells;
                    nextSlot = cells.slotAt(roots[next]);
                    // Strands in cell order often share a list.
                    if (nextSlot != slot) cells.prefetch(nextSlot);
                }
                searchStrand(ctx, poolOf(i), roots[i], slot, scalpRoots ? onScalp[local] : StrandRoot(), found[k]);
                slot = nextSlot;
                slotOf[local] = static_cast<int32_t>(k);
                ++searchedHere;
            }
            // Each strand's row count is known by now: the rows are sized
            // once and written in place.
            for (std::size_t local = 0; local < count; ++local) {
                const std::size_t i = first + local;
                chunk->rowStart[local] = rows;
                if (modes[i] == 0) continue;
                if (old && keepStrand[i])
                    rows += old->rowStart[local + 1] - old->rowStart[local];
                else
                    rows += static_cast<uint32_t>(found[static_cast<std::size_t>(slotOf[local])].rows);
            }
            chunk->rowStart[count] = rows;
            if (wide)
                chunk->guides32.resize(rows);
            else
                chunk->guides16.resize(rows);
            chunk->weights.resize(rows);
            uint32_t* const guides32 = chunk->guides32.data();
            uint16_t* const guides16 = chunk->guides16.data();
            uint16_t* const weights = chunk->weights.data();
            auto put = [&](uint32_t row, uint32_t guide, uint16_t weight, float turn) {
                if (wide)
                    guides32[row] = guide;
                else
                    guides16[row] = static_cast<uint16_t>(guide);
                weights[row] = weight;
                if (listsTurn(turn)) {
                    chunk->turnRows.push_back(row);
                    chunk->turns.push_back(turn);
                }
            };
            for (std::size_t local = 0; local < count; ++local) {
                const std::size_t i = first + local;
                if (modes[i] == 0) continue;
                uint32_t row = chunk->rowStart[local];
                if (old && keepStrand[i]) {
                    chunk->nearestSq[local] = old->nearestSq[local];
                    chunk->bound[local] = old->bound[local];
                    chunk->radiusSq[local] = old->radiusSq[local];
                    chunk->radiusValid[local] = 1;
                    const uint32_t begin = old->rowStart[local], end = old->rowStart[local + 1];
                    auto turn = std::lower_bound(old->turnRows.begin(), old->turnRows.end(), begin);
                    for (uint32_t r = begin; r < end; ++r) {
                        float t = 0.0f;
                        if (turn != old->turnRows.end() && *turn == r) {
                            t = old->turns[static_cast<std::size_t>(turn - old->turnRows.begin())];
                            ++turn;
                        }
                        put(row++, old->wideGuides ? old->guides32[r] : old->guides16[r], old->weights[r], t);
                    }
                    continue;
                }
                const StrandResult& result = found[static_cast<std::size_t>(slotOf[local])];
                chunk->radiusSq[local] = result.radiusSq;
                chunk->radiusValid[local] = result.radiusValid ? 1 : 0;
                if (result.rows) {
                    chunk->nearestSq[local] = result.nearestSq;
                    chunk->bound[local] = 1;
                    if (!result.turned) {
                        // No turn to list: the rows are copied as they are.
                        if (wide)
                            std::copy_n(result.guides, result.rows, guides32 + row);
                        else
                            for (std::size_t r = 0; r < result.rows; ++r)
                                guides16[row + r] = static_cast<uint16_t>(result.guides[r]);
                        std::copy_n(result.weights, result.rows, weights + row);
                        row += static_cast<uint32_t>(result.rows);
                    } else {
                        for (std::size_t r = 0; r < result.rows; ++r)
                            put(row++, result.guides[r], result.weights[r], result.turns[r]);
                    }
                }
            }
            bool firstRoot = true;
            for (std::size_t local = 0; local < count; ++local) {
                const std::size_t i = first + local;
                if (modes[i] == 0) continue;
                if (firstRoot) {
                    chunk->rootMin = chunk->rootMax = roots[i];
                    firstRoot = false;
                } else {
                    const Vec3f& p = roots[i];
                    chunk->rootMin = Vec3f(std::min(chunk->rootMin.x, p.x), std::min(chunk->rootMin.y, p.y),
                                           std::min(chunk->rootMin.z, p.z));
                    chunk->rootMax = Vec3f(std::max(chunk->rootMax.x, p.x), std::max(chunk->rootMax.y, p.y),
                                           std::max(chunk->rootMax.z, p.z));
                }
                chunk->maxRadiusSq = std::max(chunk->maxRadiusSq, chunk->radiusSq[local]);
                if (!chunk->radiusValid[local]) chunk->radiiValid = false;
                chunk->hasStrands = true;
            }
            binding->chunks[c] = std::move(chunk);
            searched.fetch_add(searchedHere);
        },
        1);
    gBuildTotal.fetch_add(searched.load());
    auto build = std::make_shared<BindingBuildData>();
    build->regions = inputs.regions;
    if (split) build->poolReach = std::move(poolReach);
    build->regionColors = inputs.regionColors;
    build->strandColors = inputs.strandColors;
    if (fronts) {
        build->surface = inputs.surface;
        build->strandRoots = inputs.strandRoots;
        build->guideRoots = inputs.guideRoots;
        build->fronts = fronts;
    }
    binding->build = std::move(build);
    return binding;
}

}  // namespace quorvane
