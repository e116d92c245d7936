#pragma once

// The test driver of the Maya stand-in: empties and builds scenes, runs
// command text with undo, fires messages, runs the idle queue and reads the
// message and call logs. Tests only; production code never includes it.

#include <maya/MDagPath.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>

class MPxContext;
class MPxCommand;

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mayastandin {

struct LogEntry;

// Empties the scene: nodes, plug-in types, commands, callbacks, logs and
// host state; Maya's own types and the default nodes of a new scene are made
// again: time1, lambert1, initialShadingGroup (shaded by lambert1) and
// defaultLightSet.
void reset();

// Fault injection: the n-th change asked of the scene from now fails (a node
// made, deleted or renamed, a plug set, a connection made or broken, an
// attribute added or removed, a set's member added or removed, a mesh or
// curve node edited; one modifier edit is one change); 0: none fails. What
// undo and computes do is not counted. sceneChanges() counts the changes
// since the last call of failSceneChange.
void failSceneChange(int n);
int sceneChanges();

// Messages as (severity, text): "error", "warning", "info", "perror", "thread".
const std::vector<LogEntry>& messages();
std::vector<std::string> messagesOf(const std::string& severity);
const std::vector<std::string>& calls();
void clearLogs();

// Every node, stored value and connection as text, for exact comparisons.
std::string dump();
// The same without the values nodes computed (attributes that are not
// storable): the scene as a saved file keeps it, whatever was evaluated.
std::string savedDump();

// Command text through the registered commands (MEL words, double quotes).
MStatus runCommand(const std::string& text, bool undoable = true);
std::string lastResult();
MStatus undo();
MStatus redo();
size_t undoDepth();
// The command undo() would take back next; null when there is none.
MPxCommand* lastUndoCommand();

// MEL the stand-in does not interpret, answered by exact text.
void setMelAnswer(const std::string& text, const std::string& answer);
const std::vector<std::string>& melLog();
const std::vector<std::string>& pythonLog();
// MEL global int variables and script jobs ("<id> <event> <command>") that
// scripts run through MGlobal::executeCommand made.
int melGlobalInt(const std::string& name, bool* exists = nullptr);
std::vector<std::string> scriptJobs();
void setPythonHandler(std::function<MStatus(const std::string& text, std::string* result)> handler);

// Runs and empties the idle queue (commands queued while it runs run too),
// then fires the "idle" event once.
void runIdle();
size_t idleQueueLength();

void fireSceneMessage(int message, const std::vector<std::string>& strings = {});
void fireEvent(const std::string& event);
void fireCondition(const std::string& condition, bool state);
void setCallbackAddsFail(bool fail);
// Makes only registrations of one kind fail, keyed as "nodeRemoved <type>",
// "scene <message number>" or "event <event name>".
void setCallbackAddFails(const std::string& registration, bool fail);
size_t callbackCount();

// A plug-in's object as Maya hands it to initializePlugin and
// uninitializePlugin: MFnPlugin on it takes this name and records its
// vendor, version and required API version.
MObject pluginObject(const std::string& name);
struct PluginInfo {
    std::string name, vendor, version, apiVersion;
};
PluginInfo pluginInfo(const MObject& plugin);
// MFnPlugin's registrations and deregistrations in call order, as
// "registerNode quorvaneShape", "deregisterNode 0x7f100", ...
const std::vector<std::string>& pluginLog();
// Whether a command, a node type or a data type of that name exists.
bool commandExists(const std::string& name);
bool nodeTypeExists(const std::string& name);
bool dataTypeExists(const std::string& name);

// Host state.
void setMayaState(int state);
void setMayaVersion(const std::string& version);
void setZAxisUp(bool up);
void setCurrentFile(const std::string& path);
struct FileStates {
    bool reading = false, opening = false, importing = false, referencing = false, writing = false;
};
void setFileStates(const FileStates& states);
void setPlayback(bool playing, bool scrubbing);
void setInterruptAt(int check);
// The status texts computations showed, in order, and how many computations
// began without ending.
const std::vector<std::string>& progressStatuses();
int openComputations();
void setPluginLoadPath(const std::string& path);

// Scene building.
MObject createNode(const std::string& type, const std::string& name = std::string(), const MObject& parent = MObject());
MObject nodeNamed(const std::string& name);
MPlug plugNamed(const std::string& nodeDotAttribute);
MStatus connect(const std::string& source, const std::string& destination);
// How many connections the lookups of connections (getConnections,
// connectedTo and destinations) have handed out since the reset: what a walk
// of the graph costs.
size_t connectionsHandedOut();
void markFromReference(const MObject& node, const std::string& file);

// A groom: the transform <name> with the shape <name>Shape of the type
// (the stand-in's test shape unless the plug-in registered its own), a
// one-quad scalp <name>Scalp with corner UVs whose world mesh drives the
// shape's inMesh, and time1 driving its time.
struct GroomNodes {
    MObject transform, shape, scalpTransform, scalp;
};
GroomNodes createGroom(const std::string& name, const std::string& shapeType = "quorvaneShape");
// A NURBS curve of degree 3 through the points' hull (open, clamped knots).
MObject createCurve(const std::string& name, const std::vector<MPoint>& cvs);
MObject createCamera(const std::string& name);
// A reference node for the file and a node marked as coming from it. A
// reference node marked from another file is nested in that file's reference.
MObject createReference(const std::string& name, const std::string& file);
void setReferenceLoaded(const MObject& reference, bool loaded);

// Tools: the context a context command made (by its name), made current;
// then mouse events run its handlers with a recording draw manager.
MPxContext* contextNamed(const std::string& name);
MStatus setTool(const std::string& contextName);
MStatus press(short x, short y, int button = 1 << 6, int modifiers = 0);
MStatus drag(short x, short y, int button = 1 << 6, int modifiers = 0);
MStatus release(short x, short y, int button = 1 << 6, int modifiers = 0);
// The pointer moved with no button down (Maya's doPtrMoved).
MStatus hover(short x, short y, int modifiers = 0);
const std::vector<std::string>& lastDrawing();

// The active view and the renderer.
struct ViewSettings {
    int width = 640, height = 480;
    std::string camera;
    MMatrix modelView, projection;
    double skewX = 0.0, skewY = 0.0;
};
void setView(const ViewSettings& view);
struct RefreshCounts {
    int refreshes = 0, scheduled = 0, scheduledAll = 0, geometryDirty = 0;
};
RefreshCounts refreshCounts();
void setDrawApi(int api);

}  // namespace mayastandin
