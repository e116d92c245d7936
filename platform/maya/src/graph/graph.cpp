// Pulls, stored values and dirty propagation.
//
// An attribute named by attributeAffects (or by a node's setDependentsDirty)
// turns dirty when its input changes; a pull of a dirty plug runs the node's
// compute, which ends the dirty state with setClean. Pulls in a timed context
// compute into a store of their own and leave the scene as it was: what the
// normal context holds says nothing of another time, so a timed pull of a
// computed plug always computes. A transform's matrix inputs dirty the world
// outputs of everything below it, as Maya's DAG does.

#include "model/model.h"

#include <maya/MDGContext.h>
#include <maya/MDataBlock.h>
#include <maya/MNodeMessage.h>
#include <maya/MPxNode.h>

#include <algorithm>
#include <mutex>
#include <tuple>

namespace mayastandin {

namespace {

// One per thread, so a guard on a worker does not change the context other threads see.
// MDGContextGuard is what sets it; readBlockValue goes by its argument and does not look here.
thread_local MDGContext currentValue;

// Values computed by the current timed pull, dropped when it returns. They
// are kept per time as well: a compute at one time may read another (a
// scalp's earlier frames), and each time has values of its own.
struct ContextStore {
    // Nesting count of the timed reads on this thread. The two containers are emptied only when it
    // is back at zero, so inner reads share what outer ones have computed.
    int depth = 0;
    std::map<std::tuple<double, const Node*, std::string>, Value> values;
    // Attributes whose compute was started in this pull, whether or not it stored a value.
    std::set<std::tuple<double, const Node*, const Attribute*>> computed;
};
thread_local ContextStore contextStore;

// Only the leading steps both paths have are compared, so a compound overlaps its children in
// either direction. A negative index stands for the whole array: a[-1] overlaps a[2], while a[1]
// and a[2] do not overlap.
bool overlaps(const PlugPath& a, const PlugPath& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i].attr != b[i].attr) return false;
        if (a[i].index != b[i].index && a[i].index >= 0 && b[i].index >= 0) return false;
    }
    return true;
}

// Dirtiness is kept per attribute and not per element, and a dirty parent makes its children count
// as dirty.
bool isDirty(const Node* node, const PlugPath& path) {
    for (const Step& s : path)
        if (node->dirty.count(s.attr)) return true;
    return false;
}

// The computes running on this thread, innermost last (a short list).
std::vector<std::pair<const Node*, const Attribute*>>& computing() {
    static thread_local std::vector<std::pair<const Node*, const Attribute*>> inProgress;
    return inProgress;
}

void runCompute(Node* node, const PlugPath& path, const MDGContext& context) {
    const auto key = std::make_pair(static_cast<const Node*>(node), path.back().attr);
    auto& running = computing();
    // A compute that reads its own output gets the stored value.
    if (std::find(running.begin(), running.end(), key) != running.end()) return;
    running.push_back(key);
    // Popping in a destructor also takes the entry off when compute throws. An entry left behind
    // would make later pulls of the attribute return without computing and would keep
    // computeRunning() true.
    struct Pop {
        std::vector<std::pair<const Node*, const Attribute*>>& list;
        ~Pop() { list.pop_back(); }
    } pop{running};
    MPlug plug(scene().sharedOf(node), path);
    MDataBlock block(node, context);
    node->user->compute(plug, block);
}

// Whether the node computes the attribute: something affects it, it reads
// the scene's time, or the node's setDependentsDirty named it.
bool computesInContext(const Node* node, const Attribute* attr) {
    for (const NodeType* t = node->nodeType; t; t = t->base)
        for (const auto& a : t->affects)
            if (a.second == attr) return true;
    return attr == timeOutputOf(node) || node->dirty.count(attr) > 0;
}

}  // namespace

bool computeRunning() { return !computing().empty(); }

// The search starts at the node's own type, so a time output declared there wins over one from a
// base type. Null means there is none.
const Attribute* timeOutputOf(const Node* node) {
    for (const NodeType* t = node->nodeType; t; t = t->base)
        if (t->timeOutput) return t->timeOutput;
    return nullptr;
}

// Points at this thread's variable, whose content changes as guards come and go. Copy it, as
// MDGContext::current() does, to keep the value.
const MDGContext* currentContext() { return &currentValue; }
// Null counts as normal, which is why readBlockValue may dereference its context once this has
// returned false.
bool isNormal(const MDGContext* context) { return !context || context->isNormal(); }
// Seconds are the common unit for the keys of the context store: 500 milliseconds and half a
// second name the same moment and should meet the same entries.
double contextSeconds(const MDGContext* context) {
    if (isNormal(context)) return scene().currentSeconds;
    return context->getTime().as(MTime::kSeconds);
}

bool isArrayStep(const PlugPath& path) { return !path.empty() && path.back().attr->array && path.back().index < 0; }

// Data defaults are handed out as a new MatrixData or as a clone, so a caller that changes the
// result does not change the attribute's own default.
Value defaultValue(const Attribute* attr) {
    if (attr->isNumericLike()) return Value::ofNumber(attr->defaultNumber);
    if (attr->kind == Attribute::Kind::matrix) {
        auto data = std::make_shared<MatrixData>();
        return Value::ofData(data);
    }
    if (attr->defaultData) return Value::ofData(attr->defaultData->clone());
    return Value();
}

// Gives positions in scene().connections. Inserting or erasing shifts them, so code that does
// either must raise connectionsVersion, as connect and removeConnectionAt do. The returned
// reference is used after the lock is released and holds good until the next rebuild.
const std::vector<size_t>& connectionPlacesOf(const Node* node) {
    Scene& s = scene();
    // Lookups on workers side by side find the index built once for a
    // change, never one being rebuilt under them.
    static std::mutex* const indexing = new std::mutex;
    const std::lock_guard<std::mutex> lock(*indexing);
    if (s.indexedVersion != s.connectionsVersion) {
        s.connectionPlaces.clear();
        for (size_t i = 0; i < s.connections.size(); ++i) {
            const Connection& c = s.connections[i];
            s.connectionPlaces[c.src.get()].push_back(i);
            // A connection from a node to itself is entered once, so that getConnections does not
            // visit it twice.
            if (c.dst != c.src) s.connectionPlaces[c.dst.get()].push_back(i);
        }
        s.indexedVersion = s.connectionsVersion;
    }
    // Gives nodes without connections a valid reference too, without adding an entry for them to
    // the map.
    static const std::vector<size_t> none;
    const auto found = s.connectionPlaces.find(node);
    return found == s.connectionPlaces.end() ? none : found->second;
}

// The result points into the connections vector, so it must not be kept across a connect or a
// removal. Null means that nothing feeds this exact path.
const Connection* sourceConnection(const Node* node, const PlugPath& path) {
    const auto& all = scene().connections;
    for (size_t i : connectionPlacesOf(node)) {
        const Connection& c = all[i];
        if (c.dst.get() == node && c.dstPath == path) return &c;
    }
    return nullptr;
}

Value readPlug(Node* node, const PlugPath& path, const MDGContext* context) {
    checkThread("MPlug read");
    return readBlockValue(node, path, context);
}

// An incoming connection wins over everything on the node itself; after it come a computed value,
// the stored value and last the default. Recursion upstream passes the same context on, so a whole
// chain is read at one time.
Value readBlockValue(Node* node, const PlugPath& path, const MDGContext* context) {
    if (path.empty()) return Value();
    if (const Connection* c = sourceConnection(node, path)) {
        // Copied because the recursion may run a compute, and a change to the connections during
        // it could leave c dangling. The shared pointer also keeps the source node alive
        // meanwhile.
        const std::shared_ptr<Node> src = c->src;
        const PlugPath srcPath = c->srcPath;
        return readBlockValue(src.get(), srcPath, context);
    }
    const std::string key = keyOf(path);
    if (isNormal(context)) {
        // The stored value is looked up after the compute, so a fresh result is what gets
        // returned. A plug that the compute leaves dirty is computed again at the next read.
        if (node->user && isDirty(node, path)) runCompute(node, path, MDGContext());
        auto found = node->values.find(key);
        if (found != node->values.end() && found->second.set) return found->second;
        return defaultValue(path.back().attr);
    }
    // The destructor covers each of the returns below as well as an exception. Results last for
    // the outermost timed read only, since the scene may change before the next one.
    struct Depth {
        Depth() { ++contextStore.depth; }
        ~Depth() {
            if (--contextStore.depth == 0) {
                contextStore.values.clear();
                contextStore.computed.clear();
            }
        }
    } depth;
    const double seconds = contextSeconds(context);
    const auto storeKey = std::make_tuple(seconds, static_cast<const Node*>(node), key);
    auto cached = contextStore.values.find(storeKey);
    if (cached != contextStore.values.end()) return cached->second;
    const auto computedKey = std::make_tuple(seconds, static_cast<const Node*>(node), path.back().attr);
    if (node->user && computesInContext(node, path.back().attr) && !contextStore.computed.count(computedKey)) {
        // Entered before the compute runs, so one that stores nothing for this time is not run
        // again within the same pull.
        contextStore.computed.insert(computedKey);
        runCompute(node, path, *context);
        cached = contextStore.values.find(storeKey);
        if (cached != contextStore.values.end()) return cached->second;
    }
    // Reached by plain inputs, which have no value of their own per time, and by computes that
    // stored nothing under storeKey.
    auto found = node->values.find(key);
    if (found != node->values.end() && found->second.set) return found->second;
    return defaultValue(path.back().attr);
}

// Uses the same key of seconds, node and path that readBlockValue looks up, and leaves
// node->values alone.
void storeContextValue(const Node* node, const PlugPath& path, const Value& value, const MDGContext& context) {
    contextStore.values[std::make_tuple(contextSeconds(&context), node, keyOf(path))] = value;
}

// Storing an unset value removes the entry, so the next read falls back to the attribute's
// default.
void storeValue(Node* node, const PlugPath& path, const Value& value) {
    if (value.set)
        node->values[keyOf(path)] = value;
    else
        node->values.erase(keyOf(path));
}

// Parents are cleared along with the leaf, to match isDirty: a mark left on a parent would keep
// the child dirty and have it computed again at each read.
void markClean(Node* node, const PlugPath& path) {
    for (const Step& s : path) node->dirty.erase(s.attr);
}

void writePlug(Node* node, const PlugPath& path, const Value& value) {
    checkThread("MPlug write");
    // The value is stored here only if offerInternalSet returns false. Dirtying comes before the
    // two events, so a callback that pulls a dependent plug gets a new compute and not the old
    // result.
    if (!offerInternalSet(node, path, value)) storeValue(node, path, value);
    dirtyFrom(node, path);
    fireNodeDirty(node);
    fireAttributeChanged(node, path, MNodeMessage::kAttributeSet, nullptr, nullptr);
}

namespace {

bool dirtiesWorldBelow(const Node* node, const std::vector<PlugPath>& dirtied);
void dirtyOwnWorldOutputs(Node* node, std::set<std::pair<const Node*, std::string>>& visited);
void dirtyWorldOutputsBelow(Node* node, std::set<std::pair<const Node*, std::string>>& visited);

void propagate(Node* node, const PlugPath& path, std::set<std::pair<const Node*, std::string>>& visited) {
    // Ends the walk on cycles, and visits a plug reached by two routes only once per change.
    if (!visited.insert(std::make_pair(static_cast<const Node*>(node), keyOf(path))).second) return;
    std::vector<const Attribute*> affected;
    // Each step of the path counts, so a change to a child also dirties what its parent compound
    // affects.
    for (const Step& s : path)
        for (const NodeType* t = node->nodeType; t; t = t->base)
            for (const auto& a : t->affects)
                if (a.first == s.attr && std::find(affected.begin(), affected.end(), a.second) == affected.end())
                    affected.push_back(a.second);
    MPlugArray plugs;
    const std::shared_ptr<Node> self = scene().sharedOf(node);
    for (const Attribute* a : affected) plugs.append(MPlug(self, pathOfAttribute(a)));
    // The node may add plugs to those found through affects. The loop below passes over empty
    // paths and plugs of other nodes.
    if (node->user) node->user->setDependentsDirty(MPlug(self, path), plugs);
    std::vector<PlugPath> downstream{path};
    for (unsigned int i = 0; i < plugs.length(); ++i) {
        const PlugPath& p = plugs[i].standinPath();
        if (plugs[i].standinNode() != node || p.empty()) continue;
        // Only the dependents are marked. The starting path is not, as it was just written or
        // takes its value from a connection.
        node->dirty.insert(p.back().attr);
        downstream.push_back(p);
    }
    for (const PlugPath& from : downstream) {
        // Gathered before recursing, because the recursion calls setDependentsDirty on other nodes
        // and the connections vector must not change while it is being walked. The shared pointers
        // keep the targets alive until their turn.
        std::vector<std::pair<std::shared_ptr<Node>, PlugPath>> targets;
        for (const Connection& c : scene().connections)
            if (c.src.get() == node && overlaps(c.srcPath, from)) targets.emplace_back(c.dst, c.dstPath);
        for (auto& t : targets) propagate(t.first.get(), t.second, visited);
    }
    if (dirtiesWorldBelow(node, downstream)) dirtyWorldOutputsBelow(node, visited);
}

// Whether a DAG node's world matrix is among the plugs this change dirtied.
bool dirtiesWorldBelow(const Node* node, const std::vector<PlugPath>& dirtied) {
    // Most edits touch no hierarchy, so the lookup of worldMatrix by name is left out for nodes
    // that are not DAG nodes or have no children.
    if (!node->nodeType->dag || node->children.empty()) return false;
    const Attribute* world = node->findAttribute("worldMatrix");
    for (const PlugPath& p : dirtied)
        for (const Step& s : p)
            if (s.attr == world) return true;
    return false;
}

// A DAG node's world matrix and a shape's world geometry turn dirty, and so
// on down the hierarchy (propagate comes back here for the children), with
// what is connected from them.
void dirtyOwnWorldOutputs(Node* node, std::set<std::pair<const Node*, std::string>>& visited) {
    for (const char* name : {"worldMatrix", "worldMesh", "worldSpace"}) {
        const Attribute* a = node->findAttribute(name);
        if (!a) continue;
        // propagate does not mark the path it starts from, so the mark has to be set here.
        node->dirty.insert(a);
        propagate(node, pathOfAttribute(a), visited);
    }
}

// A DAG node's children hold their world outputs through its world matrix.
void dirtyWorldOutputsBelow(Node* node, std::set<std::pair<const Node*, std::string>>& visited) {
    // A copy, since the calls below reach setDependentsDirty and the loop must not depend on the
    // list staying unchanged.
    const std::vector<Node*> children = node->children;
    for (Node* child : children) dirtyOwnWorldOutputs(child, visited);
}

}  // namespace

// The visited set lives for one change only; a set kept longer would suppress the next change to
// the same plug.
void dirtyFrom(Node* node, const PlugPath& path) {
    std::set<std::pair<const Node*, std::string>> visited;
    propagate(node, path, visited);
}

void dirtyWorldOutputs(Node* node) {
    if (!node->nodeType->dag) return;
    std::set<std::pair<const Node*, std::string>> visited;
    dirtyOwnWorldOutputs(node, visited);
}

// Collects the indices in use from stored values and from connections on either side. The set
// makes the result ascending and free of repeats: elements 4, 1 and 4 give 1, 4.
std::vector<int> logicalIndices(const Node* node, const PlugPath& arrayPath, bool connectedOnly) {
    std::set<int> indices;
    const std::string prefix = keyOf(arrayPath) + "[";
    if (!connectedOnly)
        for (const auto& v : node->values)
            if (v.first.compare(0, prefix.size(), prefix) == 0)
                indices.insert(std::atoi(v.first.c_str() + prefix.size()));
    const size_t depth = arrayPath.size();
    auto consider = [&](const PlugPath& p) {
        if (p.size() < depth) return;
        // Steps before the last must match exactly, index included, so that for a[1].b an element
        // of a[2].b is not counted. The last step is compared by attribute alone, as its index is
        // what is wanted.
        for (size_t i = 0; i + 1 < depth; ++i)
            if (p[i] != arrayPath[i]) return;
        if (p[depth - 1].attr == arrayPath.back().attr && p[depth - 1].index >= 0) indices.insert(p[depth - 1].index);
    };
    for (const Connection& c : scene().connections) {
        if (c.dst.get() == node) consider(c.dstPath);
        if (c.src.get() == node) consider(c.srcPath);
    }
    return std::vector<int>(indices.begin(), indices.end());
}

// Returns the largest size_t when there is no such connection. Test for that before
// removeConnectionAt, which uses its position unchecked.
size_t findConnection(const Node* src, const PlugPath& srcPath, const Node* dst, const PlugPath& dstPath) {
    const auto& all = scene().connections;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].src.get() == src && all[i].dst.get() == dst && all[i].srcPath == srcPath &&
            all[i].dstPath == dstPath)
            return i;
    return static_cast<size_t>(-1);
}

MStatus connect(const std::shared_ptr<Node>& src, const PlugPath& srcPath, const std::shared_ptr<Node>& dst,
                const PlugPath& dstPath, size_t position) {
    if (!src || !dst || srcPath.empty() || dstPath.empty() || !src->alive || !dst->alive)
        return MStatus(MStatus::kInvalidParameter, "connect: a plug is null");
    const Attribute* to = dstPath.back().attr;
    if (!to->writable || !to->connectable)
        return MStatus(MStatus::kFailure,
                       MString("connect: the destination ") + to->longName.c_str() + " is not writable");
    // Keeps a destination at one source, which sourceConnection relies on when it returns the
    // first match.
    if (sourceConnection(dst.get(), dstPath))
        return MStatus(MStatus::kFailure, MString("connect: ") + dst->name.c_str() + "." + keyOf(dstPath).c_str() +
                                              " already has an incoming connection");
    auto& all = scene().connections;
    // The position is clamped to the end: with 5 connections, 2 inserts before the third and 9
    // appends.
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(std::min(position, all.size())),
               Connection{src, srcPath, dst, dstPath});
    // Raised before the callbacks below, so a read made inside one rebuilds the index and finds
    // the new connection.
    ++scene().connectionsVersion;
    const MPlug srcPlug(src, srcPath), dstPlug(dst, dstPath);
    if (src->user) src->user->connectionMade(srcPlug, dstPlug, true);
    if (dst->user) dst->user->connectionMade(dstPlug, srcPlug, false);
    fireConnection(src, srcPath, dst, dstPath, true);
    fireAttributeChanged(src.get(), srcPath, MNodeMessage::kConnectionMade, dst.get(), &dstPath);
    fireAttributeChanged(dst.get(), dstPath, MNodeMessage::kConnectionMade | MNodeMessage::kIncomingDirection,
                         src.get(), &srcPath);
    // The destination now reads from its source, so what was computed from its former value is
    // stale.
    dirtyFrom(dst.get(), dstPath);
    return MStatus::kSuccess;
}

void removeConnectionAt(size_t position) {
    auto& all = scene().connections;
    // A copy, because the erase destroys the element while the callbacks below still need both
    // ends, and the shared pointers keep the nodes alive for them.
    const Connection c = all[position];
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(position));
    ++scene().connectionsVersion;
    const MPlug srcPlug(c.src, c.srcPath), dstPlug(c.dst, c.dstPath);
    if (c.src->user) c.src->user->connectionBroken(srcPlug, dstPlug, true);
    if (c.dst->user) c.dst->user->connectionBroken(dstPlug, srcPlug, false);
    fireConnection(c.src, c.srcPath, c.dst, c.dstPath, false);
    fireAttributeChanged(c.src.get(), c.srcPath, MNodeMessage::kConnectionBroken, c.dst.get(), &c.dstPath);
    fireAttributeChanged(c.dst.get(), c.dstPath, MNodeMessage::kConnectionBroken | MNodeMessage::kIncomingDirection,
                         c.src.get(), &c.srcPath);
    // Without the connection the destination falls back to its own value, so its dependents have
    // to be computed again.
    dirtyFrom(c.dst.get(), c.dstPath);
}

}  // namespace mayastandin

const MDGContext MDGContext::fsNormal;

bool MDGContext::isCurrent() const { return mayastandin::currentContext()->isNormal() == isNormal(); }

MTime MDGContext::getTime() const {
    if (timed_) return time_;
    MTime now(mayastandin::scene().currentSeconds, MTime::kSeconds);
    now.setUnit(MTime::uiUnit());
    return now;
}

MDGContext MDGContext::current() { return *mayastandin::currentContext(); }

// The earlier context is saved before the new one is set, so nested guards restore in reverse
// order. The guard must end on the thread that made it, since the variable is per thread.
MDGContextGuard::MDGContextGuard(const MDGContext& context) : previous_(MDGContext::current()) {
    mayastandin::currentValue = context;
}

MDGContextGuard::~MDGContextGuard() { mayastandin::currentValue = previous_; }
