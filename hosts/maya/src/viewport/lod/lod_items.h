#pragma once

// What the override keeps for the clump-aware level of detail of its strand
// lines: the engine's ClumpLod, the 33 index buffers of its plans, the 34
// level items drawn over the base strands item's own vertex buffers, the
// impostors' last upload and the view keys of the viewports drawn lately.

#include <maya/MBoundingBox.h>
#include <maya/MHWGeometry.h>
#include <maya/MShaderManager.h>
#include <maya/MString.h>

#include <quorvane/display/strand_lod.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya {

constexpr int kLodSlots = 34;
constexpr int kLodBlendSlot = 32;
constexpr int kLodBlendOpaqueSlot = 33;

// What a level item was last bound with, so an unchanged bind is skipped.
struct LodBinding {
    bool bound = false;
    std::vector<const MHWRender::MVertexBuffer*> buffers;
    uint64_t hash = 0;
    MBoundingBox bounds;
    const MHWRender::MRenderItem* item = nullptr;
    uint64_t baseBindSerial = 0;
};

struct LodSlot {
    MHWRender::MShaderInstance* shader = nullptr;
    uint64_t shaderSerial = 0;  // the base item's shader this one was made for
    LodBinding binding;
};

struct LodViewUse {
    LodViewKey key;
    int64_t usedAt = 0;  // steady-clock nanoseconds
};

struct LodItems {
    ClumpLod lod;
    std::array<std::unique_ptr<MHWRender::MIndexBuffer>, kLodBuffers> indices;
    std::array<uint64_t, kLodBuffers> indexHashes{};
    std::array<LodSlot, kLodSlots> slots;
    std::string baseName;
    uint64_t levelsHash = 0;
    uint64_t impostorHash = 0;
    uint64_t impostorColorVersion = 0;
    bool shown = false;
    LodViewKey key;  // the key of the last update, unset while off
    bool antiAliasing = false;
    // By view name (camera path and viewport size); entries are never dropped.
    std::map<std::string, LodViewUse> views;
};

// "quorvaneStrandsLod" + slot, then the two blended slots by name.
MString lodItemName(int slot);

// Maya's tumble mode (0 tumble pivot, 1 centre of interest, 2 local pivot),
// asked at most once a second and never without Maya's interface; 1 until
// a query succeeds.
int tumbleMode();

// Steady-clock nanoseconds; tests replace the clock (an empty function
// restores it) and forget the tumble mode cache.
int64_t lodClockNs();
void setLodClockForTests(std::function<int64_t()> clock);
void resetTumbleModeForTests();

// The most detailed key among those used within the last 2 s (an unset one
// wins outright); `current` is the key of the view being drawn.
LodViewKey combineLodViewKeys(const LodViewKey& current, const std::map<std::string, LodViewUse>& views, int64_t now);

}  // namespace quorvane::maya
