#pragma once

// The polymeshes of a groom's scales and feather rachis, their motion keys
// and default surfaces.

#include <ai.h>

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <vector>

namespace quorvane {
struct LayerMesh;
struct ScaleMesh;
}  // namespace quorvane

namespace quorvane::arnold {

// vlist (every key the points), faces, UVs, smoothing and, with one colour a
// vertex, the "rachisColor" user data.
void setRachisMesh(AtNode* polymesh, const LayerMesh& mesh, const std::vector<Vec3f>& colors, unsigned keys);
// Key `key` of vlist from `next` when it has the exported mesh's vertices and
// faces, all finite.
bool setRachisPointsKey(AtNode* polymesh, const LayerMesh& exported, const LayerMesh& next, unsigned key);

// The scales' triangles with per-triangle scale data and per-point colour;
// shader the non-empty `shaders`, shidxs the slot per triangle (from `slots`,
// one per scale, may be null) when there are several shaders and none empty.
void setScalesMesh(AtNode* polymesh, const ScaleMesh& mesh, const std::vector<AtNode*>& shaders,
                   const std::vector<uint8_t>* slots, unsigned keys);
// Key `key` of vlist and nlist from `next` when its scales are the exported
// ones; false, writing neither, when either array does not take the key or
// a point or normal is not finite.
bool setScalesKey(AtNode* polymesh, const ScaleMesh& exported, const ScaleMesh& next, unsigned key);

// shader as an array of that one node; null resets it.
void setShader(AtNode* node, AtNode* shader);
// The default surfaces: a standard_surface whose base_color reads the
// "rachisColor" or "scaleColor" user data through a user_data_rgb node.
void linkRachisShader(AtNode* surface, AtNode* userData);
void linkScaleShader(AtNode* surface, AtNode* userData);

}  // namespace quorvane::arnold
