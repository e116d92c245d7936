#pragma once

// What the Interpolate node prepares for keeping strands out of the skin:
// numbers scaled to the scalp's size (rounded to an eighth of an octave so
// small edits keep them) and the record the interpolate stage reads.

#include <quorvane/look/interpolate_binding.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ParamSet;
class ScalpMesh;
class StrandSet;

struct ClearanceSettings {
    bool sized = false;  // false: no clearance (no scalp, no triangle, no size)
    float size = 0.0f;   // S
    float offset = 0.0f;
    float coarseStep = 0.0f;
    float fineStep = 0.0f;
    float gridOffset = 0.0f;
    float reach = 0.0f;
    float band = 0.0f;
    float gridStep = 0.0f;
    float cell = 0.0f;  // K
    // The scalp's collider: its distance field, or its rest data when it is
    // deformed; null from the numbers-only form.
    std::shared_ptr<const CollisionSurface> collider;
};

// take "shape", keepClearance on and a scalp with triangles.
bool keepsClearance(const ParamSet& params, const ScalpMesh* scalp);
// The numbers alone.
ClearanceSettings clearanceSettings(const ScalpMesh* scalp);
// The numbers and the collider the CPU engine asks.
ClearanceSettings clearanceSettings(const std::shared_ptr<const ScalpMesh>& scalp);
// Null with the reason ("its scalp has no size") when there is nothing to
// keep clear of; host mode binds a placeholder grid the CPU engine never reads.
// Grid mode (hostMode false): the dense field a GPU engine samples, and on a
// deformed scalp its rest field and the walk graph. Null with "its scalp is
// too big for the clearance field's grid" when the grid cannot be made, or
// "it keeps clearance over a deformed scalp its rest field cannot push from".
std::shared_ptr<const InterpolateClearance> makeInterpolateClearance(const ClearanceSettings& settings,
                                                                     std::shared_ptr<const ScalpMesh> scalp,
                                                                     std::string& reason, bool hostMode);

// The entry the GPU preview's planning asks for an Interpolate node (grid
// mode there): null with "it does not keep clearance" when keepsClearance
// fails, else makeInterpolateClearance of the scalp's settings.
std::shared_ptr<const InterpolateClearance> clearanceFor(const ParamSet& params,
                                                         const std::shared_ptr<const ScalpMesh>& scalp,
                                                         std::string& reason, bool hostMode);

// Per strand the deformed scalp's vertex its walk starts from (-1 for none):
// the corner of the root's triangle nearest its first point. Null with the
// reason "no deformed scalp's walk" when the clearance has no rest data (or,
// in grid mode, no walk graph); in grid mode also null with "its strands come
// near a degenerate face of the deformed scalp" when a strand's first point
// lies within 1.01 x (3 x the walk's spacing + 4 x longestGuide + band) of a
// vertex the walk cannot carry points through.
std::shared_ptr<const std::vector<int32_t>> clearanceWalk(const InterpolateClearance& clearance,
                                                          const StrandSet& strands, std::string& reason,
                                                          float longestGuide = 0.0f);

}  // namespace quorvane
