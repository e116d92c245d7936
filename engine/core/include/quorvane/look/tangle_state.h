#pragma once

// The Tangle node's pairing of strands, as its look stage reads it.

#include <cstdint>
#include <vector>

namespace quorvane {

struct TangleState {
    // Per strand its partner; a value not below the strand count means none.
    std::vector<uint32_t> partners;
    // Per strand the pairing value (the u both strands of a pair share).
    std::vector<float> pairing;
};

}  // namespace quorvane
