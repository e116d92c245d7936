#pragma once

// A scalar curve over a normalised parameter (root 0 to tip 1): a monotone
// cubic through (position, value) keys, or straight segments, held constant
// past the first and the last key.

#include <cstddef>
#include <utility>
#include <vector>

namespace quorvane {

struct Ramp {
    // (position, value); evaluation relies on ascending positions, which sort()
    // restores. A repeated position makes a step.
    std::vector<std::pair<float, float>> keys;
    bool straight = false;

    // The value at x; 1 with no keys. Allocates nothing.
    float evaluate(float x) const;

    // The slope the monotone cubic uses at key i (a valid key index).
    float slopeAt(std::size_t i) const;

    // Stable sort of the keys by position.
    void sort();

    static Ramp constant(float value);
    static Ramp linear(float root, float tip);
};

}  // namespace quorvane
