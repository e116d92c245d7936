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

#include <quorvane/session/flow.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/collision/hair_grid.h>
#include <quorvane/look/look_node_role.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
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
            // The scalp's faces around each point; the field's pins and
            // sinks come on top (longestFlowStrandOnGpu).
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

// Flow asks its field at every point, scanning every pin for the six
// nearest (a pin nearer than those found moves up to six of them) and
// every sink: over 100 pins, 200-point strands were wrong.
constexpr double kFlowIterationsPerPin = 2.0;

// The hair grid's kernels walk one strand segment's samples (half a
// requested cell apart) in one invocation; the splat adds each sample to
// its eight corners and then its sums (4 of Static's charge, 11 of
// SelfCollide's moments). A segment to a point far from the rest was wrong
// from some 7,000 samples.
constexpr double kGridIterationsPerSample = 1.0 + 8.0;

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

uint64_t longestFlowStrandOnGpu(uint64_t pins, uint64_t sinks) {
    const double cost = iterationsPerPoint(StageKind::Flow) + kFlowIterationsPerPin * static_cast<double>(pins) +
                        static_cast<double>(sinks);
    return static_cast<uint64_t>(kIterationBudget / cost);
}

uint64_t longestGridSegmentOnGpu(StageKind kind) {
    const double sums = kind == StageKind::Static ? 4.0 : 11.0;
    return static_cast<uint64_t>(kIterationBudget / (kGridIterationsPerSample + sums));
}

bool readGridSegmentLength(ReadContext& c, std::size_t i, const StrandSet& strands, const HairGridLayout& layout) {
    const StageKind kind = static_cast<StageKind>(c.chain.stages[i].kind);
    const uint64_t limit = longestGridSegmentOnGpu(kind);
    // The samples' spacing as the kernels take it.
    const float spacing = static_cast<float>(layout.requestedCell * 0.5);
    const std::vector<Vec3f>& P = strands.positions();
    float longest = 0.0f;
    for (std::size_t k = 0; k + 1 < layout.segments.size(); k += 2) {
        const std::size_t at = static_cast<std::size_t>(layout.segments[k]);
        if (at + 1 < P.size()) longest = std::max(longest, (P[at + 1] - P[at]).length());
    }
    if (!(spacing > 0.0f) || std::ceil(double(longest) / double(spacing)) <= double(limit)) return true;
    return c.fail(c.doc.nodeName(c.chain.stages[i].node) + ": a strand segment spans more than " +
                  std::to_string(limit / 2) + " of its grid's cells, past what the GPU's loops take (the CPU's)");
}

bool readFlowStrandLength(ReadContext& c, std::size_t i, const StrandSet& strands, const FlowField& field) {
    const uint64_t limit = longestFlowStrandOnGpu(field.positions().size(), field.sinkPositions().size());
    if (strands.maxPointCount() <= limit) return true;
    return c.fail(c.doc.nodeName(c.chain.stages[i].node) + ": strands of more than " + std::to_string(limit) +
                  " points are past what the GPU's loops take over its flow's arrows (the CPU's)");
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
