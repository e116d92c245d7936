// Callback records and the firing of node, scene, event and condition messages.

#include "model/model.h"

#include <maya/MConditionMessage.h>
#include <maya/MDGMessage.h>
#include <maya/MDagMessage.h>
#include <maya/MEventMessage.h>
#include <maya/MNodeMessage.h>
#include <maya/MSceneMessage.h>

namespace mayastandin {

// Keeps the scene's table of callbacks and runs the ones that match when something happens.
// Registration functions go through add, which builds a record tagged with a kind string, and
// addCallback, which stores it in scene().callbacks under a new id. The fire functions take a
// snapshot of one kind, filter it by node, type, message number or name, and cast the stored
// pointer back to the signature that kind was registered with. The kind string is therefore the
// one link between a record and its function type, and must be spelled alike on both sides.
MCallbackId addCallback(Callback callback, MStatus* status) {
    call("MMessage add");
    Scene& s = scene();
    // A refused add returns 0 and leaves nextCallbackId alone, so refusals use up no ids. Callers
    // can test the id alone, because status may be null.
    if (s.failCallbackAdds || !callback.function || callbackRefused(callback)) {
        if (status) *status = MStatus(MStatus::kFailure, "callback add refused");
        return 0;
    }
    const MCallbackId id = s.nextCallbackId++;
    s.callbacks[id] = std::move(callback);
    if (status) *status = MStatus::kSuccess;
    return id;
}

// A copy, so a callback that removes callbacks does not disturb the loop;
// each is looked up again before it runs.
std::vector<std::pair<MCallbackId, Callback>> callbacksOf(const std::string& kind) {
    // Each record is copied with its function and client data, so a callback that removes itself
    // while running does not pull its own record from under the loop.
    std::vector<std::pair<MCallbackId, Callback>> out;
    for (const auto& c : scene().callbacks)
        if (c.second.kind == kind) out.push_back(c);
    return out;
}

namespace {
// Asked just before each call, since an earlier callback in the same snapshot may have removed
// this one. A callback added during the loop is not in the snapshot and waits for the next firing.
bool stillRegistered(MCallbackId id) { return scene().callbacks.count(id) > 0; }

// Marks which callback is running for as long as the object lives. The old id is saved because
// firings nest: if callback 7 makes a change that runs callback 9, the id goes 7, 9, then back to
// 7, and to 0 once the outermost ends if it began at 0.
struct Running {
    explicit Running(MCallbackId id) : previous(scene().runningCallback) { scene().runningCallback = id; }
    ~Running() { scene().runningCallback = previous; }
    MCallbackId previous;
};

// Walks from the node's own type up through its bases, so a callback for a base type also hears
// nodes of derived types. An empty name or "dependNode" accepts any node without a walk.
bool typeMatches(const Node* node, const std::string& wanted) {
    if (wanted.empty() || wanted == "dependNode") return true;
    for (const NodeType* t = node->nodeType; t; t = t->base)
        if (t->name == wanted) return true;
    return false;
}
}  // namespace

void fireAttributeChanged(Node* node, const PlugPath& path, int message, Node* otherNode, const PlugPath* otherPath) {
    for (auto& c : callbacksOf("attributeChanged")) {
        // The record's node is compared by address, so this kind is heard for the one node it was
        // registered on.
        if (c.second.node.get() != node || !stillRegistered(c.first)) continue;
        MPlug plug(scene().sharedOf(node), path);
        // The other plug stays a null MPlug unless both the node and its path are given, as for a
        // change that involves no second plug.
        MPlug other = otherNode && otherPath ? MPlug(scene().sharedOf(otherNode), *otherPath) : MPlug();
        Running running(c.first);
        reinterpret_cast<MNodeMessage::MAttr2PlugFunction>(c.second.function)(
            static_cast<MNodeMessage::AttributeMessage>(message), plug, other, c.second.clientData);
    }
}

void fireNodeRemoved(Node* node) {
    MObject object = objectOf(node);
    for (auto& c : callbacksOf("nodePreRemoval")) {
        if (c.second.node.get() != node || !stillRegistered(c.first)) continue;
        Running running(c.first);
        reinterpret_cast<MNodeMessage::MNodeFunction>(c.second.function)(object, c.second.clientData);
    }
    // This snapshot is taken after the pre-removal callbacks have finished, so a nodeRemoved
    // callback that one of them adds still hears this removal, and one that they remove does not.
    for (auto& c : callbacksOf("nodeRemoved")) {
        if (!typeMatches(node, c.second.event) || !stillRegistered(c.first)) continue;
        Running running(c.first);
        reinterpret_cast<MDGMessage::MNodeFunction>(c.second.function)(object, c.second.clientData);
    }
}

// Connection callbacks carry no node filter: every one still registered hears each connection,
// with made telling a new connection from a broken one.
void fireConnection(const std::shared_ptr<Node>& src, const PlugPath& srcPath, const std::shared_ptr<Node>& dst,
                    const PlugPath& dstPath, bool made) {
    for (auto& c : callbacksOf("connection")) {
        if (!stillRegistered(c.first)) continue;
        // The plugs are built anew for each callback, because the callback type takes them by
        // non-const reference and one callback could otherwise alter what the next receives.
        MPlug srcPlug(src, srcPath), dstPlug(dst, dstPath);
        Running running(c.first);
        reinterpret_cast<MMessage::MPlugFunction>(c.second.function)(srcPlug, dstPlug, made, c.second.clientData);
    }
}

void fireParentChanged(Node* child, Node* parent, bool added) {
    for (auto& c : callbacksOf(added ? "parentAdded" : "parentRemoved")) {
        if (!stillRegistered(c.first)) continue;
        // Paths are looked up inside the loop, so they reflect the hierarchy as it stands when
        // this callback runs, including what an earlier callback did to it.
        MDagPath childPath, parentPath;
        MDagPath::getAPathTo(objectOf(child), childPath);
        MDagPath::getAPathTo(objectOf(parent), parentPath);
        Running running(c.first);
        reinterpret_cast<MDagMessage::MParentChildFunction>(c.second.function)(childPath, parentPath,
                                                                               c.second.clientData);
    }
}

void fireNodeAdded(Node* node) {
    MObject object = objectOf(node);
    for (auto& c : callbacksOf("nodeAdded")) {
        if (!typeMatches(node, c.second.event) || !stillRegistered(c.first)) continue;
        Running running(c.first);
        reinterpret_cast<MDGMessage::MNodeFunction>(c.second.function)(object, c.second.clientData);
    }
}

void fireNameChanged(Node* node, const std::string& previous) {
    MObject object = objectOf(node);
    for (auto& c : callbacksOf("nameChanged")) {
        // A record made on the null object has everyNode set and skips the node comparison; the
        // others must match the renamed node.
        if ((!c.second.everyNode && c.second.node.get() != node) || !stillRegistered(c.first)) continue;
        Running running(c.first);
        reinterpret_cast<MNodeMessage::MNameFunction>(c.second.function)(object, MString(previous),
                                                                         c.second.clientData);
    }
}

// Plain callbacks run first and get no strings, even when some were passed. String array callbacks
// for the same message number follow, with the whole list.
void fireScene(int message, const std::vector<std::string>& strings) {
    for (auto& c : callbacksOf("scene")) {
        if (c.second.message != message || !stillRegistered(c.first)) continue;
        Running running(c.first);
        reinterpret_cast<MSceneMessage::MBasicFunction>(c.second.function)(c.second.clientData);
    }
    MStringArray array;
    for (const auto& s : strings) array.append(MString(s));
    for (auto& c : callbacksOf("sceneStrings")) {
        if (c.second.message != message || !stillRegistered(c.first)) continue;
        Running running(c.first);
        reinterpret_cast<MSceneMessage::MStringArrayFunction>(c.second.function)(array, c.second.clientData);
    }
}

void fireEvent(const std::string& event) {
    for (auto& c : callbacksOf("event")) {
        if (c.second.event != event || !stillRegistered(c.first)) continue;
        Running running(c.first);
        reinterpret_cast<MEventMessage::MBasicFunction>(c.second.function)(c.second.clientData);
    }
}

void fireCondition(const std::string& condition, bool state) {
    // Stored before the callbacks run, so one that calls getConditionState sees the new state.
    // Callbacks run on every call, even when the state is the same as before.
    scene().conditions[condition] = state;
    for (auto& c : callbacksOf("condition")) {
        if (c.second.event != condition || !stillRegistered(c.first)) continue;
        Running running(c.first);
        reinterpret_cast<MConditionMessage::MMessageFunction>(c.second.function)(state, c.second.clientData);
    }
}

}  // namespace mayastandin

using namespace mayastandin;

namespace {
// Builds the record for every kind. The event argument holds an event name, a condition name or a
// node type name, depending on the kind. A null node pointer means the kind is not tied to a node,
// whereas a null MObject is an error for all kinds but nameChanged.
MCallbackId add(const char* kind, void* function, void* clientData, MStatus* status, int message = 0,
                const std::string& event = std::string(), const MObject* node = nullptr) {
    Callback c;
    c.kind = kind;
    c.function = function;
    c.clientData = clientData;
    c.message = message;
    c.event = event;
    if (node && node->isNull() && std::string(kind) == "nameChanged") {
        // As Maya's: a name callback on the null object hears every node.
        c.everyNode = true;
    } else if (node) {
        c.node = sharedNodeOf(*node);
        // Returns before addCallback, so a bad node takes no id and leaves the table unchanged.
        if (!c.node) {
            if (status) *status = MStatus(MStatus::kInvalidParameter, "callback on a node that does not exist");
            return 0;
        }
    }
    return addCallback(std::move(c), status);
}
}  // namespace

MStatus MMessage::removeCallback(MCallbackId id) {
    call("MMessage::removeCallback");
    // erase returns how many entries went, so an unknown id, or one removed twice, gives 0 and a
    // failure.
    if (!scene().callbacks.erase(id)) return MStatus(MStatus::kFailure, "no callback with this id");
    return MStatus::kSuccess;
}

// Goes on after a failure, so one stale id does not keep the rest registered; the result is then
// kFailure. An empty array succeeds.
MStatus MMessage::removeCallbacks(MCallbackIdArray& ids) {
    MStatus result;
    for (unsigned int i = 0; i < ids.length(); ++i)
        if (!removeCallback(ids[i])) result = MStatus::kFailure;
    return result;
}

MCallbackId MMessage::currentCallbackId(MStatus* status) {
    // Zero means no callback is running, which is reported as a failure along with the id 0.
    if (status) *status = scene().runningCallback ? MStatus::kSuccess : MStatus::kFailure;
    return scene().runningCallback;
}

MCallbackId MNodeMessage::addAttributeChangedCallback(MObject& node, MAttr2PlugFunction f, void* data, MStatus* st) {
    return add("attributeChanged", reinterpret_cast<void*>(f), data, st, 0, std::string(), &node);
}

MCallbackId MNodeMessage::addNodePreRemovalCallback(MObject& node, MNodeFunction f, void* data, MStatus* st) {
    return add("nodePreRemoval", reinterpret_cast<void*>(f), data, st, 0, std::string(), &node);
}

// Unlike the other two node callbacks here, this one accepts a null node and then hears every
// rename.
MCallbackId MNodeMessage::addNameChangedCallback(MObject& node, MNameFunction f, void* data, MStatus* st) {
    return add("nameChanged", reinterpret_cast<void*>(f), data, st, 0, std::string(), &node);
}

MCallbackId MDGMessage::addConnectionCallback(MPlugFunction f, void* data, MStatus* st) {
    return add("connection", reinterpret_cast<void*>(f), data, st);
}

MCallbackId MDagMessage::addParentAddedCallback(MParentChildFunction f, void* data, MStatus* st) {
    return add("parentAdded", reinterpret_cast<void*>(f), data, st);
}

MCallbackId MDagMessage::addParentRemovedCallback(MParentChildFunction f, void* data, MStatus* st) {
    return add("parentRemoved", reinterpret_cast<void*>(f), data, st);
}

// The type name is not checked against the known types here; it is compared by name when a node is
// added.
MCallbackId MDGMessage::addNodeAddedCallback(MNodeFunction f, const MString& type, void* data, MStatus* st) {
    return add("nodeAdded", reinterpret_cast<void*>(f), data, st, 0, type.asChar());
}

MCallbackId MDGMessage::addNodeRemovedCallback(MNodeFunction f, const MString& type, void* data, MStatus* st) {
    return add("nodeRemoved", reinterpret_cast<void*>(f), data, st, 0, type.asChar());
}

namespace {
// Maya refuses a number it has no scene message for.
bool isSceneMessage(int message, MStatus* status) {
    // The range is half open: 0 is accepted and kLast itself is refused. On success status is left
    // for add to set.
    if (message >= 0 && message < MSceneMessage::kLast) return true;
    if (status) *status = MStatus(MStatus::kInvalidParameter, "no scene message has this number");
    return false;
}
}  // namespace

MCallbackId MSceneMessage::addCallback(Message message, MBasicFunction f, void* data, MStatus* st) {
    if (!isSceneMessage(message, st)) return 0;
    return add("scene", reinterpret_cast<void*>(f), data, st, message);
}

MCallbackId MSceneMessage::addStringArrayCallback(Message message, MStringArrayFunction f, void* data, MStatus* st) {
    if (!isSceneMessage(message, st)) return 0;
    return add("sceneStrings", reinterpret_cast<void*>(f), data, st, message);
}

MCallbackId MEventMessage::addEventCallback(const MString& event, MBasicFunction f, void* data, MStatus* st) {
    static const char* known[] = {
        "idle",        "idleHigh",       "timeChanged",        "SelectionChanged", "playbackRangeChanged",
        "SceneOpened", "NewSceneOpened", "modelEditorChanged", "ToolChanged",      "DagObjectCreated",
        "Undo",        "Redo",           "graphEditorChanged", "renderLayerChange"};
    bool found = false;
    // The comparison is exact and case-sensitive: "SelectionChanged" is accepted,
    // "selectionChanged" is not.
    for (const char* k : known) found = found || event == k;
    if (!found) {
        if (st) *st = MStatus(MStatus::kInvalidParameter, MString("no event named ") + event);
        return 0;
    }
    return add("event", reinterpret_cast<void*>(f), data, st, 0, event.asChar());
}

MStatus MEventMessage::getEventNames(MStringArray& names) {
    names.clear();
    for (const char* k : {"idle", "idleHigh", "timeChanged", "SelectionChanged", "playbackRangeChanged"})
        names.append(k);
    return MStatus::kSuccess;
}

// The condition need not have fired before. Registering does not run the callback with the current
// state, so a caller that needs it asks getConditionState.
MCallbackId MConditionMessage::addConditionCallback(const MString& condition, MMessageFunction f, void* data,
                                                    MStatus* st) {
    return add("condition", reinterpret_cast<void*>(f), data, st, 0, condition.asChar());
}

bool MConditionMessage::getConditionState(const MString& condition, MStatus* status) {
    // Uses find rather than indexing, so asking about a condition that has not fired adds no
    // entry. The answer is then false, with kSuccess.
    const auto found = scene().conditions.find(condition.asChar());
    if (status) *status = MStatus::kSuccess;
    return found != scene().conditions.end() && found->second;
}
