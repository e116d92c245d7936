#pragma once

// The engine's card and feather-shaft meshes as Maya mesh data objects.

#include <maya/MObject.h>

namespace quorvane {
struct CardMesh;
struct LayerMesh;
}  // namespace quorvane

namespace quorvane::maya {

// The quads with the cards' UVs and, with one tint per vertex, the colour
// set "quorvaneTint" holding the tints halved; an empty mesh without quads.
MObject cardsMeshData(const CardMesh* cards);
// The faces with their UVs and the curve and group ids as the UV set
// "featherId"; an empty mesh without faces.
MObject rachisMeshData(const LayerMesh& record);

}  // namespace quorvane::maya
