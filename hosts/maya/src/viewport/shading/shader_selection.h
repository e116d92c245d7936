#pragma once

// The shader of each render item kind, in the order the alternatives are
// tried: the plug-in's own effects, its surface graphs, or Maya's stock
// shaders. Every effect is compiled at most once per process; the first
// failure warns once and names what draws instead.

#include "hair_shader_registry.h"

#include <maya/MShaderManager.h>

#include <memory>

namespace quorvane::maya {

using MHWRender::MShaderInstance;
using MHWRender::MShaderManager;

MShaderInstance* strandLinesShader(const MShaderManager& manager, bool colored);
bool strandLinesShaderCompiles(const MShaderManager& manager);
MShaderInstance* overlayShader(const MShaderManager& manager);
bool overlayShaderCompiles(const MShaderManager& manager);
MShaderInstance* hairEffectShader(const MShaderManager& manager, bool colored, bool coverage,
                                  const std::shared_ptr<HairGroomState>& groom, bool card);
// Whether the hair effect compiles on the current draw API; tested once
// per API (a failure on one keeps the effect off on all of them).
bool hairShaderAvailable(const MShaderManager& manager);
// Kinds 2 and 9; `groom` is made when the hair effect needs one.
MShaderInstance* litStrandsShader(const MShaderManager& manager, int kind, bool coverage, bool hairShading,
                                  std::shared_ptr<HairGroomState>& groom);

struct ItemShaderRequest {
    int kind = 0;
    bool coverage = false;
    bool hairEffect = false;
    bool hairShading = false;  // the override's hair shading is on
};
// A new shader for an item of that kind, or null when none results (the
// item then keeps its earlier shader or is not drawn). Instances drawing
// width as coverage, cards and overlays are marked not transparent.
MShaderInstance* makeItemShader(const MShaderManager& manager, const ItemShaderRequest& request,
                                std::shared_ptr<HairGroomState>& groom);

}  // namespace quorvane::maya
