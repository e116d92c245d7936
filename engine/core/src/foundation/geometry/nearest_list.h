#pragma once

// The nearest met so far, kept in ascending order: the insertion the point
// index's search and the binding's candidate cells share. (The neighbour
// grid keeps its own, which also tracks the distance each offer drops.)

#include <cstddef>

namespace quorvane::detail {

// Offers (d, id) to the `count` entries of distances and ids (ascending, at
// most k, k at least 1). It is kept while the list has room, or when d is
// less than the last entry, which then drops out; it goes after every entry
// it equals, so equal distances stay in the order they were offered.
template <typename Real, typename Id>
inline void offerNearest(Real* distances, Id* ids, std::size_t& count, std::size_t k, Real d, Id id) {
    if (count == k && !(d < distances[k - 1])) return;
    std::size_t at = count < k ? count : k - 1;
    while (at > 0 && distances[at - 1] > d) {
        distances[at] = distances[at - 1];
        ids[at] = ids[at - 1];
        --at;
    }
    distances[at] = d;
    ids[at] = id;
    if (count < k) ++count;
}

}  // namespace quorvane::detail
