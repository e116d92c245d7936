// The groom shape's life: construction, destruction, its own callbacks,
// dirty propagation and the input bookkeeping compute reads.

#include "groom_shape.h"

#include "controls.h"
#include "input_loops.h"

#include <maya/MFileIO.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MMessage.h>
#include <maya/MRenderer.h>

#include <algorithm>
#include <exception>

namespace quorvane::maya {

// Connects the shape to Maya's callbacks, dirty propagation and evaluation graph, and turns what
// they report into flags and counters that evaluation and drawing read later. Plug changes arrive
// through setDependentsDirty or preEvaluation and mark the live state's inputs and the text flags;
// takeTextChanged clears a text flag as it reads it. Callbacks on connected meshes catch smoothing
// settings and refresh the kept links through relinkNames. Other threads read those links as a
// shared snapshot under a lock.
const char* const GroomShape::typeName = "quorvaneShape";
GroomShape* GroomShape::brushTarget = nullptr;

// The set is made on first use and holds plain pointers it does not own, so each shape must take
// itself out when destroyed.
std::set<GroomShape*>& GroomShape::commitShapes() {
    static std::set<GroomShape*> shapes;
    return shapes;
}

std::set<GroomShape*>& GroomShape::warmShapes() {
    static std::set<GroomShape*> shapes;
    return shapes;
}

GroomShape::GroomShape()
    : backgroundWorker(jobRunnerFor(&lastJobMs)),
      contextEvaluation(std::make_unique<ContextEvaluation>()),
      warmWorker(jobRunnerFor(nullptr)) {
    // A compute in another context must never step a simulation forward.
    contextEvaluation->session.setLiveStepping(false);
}

GroomShape::~GroomShape() {
    // Every callback holds this shape as a raw pointer, so all of them go before anything else is
    // torn down. An id of 0 means nothing was registered.
    if (attributeChangedCallback != 0) MMessage::removeCallback(attributeChangedCallback);
    if (scalpMeshCallback != 0) MMessage::removeCallback(scalpMeshCallback);
    for (const MCallbackId id : elementMeshCallbacks) MMessage::removeCallback(id);
    if (removalCallback != 0) MMessage::removeCallback(removalCallback);
    // The loop watch holds a lambda that captured this shape, so it must be dropped as well.
    if (loopWatch != 0) forgetInputLoops(loopWatch);
    commitShapes().erase(this);
    warmShapes().erase(this);
    // Another shape may be the brush target by now, and its claim must stay.
    if (brushTarget == this) brushTarget = nullptr;
    // A running job is waited for, never cancelled; it writes lastJobMs.
    backgroundWorker.take();
    warmWorker.take();
}

// Registration waits until here because Maya has not yet tied the node's MObject to this instance
// while the constructor runs.
void GroomShape::postConstructor() {
    MPxSurfaceShape::postConstructor();
    MObject self = thisMObject();
    MStatus status;
    const MCallbackId id = MNodeMessage::addAttributeChangedCallback(self, attributeChanged, this, &status);
    // A failed registration is stored as 0, which the destructor takes as nothing to remove.
    attributeChangedCallback = status ? id : 0;
    watchRemoval();
    loopWatch = watchInputLoops(self, [this] { relinkNames(); });
}

void GroomShape::attributeChanged(MNodeMessage::AttributeMessage message, MPlug&, MPlug&, void* client) {
    constexpr int listChanges =
        MNodeMessage::kAttributeAdded | MNodeMessage::kAttributeRemoved | MNodeMessage::kAttributeRenamed;
    // The message is a set of bits, so any one of the three list changes is enough. A mere change
    // of value leaves the control list valid.
    if (message & listChanges) static_cast<GroomShape*>(client)->liveState.controlsValid = false;
}

namespace {

// A mesh attribute set that changes how its renderer refines it (readSubdivision).
bool smoothingSet(MNodeMessage::AttributeMessage message, const MPlug& plug) {
    // Only value sets count, and those made while a scene file is being read are passed over.
    if (!(message & MNodeMessage::kAttributeSet) || MFileIO::isReadingFile()) return false;
    // The last argument asks for the long attribute name, which is what the comparisons below
    // expect.
    const MString name = plug.partialName(false, false, false, false, false, true);
    const std::string attribute = name.asChar();
    return attribute == "aiSubdivType" || attribute == "aiSubdivIterations" || attribute == "displaySmoothMesh" ||
           attribute == "smoothLevel";
}

}  // namespace

void GroomShape::scalpMeshChanged(MNodeMessage::AttributeMessage message, MPlug& plug, MPlug&, void* client) {
    if (!smoothingSet(message, plug)) return;
    auto* shape = static_cast<GroomShape*>(client);
    const MObject self = shape->thisMObject();
    // The setting belongs to the mesh node, not to this shape, so inMesh is flagged by hand to
    // have the scalp read again.
    shape->noteInputChanged(MPlug(self, inMesh));
    // The smoothing is kept with the connections for the evaluations that
    // may not read the mesh's plugs: found again here, on the main thread.
    shape->relinkNames();
    // A callback has no caller to fail: Maya evaluates at the next change.
    static_cast<void>(shape->bumpBrushTick());
}

void GroomShape::elementMeshChanged(MNodeMessage::AttributeMessage message, MPlug& plug, MPlug&, void* client) {
    // Read again at the next evaluation, on whichever thread it runs.
    if (smoothingSet(message, plug)) static_cast<GroomShape*>(client)->relinkNames();
}

// Rebuilds the watch list from the present connections of the extra scalps and colliders. A mesh
// that feeds several elements, or both groups, is watched once, so one edit calls back once.
void GroomShape::watchElementMeshes() {
    // The old callbacks go first, otherwise each call would add a second set on the same meshes.
    for (const MCallbackId id : elementMeshCallbacks) MMessage::removeCallback(id);
    elementMeshCallbacks.clear();
    const MObject self = thisMObject();
    std::vector<MObject> watched;
    for (const ElementGroup* group : {&extraScalpGroup(), &colliderGroup()}) {
        const MPlug array(self, *group->array);
        for (unsigned int i = 0; i < array.numElements(); ++i) {
            // Physical indices walk only the elements that exist: with logical elements 0 and 5, i
            // runs over 0 and 1. An element without a mesh connection gives a null source and is
            // skipped.
            const MPlug from = array.elementByPhysicalIndex(i).child(*group->mesh).source();
            if (from.isNull()) continue;
            MObject node = from.node();
            if (!node.hasFn(MFn::kMesh) || std::find(watched.begin(), watched.end(), node) != watched.end()) continue;
            watched.push_back(node);
            MStatus status;
            const MCallbackId id = MNodeMessage::addAttributeChangedCallback(node, elementMeshChanged, this, &status);
            if (status) elementMeshCallbacks.push_back(id);
        }
    }
}

// At most one scalp mesh is watched, so the previous watch is always dropped first. Passing a null
// object or a node that is not a mesh just ends the watch.
void GroomShape::watchScalpMesh(const MObject& meshNode) {
    if (scalpMeshCallback != 0) MMessage::removeCallback(scalpMeshCallback);
    scalpMeshCallback = 0;
    if (meshNode.isNull() || !meshNode.hasFn(MFn::kMesh)) return;
    // Maya takes the node by non-const reference, hence the local copy.
    MObject node = meshNode;
    MStatus status;
    const MCallbackId id = MNodeMessage::addAttributeChangedCallback(node, scalpMeshChanged, this, &status);
    scalpMeshCallback = status ? id : 0;
}

namespace {

// The group holds addresses and is compared through them, so it sees the attribute objects as they
// are at the time of the call.
bool isOneOf(const MObject& attribute, std::initializer_list<const MObject*> group) {
    return std::any_of(group.begin(), group.end(), [&](const MObject* a) { return *a == attribute; });
}

}  // namespace

// The position in this array is the text's kind: it indexes textChanged and is the bit number in
// connectedTexts. Correctives, for example, are kind 3 and so the bit of value 8. Reordering the
// entries means changing both, and whatever passes a kind, along with it.
const std::array<const MObject*, 7>& GroomShape::textAttributes() {
    static const std::array<const MObject*, 7> texts{
        {&graph, &guideData, &scalpMaps, &correctiveData, &partData, &flowData, &sculptData}};
    return texts;
}

// Flags are only raised here, never lowered, so repeated notices do no harm. The attribute is the
// same for every element of an array plug, so a change to any collider flags them all. Parent and
// child attributes are both listed because the notice can come on either.
void GroomShape::noteInputChanged(const MPlug& plug) {
    const MObject a = plug.attribute();
    if (isOneOf(a, {&inMesh, &restMesh})) liveState.scalpDirty = true;
    if (isOneOf(a, {&colliderMeshes, &colliderMesh, &colliderName, &colliderRestMesh}))
        liveState.collidersDirty = true;
    if (isOneOf(a, {&extraScalps, &extraScalpMesh, &extraScalpName, &extraScalpRestMesh}))
        liveState.extraScalpsDirty = true;
    if (a == guideCurves) liveState.guideCurvesDirty = true;
    const auto& texts = textAttributes();
    for (size_t i = 0; i < textChanged.size(); ++i)
        if (a == *texts[i]) textChanged[i] = true;
}

bool GroomShape::takeTextChanged(int kind) {
    const auto& texts = textAttributes();
    if (kind < 0 || kind >= static_cast<int>(textChanged.size())) return false;
    const bool flagged = textChanged[kind];
    // Cleared as it is read, so one edit is reported to one caller only; a caller that asks and
    // then does not read the text loses the change.
    textChanged[kind] = false;
    if (flagged) return true;
    // A connected text is re-read every time: its source can change unseen.
    // Off the main thread the connections are those kept (linksNow).
    if (!offInputLoopsThread()) return MPlug(thisMObject(), *texts[kind]).isDestination();
    const std::shared_ptr<const NodeLinks> kept = currentLinks();
    // For kind 3 the bits are shifted right by 3 and the lowest one is tested. Without kept links
    // the text counts as unconnected.
    return kept && ((kept->connectedTexts >> kind) & 1u) != 0;
}

// The flags belong to the live evaluation. Any other state reads its texts every time and leaves
// the flags alone, since taking one would hide the edit from the live side.
bool GroomShape::textInputChanged(int kind, const EvaluationState& state) {
    return state.live ? takeTextChanged(kind) : true;
}

// Only a repeat of the last text is dropped: A, A, B, A prints A, B, A. The severity is not
// compared, so the same text is not printed again as an error after a warning.
void GroomShape::reportOnce(const std::string& text, bool isError) {
    if (text == lastReportedText) return;
    lastReportedText = text;
    const MString line = MString("Quorvane: ") + name() + ": " + text.c_str();
    if (isError)
        MGlobal::displayError(line);
    else
        MGlobal::displayWarning(line);
}

// A graph that fails to load does not throw past this point: the session is given the failed text
// with its message instead. With report off, the failure is recorded there but nothing is printed.
void GroomShape::applyGraphText(GroomSession& session, const std::string& text, bool report) {
    try {
        session.setGraphJson(text);
    } catch (const std::exception& error) {
        session.setGraphFailed(text, error.what());
        if (report) reportOnce(error.what(), true);
    }
}

// The lock covers only the copying of the pointer. The caller's copy then keeps that set of links
// alive even if a new one replaces it.
std::shared_ptr<const GroomShape::NodeLinks> GroomShape::currentLinks() const {
    std::lock_guard<std::mutex> lock(linksMutex);
    return links;
}

uint64_t GroomShape::contextEvaluationCount() const {
    // The count is read under the context evaluation's own mutex, so a call waits while another
    // thread holds it. The mutex is recursive, so a thread already inside may ask too.
    std::lock_guard<std::recursive_mutex> lock(contextEvaluation->mutex);
    return contextEvaluation->state.evaluationCount;
}

namespace {

// A change to one of these redraws the shape and moves drawVersion, but marks no input as changed.
// The tables hold addresses because the attribute objects are filled in only when the node type is
// initialized.
const MObject* const displayAttributes[] = {
    &GroomShape::guideSelection,      &GroomShape::softSelectRadius,     &GroomShape::strandColorMode,
    &GroomShape::strandColorSource,   &GroomShape::strandColorMin,       &GroomShape::strandColorMax,
    &GroomShape::displayRibbons,      &GroomShape::ribbonWidthScale,     &GroomShape::displayWidthCoverage,
    &GroomShape::displayCoverageDensity, &GroomShape::displayClumpLod,   &GroomShape::clumpLodError,
    &GroomShape::sculptDisplay,       &GroomShape::isolateGroup,         &GroomShape::guideColorMode,
    &GroomShape::guideColorLayer,     &GroomShape::displayInstances,     &GroomShape::displayLighting,
    &GroomShape::displayShadows,      &GroomShape::displayHairShading,   &GroomShape::displaySelfShadowing,
    &GroomShape::displayStrandVariation, &GroomShape::guideWidth,        &GroomShape::guidePoints,
    &GroomShape::guideSmoothing,      &GroomShape::hiddenGuideGroups,    &GroomShape::guideGroupColors,
    &GroomShape::displayFlow,         &GroomShape::displayColor,         &GroomShape::useMaterialColor,
    &GroomShape::displayGuides,       &GroomShape::displayHair,          &GroomShape::displayTubes,
    &GroomShape::displayCards,        &GroomShape::displayStrandMesh,    &GroomShape::displayCardTextures,
    &GroomShape::displayOverlaysOnTop, &GroomShape::cardMaps,            &GroomShape::scalpMapDisplay,
    &GroomShape::scalpMapChannel};

// A change to one of these goes to noteInputChanged and dirties the drawing. Some, such as time
// and previewDensity, have no flag of their own there. An attribute in neither this table nor the
// display one is tested as a control.
const MObject* const evaluationInputs[] = {
    &GroomShape::inMesh,           &GroomShape::restMesh,           &GroomShape::followScalp,
    &GroomShape::scalpTopology,    &GroomShape::scaleSource,        &GroomShape::scaleReference,
    &GroomShape::scaleTransformReference, &GroomShape::colliderMeshes, &GroomShape::colliderMesh,
    &GroomShape::colliderName,     &GroomShape::colliderRestMesh,   &GroomShape::extraScalps,
    &GroomShape::extraScalpMesh,   &GroomShape::extraScalpName,     &GroomShape::extraScalpRestMesh,
    &GroomShape::simGuides,        &GroomShape::simCurve,           &GroomShape::guideCache,
    &GroomShape::guideCacheObject, &GroomShape::simCaches,          &GroomShape::guideCurves,
    &GroomShape::time,             &GroomShape::graph,              &GroomShape::guideData,
    &GroomShape::partData,         &GroomShape::flowData,           &GroomShape::correctiveData,
    &GroomShape::correctiveWeight, &GroomShape::viewNode,           &GroomShape::sculptData,
    &GroomShape::sculptNode,       &GroomShape::sculptDensity,      &GroomShape::previewDensity,
    &GroomShape::previewPointBudget, &GroomShape::renderView,       &GroomShape::cardDensity,
    &GroomShape::brushTick,        &GroomShape::scalpMaps};

// This table is tested on its own and overlaps the others: scalpMaps is also an evaluation input
// and cardMaps a display attribute, while groomFile is in neither.
const MObject* const dependencyTracked[] = {&GroomShape::scalpMaps, &GroomShape::cardMaps, &GroomShape::guideCache,
                                            &GroomShape::groomFile, &GroomShape::simCaches, &GroomShape::graph};

template <size_t N>
bool inGroup(const MObject& attribute, const MObject* const (&group)[N]) {
    return std::any_of(std::begin(group), std::end(group), [&](const MObject* a) { return *a == attribute; });
}

}  // namespace

MStatus GroomShape::setDependentsDirty(const MPlug& plug, MPlugArray& affected) {
    const MObject attribute = plug.attribute();
    if (inGroup(attribute, dependencyTracked)) {
        // Node names hold only letters, digits, "_" and ":", so the name goes in as it is.
        const MString text = MString("try:\n    from quorvane import dependencies\n    dependencies.sync_soon('") +
                             name() + "')\nexcept ImportError:\n    pass";
        // Dirty propagation can run in the middle of other work, so the Python call is put off
        // until Maya is idle. A missing dependencies module is passed over quietly.
        MGlobal::executePythonCommandOnIdle(text, false);
    }
    const bool display = inGroup(attribute, displayAttributes);
    const bool input = inGroup(attribute, evaluationInputs);
    // The control test runs only for attributes in neither table, which spares it for the known
    // ones.
    const bool control = !display && !input && isControlAttribute(attribute);
    // Controls come and go with the node's attribute list, so the outputs they dirty are named
    // here, at the time of the change.
    if (control) {
        const MObject self = thisMObject();
        for (const MObject* output : {&outStrandCount, &lastError, &outFrame, &outCards, &outRachis, &outStrandMesh})
            affected.append(MPlug(self, *output));
    }
    if (input) noteInputChanged(plug);
    // A new brushTick, for example, moves scalpMapVersion and dirties the drawing, but leaves
    // drawVersion as it was.
    if (attribute == brushTick || attribute == scalpMaps) ++scalpMapVersion;
    if (display) ++drawVersion;
    // Viewport 2.0 asks a shape for new geometry only once it is marked dirty; the true says that
    // topology may have changed too.
    if (display || input || control) MHWRender::MRenderer::setGeometryDrawDirty(thisMObject(), true);
    return MPxSurfaceShape::setDependentsDirty(plug, affected);
}

// Under the evaluation manager, playback does not go through setDependentsDirty, so the same flags
// are raised here from the plugs the graph lists as dirty. Other contexts are left out because the
// flags describe the live state alone.
MStatus GroomShape::preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) {
    if (context.isNormal()) {
        const MObject self = thisMObject();
        for (const MObject* input : {&inMesh, &restMesh, &colliderMeshes, &colliderMesh, &colliderName,
                                     &colliderRestMesh, &extraScalps, &extraScalpMesh, &extraScalpName,
                                     &extraScalpRestMesh, &guideCurves}) {
            MStatus status;
            // The status is tested as well, so a query that failed raises no flag.
            if (evaluationNode.dirtyPlugExists(*input, &status) && status) noteInputChanged(MPlug(self, *input));
        }
        const auto& texts = textAttributes();
        for (size_t i = 0; i < textChanged.size(); ++i) {
            MStatus status;
            if (evaluationNode.dirtyPlugExists(*texts[i], &status) && status) textChanged[i] = true;
        }
    }
    return MPxSurfaceShape::preEvaluation(context, evaluationNode);
}

MBoundingBox GroomShape::boundingBox() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    const MBoundingBox box = frame ? frame->bounds : MBoundingBox();
    // Only a box with no size on any axis is replaced, by a unit cube about the origin, so an
    // empty shape still has an extent. A flat box of 2 by 0 by 2 is returned as it is.
    if (box.width() == 0.0 && box.height() == 0.0 && box.depth() == 0.0)
        return MBoundingBox(MPoint(-0.5, -0.5, -0.5), MPoint(0.5, 0.5, 0.5));
    return box;
}

}  // namespace quorvane::maya
