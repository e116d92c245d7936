// The texture manager: named textures with their description and data,
// counted live for the tests.

#include <maya/MShaderManager.h>
#include <maya/MTextureManager.h>
#include <mayastandin/texture_updates.h>
#include <mayastandin/textures.h>

#include "vp2/vp2_gl_backing.h"

#include <cstdint>
#include <set>
#include <string>

namespace {

// Creates textures from a description and caller data, and keeps a record of those alive.
// MTextureManager copies the pixels into a new MTexture, has it build its mips, stores volumes
// through the GL backing and deletes the texture on release. The record is process-wide and shared
// by all managers, so tests can read the counts or refuse names without holding a manager. A
// shader's texture parameter carries only an address and does not keep the texture alive.
struct TextureState {
    std::set<MHWRender::MTexture*> live;
    std::set<std::string> refused;
    int acquired = 0;
};

TextureState& textures() {
    static TextureState state;
    return state;
}

}  // namespace

namespace MHWRender {

MTexture* MTextureManager::acquireTexture(const MString& textureName, const MTextureDescription& desc,
                                          const void* pixelData, bool generateMipMaps) {
    TextureState& state = textures();
    const std::string name = textureName.asChar();
    if (name.empty() || desc.fWidth == 0 || desc.fHeight == 0 || desc.fDepth == 0 || !pixelData) return nullptr;
    // A refusal matches anywhere in the name, so refusing "ramp" also stops "colour_ramp_1".
    for (const std::string& refused : state.refused)
        if (name.find(refused) != std::string::npos) return nullptr;
    // The description's pitches decide how many bytes are read from pixelData, and the caller must
    // supply that many: 16 per row and 2 rows make 32. A volume counts whole slices instead.
    const std::size_t bytes = desc.fTextureType == kVolumeTexture ? std::size_t(desc.fBytesPerSlice) * desc.fDepth
                                                                  : std::size_t(desc.fBytesPerRow) * desc.fHeight;
    if (bytes == 0) return nullptr;
    const auto* p = static_cast<const unsigned char*>(pixelData);
    MTexture* texture = new MTexture(textureName, desc, std::vector<unsigned char>(p, p + bytes));
    // The constructor has already copied the pixels, which the mip levels are built from.
    texture->standinMakeMips(generateMipMaps);
    if (desc.fTextureType == kVolumeTexture) texture->glName_ = mayastandin::glStoreVolume(desc, pixelData);
    state.live.insert(texture);
    ++state.acquired;
    return texture;
}

void MTextureManager::releaseTexture(MTexture* texture) const {
    TextureState& state = textures();
    // Null, unknown and already released pointers stop here; only the address is compared, so
    // nothing is read through it.
    if (!texture || !state.live.erase(texture)) return;
    mayastandin::glDeleteVolume(texture->glName_);
    delete texture;
}

MStatus MShaderInstance::setParameter(const MString& parameterName, MTextureAssignment& textureAssignment) {
    // A texture parameter holds the texture's address (null: unbound).
    const auto handle = reinterpret_cast<std::uintptr_t>(textureAssignment.texture);
    // A float holds integers exactly up to 24 bits, so the address is split into two such parts:
    // 0x12345678 becomes 0x345678 and 0x12. The third value tells bound from unbound.
    return store(parameterName, {static_cast<float>(handle & 0xffffffu), static_cast<float>(handle >> 24 & 0xffffffu),
                                 textureAssignment.texture ? 1.0f : 0.0f, 0.0f});
}

}  // namespace MHWRender

namespace mayastandin {

int liveTextures() { return static_cast<int>(textures().live.size()); }
int texturesAcquired() { return textures().acquired; }
void refuseTextures(const std::string& nameContaining) { textures().refused.insert(nameContaining); }
void resetTextures() {
    // Live textures stay with their holders, who release them.
    textures().refused.clear();
    textures().acquired = 0;
    // Also returns the driver's region answers, row padding and update count to their defaults.
    resetTextureUpdates();
}

}  // namespace mayastandin
