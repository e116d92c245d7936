#pragma once

// The hair effect's self-shadowing inputs: the density grid bound to an
// instance (or switched off), and the effect's material uniforms from the
// groom's hair look.

#include <quorvane/session/hair_look.h>

#include <memory>

namespace MHWRender {
class MShaderInstance;
}

namespace quorvane::maya {

struct HairGroomState;

void bindHairGrid(MHWRender::MShaderInstance& instance, const std::shared_ptr<HairGroomState>& state, float opacity);
// colour: the item's colour (alpha 1); v: the shape's strand variation; debug:
// the quorvaneHairDebug option variable, or 0.
void setHairLookParameters(MHWRender::MShaderInstance& instance, const float colour[4], const HairLook& look, float v,
                           int debug);

}  // namespace quorvane::maya
