#pragma once

// What the groom session tells hosts about its Simulate nodes: the state of
// each node's simulation and what one stepping run did.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// One Simulate node.
struct SimulationStatus {
    std::string node;
    int32_t startFrame = 0;
    std::vector<std::pair<int32_t, int32_t>> ranges;  // cached frames as runs, ascending
    uint64_t frames = 0;
    bool live = true;        // cacheMode is not "cached"
    bool baked = false;      // a bake is attached and current
    bool bakeStale = false;  // a bake is attached but was made with other settings
    int32_t bakedFirst = 0;
    int32_t bakedLast = 0;
    std::string bakedFile;
    double stepMilliseconds = 0.0;  // per frame of the last step or start
    uint64_t bytes = 0;
    uint64_t stamp = 0;  // of the node's current settings
};

// One stepping run (Simulate Range).
struct SimulateResult {
    int32_t frames = 0;  // one per frame stepped, a frame stepped again included
    bool cancelled = false;
    double milliseconds = 0.0;
    std::vector<std::string> errors;  // restart notices and failures
};

}  // namespace quorvane
