#pragma once

// Points of a scalp at one place (a UV cut gives each side its own) welded
// onto one representative, and the vertex adjacency in which welded points
// share their neighbours, so vertex maps smooth across such cuts.

#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;

struct ScalpVertexNeighbors {
    std::vector<uint32_t> offsets;    // point count + 1
    std::vector<uint32_t> neighbors;  // point i: [offsets[i], offsets[i + 1])
};

// Per point the earliest point within 1e-6 of the box diagonal, itself when
// none; compared with representatives only, so chains don't merge.
std::vector<uint32_t> weldScalpPoints(const ScalpMesh& scalp);

ScalpVertexNeighbors buildScalpVertexNeighbors(const ScalpMesh& scalp);

}  // namespace quorvane
