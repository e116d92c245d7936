// The pass semantics' names, as Maya spells them.

#include <maya/MPassContext.h>

namespace MHWRender {

// Defines the pass semantics as string constants; a comparison depends on the exact spelling, case
// included, and the shadow pass, for one, is "shadowMapPass".
const MString MPassContext::kColorPassSemantic("colorPass");
const MString MPassContext::kShadowPassSemantic("shadowMapPass");
const MString MPassContext::kPointLightShadowPassSemantic("pointLightShadowMapPass");
const MString MPassContext::kDepthPassSemantic("depthPass");
const MString MPassContext::kNormalDepthPassSemantic("normalDepthPass");
const MString MPassContext::kSelectionPassSemantic("selectionPass");
const MString MPassContext::kMotionVectorPassSemantic("motionVectorPass");

}  // namespace MHWRender
