// The test driver.

#include <mayastandin/textures.h>
#include "model/model.h"

#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>
#include <mayastandin/scene.h>

namespace mayastandin {

void resetTimeUnit();
void resetDrawRegistry();
void resetFilePathEditor();
void resetViewport();

void reset() {
    Scene& s = scene();
    for (MPxCommand* c : s.undoQueue) delete c;
    for (MPxCommand* c : s.redoQueue) delete c;
    s.undoQueue.clear();
    s.redoQueue.clear();
    // Nodes first (their user nodes may hold callbacks), then the rest.
    s.callbacks.clear();
    s.connections.clear();
    ++s.connectionsVersion;
    for (const auto& n : s.nodes) {
        n->alive = false;
        n->parents.clear();
        n->children.clear();
    }
    s.nodes.clear();
    // Callback ids stay unique for the process, as Maya's do for a session:
    // a node of the scene before, deleted after the reset, removes its own
    // callback, never one a node of the new scene was given the id of.
    const MCallbackId nextCallbackId = s.nextCallbackId;
    s = Scene();
    s.nextCallbackId = nextCallbackId;
    dataTypes().clear();
    pluginLoadPath = "/standin/plug-ins";
    resetTimeUnit();
    resetDrawRegistry();
    resetFilePathEditor();
    resetViewport();
    resetTextures();
    s.sceneThread = std::this_thread::get_id();
    registerBuiltinTypes();
    createDefaultNodes();
    s.calls.clear();
}

const std::vector<LogEntry>& messages() { return scene().log; }

std::vector<std::string> messagesOf(const std::string& severity) {
    std::vector<std::string> out;
    for (const auto& e : scene().log)
        if (e.severity == severity) out.push_back(e.text);
    return out;
}

const std::vector<std::string>& calls() { return scene().calls; }

void clearLogs() {
    scene().log.clear();
    scene().calls.clear();
    scene().melLog.clear();
    scene().pythonLog.clear();
}

std::string dump() { return nodeDump(); }
std::string savedDump() { return nodeDump(true); }

MStatus runCommand(const std::string& text, bool undoable) { return runText(text, undoable, &scene().result); }

std::string lastResult() { return resultText(scene().result); }

MStatus undo() {
    Scene& s = scene();
    if (s.undoQueue.empty()) return MStatus(MStatus::kFailure, "nothing to undo");
    MPxCommand* c = s.undoQueue.back();
    s.undoQueue.pop_back();
    const MStatus status = c->undoIt();
    s.redoQueue.push_back(c);
    return status;
}

MStatus redo() {
    Scene& s = scene();
    if (s.redoQueue.empty()) return MStatus(MStatus::kFailure, "nothing to redo");
    MPxCommand* c = s.redoQueue.back();
    s.redoQueue.pop_back();
    const MStatus status = c->redoIt();
    s.undoQueue.push_back(c);
    return status;
}

size_t undoDepth() { return scene().undoQueue.size(); }
MPxCommand* lastUndoCommand() { return scene().undoQueue.empty() ? nullptr : scene().undoQueue.back(); }

void setMelAnswer(const std::string& text, const std::string& answer) { scene().melAnswers[text] = answer; }
const std::vector<std::string>& melLog() { return scene().melLog; }
const std::vector<std::string>& pythonLog() { return scene().pythonLog; }
void setPythonHandler(std::function<MStatus(const std::string&, std::string*)> handler) {
    scene().pythonHandler = std::move(handler);
}

void runIdle() {
    Scene& s = scene();
    while (!s.idleQueue.empty()) {
        const auto item = s.idleQueue.front();
        s.idleQueue.erase(s.idleQueue.begin());
        if (item.second) {
            s.pythonLog.push_back(item.first);
            if (s.pythonHandler) s.pythonHandler(item.first, nullptr);
        } else {
            runText(item.first, false, nullptr);
        }
    }
    fireEvent("idle");
}

size_t idleQueueLength() { return scene().idleQueue.size(); }

void fireSceneMessage(int message, const std::vector<std::string>& strings) { fireScene(message, strings); }
void setCallbackAddsFail(bool fail) { scene().failCallbackAdds = fail; }
size_t callbackCount() { return scene().callbacks.size(); }

void setMayaState(int state) { scene().mayaState = state; }
void setMayaVersion(const std::string& version) { scene().mayaVersion = version; }
void setZAxisUp(bool up) { scene().zUp = up; }
void setCurrentFile(const std::string& path) { scene().currentFile = path; }

void setFileStates(const FileStates& f) {
    Scene& s = scene();
    s.readingFile = f.reading;
    s.openingFile = f.opening;
    s.importingFile = f.importing;
    s.referencingFile = f.referencing;
    s.writingFile = f.writing;
}

void setPlayback(bool playing, bool scrubbing) {
    scene().playing = playing;
    scene().scrubbing = scrubbing;
}

void setInterruptAt(int check) {
    scene().interruptAt = check;
    scene().interruptChecks = 0;
}

void setPluginLoadPath(const std::string& path) { pluginLoadPath = path; }

MObject createNode(const std::string& type, const std::string& name, const MObject& parent) {
    NodeType* t = scene().findType(type);
    if (!t) return MObject();
    Node* p = nodeOf(parent);
    if (t->shape && !p) p = createNode(scene().findType("transform"), "transform1", nullptr, nullptr).get();
    return objectOf(createNode(t, name, p, nullptr));
}

MObject nodeNamed(const std::string& name) { return objectOf(scene().findNode(name)); }

MPlug plugNamed(const std::string& text) {
    MSelectionList list;
    MPlug plug;
    if (list.add(MString(text)) && list.getPlug(0, plug)) return plug;
    return MPlug();
}

size_t connectionsHandedOut() { return scene().connectionsHandedOut; }

MStatus connect(const std::string& source, const std::string& destination) {
    MDGModifier m;
    MStatus status = m.connect(plugNamed(source), plugNamed(destination));
    if (status) status = m.doIt();
    return status;
}

void markFromReference(const MObject& node, const std::string& file) {
    if (Node* n = nodeOf(node)) {
        n->fromReference = true;
        (n->type == MFn::kReference ? n->containingFile : n->referenceFile) = file;
    }
}

void setReferenceLoaded(const MObject& reference, bool loaded) {
    if (Node* n = nodeOf(reference)) n->referenceLoaded = loaded;
}

}  // namespace mayastandin

#include <maya/MFnMesh.h>
#include <maya/MFnNurbsCurve.h>
#include <mayastandin/test_groom_shape.h>

namespace mayastandin {

GroomNodes createGroom(const std::string& name, const std::string& shapeType) {
    GroomNodes nodes;
    if (shapeType == "quorvaneShape" && !scene().findType(shapeType)) registerTestGroomShape();
    nodes.transform = createNode("transform", name);
    nodes.shape = createNode(shapeType, name + "Shape", nodes.transform);
    MFloatPointArray points;
    for (float p : {0.0f, 1.0f})
        for (float q : {0.0f, 1.0f}) points.append(MFloatPoint(q, 0.0f, p));
    MIntArray counts(1, 4), connects;
    for (int v : {0, 1, 3, 2}) connects.append(v);
    MFloatArray u, v;
    for (float p : {0.0f, 1.0f})
        for (float q : {0.0f, 1.0f}) {
            u.append(q);
            v.append(p);
        }
    nodes.scalpTransform = createNode("transform", name + "Scalp");
    MFnMesh mesh;
    nodes.scalp = mesh.create(4, 1, points, counts, connects, u, v, nodes.scalpTransform);
    mesh.assignUVs(counts, connects);
    mesh.setName(MString(name + "ScalpShape"));
    MFnDependencyNode shape(nodes.shape);
    connect(name + "ScalpShape.worldMesh[0]", name + "Shape.inMesh");
    if (shape.hasAttribute("time")) connect("time1.outTime", name + "Shape.time");
    return nodes;
}

MObject createCurve(const std::string& name, const std::vector<MPoint>& cvs) {
    MPointArray points;
    for (const MPoint& p : cvs) points.append(p);
    MDoubleArray knots;
    const int spans = static_cast<int>(cvs.size()) - 3;
    for (int i = 0; i < 3; ++i) knots.append(0.0);
    for (int i = 1; i < spans; ++i) knots.append(i);
    for (int i = 0; i < 3; ++i) knots.append(spans > 0 ? spans : 1);
    MObject transform = createNode("transform", name);
    MFnNurbsCurve fn;
    MObject shape = fn.create(points, knots, 3, MFnNurbsCurve::kOpen, false, false, transform);
    if (!shape.isNull()) fn.setName(MString(name + "Shape"));
    return shape;
}

MObject createCamera(const std::string& name) {
    MObject transform = createNode("transform", name);
    return createNode("camera", name + "Shape", transform);
}

MObject createReference(const std::string& name, const std::string& file) {
    MObject reference = createNode("reference", name);
    if (Node* n = nodeOf(reference)) n->referenceFile = file;
    return reference;
}

}  // namespace mayastandin

#include <maya/MEvent.h>
#include <maya/MPxContext.h>

namespace mayastandin {

MPxContext* contextNamed(const std::string& name) {
    for (const auto& c : scene().contexts)
        if (c.name == name) return static_cast<MPxContext*>(c.context.get());
    return nullptr;
}

MStatus setTool(const std::string& contextName) {
    MPxContext* context = contextNamed(contextName);
    if (!context) return MStatus(MStatus::kInvalidParameter, MString("no context named ") + contextName.c_str());
    if (scene().tool) static_cast<MPxContext*>(scene().tool)->toolOffCleanup();
    scene().tool = context;
    MEvent setup(0, 0, MEvent::kLeftMouse, 0);
    context->toolOnSetup(setup);
    return MStatus::kSuccess;
}

namespace {
MStatus mouse(int which, short x, short y, int button, int modifiers) {
    auto* context = static_cast<MPxContext*>(scene().tool);
    if (!context) return MStatus(MStatus::kFailure, "no tool is set");
    MEvent event(x, y, static_cast<MEvent::MouseButtonType>(button), modifiers);
    MHWRender::MUIDrawManager draw;
    const MHWRender::MFrameContext frame;
    const MStatus status = which == 0   ? context->doPress(event, draw, frame)
                           : which == 1 ? context->doDrag(event, draw, frame)
                           : which == 2 ? context->doRelease(event, draw, frame)
                                        : context->doPtrMoved(event, draw, frame);
    context->drawFeedback(draw, frame);
    scene().lastDraw = draw.standinRecord;
    return status;
}
}  // namespace

MStatus press(short x, short y, int button, int modifiers) { return mouse(0, x, y, button, modifiers); }
MStatus drag(short x, short y, int button, int modifiers) { return mouse(1, x, y, button, modifiers); }
MStatus release(short x, short y, int button, int modifiers) { return mouse(2, x, y, button, modifiers); }
MStatus hover(short x, short y, int modifiers) { return mouse(3, x, y, 0, modifiers); }
const std::vector<std::string>& lastDrawing() { return scene().lastDraw; }

void setView(const ViewSettings& view) {
    ViewState& v = scene().view;
    v.width = view.width;
    v.height = view.height;
    v.camera = view.camera;
    v.modelView = view.modelView;
    v.projection = view.projection;
    v.skewX = view.skewX;
    v.skewY = view.skewY;
}

RefreshCounts refreshCounts() {
    const ViewState& v = scene().view;
    return RefreshCounts{v.refreshes, v.scheduledRefreshes, v.scheduledAllRefreshes, scene().geometryDirtyCalls};
}

void setDrawApi(int api) { scene().drawApi = api; }

}  // namespace mayastandin
