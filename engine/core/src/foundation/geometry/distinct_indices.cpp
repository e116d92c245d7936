#include "foundation/geometry/distinct_indices.h"

#include <algorithm>
#include <cstddef>

namespace quorvane::detail {

bool withoutRepeats(const std::vector<uint32_t>& list, std::vector<uint32_t>& out) {
    // Sorted, not marked in a table as long as the largest index: a short
    // list of large indices stays as cheap as the list.
    std::vector<uint32_t> sorted(list);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return false;
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<char> taken(sorted.size(), 0);
    out.clear();
    out.reserve(sorted.size());
    for (uint32_t index : list) {
        const std::size_t at =
            static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), index) - sorted.begin());
        if (taken[at]) continue;
        taken[at] = 1;
        out.push_back(index);
    }
    return true;
}

}  // namespace quorvane::detail
