// The grid's self-check: what the texture holds against what the line
// frames resolved, texel by texel (two floats each).

#include "hair_grid.h"

#include "hair_shader_registry.h"

#include <maya/MGlobal.h>
#include <maya/MTextureManager.h>

#include <cmath>
#include <vector>

namespace quorvane::maya {

namespace {

// Counts a texel once if either float differs; a NaN on either side counts, even when both are
// NaN. Only the first float of each pair is summed. The loop runs over own's size, so callers must
// pass a texture of the same length.
void compareVolumes(const std::vector<float>& texture, const std::vector<float>& own, HairGridRecord& grid) {
    grid.textureSum = grid.ownSum = 0.0;
    grid.texelsDiffering = 0;
    for (std::size_t i = 0; i + 1 < own.size(); i += 2) {
        const auto differs = [](float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; };
        if (differs(texture[i], own[i]) || differs(texture[i + 1], own[i + 1])) ++grid.texelsDiffering;
        grid.textureSum += texture[i];
        grid.ownSum += own[i];
    }
}

}  // namespace

gpu::NativeBuffer gridTextureHandle(const gpu::LineFrames& frames, const MHWRender::MTexture* texture) {
    void* handle = texture ? texture->resourceHandle() : nullptr;
    if (!handle || frames.backend() != 1) return handle;
    // On OpenGL the resource handle points to the 32-bit name, so it is read through; other
    // backends use the handle itself.
    return gpu::glName(*static_cast<const uint32_t*>(handle));
}

void checkHairGrid(gpu::LineFrames& frames, HairGroomState& state, gpu::NativeBuffer texture) {
    HairGridRecord& grid = state.grid;
    grid.checkedSerial = state.gridIdentity;
    const std::vector<float> own = frames.readDensityVolume(nullptr);
    std::vector<float> drawn = frames.readDensityVolume(texture);
    if (own.empty() || own.size() != drawn.size()) {
        // Sums of -1 mark a comparison that could not be made, since a differing count of 0 alone
        // would read as a match.
        grid.textureSum = grid.ownSum = -1.0;
        grid.texelsDiffering = 0;
        return;
    }
    // A test of the check itself: acts once at 1 and resets the variable.
    const MString spoil("quorvaneHairGridSpoil");
    if (MGlobal::optionVarExists(spoil) && MGlobal::optionVarIntValue(spoil) == 1) {
        MGlobal::setOptionVarValue(spoil, 0);
        std::vector<float> spoiled(own);
        // Changes empty texels too: 0 becomes 0.5 and 0.25 becomes 3.
        for (float& v : spoiled) v = v * 10.0f + 0.5f;
        frames.writeDensityVolume(texture, spoiled);
        drawn = frames.readDensityVolume(texture);
        // NaN makes every texel count as differing when the texture can't be read back whole.
        if (drawn.size() != own.size()) drawn.assign(own.size(), NAN);
    }
    compareVolumes(drawn, own, grid);
    if (grid.texelsDiffering == 0 || !state.densityTexture) return;
    // Fetched again so that the repair goes to the texture the state holds now, even if its handle
    // has changed.
    const gpu::NativeBuffer current = gridTextureHandle(frames, state.densityTexture);
    if (current != texture) ++grid.handleSwaps;
    if (!current || !frames.writeDensityVolume(current, own)) return;
    ++grid.reuploads;
    drawn = frames.readDensityVolume(current);
    if (drawn.size() != own.size()) drawn.assign(own.size(), NAN);
    // Replaces the first result, so after a repair the record shows what remained and reuploads
    // shows that one took place.
    compareVolumes(drawn, own, grid);
}

}  // namespace quorvane::maya
