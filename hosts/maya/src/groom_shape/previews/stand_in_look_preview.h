#pragma once

// A GPU look preview for tests: it plans when told to, naming the node where
// the GPU takes over as the real one does, and counts what the shape asks.

#include "gpu_preview_hook.h"
#include "groom_shape.h"

#include <string>

namespace quorvane::maya {

struct StandInLookPreview : GpuLookPreview {
    bool planAnswer = true;    // whether plan succeeds
    bool keepPlan = true;      // what replanAfterCompute answers
    std::string handOff = "width";
    int plans = 0, replans = 0, resets = 0;

    bool plan(GroomShape& shape) override {
        ++plans;
        if (planAnswer) shape.setGpuHandOffNode(handOff);
        return planAnswer;
    }
    bool replanAfterCompute(GroomShape&) override {
        ++replans;
        return keepPlan;
    }
    void reset(GroomShape& shape) override {
        ++resets;
        shape.setGpuHandOffNode("");
    }
};

}  // namespace quorvane::maya
