#pragma once

// What a groom's density grid was last built and checked from, besides the
// texture, size and identities the shaders bind (HairGroomState).

#include <cstdint>
#include <string>

namespace quorvane::maya {

struct HairGridRecord {
    double textureSum = -1.0, ownSum = -1.0;  // -1: the self-check could not compare
    uint64_t texelsDiffering = 0;
    uint64_t checkedSerial = 0;
    int64_t reuploads = 0, handleSwaps = 0;
    float pieceWeight = 0.0f;
    float density = 1.0f;
    uint64_t points = 0;
    uint64_t strandsVersion = 0;
    bool settle = false;
    std::string why;  // empty while the grid is valid
};

}  // namespace quorvane::maya
