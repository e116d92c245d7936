#pragma once

// The process-wide registry of hair effect instances that the effect's draw
// callbacks read: per instance the groom it draws (weakly), whether it draws
// strand width as coverage or cards, the hash of the lights last written and
// what density grid was last bound.

#include "hair_grid_record.h"

#include <maya/MDagPath.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace MHWRender {
class MShaderInstance;
class MTexture;
}  // namespace MHWRender

namespace quorvane::maya {

// What one groom's drawing shares with its hair effect instances.
struct HairGroomState {
    std::vector<MDagPath> ignoredLights;
    MHWRender::MTexture* densityTexture = nullptr;
    uint32_t cells[3] = {0, 0, 0};
    float gridOrigin[4] = {0, 0, 0, 1};  // first cell's corner, cell size
    bool gridValid = false;
    uint64_t textureIdentity = 0;
    uint64_t gridIdentity = 0;
    bool recreate = false;
    uint64_t texturesCreated = 0;
    // The OpenGL context current when the texture was made (null: not known).
    void* textureContext = nullptr;
    HairGridRecord grid;

    HairGroomState() = default;
    HairGroomState(const HairGroomState&) = delete;
    HairGroomState& operator=(const HairGroomState&) = delete;
    ~HairGroomState();
    // The grid's 3D texture for these cell counts, made anew when they change
    // or the recreate flag is set; null without a texture manager or when
    // Maya refuses it (the counts then read 0, so the next call tries again).
    MHWRender::MTexture* densityTextureFor(uint32_t nx, uint32_t ny, uint32_t nz);
};

struct HairShaderEntry {
    std::weak_ptr<HairGroomState> groom;
    bool coverage = false;
    bool card = false;
    uint64_t lightHash = 0;  // 0 forces the next write
    uint64_t textureIdentity = 0, gridIdentity = 0;
};

// The registry's one mutex; entries are never removed (an instance made
// later at the same address resets its entry).
std::mutex& hairShaderRegistryMutex();
// The entry of an instance or null; call with the mutex held.
HairShaderEntry* findHairShaderEntry(const MHWRender::MShaderInstance* instance);

// A new instance's entry (what the effect's creator records).
void registerHairShader(const MHWRender::MShaderInstance* instance, std::shared_ptr<HairGroomState> groom,
                        bool coverage, bool card);
// Previous coverage flag, or -1 for an instance not seen before (and for none).
int updateHairShaderEntry(const MHWRender::MShaderInstance* instance, bool coverage,
                          const std::shared_ptr<HairGroomState>& groom);
int hairShaderCoverageState(const MHWRender::MShaderInstance* instance);
bool hairShaderGridBinding(const MHWRender::MShaderInstance* instance, uint64_t& textureIdentity,
                           uint64_t& gridIdentity);

}  // namespace quorvane::maya
