#pragma once

// The hair effect's look parameters, from the groom's hair look, the strand
// variation and the effect's debug mode.

#include <maya/MShaderManager.h>
#include <quorvane/hair_look.h>

namespace quorvane::maya {

void setHairLookParameters(MHWRender::MShaderInstance* shader, const float color[4], const HairLook& look,
                           float variation, int debugMode);

}  // namespace quorvane::maya
