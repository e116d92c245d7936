/*
 * Feeds a hair shader instance its density grid and its material uniforms. HairGroomState owns the
 * volume texture and replaces it when the cell counts change. bindHairGrid then assigns that
 * texture or switches the grid off, and notes in the shader registry which texture and grid the
 * instance holds. Uniforms are set by name, so the strings must match the effect's declarations.
 */
#include "hair_grid_binding.h"

#include "hair_shader_registry.h"

#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <maya/MStateManager.h>
#include <maya/MTextureManager.h>

#include <quorvane/foundation/hair_color.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace quorvane::maya {
namespace {

constexpr float kPi = 3.14159265f;

void set4(MHWRender::MShaderInstance& instance, const char* name, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    instance.setParameter(MString(name), v);
}

// Uses the same linear filter and clamping as the sampler declared in the HLSL effect.
const MHWRender::MSamplerState* densitySampler() {
    // Made once per process on Maya's drawing thread.
    static const MHWRender::MSamplerState* sampler = [] {
        MHWRender::MSamplerStateDesc desc;
        desc.filter = MHWRender::MStateManager::kMinMagMipLinear;
        desc.addressU = desc.addressV = desc.addressW = MHWRender::MStateManager::kTexClamp;
        return MHWRender::MStateManager::acquireSamplerState(desc);
    }();
    return sampler;
}

std::atomic<unsigned long long>& textureCounter() {
    static std::atomic<unsigned long long> counter{0};
    return counter;
}

// Null when there is no renderer, which the callers check.
MHWRender::MTextureManager* textureManager() {
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    return renderer ? renderer->getTextureManager() : nullptr;
}

}  // namespace

HairGroomState::~HairGroomState() {
    if (!densityTexture) return;
    if (MHWRender::MTextureManager* manager = textureManager()) manager->releaseTexture(densityTexture);
}

// The state keeps ownership of the returned texture, so callers must not release it. A matching
// texture is reused unless recreate is set.
MHWRender::MTexture* HairGroomState::densityTextureFor(uint32_t nx, uint32_t ny, uint32_t nz) {
    if (densityTexture && !recreate && cells[0] == nx && cells[1] == ny && cells[2] == nz) return densityTexture;
    recreate = false;
    MHWRender::MTextureManager* manager = textureManager();
    if (!manager) return nullptr;
    MHWRender::MTextureDescription desc;
    desc.fWidth = nx;
    desc.fHeight = ny;
    desc.fDepth = nz;
    // A cell is two 32-bit floats, 8 bytes. A 4 x 3 x 2 grid has rows of 32 bytes and slices of
    // 96.
    desc.fBytesPerRow = 8 * nx;
    desc.fBytesPerSlice = 8 * nx * ny;
    desc.fMipmaps = 1;
    desc.fArraySlices = 1;
    desc.fFormat = MHWRender::kR32G32_FLOAT;
    desc.fTextureType = MHWRender::kVolumeTexture;
    // Two floats per cell, so 4 x 3 x 2 cells need 48. Widening nx first makes the whole product
    // std::size_t.
    const std::vector<float> zeros(2 * std::size_t(nx) * ny * nz, 0.0f);
    // Maya's texture manager caches by name. The counter makes every request's name new, even for
    // the same state and counts.
    char name[128];
    std::snprintf(name, sizeof name, "quorvaneHairDensity_%p_%ux%ux%u_%llu", static_cast<void*>(this), nx, ny, nz,
                  ++textureCounter());
    MHWRender::MTexture* made =
        manager->acquireTexture(MString(name), desc, zeros.empty() ? nullptr : zeros.data(), false);
    // Released only after the new one is acquired, and also when that failed, so the state never
    // holds a texture of the wrong size.
    if (densityTexture) manager->releaseTexture(densityTexture);
    densityTexture = made;
    if (!made) {
        // Zero counts stop the next call from matching the old size, so it tries again.
        cells[0] = cells[1] = cells[2] = 0;
        textureIdentity = 0;
        return nullptr;
    }
    ++texturesCreated;
    cells[0] = nx;
    cells[1] = ny;
    cells[2] = nz;
    textureIdentity = reinterpret_cast<std::uintptr_t>(made);
    return made;
}

void bindHairGrid(MHWRender::MShaderInstance& instance, const std::shared_ptr<HairGroomState>& state, float opacity) {
    // Any missing part switches the grid off, including an opacity of zero.
    const bool active = state && state->gridValid && state->densityTexture && opacity > 0.0f;
    bool rebind = false;
    {
        // The lock covers the registry entry only and is dropped before the instance's parameters
        // are set.
        std::lock_guard<std::mutex> lock(hairShaderRegistryMutex());
        if (HairShaderEntry* entry = findHairShaderEntry(&instance)) {
            if (active) {
                rebind = state->textureIdentity != entry->textureIdentity;
                entry->textureIdentity = state->textureIdentity;
                entry->gridIdentity = state->gridIdentity;
            } else {
                // Zero differs from a live texture's identity, so the next active call binds
                // afresh.
                entry->textureIdentity = entry->gridIdentity = 0;
            }
        }
    }
    if (active) {
        // The parameter is emptied first when the entry last recorded a different texture.
        if (rebind) {
            MHWRender::MTextureAssignment none;
            instance.setParameter(MString("gDensityTexture"), none);
        }
        MHWRender::MTextureAssignment grid;
        grid.texture = state->densityTexture;
        instance.setParameter(MString("gDensityTexture"), grid);
        if (const MHWRender::MSamplerState* sampler = densitySampler())
            instance.setParameter(MString("gDensitySampler"), *sampler);
        instance.setParameter(MString("gGridOrigin"), state->gridOrigin);
        set4(instance, "gGridSize", float(state->cells[0]), float(state->cells[1]), float(state->cells[2]), 1.0f);
    } else {
        // The last component is the off switch; the sizes of 1 match the effect's defaults.
        set4(instance, "gGridSize", 1.0f, 1.0f, 1.0f, 0.0f);
    }
    set4(instance, "gGridParams", active ? opacity : 0.0f, 1.3f, 24.0f, 1.0f);
}

// Derives the lobes once from the look and writes each group as a uniform. The wet look uses the
// same roughness as the lobe width, so the two stay in step.
void setHairLookParameters(MHWRender::MShaderInstance& instance, const float colour[4], const HairLook& look, float v,
                           int debug) {
    const RenderLobes lobes = renderShadingOf(look);
    const float r = lobes.roughness;
    instance.setParameter(MString("hairColor"), colour);
    set4(instance, "hairWeights", lobes.specularTint, 1.0f, 1.0f, lobeWidth(r));
    // The shift arrives in degrees and the shader takes radians: 4 becomes about 0.0698.
    set4(instance, "hairLobes", azimuthalSpread(lobes.azimuthalRoughness), lobes.ior, lobes.shift * kPi / 180.0f, 1.0f);
    instance.setParameter(MString("hairAzimuthalRoughness"), lobes.azimuthalRoughness);
    instance.setParameter(MString("hairExposure"), kPi);
    set4(instance, "iridescenceColor", look.iridescenceColor.x, look.iridescenceColor.y, look.iridescenceColor.z, 0.0f);
    instance.setParameter(MString("iridescenceShift"), look.iridescenceShift);
    // Strand variation adds to the look's own randomness: v = 1 with specularRandom = 0.2 gives
    // 0.5, and v = 0 leaves 0.2.
    set4(instance, "hairVariation", 0.3f * v + look.specularRandom, 0.3f * v + look.roughnessRandom, 0.06981317f * v,
         0.3f * v);
    const WetLookUniform wet = wetShadingUniform(r);
    set4(instance, "hairWetLook", wet.x, wet.y, wet.z, wet.w);
    instance.setParameter(MString("hairDebug"), static_cast<float>(debug));
}

}  // namespace quorvane::maya
