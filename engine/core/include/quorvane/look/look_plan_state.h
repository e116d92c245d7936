#pragma once

// The look plan entry: one planned GPU run for a parameter drag, a live brush
// stroke or a named start node, the per-preview planner state that keeps a
// stroke's plan across the shape's computes, and the base upload that sends
// only the strands that changed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/look/dragged_params.h"
#include "quorvane/look/gpu_look_inputs.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_fields.h"
#include "quorvane/look/look_stage.h"
#include "quorvane/session/sculpt.h"

namespace quorvane {

struct CompoundFlattening;
struct GraphDocument;
struct PartLines;
struct StrandChanges;
class ScalpMesh;
class StrandSet;

namespace gpu {
class LookEngine;
}

struct PlanRequest {
    enum Kind : int32_t { Drag = 0, Stroke = 1, From = 2 };
    int32_t kind = Drag;
    std::string node;  // From: a node name, or "*" for the chain's first stage
};

struct LookPlan {
    LookChain chain;
    gpu::StagePlan params;  // stages, mapped values and inputs as the engine runs them
    gpu::LookFields fields;
    std::shared_ptr<const StrandSet> base;
    std::shared_ptr<const StrandSet> output;
    const GraphDocument* document = nullptr;
    uint64_t documentGeneration = 0;  // the session's number for the graph it installed
    uint32_t runNode = 0;
};

// What planning reads of the groom session.
struct LookPlanSession {
    const GraphDocument* graph = nullptr;  // the current graph; null: none
    uint64_t graphGeneration = 0;          // never repeats for another graph
    bool previewHierarchy = false;         // a preview hierarchy is set
    bool liveStroke = false;
    std::string sculptTarget;
    bool sculptTargetEdits = false;  // the sculpt target carries edits
    bool partPreviews = false;       // either live part preview is set
    const SculptEditsByNode* sculptEdits = nullptr;
    const CompoundFlattening* flattening = nullptr;  // renames and forwarded params
    double groomScale = 1.0;
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const PartLines> parts;  // held, so a new object never passes for it
};

class GroomSession;

// The session's current graph, live stroke, sculpt and parts state; valid
// until the session changes.
LookPlanSession lookPlanSession(GroomSession& session);

// The live stroke edits guides.
bool strokeShapesGuides(const LookPlanSession& session);

// Dragged numbers and vectors of measuring params scaled to the groom.
void scaleDraggedValues(const GraphDocument& graph, double groomScale, DraggedParams& dragged);

// The plan was made for the session's current graph (the same object, not a
// new one at its address).
bool planIsCurrent(const LookPlan& plan, const LookPlanSession& session);

using ShownStrands = std::function<std::shared_ptr<const StrandSet>()>;

class LookPlanState {
public:
    gpu::LookInputs inputs;
    gpu::LookFields fieldsCache;
    LookChain fieldsChain;
    double fieldsReadMs = 0.0;
    uint64_t fieldReads = 0;  // readings of fields, ever
    uint64_t lastBaseSerial = 0;
    uint32_t lastBaseNode = 0;
    bool planned = false;
    bool gaveUp = false;
    std::shared_ptr<const PartLines> partsAtPlan;
    std::unique_ptr<LookPlan> plan;
    std::string runNodeName;

    // The out plan is replaced whole on success; false with the reason.
    bool build(const LookPlanSession& session, const ShownStrands& shown, const DraggedParams& dragged,
               const PlanRequest& request, LookPlan& out, std::string& why);
    bool planStroke(const LookPlanSession& session, const ShownStrands& shown, std::string& why);
    bool replanForLines(const LookPlanSession& session, const ShownStrands& shown, std::string& why);
    bool replanAfterCompute(const LookPlanSession& session, const ShownStrands& shown, std::string& why);
    void giveUp();
    void reset();
    void forgetBase();
    // Hands the plan's base to the engine, with only the strands that changed
    // since the last upload when it may; the changes, or null for all.
    std::shared_ptr<const StrandChanges> setBase(gpu::LookEngine& engine, const LookPlan& plan, const ScalpMesh* scalp,
                                                 bool incremental);
};

}  // namespace quorvane
