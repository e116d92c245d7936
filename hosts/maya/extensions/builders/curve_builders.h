#pragma once

// The curves node of a groom: geometry, motion keys of its points and the
// user data its shaders read.

#include <ai.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {
struct CurveExportData;
class ScalpMesh;
class StrandSet;
}  // namespace quorvane

namespace quorvane::arnold {

// num_points, points (every key the positions), radius and basis "linear".
// A radius is half the point's width (1 without one) times widthFactor; a
// factor or radius that is not above 0 or not finite counts 0.
void setCurveGeometry(AtNode* curves, const CurveExportData& data, unsigned keys, float widthFactor);

// uvs, strand_id and the export data's attributes as user data. `declared`
// (may be null) holds the names the previous call declared; those not
// declared again are reset, and it becomes this call's list.
void setCurveUserData(AtNode* curves, const CurveExportData& data, const ScalpMesh* scalp,
                      std::vector<std::string>* declared);

// Makes the node hold a user parameter of that name, category and element
// type, keeping a fitting one; false for a name of the node's type or a
// refused declaration. The name is recorded in `declared` (may be null)
// while it is declared.
bool declareUserData(AtNode* node, const char* name, const char* declaration, uint8_t category, uint8_t elementType,
                     std::vector<std::string>* declared);

// Key `key` of points from the strands, or from the kept strands (in list
// order) when `kept` is given; false, writing nothing, when they do not fit
// or a point is not finite.
bool setPointsKey(AtNode* curves, const StrandSet& strands, unsigned key, const std::vector<uint64_t>* kept);

}  // namespace quorvane::arnold
