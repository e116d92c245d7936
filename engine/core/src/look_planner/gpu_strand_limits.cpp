// The longest strands a stage's GPU kernels take. Mesa's llvmpipe (every
// Linux machine without a GPU, and CI) ends all loops of one shader
// invocation after 65,535 iterations in total, and leaves the rest of the
// work undone without a word. These kernels walk a whole strand in one
// invocation, some several loop iterations a point (ramp lookups, arc
// walks, filters), so past some length their results are wrong there.
// Such a stage is the CPU's for longer strands: on real drivers the CPU's
// result is the same one within rounding.

#include "look_inputs_entries.h"
#include "look_inputs_sections.h"

#include <quorvane/graph_document.h>
#include <quorvane/look_node_role.h>
#include <quorvane/strand_set.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace quorvane::gpu {

namespace {

// Half the driver's budget: the loops' counts per point were measured on
// llvmpipe with ramps of up to three keys, and other params may add a few.
constexpr double kIterationBudget = 65535.0 / 2.0;

// Loop iterations a point, from the shortest strand measured wrong on
// llvmpipe (65,535 / that length); 3 for a kernel that walks its strand
// once or twice with a ramp.
double iterationsPerPoint(StageKind kind) {
    switch (kind) {
        case StageKind::Flow:
            // The field's pins and sinks and the scalp's faces around each
            // point: wrong from between 300 and 1,000 points over a field of
            // nine pins and two sinks (more pins ask longer).
        case StageKind::MeshCut:
            // A ray through the mesh's tree a segment, up to the crossing:
            // wrong from between 700 and 1,000 points cut by a box (and the
            // strands beside them left unwritten); larger meshes search
            // deeper.
            return 128.0;
        case StageKind::Curl:
            return 17.1;  // wrong from 3,837 points
        case StageKind::Static:
        case StageKind::SelfCollide:
            return 16.0;  // Static wrong from 4,091 points
        case StageKind::BlendNeighbors:
            return 8.0;  // 8,190
        case StageKind::RestoreLength:
            return 7.1;  // 9,247
        case StageKind::Smooth:
            return 6.9;  // 9,491
        case StageKind::Clump:
            return 6.0;  // 10,885
        case StageKind::Tangle:
            return 5.0;  // 13,108
        case StageKind::Length:
        case StageKind::Gravity:
            return 4.1;  // Length 16,179; Gravity between 12,000 and 20,000
        case StageKind::Displace:
            return 3.8;  // 17,266
        case StageKind::Merge:
        case StageKind::Cull:
        case StageKind::Split:
        case StageKind::Mirror:
            return 0.0;  // copies of strands, no walk
        default:
            return 3.0;
    }
}

// Collide asks the surfaces' fields at every point near them, in each of
// its root-to-tip passes: a pass over a strand lying along a surface was
// measured wrong from 146 points (and a strand beside a longer one in the
// same group loses its later passes).
constexpr double kCollideIterationsPerPointAndPass = 450.0;

// A ramp's lookup searches its keys one by one.
double rampKeysPast(const Ramp& ramp) { return ramp.keys.size() > 3 ? double(ramp.keys.size() - 3) : 0.0; }

}  // namespace

uint64_t longestStrandOnGpu(StageKind kind, const Stage& constants) {
    if (kind == StageKind::Collide) {
        const double passes = std::max(constants.intWord(4), 1);
        return static_cast<uint64_t>(kIterationBudget / (kCollideIterationsPerPointAndPass * passes));
    }
    // Kinky noise in world space runs a strand a thread on the GPU (the
    // other forms a point a thread): wrong from 7,415 points.
    const bool strandNoise = kind == StageKind::Noise && constants.intWord(5) != 0 && constants.intWord(6) != 0;
    const double perPoint = strandNoise ? 8.9 : iterationsPerPoint(kind);
    if (perPoint <= 0.0) return UINT64_MAX;
    const double cost = perPoint + rampKeysPast(constants.ramp) + rampKeysPast(constants.ramp2);
    return static_cast<uint64_t>(kIterationBudget / cost);
}

bool readStrandLength(ReadContext& c, std::size_t i) {
    const Stage* constants = c.constants(i);
    if (!constants) return true;
    const uint32_t node = c.chain.stages[i].node;
    const uint64_t limit = longestStrandOnGpu(constants->kind, *constants);
    if (limit == UINT64_MAX) return true;
    const std::shared_ptr<const StrandSet> strands = cachedInputStrands(c.graph, node, 0);
    if (!strands || strands->maxPointCount() <= limit) return true;
    return c.fail(c.doc.nodeName(node) + ": strands of more than " + std::to_string(limit) +
                  " points are past what the GPU's loops take (the CPU's)");
}

}  // namespace quorvane::gpu
