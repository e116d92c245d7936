#pragma once

// Strand meshes: the closed tubes or flat ribbons a StrandMesh node asks for
// around its strands, the records a session collects per node, and the
// vertex layout shared by the per-frame fill and the complete mesh.

#include <quorvane/foundation/hash.h>
#include <quorvane/cards/layer_mesh.h>
#include <quorvane/foundation/vec.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// The shape of a strand mesh.
struct StrandMeshSettings {
    int32_t style = 0;  // 0 tube, 1 ribbon; anything but 1 is a tube
    int32_t sides = 4;  // sides of a tube
    float widthScale = 1.0f;
    float minWidth = 0.0f;   // lower bound on the scaled width; the node leaves it 0
    bool strandUVs = false;  // also build the per-strand UV set
};

// What a StrandMesh node asks for.
struct StrandMeshParams {
    StrandMeshSettings settings;
    float density = 1.0f;    // preview density the mesh's strands are evaluated at, 0 to 1
    int64_t maxStrands = 0;  // at most this many strands; 0 means all
};

// One StrandMesh node's mesh request, as a session delivers it.
struct StrandMeshSource {
    std::string name;                          // the node's name
    std::shared_ptr<const StrandSet> strands;  // reduced to maxStrands when that is set
    StrandMeshSettings settings;
};

// Reads a StrandMesh node's params through ParamSet's getters, each of which
// gives its fallback for a missing param or one of another kind. A template
// so that this area, below the graph, needs none of the graph's code.
template <class Params>
StrandMeshParams readStrandMeshParams(const Params& params) {
    StrandMeshParams out;
    // Exactly "ribbon": "Ribbon" and every other text make a tube.
    out.settings.style = params.getText("style", "tube") == "ribbon" ? 1 : 0;
    out.settings.sides = params.getInt32("sides", 4);
    out.settings.widthScale = params.getFloat("widthScale", 1.0);
    out.settings.strandUVs = params.getBool("strandUVs", false);
    const float density = params.getFloat("density", 1.0);
    out.density = density > 1.0f ? 1.0f : (density > 0.0f ? density : 0.0f);
    out.maxStrands = std::max<int64_t>(params.getInt("maxStrands", 0), 0);
    return out;
}

// The complete mesh of buildStrandMesh: the layer mesh, then a second UV set
// (one entry per texture point, empty unless strandUVs) that gives every
// strand its own cell of a square grid.
struct StrandMeshGeometry : LayerMesh {
    std::vector<float> strandU;
    std::vector<float> strandV;
};

// Vertices per point: 2 for a ribbon, sides for a tube (at least 3).
int32_t strandMeshRingSize(const StrandMeshSettings& settings);

// n x S vertices, plus a tube's tip, for a strand of n >= 2 points; else 0.
inline uint64_t strandVertexCount(uint64_t points, int32_t ringSize) {
    if (points < 2) return 0;
    return points * static_cast<uint64_t>(ringSize) + (ringSize != 2 ? 1 : 0);
}

// From the point offsets alone, so a host can size its buffers first.
uint64_t strandMeshVertexCount(const StrandSet& strands, const StrandMeshSettings& settings);

// The scalp when it has triangles and one root per strand, else null.
const ScalpMesh* usableScalp(const StrandSet& strands, const ScalpMesh* scalp);

// Writes strandMeshVertexCount positions at out: strands in order, point by
// point from the root, S per point, then a tube's tip. Blocks of 64 strands
// run in parallel.
void buildStrandMeshVertices(const StrandSet& strands, const ScalpMesh* scalp, const StrandMeshSettings& settings,
                             Vec3f* out);

// Equal hashes mean equal faces and texture u; positions and v may differ.
// widthScale and minWidth do not enter, style only through the ring size.
uint64_t strandMeshTopologyHash(const StrandSet& strands, const StrandMeshSettings& settings);

// Faces and texture coordinates too; strand i's faces carry curve id i.
StrandMeshGeometry buildStrandMesh(const StrandSet& strands, const ScalpMesh* scalp,
                                   const StrandMeshSettings& settings);

// Indices of the count strands of the smallest hash64(id), ascending; every
// index when count is not less than the strand count. The choice depends on
// the ids alone, so the strands kept at a lower count are among those kept
// at a higher one.
std::vector<uint64_t> pickStrandsById(const StrandSet& strands, uint64_t count);

// Whether two lists describe the same meshes: equal names and settings
// (floats compared as floats) and the same strand set objects, position by
// position.
bool strandMeshSourcesEqual(const std::vector<StrandMeshSource>& a, const std::vector<StrandMeshSource>& b);

}  // namespace quorvane
