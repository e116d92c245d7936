#pragma once

// What one groom's drawing shares with the hair effect's draw callbacks
// (weakly, through the hair shader registry): the lights it ignores and the
// hair density grid the effect samples.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::maya {

struct HairGroomState {
    std::vector<std::string> ignoredLights;
    void* gridTexture = nullptr;
    int gridCells[3] = {0, 0, 0};
    float gridOrigin[3] = {0.0f, 0.0f, 0.0f};
    float gridCellSize = 0.0f;
    bool gridValid = false;
    uint64_t uploadIdentity = 0;
    bool recreate = false;
};

}  // namespace quorvane::maya
