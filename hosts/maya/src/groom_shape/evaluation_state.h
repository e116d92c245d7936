#pragma once

// What one line of evaluation of a groom shape keeps between computes: the
// live one over the shape's own session, and the one for other graph
// contexts over a session of its own.

#include "groom_frame.h"
#include "node_input_cache.h"
#include "sim_cache_inputs.h"

#include <maya/MObject.h>

#include <quorvane/session/groom_session.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::maya {

// How a connected mesh is subdivided to match how Maya or Arnold smooths it.
struct SmoothingRecord {
    int32_t level = 0;
    std::string description;
};

// The strand-mesh output last built: a new frame with the same sources (the
// same strand objects under the same names and settings) reuses it, the same
// topology only moves its vertices. The settings are kept whole: a session
// keeps a source's strands when a graph edit changes only its node's sides
// or style.
struct StrandMeshCache {
    MObject mesh;
    std::vector<StrandMeshSource> sources;
    uint64_t topologyHash = 0;
    uint64_t vertexCount = 0;
    bool valid = false;
    MObject emptyMesh;  // made once, output while the mesh is not wanted
};

struct EvaluationState {
    EvaluationState(GroomSession* session, bool live) : session(session), live(live) {}

    GroomSession* session;  // not owned
    const bool live;
    bool scalpDirty = true, guideCurvesDirty = true, collidersDirty = true, extraScalpsDirty = true;
    bool connectionChanged = false;
    uint64_t topologyKey = 0, meshKey = 0, scalpTopologyKey = 0, restTopologyKey = 0, restPointsKey = 0;
    uint64_t guideCurvesKey = 0, guidesKey = 0, collidersKey = 0, extraScalpsKey = 0;
    std::map<std::string, std::shared_ptr<const ScalpMesh>> colliders;
    std::vector<NamedScalp> extraScalps;
    std::string scalpWarning;
    // Why the last evaluation had no scalp to grow on; said once per change.
    std::string scalpAbsence;
    // The loop by which the groom's inputs come from its own output, while
    // the last evaluation refused for it: the mesh outputs are empty then.
    std::string inputLoop;
    std::shared_ptr<const GuideSet> guides;
    std::shared_ptr<const ScalpMesh> scalp;
    std::string guidePoseKey;
    std::shared_ptr<const GuideSet> guidePoses;
    SimCacheInputs simulationInputs;
    NodeInputCache guideInputs;  // the guide cache reader kept open
    // The node's control attributes, listed again when stale or when the
    // node's attribute count moved.
    std::vector<MObject> controlAttributes;
    bool controlsValid = false;
    unsigned int controlAttributeCount = 0;
    MObject cardsMeshData, rachisMeshData, emptyMeshData;
    std::shared_ptr<const CardMesh> cardsSource;
    bool cardsBuilt = false;
    std::shared_ptr<const StrandSet> rachisSource;  // the render strands whose feather layers were built
    bool rachisBuilt = false;
    StrandMeshCache strandMesh;
    std::shared_ptr<const GroomFrame> lastFrame;
    // evaluation, strands, hierarchy, cards and strand-mesh versions of the view behind lastFrame
    std::array<uint64_t, 5> versions{};
    bool renderView = false;
    float renderWidthScale = 1.0f, renderLengthScale = 1.0f;
    uint64_t evaluationCount = 0;
    double lastComputeMs = 0.0;
};

}  // namespace quorvane::maya
