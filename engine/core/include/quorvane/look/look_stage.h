#pragma once

// A planned look: stages of kernel work with their constants, mapped values,
// ramps and host-side inputs, as producers (an operator's one-stage plan, the
// preview planner) hand them to a look engine's run.

#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

struct FlowField;
class MeshDistanceField;
class ScalpMesh;
class StrandSet;
struct HairGridLayout;
struct InterpolateClearance;
struct InterpolateGuideRows;
struct InterpolateState;

namespace gpu {

enum class StageKind : int32_t {
    Interpolate = 0,
    Length = 1,
    Clump = 2,
    Noise = 3,
    Curl = 4,
    Width = 5,
    Part = 6,
    Gravity = 7,
    Flyaway = 8,
    Collide = 9,
    Wind = 10,
    Blend = 11,
    SelfCollide = 12,
    Static = 13,
    Bend = 14,
    Direction = 15,
    Transform = 16,
    Displace = 17,
    Twist = 18,
    Smooth = 19,
    RestoreLength = 20,
    BlendNeighbors = 21,
    Tangle = 22,
    Flow = 23,
    Jiggle = 24,
    MeshCut = 25,
    Merge = 26,
    Cull = 27,
    Split = 28,
    Mirror = 29,
};

inline constexpr int32_t kStageKindCount = 30;
// Kinds past this one occur only in the preview planner's plans.
inline constexpr int32_t kLastParamKind = 25;
inline constexpr std::size_t kMaxPlanStages = 24;

// "interpolate" ... "mirror"; "?" for any other value, negative ones included.
const char* stageKindName(int32_t kind);
inline const char* stageKindName(StageKind kind) { return stageKindName(static_cast<int32_t>(kind)); }

struct StagePlan;

// A nested plan of a preview stage; the engine only asks whether it writes widths.
struct StageBranch {
    std::shared_ptr<StagePlan> plan;
    std::shared_ptr<const void> planner;  // the preview planner's own members
};

// One stage. The members keep their order and widths: the run reads the
// constants by position.
struct Stage {
    StageKind kind = StageKind::Noise;
    uint32_t node = 0;
    int64_t input = -1;
    int64_t input2 = -1;
    int32_t plannerIndex = -1;  // carried for the preview planner
    uint8_t plannerFlag = 0;    // carried for the preview planner
    // Words 0-3 value, 4-7 flag, 8-11 value2, 12-15 flag2, 16-31 words; a
    // word holds a float or an integer by stage kind.
    uint32_t constants[32] = {};
    uint64_t strandLimit = 0;
    int64_t seed = 0;
    Ramp ramp;
    uint8_t tabulateRamp = 0;
    Ramp ramp2;
    uint8_t useRamp2 = 0;
    uint8_t keepResult = 0;
    float keepScale = 1.0f;
    uint8_t keepWidths = 0;
    std::shared_ptr<StageBranch> branch;

    float floatWord(int k) const;
    int32_t intWord(int k) const { return static_cast<int32_t>(constants[k]); }
    void setFloat(int k, float value);
    void setInt(int k, int32_t value) { constants[k] = static_cast<uint32_t>(value); }
    void setDouble(int k, double value);
    void setUint64(int k, uint64_t value);
};

// The values of one mapped parameter.
struct MappedValues {
    uint32_t mode = 0;  // 0 none (the constant alone), 1 per strand, 2 per point
    uint8_t readsStrands = 0;
    uint8_t flags[3] = {};
    std::vector<float> values;
    std::shared_ptr<const void> program;  // a preview planner's field program
};

// Slots 0 and 1: the kind's two mapped params; slot 2: the keep step's factor.
struct StageMappedValues {
    MappedValues slots[3];
};

// Host inputs of the stage kinds (members in order; lists are shared so
// that a record and its copies share the arrays).
struct PartInputs {
    std::shared_ptr<const std::vector<float>> sides;  // 4 per strand
    uint32_t word = 0;
};

struct TangleInputs {
    std::shared_ptr<const std::vector<uint32_t>> partners;  // 4 words per strand
};

struct MeshCutInputs {
    std::shared_ptr<const std::vector<uint32_t>> meshData;
};

struct RootInputs {
    std::shared_ptr<const std::vector<float>> rows;  // 8 per strand
};

struct RestoreInputs {
    std::shared_ptr<const std::vector<float>> lengths;       // one per point
    std::shared_ptr<const std::vector<float>> rootSegments;  // 4 per strand
};

// The flow field as the CPU Flow kernel asks it; the groom session answers
// from its own field. Called from every worker at once.
class FlowDirections {
public:
    virtual ~FlowDirections() = default;
    // The field's direction at a position with its normal: a unit vector or 0.
    virtual Vec3f directionAt(const Vec3f& position, const Vec3f& normal) const = 0;
    // The direction at a scalp point (face, u, v) lying at `position`.
    virtual Vec3f directionNear(const StrandRoot& at, const Vec3f& position, const Vec3f& normal) const = 0;
};

struct FlowInputs {
    bool hasField = false;
    std::shared_ptr<const std::vector<uint32_t>> strandRows;  // 12 words per strand
    std::shared_ptr<const std::vector<float>> fieldData;
    uint32_t vertexCount = 0;
    uint32_t sampleCount = 0;
    uint32_t pinCount = 0;
    // The scalp's tables a GPU engine walks (its distance grid with rings
    // joined across seams, as the preview's planner makes it); null: the
    // engine makes plain ones from `scalp`, whose split seams stop the walk.
    std::shared_ptr<const std::vector<uint32_t>> optionalList;
    std::shared_ptr<const FlowField> flowField;
    const ScalpMesh* scalp = nullptr;
    std::shared_ptr<const FlowDirections> directions;  // the CPU kernel's field; null: none
};

struct JiggleInputs {
    std::shared_ptr<const std::vector<float>> rootsOnLag;    // 4 per strand
    std::shared_ptr<const std::vector<float>> lagFrames;     // 12 per triangle
    std::shared_ptr<const std::vector<double>> lagMatrices;  // 9 per triangle
};

struct BranchRun;

struct ClumpInputs {
    std::shared_ptr<const std::vector<int32_t>> clumpOfStrand;
    uint64_t clumpCount = 0;
    std::shared_ptr<const std::vector<float>> centreCurves;
    std::shared_ptr<const std::vector<uint32_t>> chosenCentres;
    std::shared_ptr<const BranchRun> centresRun;
    std::shared_ptr<const std::vector<float>> normals;
    std::shared_ptr<const std::vector<float>> variation;
    std::shared_ptr<const std::vector<uint32_t>> extraList;
    uint64_t last = 0;
};

struct CurlInputs {
    std::shared_ptr<const std::vector<int32_t>> clumpOfStrand;
    std::shared_ptr<const std::vector<int32_t>> clumpMembers;
    std::shared_ptr<const std::vector<float>> clumpFrames;
    uint64_t clumpCount = 0;
};

struct TwistInputs {
    std::shared_ptr<const std::vector<uint32_t>> strandAxes;
    std::shared_ptr<const std::vector<float>> axes;
    std::shared_ptr<const std::vector<int32_t>> clumpMembers;
    uint64_t count = 0;
};

// A strand's search state on one surface the host answers for: the host
// starts it at the root and carries it from point to point.
struct CollideCursor {
    int64_t vertex = -1;  // where the next search starts; -1 for none
    Vec3f clearCentre;    // a ball known to need no push
    float clearRadius = -1.0f;
    Vec3f lastPoint;  // the last closest-point query and the distance it found
    float lastDistance = -1.0f;
};

// The host's answers for the surfaces a Collide kernel asks through it (the
// deformed ones, or all of them with exact colliders). Called from every
// worker at once, each strand with cursors of its own.
class CollideQueries {
public:
    virtual ~CollideQueries() = default;
    // Starts the strand's cursor on a surface from its root record.
    virtual void startCursor(uint32_t surface, const StrandRoot& root, const Vec3f& rootPoint,
                             CollideCursor& cursor) const = 0;
    // Pushes the point out of the surface by the offset; true when it moved it.
    virtual bool pushOut(uint32_t surface, Vec3f& point, float offset, CollideCursor& cursor) const = 0;
    // True when no point within `within` of the root can need a push.
    virtual bool settled(uint32_t surface, const Vec3f& root, float within, float offset) const = 0;
};

// What the host keeps to answer a Collide kernel's queries.
struct CollideHost {
    std::vector<std::shared_ptr<const void>> meshes;  // the Collide node's exact colliders
    std::vector<std::shared_ptr<const MeshDistanceField>> fields;
    std::vector<std::shared_ptr<const ScalpMesh>> surfaces;
    float maxDepth = 0.0f;
    float reach = 0.0f;
    std::shared_ptr<const std::vector<StrandRoot>> strandRoots;
    std::shared_ptr<const CollideQueries> queries;  // the node's answers; null: none
};

struct CollideInputs {
    uint32_t hostMask = 0;
    std::shared_ptr<const CollideHost> host;
    std::vector<std::shared_ptr<const std::vector<uint32_t>>> grids;
    std::vector<Vec3f> bounds;
    uint32_t surfaceMask = 0;
};

// The scalp band: a sparse table of the scalp's distance near the grid cells.
using ScalpBand = std::shared_ptr<const std::vector<uint32_t>>;

struct HairGridInputs {
    std::shared_ptr<const HairGridLayout> layout;
    ScalpBand scalpBand;
    std::shared_ptr<const std::vector<StrandRoot>> roots;
};

struct NeighbourLists {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> ids;
    std::vector<float> weights;
    std::vector<Vec3f> records;  // one per strand: the scalp's unit normal at its root, or zero
};

// The Interpolate node's hand-over, one record per stage run.
struct InterpolateInputs {
    std::shared_ptr<const InterpolateState> state;
    std::shared_ptr<const InterpolateGuideRows> guideRows;
    std::shared_ptr<const std::vector<Vec3f>> rootNormals;
    std::shared_ptr<const InterpolateClearance> clearance;
    std::shared_ptr<const std::vector<int32_t>> walk;
    std::shared_ptr<const std::vector<uint32_t>> tubes;
};

// Every host input of one stage; a copy shares every record.
struct StageInputs {
    std::shared_ptr<const std::vector<Vec3f>> directions;
    std::shared_ptr<const StrandSet> lookB;
    std::shared_ptr<const InterpolateInputs> interpolate;
    std::shared_ptr<const ClumpInputs> clump;
    std::shared_ptr<const CurlInputs> curl;
    std::shared_ptr<const PartInputs> part;
    std::shared_ptr<const CollideInputs> collide;
    std::shared_ptr<const HairGridInputs> hairGrid;
    std::shared_ptr<const RootInputs> roots;
    std::shared_ptr<const TwistInputs> twist;
    std::shared_ptr<const RestoreInputs> restore;
    std::shared_ptr<const NeighbourLists> neighbours;
    std::shared_ptr<const TangleInputs> tangle;
    std::shared_ptr<const FlowInputs> flow;
    std::shared_ptr<const JiggleInputs> jiggle;
    std::shared_ptr<const MeshCutInputs> meshCut;
    std::shared_ptr<const std::vector<uint32_t>> layout;
    std::shared_ptr<const BranchRun> branch;
    float longest = 0.0f;  // the longest strand's length, for stages that scale by it
};

struct StagePlan {
    std::vector<Stage> stages;
    std::vector<StageMappedValues> mappedValues;  // empty, or one per stage
    std::vector<std::shared_ptr<const void>> keepAlive;
    const void* source = nullptr;
    std::vector<StageInputs> inputs;  // may be shorter than stages

    // A width stage, here or (depth first) in a stage's branch.
    bool writesWidths() const;
};

// A nested run on a sibling engine.
struct BranchRun {
    std::shared_ptr<const void> planner;
    std::shared_ptr<const StrandSet> strands;
    const ScalpMesh* scalp = nullptr;
    StagePlan plan;
};

// Entries of the smooth stage's window table, 24 bytes each.
struct SmoothingEntry {
    double wraps = 0.0;
    double fraction = 0.0;
    uint32_t index = 0;
    float zero = 0.0f;
};
static_assert(sizeof(SmoothingEntry) == 24, "a smoothing entry is 24 bytes");

std::vector<SmoothingEntry> smoothingTable(float x, uint32_t a);
double smoothingShift(float x, uint32_t a);

}  // namespace gpu
}  // namespace quorvane
