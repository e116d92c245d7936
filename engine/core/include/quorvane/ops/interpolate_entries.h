#pragma once

// Entries of the Interpolate node for hosts that redo part of it outside a
// graph evaluation (a GPU preview rebinding strands while guides move) or
// watch it. The engine itself never calls them.

#include <quorvane/look/interpolate_binding.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <vector>

namespace quorvane {

class Operator;
class ScalpMesh;
struct Guide;
struct PartLines;

// The node's binding with the guides and strands of its last run, for the
// output it made: false for another node type, no output, another preview
// selection, or a last run without binding or guides.
bool interpolateStateOf(const Operator& op, const NodeValue* output, InterpolateState& state);

// Binds the state's strands again to guides at new positions, roots and
// weights (empty: all alike), reusing what the move left alone; false, the
// state unchanged, for another node type or guides that do not fit it.
bool rebindInterpolate(Operator& op, const PartLines* parts, const std::vector<Vec3f>& guidePositions,
                       const std::vector<StrandRoot>& guideRoots, const std::vector<float>& guideWeights,
                       InterpolateState& state);

// Guide rows as the interpolate stage reads them: each guide resampled to n
// points by arc length, relative to its first point.
void buildHostGuideRows(const std::vector<Guide>& guides, const ScalpMesh* scalp, std::size_t n,
                        InterpolateGuideRows& rows);

}  // namespace quorvane
