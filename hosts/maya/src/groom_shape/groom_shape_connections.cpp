// What connections tell the groom shape, and its part in cached playback.

#include "groom_shape.h"

#include "node_plugs.h"
#include "simulation_prep.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObjectArray.h>
#include <maya/MRenderer.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvane::maya {

namespace {

// A playback range's end as a whole frame, held at the ends of what an int32
// holds: Maya's range reaches far past them.
int32_t wholeFrame(double frame) {
    constexpr double lo = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int32_t>::max());
    if (!(frame >= lo)) return std::numeric_limits<int32_t>::min();
    if (!(frame <= hi)) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(frame);
}

}  // namespace

void GroomShape::noteConnection(const MPlug& plug, const MPlug& otherPlug, bool asSrc, bool made) {
    const MObject attribute = plug.attribute();
    // A new connection reads the scalp from scratch, even with equal points.
    if (attribute == inMesh || attribute == restMesh) liveState.connectionChanged = true;
    if (attribute == inMesh && !asSrc) {
        watchScalpMesh(made ? otherPlug.node() : MObject::kNullObj);
        // Kept so that a groom left without its scalp can say which mesh it lost.
        lostScalpSource = made ? std::string() : std::string(MFnDependencyNode(otherPlug.node()).name().asChar());
    }
    const bool instanceGroups = std::string(plug.partialName(false, false, false, false, false, true).asChar()) ==
                                "instObjGroups";
    if (attribute == outCards || instanceGroups) {
        ++drawVersion;
        MHWRender::MRenderer::setGeometryDrawDirty(thisMObject(), true);
    }
    noteInputChanged(plug);
    if (attribute == colliderMesh || attribute == extraScalpMesh) watchElementMeshes();
    // Found again here, on the main thread, for the evaluations that may not
    // read the connections (Maya's parallel evaluation).
    const std::shared_ptr<const NodeLinks> now = linksNow();
    std::lock_guard<std::mutex> lock(linksMutex);
    links = now;
}

void GroomShape::relinkNames() {
    // Only what was found before is found again: a groom not yet evaluated
    // finds its connections at its first compute.
    if (!currentLinks()) return;
    const std::shared_ptr<const NodeLinks> now = linksNow();
    std::lock_guard<std::mutex> lock(linksMutex);
    links = now;
}

MStatus GroomShape::connectionMade(const MPlug& plug, const MPlug& otherPlug, bool asSrc) {
    noteConnection(plug, otherPlug, asSrc, true);
    return MPxSurfaceShape::connectionMade(plug, otherPlug, asSrc);
}

MStatus GroomShape::connectionBroken(const MPlug& plug, const MPlug& otherPlug, bool asSrc) {
    noteConnection(plug, otherPlug, asSrc, false);
    return MPxSurfaceShape::connectionBroken(plug, otherPlug, asSrc);
}

bool GroomShape::readsEarlierFrames() {
    settleFor("readsEarlierFrames");
    const MObject self = thisMObject();
    if (takeTextChanged(0)) applyGraphText(groomSession, plugText(MPlug(self, graph)), true);
    prepareSimulation(self, groomSession, liveState.simulationInputs);
    const std::string node = plugText(MPlug(self, viewNode));
    const int32_t first = wholeFrame(std::floor(MAnimControl::minTime().as(MTime::uiUnit())));
    const int32_t last = wholeFrame(std::ceil(MAnimControl::maxTime().as(MTime::uiUnit())));
    return groomSession.needsLiveSimulation(node, first, last);
}

void GroomShape::getCacheSetup(const MEvaluationNode& evalNode, MNodeCacheSetupInfo& disablingInfo,
                               MNodeCacheSetupInfo& cacheSetupInfo, MObjectArray& monitoredAttributes) const {
    MPxSurfaceShape::getCacheSetup(evalNode, disablingInfo, cacheSetupInfo, monitoredAttributes);
    // Asking settles and hands the graph over: the session's state, not the frame's.
    const bool earlier = const_cast<GroomShape*>(this)->readsEarlierFrames();
    cacheSetupInfo.setPreference(MNodeCacheSetupInfo::kWantToCacheByDefault, !earlier);
    monitoredAttributes.append(graph);
    monitoredAttributes.append(simCaches);
    monitoredAttributes.append(viewNode);
}

void GroomShape::configCache(const MEvaluationNode& evalNode, MCacheSchema& schema) const {
    MPxSurfaceShape::configCache(evalNode, schema);
    schema.add(outFrame);
    schema.add(outStrandCount);
    schema.add(lastError);
}

}  // namespace quorvane::maya
