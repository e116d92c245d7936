#pragma once

// The per-node entries a LookInputs keeps, and the context its sections share
// within one read.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "look_inputs_sections.h"
#include "quorvane/look/gpu_look_inputs.h"
#include "quorvane/look/interpolate_binding.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_fields.h"
#include "quorvane/look/look_stage_run.h"

namespace quorvane {

class Graph;
class GuideSet;
class StrandSet;

namespace gpu {

struct LookInputs::Entries {
    // Every entry also keeps the result serial of its node (unique in the
    // process), so another graph whose ids name other nodes never matches.
    struct Longest {
        uint64_t serial = 0;
        std::shared_ptr<const StrandSet> strands;
        float length = 0.0f;
    };
    struct HairGrid {
        uint64_t serial = 0;
        std::shared_ptr<const StrandSet> strands;
        std::shared_ptr<const ScalpMesh> scalp;
        std::shared_ptr<const HairGridInputs> inputs;
        std::shared_ptr<ScalpBandCache> bands = std::make_shared<ScalpBandCache>();  // the floor, kept per scalp and cell
    };
    struct Collide {
        std::vector<std::shared_ptr<const ScalpMesh>> meshes;
        std::vector<std::shared_ptr<const MeshDistanceField>> fields;
        float offset = 0.0f, maxDepth = 0.0f, band = 0.0f;
        std::shared_ptr<const CollideInputs> inputs;
    };
    struct Interpolate {
        uint64_t serial = 0;
        std::shared_ptr<const StrandSet> countedStrands;  // the strands pointCount is of
        uint64_t pointCount = 0;
        std::shared_ptr<const Binding> stateKey;
        std::shared_ptr<InterpolateState> state;
        std::set<const void*> checkedChunks;
        std::shared_ptr<const GuideSet> guides;
        uint64_t points = 0;
        bool rowsValid = false;
        const ScalpMesh* rowsScalp = nullptr;
        std::shared_ptr<const InterpolateGuideRows> rows;
        std::shared_ptr<const StrandSet> rootsFor;
        std::shared_ptr<const std::vector<Vec3f>> rootNormals;
        std::shared_ptr<const ScalpMesh> clearanceScalp;
        std::shared_ptr<const InterpolateClearance> clearance;
        std::shared_ptr<const StrandSet> walkStrands;
        std::shared_ptr<const InterpolateGuideRows> walkRows;  // whose longest guide the walk's test took
        std::shared_ptr<const std::vector<int32_t>> walk;
        bool boundHere = false;
    };
    struct Clump {
        uint64_t serial = 0;
        std::shared_ptr<const StrandSet> madeFrom;
        std::shared_ptr<const ClumpInputs> inputs;     // centres as the CPU left them
        std::shared_ptr<const ClumpInputs> runInputs;  // centres that are strands of the run
        bool centresDone = false;
        bool weightPicked = false;  // the centres are strands its centerWeight picked
        bool fromBranch = false;    // the centres are strands of a centres run
        std::vector<uint64_t> centreIds;
        int64_t seed = 0;
        std::shared_ptr<const std::vector<float>> variation;
    };
    struct Curl {
        uint64_t serial = 0;
        std::shared_ptr<const StrandSet> strands;
        int64_t seed = 0;
        std::shared_ptr<const CurlInputs> inputs;
    };
    struct Part {
        uint64_t serial = 0;
        std::shared_ptr<const StrandSet> strands;
        const PartLines* lines = nullptr;
        std::shared_ptr<const PartLines> found;
        const ScalpMesh* scalp = nullptr;
        std::shared_ptr<const PartInputs> inputs;
    };

    // A nested reader of a branch run (a Merge's input b, a count-changing
    // stage's input, a Clump's centres), kept so its caches outlive frames.
    struct Nested {
        std::shared_ptr<LookInputs> reader;
        LookChain chain;  // the chain the fields were read for; empty after a failed read
        LookFields fields;
        uint64_t rebinds = 0;
    };

    const GraphDocument* lastGraph = nullptr;
    std::map<uint32_t, Nested> branchRuns;
    std::map<uint32_t, Nested> centresRuns;
    std::map<uint32_t, Longest> longest;
    std::map<uint32_t, HairGrid> hairGrids;
    std::map<uint32_t, Collide> collides;
    std::map<uint32_t, Interpolate> interpolates;
    std::map<std::pair<uint32_t, int32_t>, Clump> clumps;
    std::map<uint32_t, Curl> curls;
    std::map<uint32_t, Part> parts;
    SectionEntries sections;  // gather, jiggle, twist and root entries

    void clear() {
        longest.clear();
        hairGrids.clear();
        collides.clear();
        interpolates.clear();
        clumps.clear();
        curls.clear();
        parts.clear();
        sections.clear();
        branchRuns.clear();
        centresRuns.clear();
    }
};

// One read's view for the sections.
struct ReadContext {
    const GraphDocument& doc;
    const Graph& graph;
    const LookChain& chain;
    const StagePlan& params;
    const LookInputsRequest& request;
    LookInputs& inputs;
    LookInputs::Entries& entries;
    std::unordered_set<uint32_t> done;  // the request's, with every stage passed so far
    bool rebound = false;
    bool interpolateAsBound = true;
    std::string& why;

    bool fail(std::string text) {
        why = std::move(text);
        return false;
    }
    // The stage's constants, or null when params were bound for another chain.
    const Stage* constants(std::size_t i) const { return i < params.stages.size() ? &params.stages[i] : nullptr; }
};

// The run making a Merge's input b or a count-changing stage's input anew.
bool readBranchRun(ReadContext& c, uint32_t node, const StageBranch& branch, const std::set<uint32_t>& done,
                   std::shared_ptr<const BranchRun>& run);
// The run making a Clump's centres from strands the run moves.
bool readCentersRun(ReadContext& c, uint32_t clump, uint32_t centres, std::shared_ptr<const BranchRun>& run);
// Whether a Clump's centres may come from a centres run (read once).
bool centersBranchEnabled();

bool readInterpolateInputs(ReadContext& c, std::size_t i, StageInputs& record);
bool readClumpInputs(ReadContext& c, std::size_t i, StageInputs& record);
bool readCurlInputs(ReadContext& c, std::size_t i, StageInputs& record);
bool readPartInputs(ReadContext& c, std::size_t i, StageInputs& record);

}  // namespace gpu
}  // namespace quorvane
