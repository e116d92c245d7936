#pragma once

// A step that sizes its work by its input asks the memory rule once, before
// it allocates, for everything it holds at its peak: what it keeps, its
// temporaries, its staging copies and its result together. Asking for the
// result alone lets the temporaries past the room, where the system's memory
// killer ends the process instead of the step being refused.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// memoryRefusal of `what` for `bytes`, the ask seen by a StepAsksForMeasuring
// while one lives.
std::string stepMemoryRefusal(const std::string& what, uint64_t bytes);

// The same ask for a step part of whose peak, `held` of its `bytes`, it
// already took (a nested evaluation's results, sized only once they are
// made): those are in the process's use already, so the room they took
// counts with what is left, and only the rest must still fit. Seen by a
// StepAsksForMeasuring as an ask of the whole `bytes`.
std::string stepMemoryRefusalHolding(const std::string& what, uint64_t bytes, uint64_t held);

// The asks the steps make while one of these lives, in order: for the
// benchmark that sets each step's count beside its measured peak, and the
// tests that set a room just under and just over it.
class StepAsksForMeasuring {
public:
    StepAsksForMeasuring();
    ~StepAsksForMeasuring();
    StepAsksForMeasuring(const StepAsksForMeasuring&) = delete;
    StepAsksForMeasuring& operator=(const StepAsksForMeasuring&) = delete;

    // What was asked, and for how many bytes.
    std::vector<std::pair<std::string, uint64_t>> asks() const;
    // The largest ask whose words begin with `step`; 0 for none.
    uint64_t largest(const std::string& step) const;
};

}  // namespace quorvane
