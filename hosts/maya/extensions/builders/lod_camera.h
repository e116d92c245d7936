#pragma once

// The render camera as the engine's level of detail sees it: in the groom's
// object space, with its half-field tangents or orthographic half sizes.

#include <ai.h>

#include <quorvane/display/strand_lod.h>

namespace quorvane::arnold {

// Fills `camera` from an Arnold camera node, the options node (may be null:
// 320 x 240, square pixels) and the groom's matrix; false without a camera.
bool lodCameraFromArnold(const AtNode* cameraNode, const AtNode* options, const AtMatrix& groomMatrix,
                         LodCamera& camera);

}  // namespace quorvane::arnold
