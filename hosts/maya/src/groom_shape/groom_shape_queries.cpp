// What other code asks a groom shape beyond its frame: the session brought
// in step first, then the session's own answer.

#include "groom_shape.h"

#include "node_plugs.h"
#include "node_settings.h"
#include "scene_folders.h"
#include "simulation_prep.h"

#include <maya/MDataBlock.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_selection.h>
#include <quorvane/foundation/strand_set.h>

#include <exception>

namespace quorvane::maya {

// Brings the live session in step with the frame on show and returns that frame, so evaluateNode
// and the guide accessors can read the session right after it. The frame can be null. A
// std::exception from the second evaluation is reported and not passed on, so the caller gets the
// same frame either way.
std::shared_ptr<const GroomFrame> GroomShape::ensureEvaluated() {
    std::shared_ptr<const GroomFrame> frame = currentFrame();
    if (commitPending) {
        settleFor("ensureEvaluated");
        // The frame is read again because settling the pending commit may have replaced the one
        // fetched above.
        frame = currentFrame();
    }
    // A frame the live session did not make last (one from Maya's cache):
    // evaluate the live session again so it matches.
    if (frame && frame != liveState.lastFrame) {
        try {
            MDataBlock data = forceCache();
            // This updates the session and liveState only; the local frame still points at the one
            // picked before.
            evaluate(data, liveState);
        } catch (const std::exception& error) {
            reportOnce(std::string("evaluation failed: ") + error.what(), true);
        }
    }
    return frame;
}

NodeValue GroomShape::evaluateNode(const std::string& node, float density) {
    ensureEvaluated();
    // The node's time plug is converted to seconds because the session takes its time in that
    // unit.
    const double seconds = mayaTimeToSeconds(MPlug(thisMObject(), time).asMTime());
    return groomSession.evaluateNode(node, density, seconds);
}

std::map<uint64_t, float> GroomShape::softSelection() const {
    const std::shared_ptr<const GuideHierarchy> guides = frameGuides();
    if (!guides) return {};
    const MObject self = thisMObject();
    const std::vector<uint64_t> selected = readGuideSelection(self);
    if (selected.empty()) return {};
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    return quorvane::softSelection(*guides, selected, readSoftSelectRadius(self));
}

std::string GroomShape::graphStats() {
    settleFor("graphStats");
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    GroomStats stats = groomSession.stats();
    // A frame from Maya's cache: count what it shows.
    if (frame && frame != liveState.lastFrame) {
        const auto strands = frame->view.sourceStrands;
        // A frame without source strands counts as zero, not as the live session's numbers.
        stats.strands = strands ? strands->strandCount() : 0;
        stats.points = strands ? strands->pointCount() : 0;
    }
    stats.scalpHistoryFrames = historyFrames;
    stats.scalpHistoryReads = historyCache.poses.size();
    return stats.toJson();
}

HairLook GroomShape::hairLook() {
    // The returned frame is dropped here; the call comes before settling so that the look is read
    // after both steps.
    currentFrame();
    settleFor("hairLook");
    return groomSession.hairLook();
}

std::string GroomShape::hairLookJson() {
    currentFrame();
    settleFor("hairLook");
    return groomSession.hairLookJson();
}

MStatus GroomShape::invalidateSimulation(const std::string& node) {
    settleFor("invalidateSimulation");
    groomSession.invalidateSimulation(node);
    return bumpBrushTick();
}

SimulateResult GroomShape::simulateTo(int32_t frame, const std::function<bool(int32_t, int32_t)>& progress,
                                      MStatus* tick) {
    ensureEvaluated();
    // Preparation uses liveState.simulationInputs, so it has to follow ensureEvaluated and come
    // before the session simulates.
    prepareSimulation(thisMObject(), groomSession, liveState.simulationInputs);
    SimulateResult result = groomSession.simulateTo(frame, progress);
    // The tick is raised whatever the result says, and its status goes out through the optional
    // pointer, apart from the simulation's own result.
    const MStatus told = bumpBrushTick();
    if (tick) *tick = told;
    return result;
}

std::vector<SimulationStatus> GroomShape::simulationStatus() {
    ensureEvaluated();
    return groomSession.simulationStatus();
}

std::shared_ptr<const GuideHierarchy> GroomShape::rootGuides() {
    ensureEvaluated();
    return groomSession.rootGuides();
}

std::shared_ptr<const GuideHierarchy> GroomShape::posedGuides() {
    ensureEvaluated();
    return groomSession.posedGuides();
}

SculptInput GroomShape::sculptInput(const std::string& node) {
    settleFor("sculptInput");
    return groomSession.sculptInput(node);
}

std::string transformNameOf(const MObject& shape) {
    // A null object or a node outside the DAG gives an empty name. A DAG node without parents
    // gives its own name, otherwise the first parent's name is used, even when the shape is
    // instanced.
    if (shape.isNull() || !shape.hasFn(MFn::kDagNode)) return std::string();
    MFnDagNode dag(shape);
    if (dag.parentCount() == 0) return dag.name().asChar();
    return MFnDependencyNode(dag.parent(0)).name().asChar();
}

}  // namespace quorvane::maya
