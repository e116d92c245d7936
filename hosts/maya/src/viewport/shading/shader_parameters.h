#pragma once

// The parameters of an item's shader: the fixed values of Maya's hair tube
// shading the plug-in always uses, and those that follow the item's colour
// and width, the groom's hair look and the shape's display settings.

#include "hair_shader_registry.h"
#include "item_state.h"
#include "viewport_stats.h"

#include <maya/MHWGeometry.h>
#include <maya/MShaderManager.h>
#include <quorvane/session/hair_look.h>

#include <memory>

namespace MHWRender {
class MTexture;
}

namespace quorvane::maya {

// What the shape and the override say about the drawing.
struct ShaderParameterInputs {
    HairLook look;
    float frameDensity = 1.0f;  // the current frame's density; 1 without a frame
    float strandVariation = 0.0f;
    bool overlaysOnTop = false;
    float overlayPull = 0.0f;  // scene units, of the latest display build
    float ribbonWidthScale = 1.0f;
    bool coverageDensity = false;
    int displayShadows = 0;  // "Off", "Cast", "Cast and Receive"
    bool cardTexturesOn = false;
    std::shared_ptr<HairGroomState> groom;  // the override's, for hair effect instances
};

// Trilinear filtering, clamped in u and v: the sampler of the hair tube
// maps and of Maya's solid texture shader.
const MHWRender::MSamplerState* hairTubeSampler();

// Kinds 2, 6, 9 and 10 only. The root-to-tip texture goes to "map" (not for
// cards, kind 6) and to the cards' "coverageMap"; without it both stay unset.
void setHairTubeDefaults(MHWRender::MShaderInstance* shader, int kind, MHWRender::MTexture* rootToTip);

void setItemShaderParameters(MHWRender::MRenderItem& item, const ItemState& state, const float color[4],
                             float lineWidth, const ShaderParameterInputs& inputs, ShaderStats& report);

// The integer option variable "quorvaneHairDebug", 0 when Maya has none.
int hairDebugMode();

}  // namespace quorvane::maya
