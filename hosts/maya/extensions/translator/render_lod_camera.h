#pragma once

// The camera a render will use, in the groom's object space, and the level
// of detail plan the curves export thins and culls with.

#include <translators/NodeTranslator.h>

#include <maya/MDagPath.h>
#include <maya/MMatrix.h>

#include <quorvane/display/strand_lod.h>

#include <optional>

namespace quorvane::maya {

// No plan when distance thinning, camera culling and backface culling are all
// off, or (with a warning) when no render camera can be found.
std::optional<LodPlan> planRenderLod(const CNodeTranslator& translator, const AtNode* mainNode,
                                     const StrandSet& strands, const ScalpMesh* scalp);

// Session camera, universe camera by Maya path, that Arnold camera itself,
// then the first renderable Maya camera; the groom matrix is the main node's.
bool findLodCamera(const CNodeTranslator& translator, const AtNode* mainNode, LodCamera& camera);

bool lodCameraFromMaya(const MDagPath& cameraPath, const AtMatrix& groomMatrix, LodCamera& camera);

// The Maya camera an Arnold camera was exported from, or an invalid path.
MDagPath arnoldCameraPath(const AtNode* cameraNode);

}  // namespace quorvane::maya
