#pragma once

// The stand-in's in-memory scene: node types, nodes with stored plug values,
// connections, dirty state, callbacks and the message and call logs. One
// process-wide scene; tests empty it with mayastandin::reset().

#include <maya/MBoundingBox.h>
#include <maya/MColor.h>
#include <maya/MFloatPoint.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>
#include <maya/MSyntax.h>
#include <maya/MUuid.h>
#include <mayastandin/plug_path.h>
#include <quorvane/platform/keyed_hash.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <unordered_map>
#include <vector>

class MPxNode;
class MPxData;
class MDGContext;
class MPxCommand;

namespace mayastandin {

struct Entity : std::enable_shared_from_this<Entity> {
    virtual ~Entity() = default;
    MFn::Type type = MFn::kInvalid;
    // Function sets that also apply (a plug-in shape is a shape and a DAG node).
    std::vector<MFn::Type> alsoTypes;
};

// Data objects: mesh, curve, string, arrays, matrix and plug-in data.
struct Data : Entity {
    virtual std::shared_ptr<Data> clone() const = 0;
    virtual std::string dump() const = 0;
};

struct StringData : Data {
    StringData() { type = MFn::kStringData; }
    std::string text;
    std::shared_ptr<Data> clone() const override { return std::make_shared<StringData>(*this); }
    std::string dump() const override;
};

template <class T, MFn::Type Code>
struct ArrayData : Data {
    ArrayData() { type = Code; }
    std::vector<T> items;
    std::shared_ptr<Data> clone() const override { return std::make_shared<ArrayData>(*this); }
    std::string dump() const override;
};
using StringArrayData = ArrayData<std::string, MFn::kStringArrayData>;
using IntArrayData = ArrayData<int, MFn::kIntArrayData>;
using DoubleArrayData = ArrayData<double, MFn::kDoubleArrayData>;
using VectorArrayData = ArrayData<MPoint, MFn::kVectorArrayData>;
using PointArrayData = ArrayData<MPoint, MFn::kPointArrayData>;

struct MatrixData : Data {
    MatrixData() { type = MFn::kMatrixData; }
    MMatrix matrix;
    std::shared_ptr<Data> clone() const override { return std::make_shared<MatrixData>(*this); }
    std::string dump() const override;
};

struct UvSet {
    std::string name;
    std::vector<float> u, v;
    std::vector<int> counts, ids;  // per face, per face vertex
};

struct ColorSet {
    std::string name;
    int representation = 3;  // MFnMesh::kRGBA
    bool clamped = false;
    std::vector<MColor> colors;
    std::vector<int> ids;  // per face vertex, -1 unassigned
};

struct MeshGeometry : Data {
    MeshGeometry() { type = MFn::kMeshData; }
    std::vector<MFloatPoint> points;
    std::vector<int> counts, connects;
    std::vector<UvSet> uvSets;
    std::string currentUvSet;
    std::vector<ColorSet> colorSets;
    std::string currentColorSet;
    std::vector<MVector> lockedNormals;  // per vertex, object space; empty: derived
    MMatrix matrix;
    std::shared_ptr<Data> clone() const override { return std::make_shared<MeshGeometry>(*this); }
    std::string dump() const override;
    UvSet* uvSet(const std::string& name);
    ColorSet* colorSet(const std::string& name);
};

struct CurveGeometry : Data {
    CurveGeometry() { type = MFn::kNurbsCurveData; }
    std::vector<MPoint> cvs;
    std::vector<double> knots;  // the devkit's form: cvs + degree - 1 knots
    int degree = 3;
    int form = 1;  // MFnNurbsCurve::kOpen
    MMatrix matrix;
    std::shared_ptr<Data> clone() const override { return std::make_shared<CurveGeometry>(*this); }
    std::string dump() const override;
};

struct PluginData : Data {
    PluginData() { type = MFn::kPluginData; }
    ~PluginData() override;
    unsigned int id = 0;
    MPxData* data = nullptr;  // owned
    std::shared_ptr<Data> clone() const override;
    std::string dump() const override;
};

// A stored plug value: a number (every numeric kind, enums and times in
// seconds) or a data object.
struct Value {
    bool set = false;
    double number = 0.0;
    std::shared_ptr<Data> data;
    static Value ofNumber(double n) { return Value{true, n, nullptr}; }
    static Value ofData(std::shared_ptr<Data> d) { return Value{true, 0.0, std::move(d)}; }
    std::string dump() const;
};

struct Attribute : Entity {
    enum class Kind { numeric, typed, enumeration, unit, compound, matrix, message, generic };
    std::string longName, shortName, niceName;
    Kind kind = Kind::numeric;
    int numericType = 0;  // MFnNumericData::Type
    int dataType = 0;     // MFnData::Type
    unsigned int pluginTypeId = 0;
    int unitType = 0;  // MFnUnitAttribute::Type
    double defaultNumber = 0.0;
    std::shared_ptr<Data> defaultData;
    bool readable = true, writable = true, storable = true, keyable = false, hidden = false, channelBox = false;
    bool array = false, indexMatters = true, arrayDataBuilder = false, usedAsFilename = false, usedAsColor = false;
    bool cached = true, connectable = true, affectsAppearance = false;
    bool internal = false;  // sets go through the node's setInternalValue
    int disconnectBehavior = 2;  // MFnAttribute::kNothing
    bool hasMin = false, hasMax = false, hasSoftMin = false, hasSoftMax = false;
    double min = 0, max = 0, softMin = 0, softMax = 0;
    std::vector<std::pair<std::string, short>> fields;
    std::vector<std::shared_ptr<Attribute>> children;
    Attribute* parent = nullptr;
    bool owned = false;    // added to a node type or a node
    bool dynamic = false;  // added to one node
    bool isNumericLike() const { return kind == Kind::numeric || kind == Kind::enumeration || kind == Kind::unit; }
};

struct NodeType {
    std::string name;
    unsigned int id = 0;
    int pxKind = -1;  // MPxNode::Type of a plug-in node; -1 built in
    MCreatorFunction creator = nullptr;
    std::function<MPxNode*()> builtinCreator;  // built-in nodes that compute
    MFn::Type apiType = MFn::kDependencyNode;
    std::vector<MFn::Type> alsoTypes;
    const NodeType* base = nullptr;
    std::vector<std::shared_ptr<Attribute>> attributes;  // own, in add order
    std::vector<std::pair<const Attribute*, const Attribute*>> affects;
    // The output that reads the scene's time without a connection (the time
    // node's, an animation curve's); null for the rest.
    const Attribute* timeOutput = nullptr;
    bool dag = false, shape = false, transform = false;
    std::string classification;
    std::string pluginName;
    const Attribute* findAttribute(const std::string& name) const;
};

std::string keyOf(const PlugPath& path);
// The plug of an attribute with no element chosen: its compound parents, then it.
PlugPath pathOfAttribute(const Attribute* attr);

struct Node : Entity {
    ~Node() override;
    NodeType* nodeType = nullptr;
    std::string name;
    MUuid uuid;
    bool alive = true;
    bool fromReference = false;
    bool locked = false;
    std::set<std::string> lockedPlugs;  // keyOf the plugs locked one by one
    bool defaultNode = false;  // one of a new scene's own (default_nodes.cpp)
    std::string referenceFile;  // reference nodes: the file; others: the file they come from
    std::string containingFile;  // reference nodes inside another reference: that one's file
    bool referenceLoaded = true;
    MPxNode* user = nullptr;    // owned
    std::vector<std::shared_ptr<Attribute>> dynamicAttributes;
    std::map<std::string, Value> values;
    std::set<const Attribute*> dirty;
    std::vector<Node*> parents, children;
    const Attribute* findAttribute(const std::string& name) const;
    std::vector<const Attribute*> allAttributes() const;  // type chain first, then dynamic
};

struct Connection {
    std::shared_ptr<Node> src;
    PlugPath srcPath;
    std::shared_ptr<Node> dst;
    PlugPath dstPath;
};

struct LogEntry {
    std::string severity;  // "error", "warning", "info", "result"
    std::string text;
};

struct Callback {
    std::string kind;  // "nodeRemoved", "scene", "event", "attributeChanged", ...
    int message = 0;   // scene message number, or 0
    std::string event;
    std::shared_ptr<Node> node;  // node callbacks; null for global ones
    bool everyNode = false;      // a node callback given the null object: every node's
    void* function = nullptr;
    void* clientData = nullptr;
};

struct CommandResult {
    enum class Kind { none, integer, number, text, texts, integers, numbers };
    Kind kind = Kind::none;
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

struct RegisteredCommand {
    std::string name;
    std::string plugin;
    void* (*creator)() = nullptr;
    MSyntax (*syntaxCreator)() = nullptr;
    bool context = false;     // a context command
    std::string toolCommand;  // a context command's tool command
};

struct ViewState {
    int width = 640, height = 480;
    std::string camera;  // the camera shape's name; empty: none
    MMatrix modelView, projection;
    double skewX = 0.0, skewY = 0.0;  // added to worldToView only
    int refreshes = 0, scheduledRefreshes = 0, scheduledAllRefreshes = 0;
};

// The object Maya hands a plug-in's entry points: its name, and what the
// plug-in's last MFnPlugin said of it.
struct PluginObject : Entity {
    PluginObject() { type = MFn::kPlugin; }
    std::string name, vendor, version, apiVersion;
};

struct DataType {
    std::string name;
    unsigned int id = 0;
    MCreatorFunction creator = nullptr;
};
std::vector<DataType>& dataTypes();
extern std::string pluginLoadPath;

struct Scene {
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    Scene& operator=(Scene&&) = default;
    ~Scene();  // deletes the queued commands

    std::vector<std::shared_ptr<NodeType>> types;
    std::vector<std::shared_ptr<Node>> nodes;  // creation order
    // How many nodes of the scene hold each name, and per name stem the
    // lowest number that may be free (every lower one is taken), so that
    // making many nodes of one default name stays linear.
    std::unordered_map<std::string, size_t, quorvane::platform::KeyedStringHash> nameCounts;
    std::unordered_map<std::string, unsigned int, quorvane::platform::KeyedStringHash> freeNumberFrom;
    std::vector<Connection> connections;
    // The places in `connections` of each node's connections, ascending,
    // found again after a change (connect and removeConnectionAt count
    // them), so that a node's lookup costs what the node has.
    uint64_t connectionsVersion = 0, indexedVersion = static_cast<uint64_t>(-1);
    std::unordered_map<const Node*, std::vector<size_t>> connectionPlaces;
    std::map<MCallbackId, Callback> callbacks;
    MCallbackId nextCallbackId = 1;
    bool failCallbackAdds = false;
    // Fault injection (scene_changes.cpp): the changes asked of the scene so
    // far, the one that fails (0: none), and how deep inside an edit that
    // counted already the scene is.
    int changesMade = 0, failChangeAt = 0, quietChanges = 0;
    std::set<std::string> failingCallbacks;  // registration keys refused (callback_failures.cpp)
    std::vector<LogEntry> log;
    std::vector<std::string> calls;
    std::thread::id sceneThread;
    // The connections the lookups of connections have handed out (see
    // connectionsHandedOut in scene.h).
    size_t connectionsHandedOut = 0;
    double currentSeconds = 0.0;
    std::map<std::string, bool> conditions;
    MCallbackId runningCallback = 0;
    NodeType* initializing = nullptr;  // the type whose initialize runs

    // Commands.
    std::vector<RegisteredCommand> commands;
    std::vector<MPxCommand*> undoQueue, redoQueue;  // owned
    // While a modifier runs the commands queued on it, the undo of each
    // command that ran goes here in place of the undo queue: the modifier's
    // undoIt runs them, as Maya's does.
    std::vector<std::function<void()>>* commandUndos = nullptr;
    CommandResult result;
    std::vector<std::pair<std::string, bool>> idleQueue;  // text, python
    std::vector<std::string> pythonLog;
    std::function<MStatus(const std::string&, std::string*)> pythonHandler;
    // Answers of the MEL the plug-in runs that is not a registered command,
    // by exact text (scene name, workspace root, about, pluginInfo, ...).
    std::map<std::string, std::string> melAnswers;
    std::vector<std::string> melLog;
    // Every MFnPlugin registration and deregistration: "<call> <name or id>".
    std::vector<std::string> pluginLog;
    // MEL's global int variables and script jobs, for the few MEL scripts
    // the stand-in runs (mel_script.cpp).
    std::map<std::string, int> melGlobals;
    struct ScriptJob {
        int id = 0;
        std::string event, command;
    };
    std::vector<ScriptJob> scriptJobs;
    int nextScriptJob = 1;

    // Host state.
    int mayaState = 0;  // MGlobal::kInteractive
    std::string mayaVersion = "2025";
    bool zUp = false;
    std::vector<MObject> activeSelection;
    std::map<std::string, Value> optionVars;
    std::string currentFile;
    bool readingFile = false, openingFile = false, importingFile = false, referencingFile = false, writingFile = false;
    double minTime = 1.0 / 24.0, maxTime = 120.0 / 24.0, animationStartTime = 1.0 / 24.0,
           animationEndTime = 120.0 / 24.0;
    bool playing = false, scrubbing = false;
    int interruptAt = 0;  // MComputation::isInterruptRequested answers true at this check; 0 never
    int interruptChecks = 0;
    std::vector<std::string> progressStatuses;  // MComputation::setProgressStatus, in call order
    int openComputations = 0;

    // Views and tools.
    ViewState view;
    int drawApi = 4;  // MHWRender::kOpenGLCoreProfile
    int geometryDirtyCalls = 0;
    struct Context {
        std::string name;
        std::shared_ptr<void> context;  // the MPxContext
        std::shared_ptr<void> maker;    // the MPxContextCommand that made it
    };
    std::vector<Context> contexts;
    void* tool = nullptr;  // the current MPxContext
    std::set<const void*> dirtyTools;
    std::vector<std::string> lastDraw;
    uint64_t uuidCounter = 0;

    NodeType* findType(const std::string& name) const;
    NodeType* findTypeById(unsigned int id) const;
    Node* findNode(const std::string& name) const;
    std::shared_ptr<Node> sharedOf(const Node* node) const;
};

Scene& scene();
void registerBuiltinTypes();
// The nodes a new scene holds (default_nodes.cpp).
void createDefaultNodes();

// One change a plug-in asks of the scene: counted, and refused when it is the
// one the test made fail (the status then says so). What an edit does inside
// another that counted (a modifier's edit, an undo) or inside a compute does
// not count again.
bool sceneChangeRefused(MStatus* status = nullptr);
struct QuietChanges {
    QuietChanges();
    ~QuietChanges();
    QuietChanges(const QuietChanges&) = delete;
    QuietChanges& operator=(const QuietChanges&) = delete;
};
// Whether a compute runs on this thread.
bool computeRunning();

// Notes an API call; one made off the scene's thread is logged as a warning.
void call(const char* name);
void checkThread(const char* name);
void logMessage(const char* severity, const std::string& text);
// Counts connections handed out by a lookup (see connectionsHandedOut).
void noteConnectionsHandedOut(size_t count);

// Nodes and names.
std::string legalName(const std::string& wanted);
std::string uniqueName(const std::string& wanted);
std::shared_ptr<Node> createNode(NodeType* type, const std::string& name, Node* parent, MStatus* status);
Node* nodeOf(const MObject& object);
std::shared_ptr<Node> sharedNodeOf(const MObject& object);
Attribute* attributeOf(const MObject& object);
std::shared_ptr<Data> dataOf(const MObject& object);
MObject objectOf(const std::shared_ptr<Node>& node);
MObject objectOf(Node* node);
MObject attributeObject(const Attribute* attr);

// Deleting nodes (with a transform's shapes and children) and undoing it.
struct Removal {
    struct Placed {
        std::shared_ptr<Node> node;
        size_t index;
        std::vector<Node*> parents, children;
    };
    std::vector<Placed> nodes;                                     // highest former place first
    std::vector<std::pair<size_t, Connection>> connections;        // at their former places, ascending
    std::vector<std::pair<Node*, std::vector<Node*>>> childLists;  // former children of surviving parents
};
// The scene's name index, told of every name a node of the scene takes or gives up.
void noteNameTaken(const std::string& name);
void noteNameFreed(const std::string& name);
Removal removeNode(Node* node, bool quiet = false);
void restoreRemoval(const Removal& removal);
void renameNode(Node* node, const std::string& name);
void fireNameChanged(Node* node, const std::string& previous);
void fireScene(int message, const std::vector<std::string>& strings);
void fireEvent(const std::string& event);
void fireCondition(const std::string& condition, bool state);

// Values, dirty state and pulls.
bool isArrayStep(const PlugPath& path);
Value defaultValue(const Attribute* attr);
const Connection* sourceConnection(const Node* node, const PlugPath& path);
// The places in scene().connections of the node's connections, in the
// scene's order; valid until the next connection is made or broken.
const std::vector<size_t>& connectionPlacesOf(const Node* node);
Value readPlug(Node* node, const PlugPath& path, const MDGContext* context);
// The same read as a compute's data block makes it, which Maya allows on any
// thread (an MPlug read off the scene's thread is logged, this one is not).
Value readBlockValue(Node* node, const PlugPath& path, const MDGContext* context);
void storeValue(Node* node, const PlugPath& path, const Value& value);
// A value computed for a timed context, kept until its outermost timed pull returns.
void storeContextValue(const Node* node, const PlugPath& path, const Value& value, const MDGContext& context);
void markClean(Node* node, const PlugPath& path);
void writePlug(Node* node, const PlugPath& path, const Value& value);
// An internal attribute's set offered to its plug-in node first: true when
// the node kept the value itself, so it is not stored.
bool offerInternalSet(Node* node, const PlugPath& path, const Value& value);
void dirtyFrom(Node* node, const PlugPath& path);
// A DAG node moved to other parents: its world outputs and those below it
// turn dirty, as they do when a transform above it changes.
void dirtyWorldOutputs(Node* node);
// The node's output that reads the scene's time (NodeType::timeOutput), or null.
const Attribute* timeOutputOf(const Node* node);
void fireAttributeChanged(Node* node, const PlugPath& path, int message, Node* otherNode, const PlugPath* otherPath);
// Node-dirty callbacks of a node one of whose plugs was written.
void fireNodeDirty(Node* node);
// The logical indices of an array plug's elements: those holding values or
// connections, or only the connected ones.
std::vector<int> logicalIndices(const Node* node, const PlugPath& arrayPath, bool connectedOnly = false);
const MDGContext* currentContext();
bool isNormal(const MDGContext* context);
double contextSeconds(const MDGContext* context);

// Connections (no undo; MDGModifier keeps that).
MStatus connect(const std::shared_ptr<Node>& src, const PlugPath& srcPath, const std::shared_ptr<Node>& dst,
                const PlugPath& dstPath, size_t position);
size_t findConnection(const Node* src, const PlugPath& srcPath, const Node* dst, const PlugPath& dstPath);
void removeConnectionAt(size_t position);
// Every node, value and connection; with savedOnly the values a saved scene
// keeps (no computed outputs).
std::string nodeDump(bool savedOnly = false);
// Runs MEL text: a registered command (words split, double quotes kept
// together), or an answer of the model; the result text goes to *result.
MStatus runText(const std::string& text, bool undoable, CommandResult* result);
// A MEL script of global int variables, if blocks, assignments and script
// jobs; false when the text is not one (it then goes to the MEL answers).
bool runMelScript(const std::string& text, MStatus& status, CommandResult* result);
// Maya's file path editor command, by its words (file_path_editor.cpp).
MStatus runFilePathEditor(const std::vector<std::string>& words, CommandResult* result);
// "sets -edit -forceElement <set> <member>...": true when the words are a
// sets command. All or nothing; *undo, when given, takes back what it did.
bool runSetsCommand(const std::vector<std::string>& words, MStatus& status, std::function<void()>* undo = nullptr);
// optionVar -exists / -query; false when the words are not an optionVar command.
bool runOptionVarCommand(const std::vector<std::string>& words, CommandResult* result, MStatus& status);
std::string resultText(const CommandResult& result);
MCallbackId addCallback(Callback callback, MStatus* status);
// Whether the test made registrations of this callback's kind fail.
bool callbackRefused(const Callback& callback);
std::vector<std::pair<MCallbackId, Callback>> callbacksOf(const std::string& kind);
void fireNodeRemoved(Node* node);
void fireNodeAdded(Node* node);
// Every parent added (or removed) callback, after the child's parents changed.
void fireParentChanged(Node* child, Node* parent, bool added);
// Every connection callback, after the two nodes heard of the change.
void fireConnection(const std::shared_ptr<Node>& src, const PlugPath& srcPath, const std::shared_ptr<Node>& dst,
                    const PlugPath& dstPath, bool made);

}  // namespace mayastandin

namespace mayastandin {

// DAG matrices: a transform's own matrix from its translate, rotate and
// scale, and the product up to the world along the first parents.
MMatrix localMatrixOf(Node* node, const MDGContext* context);
MMatrix worldMatrixOf(Node* node, const MDGContext* context);

// An animation curve's keys (seconds, value), linear between keys and held
// beyond the ends.
struct AnimKeys {
    std::vector<std::pair<double, double>> keys;
    double evaluate(double seconds) const;
};
AnimKeys* animKeysOf(Node* node);

}  // namespace mayastandin
