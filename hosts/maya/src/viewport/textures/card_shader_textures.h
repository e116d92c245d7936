#pragma once

// Binding textures to the parameters of an item's shader. A wrong parameter
// name is no error: the shader keeps its previous texture and the warning
// lists the names it does have, so a renamed fragment parameter is found
// at once.

#include <maya/MShaderManager.h>
#include <maya/MTextureManager.h>

#include <string>

namespace quorvane::maya {

// Nothing without a texture; warns "Quorvane: the card shader has no
// texture parameter '<name>'; it has: " + every parameter name and a blank.
void setCardShaderTexture(MHWRender::MShaderInstance* shader, const std::string& name, MHWRender::MTexture* texture);

// Maya's solid texture shader: "map" (warning "Quorvane: the texture shader
// has no texture parameter 'map'; it has: " + the names) and a linear,
// clamped "textureSampler".
void setTextureShaderMap(MHWRender::MShaderInstance* shader, MHWRender::MTexture* texture);

// "irMap" takes the texture (the card iridescence map, or the root-to-tip
// ramp), "irMapSampler" linear without mip blending, clamped in V and W.
void bindIridescenceMap(MHWRender::MShaderInstance* shader, MHWRender::MTexture* texture);

}  // namespace quorvane::maya
