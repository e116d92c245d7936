/*
 * Binds textures, and for two of the maps a sampler, to named parameters of a Maya shader. The
 * public functions turn away a null shader, then hand the texture to one helper, which sets it or
 * warns. Samplers are set afterwards and on their own, so a shader that lacks the map can still
 * take its sampler, and a refused sampler gives no warning.
 */
#include "card_shader_textures.h"

#include "shader_parameters.h"

#include <maya/MGlobal.h>
#include <maya/MStateManager.h>
#include <maya/MStringArray.h>

namespace quorvane::maya {

namespace {

// Sets the texture parameter; on failure warns, naming what the shader has.
void setTextureOrWarn(MHWRender::MShaderInstance& shader, const std::string& name, MHWRender::MTexture* texture,
                      const char* shaderWord) {
    MHWRender::MTextureAssignment assignment;
    assignment.texture = texture;
    if (shader.setParameter(name.c_str(), assignment)) return;
    MStringArray names;
    shader.parameterList(names);
    std::string list;
    for (unsigned int i = 0; i < names.length(); ++i) list += std::string(names[i].asChar()) + " ";
    MGlobal::displayWarning(MString("Quorvane: the ") + shaderWord + " shader has no texture parameter '" +
                            name.c_str() + "'; it has: " + list.c_str());
}

// The state is acquired on the first call and the same pointer is returned from then on. A null
// from that first call is kept too, so the caller tests the result.
const MHWRender::MSamplerState* iridescenceSampler() {
    static const MHWRender::MSamplerState* sampler = [] {
        MHWRender::MSamplerStateDesc desc;
        desc.setDefaults();
        desc.filter = MHWRender::MStateManager::kMinMagLinear_MipPoint;
        desc.addressV = desc.addressW = MHWRender::MStateManager::kTexClamp;
        return MHWRender::MStateManager::acquireSamplerState(desc);
    }();
    return sampler;
}

}  // namespace

void setCardShaderTexture(MHWRender::MShaderInstance* shader, const std::string& name, MHWRender::MTexture* texture) {
    if (!shader || !texture) return;
    setTextureOrWarn(*shader, name, texture, "card");
}

void setTextureShaderMap(MHWRender::MShaderInstance* shader, MHWRender::MTexture* texture) {
    if (!shader || !texture) return;
    setTextureOrWarn(*shader, "map", texture, "texture");
    if (const MHWRender::MSamplerState* sampler = hairTubeSampler()) shader->setParameter("textureSampler", *sampler);
}

void bindIridescenceMap(MHWRender::MShaderInstance* shader, MHWRender::MTexture* texture) {
    if (!shader) return;
    setCardShaderTexture(shader, "irMap", texture);
    // Reached with a null texture as well: the call above then returns early, so irMap stays as it
    // was while the sampler is still set.
    if (const MHWRender::MSamplerState* sampler = iridescenceSampler()) shader->setParameter("irMapSampler", *sampler);
}

}  // namespace quorvane::maya
