/*
 * Looks up the points nearest to centre c, skips c itself and excluded ones, and packs up to four
 * neighbours into 32-bit words: the count, then four indices, then four normalised weights stored
 * as float bits, with unused slots left 0.
 */
#include <quorvane/ops/clump_neighbours.h>
#include <quorvane/foundation/point_index.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvane {

void clumpNeighbourEntries(const PointIndex& index, const std::vector<Vec3f>& roots, std::size_t c,
                           const std::function<bool(std::size_t)>& excluded, uint32_t out[kClumpNeighbourWords]) {
    std::fill(out, out + kClumpNeighbourWords, 0u);
    auto skip = [&](std::size_t i) { return excluded && excluded(i); };
    std::size_t found[12];
    float d2[12];
    // Twelve leaves room for c itself and for excluded centres; when fewer than five others
    // remain, reach stays infinite.
    const std::size_t k = index.nearest(roots[c], 12, found, d2);
    std::size_t picked[4];
    float dist[4];
    std::size_t taken = 0;
    // The fifth neighbour's distance: weights fall to 0 there, so the set
    // changes smoothly as centres move.
    float reach = std::numeric_limits<float>::infinity();
    for (std::size_t j = 0; j < k; ++j) {
        if (found[j] == c || skip(found[j])) continue;
        const float d = std::max(std::sqrt(d2[j]), 1e-6f);
        if (taken == 4) {
            reach = d;
            break;
        }
        picked[taken] = found[j];
        dist[taken] = d;
        ++taken;
    }
    if (taken == 0) return;
    float w[4];
    float sum = 0.0f;
    for (std::size_t j = 0; j < taken; ++j) {
        if (std::isinf(reach)) {
            w[j] = (1.0f / dist[j]) * (1.0f / dist[j]);
        } else {
            // Equals 1/dist - 1/reach: distance 1 with reach 2 gives 0.5, so a raw weight of 0.25.
            const float x = std::max(reach - dist[j], 0.0f) / (dist[j] * reach);
            w[j] = x * x;
        }
        sum += w[j];
    }
    // Neighbours all as far off as the fifth sum to 0; returning here avoids the division and
    // leaves the count at 0.
    if (!(sum > 0.0f)) return;
    out[0] = static_cast<uint32_t>(taken);
    for (std::size_t j = 0; j < taken; ++j) {
        out[1 + j] = static_cast<uint32_t>(picked[j]);
        const float weight = w[j] / sum;
        std::memcpy(&out[5 + j], &weight, sizeof weight);
    }
}

}  // namespace quorvane
