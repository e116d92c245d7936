#pragma once

// The walk of the steps' large blocks against their asks, shared by the
// test files of one program: its operator new counts the blocks, so every
// file of that program measures through these.

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

// Stand-in records of a machine with memory to spare whose job's group
// leaves `room` bytes, made under `folder`/`name`; the root to hand to
// detail::SystemRecordsForTesting.
std::string groupRoom(const std::filesystem::path& folder, const std::string& name, uint64_t room);

// What the large blocks a step holds rose to while it ran, and its largest
// ask: the gate reads the room for each of those blocks, and the ask is the
// step's word for what they come to, so the two must agree.
struct Take {
    uint64_t asked = 0, took = 0;
    // The large blocks still held when the step returned, and each ask.
    uint64_t left = 0;
    std::vector<std::pair<std::string, uint64_t>> asks;
};

Take measuredTake(const std::function<void()>& run);

// A step may take past its ask by this much: the blocks it keeps between
// two of its asks, and a little of what its ask leaves to the gate's slack.
bool withinItsAsk(const Take& take);

// With QV_SAY_TAKES set, each step's take and ask on stderr, for a person
// setting an ask by what the walk measured.
void say(const std::string& step, double strands, const Take& take);

// The patch the walk grows on and the guides it grows from.
std::shared_ptr<const ScalpMesh> stepPeakScalp();
std::shared_ptr<const GuideSet> stepPeakGuides();

}  // namespace quorvane::testing
