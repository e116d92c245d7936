#pragma once

// The session's record of one Simulate node: its stepped cache, its bake,
// the guides handed to the view being made and the inputs last seen.

#include <quorvane/motion/sim_cache.h>
#include <quorvane/groom/simulation_bake.h>

#include <cstdint>
#include <memory>

namespace quorvane {

class GuideSet;

struct SimulationRecord {
    SimCache cache;
    std::shared_ptr<const BakedSimulation> baked;
    std::shared_ptr<const GuideSet> viewGuides;
    uint64_t viewStamp = 0;
    bool inputsNoted = false;
    double notedTime = 0.0;
    uint64_t notedInputHash = 0;
    uint64_t lastStepHash = 0;
};

}  // namespace quorvane
