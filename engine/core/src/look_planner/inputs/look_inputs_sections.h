#pragma once

// The entries and readers of the gather, jiggle, twist and root sections of
// a LookInputs read.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/look/look_stage.h"

namespace quorvane {

class GuideSet;
class ScalpMesh;
class StrandSet;
struct FlowField;
struct HairGridLayout;
struct ScalpHistory;

namespace gpu {

struct ReadContext;

// How a Cull, Split or Mirror stage makes its result from the strands
// arriving at it: eight words per result strand (the source's point offset,
// the mode: 0 as it came, 1 mirrored, 3 mirrored and moved; the move's x, y,
// z at words 4 to 6), and for a Mirror its plane and longest move.
struct GatherInputs {
    std::shared_ptr<const std::vector<uint32_t>> entries;
    int32_t axis = 0;
    float offset = 0.0f;
    float maxMove = 0.0f;
};

struct SectionEntries {
    struct Gather {
        std::shared_ptr<const StrandSet> arriving;
        std::shared_ptr<const StrandSet> result;
        const ScalpMesh* scalp = nullptr;
        std::shared_ptr<const ScalpMesh> scalpHeld;  // keeps another mesh from taking its address
        std::shared_ptr<const GatherInputs> inputs;
    };
    struct Jiggle {
        std::shared_ptr<const StrandSet> strands;
        std::shared_ptr<const ScalpMesh> scalp;
        std::shared_ptr<const ScalpHistory> history;
        double time = 0.0;
        double frequency = 0.0;
        double damping = 0.0;
        int32_t frames = 0;
        std::shared_ptr<const JiggleInputs> inputs;
    };
    struct Twist {
        std::shared_ptr<const StrandSet> strands;
        std::shared_ptr<const GuideSet> axes;
        std::string clumpChannel;
        std::shared_ptr<const TwistInputs> inputs;
    };
    struct Root {
        std::shared_ptr<const StrandSet> strands;
        const ScalpMesh* scalp = nullptr;
        std::shared_ptr<const ScalpMesh> scalpHeld;  // keeps another mesh from taking its address
        std::shared_ptr<const RootInputs> inputs;
    };

    struct Linked {
        std::shared_ptr<const StrandSet> strands;
        std::shared_ptr<const void> madeFrom;  // the reference, partners or flow field
        std::shared_ptr<const RestoreInputs> restore;
        std::shared_ptr<const TangleInputs> tangle;
        std::shared_ptr<const FlowInputs> flow;
        std::shared_ptr<const ScalpMesh> flowScalp;
        bool gridMade = false;
        std::shared_ptr<const std::vector<uint32_t>> grid;
        float longestReference = 0.0f;
    };
    struct MeshCut {
        std::shared_ptr<const ScalpMesh> mesh;
        std::shared_ptr<const MeshCutInputs> inputs;
    };

    std::map<uint32_t, Gather> gathers;
    std::map<uint32_t, Linked> linked;
    std::map<uint32_t, MeshCut> meshCuts;
    std::map<uint32_t, Jiggle> jiggles;
    std::map<uint32_t, Twist> twists;
    std::map<uint32_t, Root> roots;
    uint64_t jiggleBuilds = 0;  // motions built, ever

    void clear() {
        gathers.clear();
        linked.clear();
        meshCuts.clear();
        jiggles.clear();
        twists.clear();
        roots.clear();
    }
};

// The read's scalp as a shared pointer when the request gives it, held by
// entries keyed on the scalp's address.
std::shared_ptr<const ScalpMesh> heldScalp(const ReadContext& c);

// Slot layout: the gather table of a Cull, Split or Mirror stage.
bool readGatherInputs(ReadContext& c, std::size_t i, StageInputs& record);
// Slot jiggle: the kept scalp motion under the roots at the stage's spring.
bool readJiggleInputs(ReadContext& c, std::size_t i, StageInputs& record);
// Slot twist: the axes from guides at input 1 or the clumps of a channel.
bool readTwistInputs(ReadContext& c, std::size_t i, StageInputs& record);
// Restore, neighbour, tangle and flow slots, with longest raised for the
// reference; other kinds pass untouched.
bool readLinkedStageInputs(ReadContext& c, std::size_t i, StageInputs& record);
// Slot meshCut: the mesh at the node's second input; never fails.
bool readMeshCutInputs(ReadContext& c, std::size_t i, StageInputs& record);
// The distance grid's rings (table at word 17, entries at word 18) joined
// over points lying on one another; the very words when none do; null when
// the joined rings pass the 32-bit words the table addresses or what the
// process can take.
std::shared_ptr<const std::vector<uint32_t>> weldedRings(std::shared_ptr<const std::vector<uint32_t>> words,
                                                         const ScalpMesh& scalp);

// Slot roots: shared by every stage whose strands keep one root array.
bool readRootInputs(ReadContext& c, std::size_t i, StageInputs& record);
// The longest strand, in points, a stage's GPU kernels take (UINT64_MAX: any
// length); a stage whose strands arrive longer is refused as the CPU's.
uint64_t longestStrandOnGpu(StageKind kind, const Stage& constants);
// Flow over a field of that many pins and sinks.
uint64_t longestFlowStrandOnGpu(uint64_t pins, uint64_t sinks);
bool readFlowStrandLength(ReadContext& c, std::size_t i, const StrandSet& strands, const FlowField& field);
// The most samples of one strand segment that a hair grid kernel walks.
uint64_t longestGridSegmentOnGpu(StageKind kind);
bool readStrandLength(ReadContext& c, std::size_t i);
bool readGridSegmentLength(ReadContext& c, std::size_t i, const StrandSet& strands, const HairGridLayout& layout);

}  // namespace gpu
}  // namespace quorvane
