#pragma once

#include <cstdint>
#include <vector>

namespace quorvane::detail {

// When an index repeats in the list, out receives the list with each index
// once, where the list first names it, and the answer is true; otherwise out
// is left alone and the answer is false (the list can be used as it is).
bool withoutRepeats(const std::vector<uint32_t>& list, std::vector<uint32_t>& out);

}  // namespace quorvane::detail
