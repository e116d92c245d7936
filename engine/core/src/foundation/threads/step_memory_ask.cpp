/*
 * Turns a step's request for memory into a refusal text, and records its label and full size while
 * a StepAsksForMeasuring object lives. Recording comes before the room is judged, so refused
 * requests are listed too. One list under one mutex serves the whole process, whichever thread
 * asks.
 */
#include <quorvane/foundation/step_memory_ask.h>

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>

#include "foundation/threads/machine_memory.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace quorvane {

namespace {

// A count rather than a flag: when two measurings overlap, the end of one leaves recording on.
std::atomic<int> measuring{0};
std::mutex asksMutex;

std::vector<std::pair<std::string, uint64_t>>& recorded() {
    static BuiltOnce<std::vector<std::pair<std::string, uint64_t>>> asks;
    return asks.get([] { return std::vector<std::pair<std::string, uint64_t>>(); });
}

}  // namespace

std::string stepMemoryRefusal(const std::string& what, uint64_t bytes) {
    if (measuring.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> lock(asksMutex);
        recorded().emplace_back(what, bytes);
    }
    return memoryRefusal(what, bytes);
}

std::string stepMemoryRefusalHolding(const std::string& what, uint64_t bytes, uint64_t held) {
    if (measuring.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> lock(asksMutex);
        recorded().emplace_back(what, bytes);
    }
    // Keeps the subtraction from wrapping: 100 asked with 130 held leaves a rest of 0.
    held = std::min(held, bytes);
    const uint64_t rest = bytes - held;
    const uint64_t available = detail::availableMemoryBytes(rest);
    if (rest <= available) return std::string();
    // The room passed on includes what is held: 100 asked, 30 held and 50 available refuses the
    // rest of 70, with a room of 80.
    return memoryRefusalWithRoom(what, bytes, sizeSum(available, held));
}

StepAsksForMeasuring::StepAsksForMeasuring() {
    std::lock_guard<std::mutex> lock(asksMutex);
    recorded().clear();
    measuring.fetch_add(1, std::memory_order_release);
}

StepAsksForMeasuring::~StepAsksForMeasuring() { measuring.fetch_sub(1, std::memory_order_release); }

std::vector<std::pair<std::string, uint64_t>> StepAsksForMeasuring::asks() const {
    std::lock_guard<std::mutex> lock(asksMutex);
    return recorded();
}

uint64_t StepAsksForMeasuring::largest(const std::string& step) const {
    std::lock_guard<std::mutex> lock(asksMutex);
    uint64_t most = 0;
    // A label counts when it begins with `step`; with no match the result is 0.
    for (const auto& [what, bytes] : recorded())
        if (what.compare(0, step.size(), step) == 0) most = std::max(most, bytes);
    return most;
}

}  // namespace quorvane
