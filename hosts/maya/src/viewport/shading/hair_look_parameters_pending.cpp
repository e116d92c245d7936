// The hair effect's own look parameters come with its parameter code; until
// then the effect draws with the defaults its text declares.

#include "hair_look_parameters.h"

namespace quorvane::maya {

void setHairLookParameters(MHWRender::MShaderInstance*, const float*, const HairLook&, float, int) {}

}  // namespace quorvane::maya
