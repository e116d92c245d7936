#pragma once

// The Interpolate node's binding of strands to guides, in chunks of 256
// strands that later bindings share while unchanged (a chunk's object is its
// key), with the flat rows the look engine packs, and the plain records the
// node hands its look stage.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class ScalpMesh;
struct CollisionCursor;
struct FieldWalk;
struct CollisionSurface;
struct BindingBuildData;

// Strands of one chunk of a binding.
inline constexpr std::size_t bindingChunkSize() { return 256; }

struct BindingChunk {
    std::vector<uint32_t> rowStart;  // n + 1 offsets
    bool wideGuides = false;
    std::vector<uint16_t> guides16;
    std::vector<uint32_t> guides32;
    std::vector<uint16_t> weights;   // stored q: the weight is (q + 1) / 65536
    std::vector<uint32_t> turnRows;  // rows whose turn is not 0, ascending
    std::vector<float> turns;
    std::vector<float> nearestSq;  // per strand
    std::vector<uint8_t> bound;    // per strand
    std::vector<float> radiusSq;
    std::vector<uint8_t> radiusValid;
    Vec3f rootMin;
    Vec3f rootMax;
    float maxRadiusSq = 0.0f;
    bool radiiValid = true;
    bool hasStrands = false;
};

// Immutable once built; the members that only the binding's own build reads
// stay with the growth operators.
struct Binding {
    std::vector<std::shared_ptr<const BindingChunk>> chunks;
    uint64_t strandCount = 0;
    std::shared_ptr<const std::vector<Vec3f>> strandPositions;
    std::shared_ptr<const std::vector<uint8_t>> strandModes;
    uint64_t key = 0;
    std::vector<Vec3f> guidePositions;  // one per guide: the guide count
    std::vector<float> guideReach;
    std::vector<float> guideWeights;
    // What the next build and a host's rebinding compare with (regions,
    // fronts); null for a binding not made by a build.
    std::shared_ptr<const BindingBuildData> build;
};

// Rows of a range of strands, flattened.
struct BindingRows {
    std::vector<uint32_t> rowStart;  // n + 1 offsets from 0
    std::vector<uint32_t> guides;
    std::vector<uint16_t> weights;
    std::vector<float> turns;      // 0 for rows the chunk does not list
    std::vector<float> nearestSq;  // per strand
    std::vector<uint8_t> bound;    // per strand
};

// The chunks in order (not owning); empty without a binding.
std::vector<const BindingChunk*> bindingChunks(const std::shared_ptr<const Binding>& binding);
std::vector<const BindingChunk*> bindingChunks(const Binding* binding);

// Strands first .. first + n - 1, n = min(max(strandCount - first, 0), count).
void flattenBindingRows(const Binding* binding, std::size_t first, std::size_t count, BindingRows& rows);

// The guides' rows of one stage run: n points per guide.
struct InterpolateGuideRows {
    uint64_t n = 0;
    std::vector<Vec3f> offsets;  // rows x n, row-major
    std::vector<Vec3f> restRoots;
    std::vector<Vec3f> rootNormals;
    std::vector<float> lengths;
};

struct InterpolateState {
    std::shared_ptr<const Binding> binding;
    uint64_t bindingKey = 0;
    uint64_t strandCount = 0;
    std::vector<Vec3f> restRoots;
    std::shared_ptr<const void> guides;
    std::shared_ptr<const void> inputStrands;
    bool hasGuideAttributes = false;
    std::vector<float> guideWeights;
};

// The clearance record handed to the stage: its numbers in the order the
// stage block takes them, the field in grid mode, the deformed part.
struct InterpolateClearance {
    float offset = 0.0f;
    float coarseStep = 0.0f;
    float fineStep = 0.0f;
    float reach = 0.0f;
    float band = 0.0f;
    float gridStep = 0.0f;
    std::shared_ptr<const std::vector<uint32_t>> grid;       // the dense field, grid mode
    std::shared_ptr<const std::vector<uint32_t>> walkGraph;  // the deformed part, or null
    bool hostMode = false;                                   // the CPU engine asks the collider
    std::shared_ptr<const CollisionSurface> collider;        // host mode: what colliderPush asks
    std::shared_ptr<const ScalpMesh> scalp;                  // the scalp as evaluated: what meshPush asks

    // The Clearance kernel's questions to the host, from any number of
    // threads at once. Each lifts p to `offset` above the skin when it lies
    // between -maxDepth and `offset` within searchRadius: 1 with the move in
    // delta, else 0 (also without a mesh or collider). probe is (height
    // low, distance low), in and out, the beside distance is gridStep.
    uint32_t meshPush(const Vec3f& p, float offset, float maxDepth, float searchRadius, float (&probe)[2],
                      Vec3f& delta) const;
    // As meshPush through the collider's rest data, field and mesh, carrying
    // the strand's walk cursor.
    uint32_t colliderPush(const Vec3f& p, float offset, float maxDepth, float searchRadius, float (&probe)[2],
                          Vec3f& delta, CollisionCursor& cursor) const;
    // A collider without a rest pose whose field answers first: its pushes
    // need no walk cursor, and fieldPush gives colliderPush's answer, probe
    // and delta, keeping the strand's place in the field in `walk` instead.
    bool walksField() const;
    uint32_t fieldPush(const Vec3f& p, float offset, float maxDepth, float searchRadius, float (&probe)[2],
                       Vec3f& delta, FieldWalk& walk) const;
};

}  // namespace quorvane
