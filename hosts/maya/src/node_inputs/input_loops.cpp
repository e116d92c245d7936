#include "input_loops.h"

#include <maya/MDGMessage.h>
#include <maya/MDagMessage.h>
#include <maya/MDagPath.h>
#include <maya/MFn.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MNodeMessage.h>
#include <maya/MObjectHandle.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvane::maya {

namespace {

// What the shape's compute reads (the inputs its attributes make affect its outputs).
constexpr const char* kEvaluatedInputs[] = {
    "inMesh", "restMesh", "followScalp", "scalpTopology", "scaleSource", "scaleReference", "scaleTransformReference",
    "colliderMeshes", "extraScalps", "simGuides", "guideCache", "guideCacheObject", "simCaches", "guideCurves", "time",
    "graph", "guideData", "correctiveData", "correctiveWeight", "sculptData", "sculptNode", "flowData", "partData",
    "previewDensity", "previewPointBudget", "renderView", "sculptDensity", "viewNode", "brushTick", "cardDensity",
    "displayCards", "displayStrandMesh", "cardMaps", "scalpMaps",
    // Read in the render view, though no change of theirs dirties the outputs.
    "renderDensity", "renderWidthScale", "renderLengthScale"};

constexpr const char* kOutputs[] = {"outCards", "outRachis",  "outStrandMesh", "outStrandCount", "lastError",
                                    "outFrame", "groomScale", "scaleArea",     "scaleTransform"};

const char* const kGroomType = "quorvaneShape";

// "colliderMeshes[2].colliderMesh", with "node." before it when asked: long names, the whole path.
std::string plugLabel(const MPlug& plug, bool withNode) {
    return plug.partialName(withNode, false, false, false, true, true).asChar();
}

// The plug's top attribute: "colliderMeshes" of colliderMeshes[2].colliderMesh.
std::string rootAttribute(const MPlug& plug) {
    const std::string path = plugLabel(plug, false);
    return path.substr(0, path.find_first_of(".["));
}

// One way data flows on from the groom, as a loop's text names it: a
// connection (source to destination), or a transform to its child, whose
// world outputs follow its matrix.
struct Step {
    MObject to;
    MPlug source, destination;
    MObject parent;  // set for a step from a transform to its child
};

bool isGroom(const MObject& node) {
    MStatus status;
    const MFnDependencyNode fn(node, &status);
    return status && std::string(fn.typeName().asChar()) == kGroomType;
}

std::string nodeName(const MObject& node) { return MFnDependencyNode(node).name().asChar(); }

std::string stepText(const Step& step) {
    if (!step.parent.isNull()) return nodeName(step.parent) + " is the parent of " + nodeName(step.to);
    return plugLabel(step.source, true) + " -> " + plugLabel(step.destination, true);
}

// The connected outputs of a node the walk goes on from: a groom's outputs
// (what its evaluation makes), any other node's all.
void connectedOutputs(const MObject& node, bool groom, std::vector<MPlug>& outputs) {
    outputs.clear();
    MPlugArray plugs;
    if (!MFnDependencyNode(node).getConnections(plugs)) return;
    for (unsigned int i = 0; i < plugs.length(); ++i) {
        const MPlug& plug = plugs[i];
        if (!plug.isSource()) continue;
        if (groom && !isGroomOutput(rootAttribute(plug))) continue;
        outputs.push_back(plug);
    }
}

}  // namespace

bool isEvaluatedGroomInput(const std::string& name) {
    if (name.size() > 4 && name.compare(0, 4, "ctl_") == 0) return true;
    return std::find_if(std::begin(kEvaluatedInputs), std::end(kEvaluatedInputs),
                        [&](const char* input) { return name == input; }) != std::end(kEvaluatedInputs);
}

bool isGroomOutput(const std::string& name) {
    return std::find_if(std::begin(kOutputs), std::end(kOutputs), [&](const char* output) { return name == output; }) !=
           std::end(kOutputs);
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The steps into each node (the nodes data flows in from) as found by the
// test of a new step, kept while each change is heard and forgotten for the
// node a change leads into: a node much read (the scene's time, a shared
// scalp) is looked at once, not at every change upstream of a groom.
class UpstreamSteps {
public:
    const std::vector<MObjectHandle>* find(const MObjectHandle& node) const {
        const auto range = entries_.equal_range(node.hashCode());
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.first == node) return &it->second.second;
        return nullptr;
    }
    void keep(const MObjectHandle& node, std::vector<MObjectHandle> from) {
        entries_.emplace(node.hashCode(), std::make_pair(node, std::move(from)));
    }
    void forget(const MObjectHandle& node) {
        const auto range = entries_.equal_range(node.hashCode());
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.first == node) {
                entries_.erase(it);
                return;
            }
    }
    void clear() { entries_.clear(); }

private:
    std::unordered_multimap<unsigned int, std::pair<MObjectHandle, std::vector<MObjectHandle>>> entries_;
};

// One way data flows on from a node of the walk's graph (see Step).
struct Edge {
    std::size_t to;
    MPlug source, destination;
    MObject parent;  // set for a step from a transform to its child
};

struct WalkNode {
    MObject node;
    bool groom = false;
    bool expanded = false;
    std::vector<Edge> out;
    // The edges into this node, as (node, its edge): a groom's loop verdict
    // looks at these alone.
    std::vector<std::pair<std::size_t, std::size_t>> into;
    // The nodes data flows into this one from, as the edges above run
    // (found only by the test of a new step).
    std::vector<std::size_t> upstream;
    bool upstreamFound = false;
    std::size_t index = kNone, low = kNone, component = kNone;
    bool onStack = false;
};

// The graph the walks go over, each node's connections looked at once, and
// its strongly connected parts: a groom is in a loop exactly when an edge
// into it comes from a node of its own part. Every groom asked of one graph
// shares what it found, so finding the loops of a chain of grooms costs what
// its connections are, not each groom's whole downstream again. It holds the
// nodes it met: a graph lives for one question of the scene.
class LoopGraph {
public:
    // The steps into nodes kept between graphs (main thread, the facts' mutex held).
    void keepUpstreamIn(UpstreamSteps* kept) { upstreamKept_ = kept; }

    void clear() {
        nodes_.clear();
        ids_.clear();
        nextIndex_ = 0;
        nextComponent_ = 0;
    }

    std::size_t idOf(const MObject& node) {
        const MObjectHandle handle(node);
        auto range = ids_.equal_range(handle.hashCode());
        for (auto it = range.first; it != range.second; ++it)
            if (nodes_[it->second].node == node) return it->second;
        nodes_.push_back(WalkNode{});
        nodes_.back().node = node;
        nodes_.back().groom = isGroom(node);
        ids_.emplace(handle.hashCode(), nodes_.size() - 1);
        return nodes_.size() - 1;
    }

    // Empty when no edge into the groom comes from its own part (and, with
    // `entries`, through an input it accepts); otherwise the refusal naming
    // one of the shortest loops, as the breadth first walk from the groom's
    // outputs finds it.
    std::string loopOf(std::size_t groom, const std::function<bool(const std::string&)>& entries) {
        const std::size_t part = componentOf(groom);
        bool looped = false;
        for (const auto& [from, edge] : nodes_[groom].into) {
            if (nodes_[from].component != part) continue;
            if (entries && !entries(rootAttribute(nodes_[from].out[edge].destination))) continue;
            looped = true;
            break;
        }
        return looped ? loopText(groom, entries) : std::string();
    }

    // Whether data flows from one node to the other through any steps:
    // downstream of the one and upstream of the other by turns, so that the
    // answer costs what the smaller side holds (a chain built from either
    // end looks at a few nodes for each connection, not at the whole chain).
    bool reaches(const MObject& from, const MObject& target) {
        const std::size_t start = idOf(from), goal = idOf(target);
        if (start == goal) return true;
        std::vector<std::size_t> down{start}, up{goal};
        std::vector<char> side(nodes_.size(), 0);  // 1 reached from the start, 2 leading to the goal
        side[start] = 1;
        side[goal] = 2;
        const auto mark = [&](std::size_t id, char which) {
            if (side.size() < nodes_.size()) side.resize(nodes_.size(), 0);
            if (side[id] == which) return false;
            if (side[id] != 0) return true;  // the two sides met
            side[id] = which;
            (which == 1 ? down : up).push_back(id);
            return false;
        };
        while (!down.empty() && !up.empty()) {
            const std::size_t at = down.back();
            down.pop_back();
            expand(at);
            for (std::size_t e = 0; e < nodes_[at].out.size(); ++e)
                if (mark(nodes_[at].out[e].to, 1)) return true;
            const std::size_t back = up.back();
            up.pop_back();
            findUpstream(back);
            for (std::size_t i = 0; i < nodes_[back].upstream.size(); ++i)
                if (mark(nodes_[back].upstream[i], 2)) return true;
        }
        return false;
    }

    // Calls `member` with every node of the given parts, as found so far.
    void membersOf(const std::vector<std::size_t>& parts,
                   const std::function<void(const MObject&, std::size_t)>& member) {
        std::vector<char> wanted(nextComponent_, 0);
        for (const std::size_t part : parts)
            if (part < wanted.size()) wanted[part] = 1;
        for (const WalkNode& node : nodes_)
            if (node.component != kNone && wanted[node.component]) member(node.node, node.component);
    }
    std::size_t partCount() const { return nextComponent_; }

    std::size_t componentOfNode(std::size_t id) { return componentOf(id); }

private:
    void expand(std::size_t id) {
        if (nodes_[id].expanded) return;
        nodes_[id].expanded = true;
        const MObject node = nodes_[id].node;
        const bool groom = nodes_[id].groom;
        std::vector<MPlug> plugs;
        connectedOutputs(node, groom, plugs);
        MPlugArray destinations;
        std::vector<Edge> out;
        for (const MPlug& source : plugs) {
            if (!source.destinations(destinations)) continue;
            for (unsigned int i = 0; i < destinations.length(); ++i) {
                const MPlug& destination = destinations[i];
                const MObject to = destination.node();
                // A groom reads only its evaluated inputs: nothing goes on
                // from one fed elsewhere (its display settings, say).
                if (isGroom(to) && !isEvaluatedGroomInput(rootAttribute(destination))) continue;
                out.push_back(Edge{idOf(to), source, destination, MObject()});
            }
        }
        if (!groom && node.hasFn(MFn::kTransform)) {
            MStatus status;
            const MFnDagNode dag(node, &status);
            const unsigned int children = status ? dag.childCount() : 0u;
            for (unsigned int c = 0; c < children; ++c) {
                const MObject child = dag.child(c);
                // Nor does a groom read its transform.
                if (child.isNull() || isGroom(child)) continue;
                out.push_back(Edge{idOf(child), MPlug(), MPlug(), node});
            }
        }
        for (std::size_t e = 0; e < out.size(); ++e) nodes_[out[e].to].into.emplace_back(id, e);
        nodes_[id].out = std::move(out);
    }

    // The steps into a node, the mirror of expand's: a connection into it
    // (for a groom, into an evaluated input; from a groom, out of one of its
    // outputs), and its parent when that is a transform and neither is a
    // groom.
    void findUpstream(std::size_t id) {
        if (nodes_[id].upstreamFound) return;
        nodes_[id].upstreamFound = true;
        const MObject node = nodes_[id].node;
        const MObjectHandle handle(node);
        if (const std::vector<MObjectHandle>* kept = upstreamKept_ ? upstreamKept_->find(handle) : nullptr) {
            std::vector<std::size_t> found;
            for (const MObjectHandle& from : *kept)
                if (from.isAlive()) found.push_back(idOf(from.object()));
            nodes_[id].upstream = std::move(found);
            return;
        }
        const bool groom = nodes_[id].groom;
        std::vector<std::size_t> found;
        MPlugArray plugs, sources;
        if (MFnDependencyNode(node).getConnections(plugs)) {
            for (unsigned int i = 0; i < plugs.length(); ++i) {
                const MPlug& destination = plugs[i];
                if (!destination.isDestination()) continue;
                if (groom && !isEvaluatedGroomInput(rootAttribute(destination))) continue;
                if (!destination.connectedTo(sources, true, false)) continue;
                for (unsigned int j = 0; j < sources.length(); ++j) {
                    const MObject from = sources[j].node();
                    if (isGroom(from) && !isGroomOutput(rootAttribute(sources[j]))) continue;
                    found.push_back(idOf(from));
                }
            }
        }
        if (!groom) {
            MStatus status;
            const MFnDagNode dag(node, &status);
            const unsigned int parents = status ? dag.parentCount() : 0u;
            for (unsigned int p = 0; p < parents; ++p) {
                const MObject parent = dag.parent(p);
                if (parent.isNull() || !parent.hasFn(MFn::kTransform) || isGroom(parent)) continue;
                found.push_back(idOf(parent));
            }
        }
        if (upstreamKept_) {
            std::vector<MObjectHandle> handles;
            handles.reserve(found.size());
            for (const std::size_t from : found) handles.emplace_back(nodes_[from].node);
            upstreamKept_->keep(handle, std::move(handles));
        }
        nodes_[id].upstream = std::move(found);
    }

    // Tarjan's walk, without recursion so that a long chain cannot overflow
    // the stack; nodes finished by an earlier walk keep their parts (all a
    // finished node reaches was finished with it).
    std::size_t componentOf(std::size_t start) {
        if (nodes_[start].component != kNone) return nodes_[start].component;
        struct Frame {
            std::size_t id, next;
        };
        std::vector<Frame> frames;
        std::vector<std::size_t> stack;
        const auto open = [&](std::size_t id) {
            expand(id);
            nodes_[id].index = nodes_[id].low = nextIndex_++;
            nodes_[id].onStack = true;
            stack.push_back(id);
            frames.push_back(Frame{id, 0});
        };
        open(start);
        while (!frames.empty()) {
            const std::size_t id = frames.back().id;
            if (frames.back().next < nodes_[id].out.size()) {
                const std::size_t to = nodes_[id].out[frames.back().next++].to;
                if (nodes_[to].component != kNone) continue;
                if (nodes_[to].index == kNone) {
                    open(to);
                } else if (nodes_[to].onStack) {
                    nodes_[id].low = std::min(nodes_[id].low, nodes_[to].index);
                }
                continue;
            }
            frames.pop_back();
            if (!frames.empty()) {
                WalkNode& parent = nodes_[frames.back().id];
                parent.low = std::min(parent.low, nodes_[id].low);
            }
            if (nodes_[id].low != nodes_[id].index) continue;
            const std::size_t part = nextComponent_++;
            for (;;) {
                const std::size_t member = stack.back();
                stack.pop_back();
                nodes_[member].onStack = false;
                nodes_[member].component = part;
                if (member == id) break;
            }
        }
        return nodes_[start].component;
    }

    // Breadth first from the groom's outputs, over its own part alone: a
    // node outside it never leads back, so the loop found is the one the
    // whole downstream walk would find first.
    std::string loopText(std::size_t groom, const std::function<bool(const std::string&)>& entries) {
        const std::size_t part = nodes_[groom].component;
        struct Visit {
            std::size_t from, edge;
            std::ptrdiff_t previous;
        };
        std::vector<Visit> visits;
        std::deque<std::ptrdiff_t> work;
        std::vector<char> seen(nodes_.size(), 0);
        const auto follow = [&](std::size_t from, std::ptrdiff_t previous) {
            const std::vector<Edge>& out = nodes_[from].out;
            for (std::size_t e = 0; e < out.size(); ++e) {
                if (nodes_[out[e].to].component != part) continue;
                visits.push_back(Visit{from, e, previous});
                work.push_back(static_cast<std::ptrdiff_t>(visits.size()) - 1);
            }
        };
        follow(groom, -1);
        while (!work.empty()) {
            const std::ptrdiff_t at = work.front();
            work.pop_front();
            const Visit visit = visits[static_cast<std::size_t>(at)];
            const Edge& edge = nodes_[visit.from].out[visit.edge];
            if (edge.to == groom) {
                if (entries && !entries(rootAttribute(edge.destination))) continue;
                std::vector<std::ptrdiff_t> path;
                for (std::ptrdiff_t i = at; i >= 0; i = visits[static_cast<std::size_t>(i)].previous) path.push_back(i);
                std::string chain;
                for (auto i = path.rbegin(); i != path.rend(); ++i) {
                    const Visit& v = visits[static_cast<std::size_t>(*i)];
                    const Edge& e = nodes_[v.from].out[v.edge];
                    chain += (chain.empty() ? "" : ", ") +
                             stepText(Step{nodes_[e.to].node, e.source, e.destination, e.parent});
                }
                return plugLabel(edge.destination, false) +
                       " comes from this groom's own output, a loop of connections: " + chain + "; break one of them";
            }
            if (seen[edge.to]) continue;
            seen[edge.to] = 1;
            follow(edge.to, at);
        }
        return {};
    }

    std::vector<WalkNode> nodes_;
    std::unordered_multimap<unsigned int, std::size_t> ids_;
    UpstreamSteps* upstreamKept_ = nullptr;
    std::size_t nextIndex_ = 0, nextComponent_ = 0;
};

// What the grooms of the scene know of their loops. The connections are
// Maya's to read on the main thread alone, so a connection made or broken
// (heard on the main thread) finds the watched grooms' loops again there at
// once when it can change them (and so does a parent given or taken); an
// evaluation on another thread reads what was found for the connections as
// they stand, never what an older evaluation saw. A step made changes a loop
// only when its destination leads back to its source, and one broken only
// when both its ends were in the part of a looped groom: building or editing
// a scene looks at little more than each change's smaller side.
struct LoopFacts {
    std::mutex mutex;
    std::thread::id mainThread;
    struct Watched {
        MObjectHandle node;
        std::string all, scalp;  // the loops found for the current connections
        std::function<void()> namesChanged;
    };
    std::map<uint64_t, Watched> grooms;
    // The tokens of the watched grooms by their handles' hashes: asking costs
    // the same with a thousand grooms as with one.
    std::unordered_multimap<unsigned int, uint64_t> tokens;
    uint64_t nextToken = 1;
    // One connection callback, those of a parent added and removed and one of
    // any node renamed (a loop's text names its nodes) for every watched
    // groom: a change is heard once, whatever the grooms.
    MCallbackId connectionCallback = 0, parentAddedCallback = 0, parentRemovedCallback = 0, nameCallback = 0;
    bool listening = false;
    // The nodes of the looped grooms' parts as last found, by their handles'
    // hashes, each with its part: only a step broken inside one can change a
    // loop.
    std::unordered_multimap<unsigned int, std::pair<MObjectHandle, std::size_t>> loopParts;
    // Parts of different findings never share a number.
    std::size_t nextPart = 0;
    UpstreamSteps upstream;
};

LoopFacts& loopFacts() {
    // Never destroyed: a groom's destructor may run during exit.
    static LoopFacts* const facts = new LoopFacts;
    return *facts;
}

bool scalpEntry(const std::string& name) { return name == "inMesh" || name == "restMesh"; }

bool offMainThread(const LoopFacts& facts) {
    return facts.mainThread != std::thread::id() && std::this_thread::get_id() != facts.mainThread;
}

// Whether both nodes were in one part of a looped groom at the last finding.
bool inOneLoopPart(const LoopFacts& facts, const MObject& one, const MObject& other) {
    const MObjectHandle a(one), b(other);
    const auto as = facts.loopParts.equal_range(a.hashCode());
    const auto bs = facts.loopParts.equal_range(b.hashCode());
    for (auto i = as.first; i != as.second; ++i) {
        if (!(i->second.first == a)) continue;
        for (auto j = bs.first; j != bs.second; ++j)
            if (j->second.first == b && j->second.second == i->second.second) return true;
    }
    return false;
}

// Records the parts of the grooms of `looped` (ids in the graph).
void keepLoopParts(LoopFacts& facts, LoopGraph& graph, const std::vector<std::size_t>& looped) {
    std::vector<std::size_t> parts;
    for (const std::size_t id : looped) parts.push_back(graph.componentOfNode(id));
    graph.membersOf(parts, [&](const MObject& node, std::size_t part) {
        const MObjectHandle handle(node);
        facts.loopParts.emplace(handle.hashCode(), std::make_pair(handle, facts.nextPart + part));
    });
    facts.nextPart += graph.partCount();
}

// Main thread, the mutex held; the graph is the caller's, dropped once the
// mutex is let go (dropping the last hold of a node may delete a groom,
// whose destructor takes the mutex).
void refreshWatched(LoopFacts& facts, LoopGraph& graph) {
    std::vector<std::size_t> looped;
    for (auto& entry : facts.grooms) {
        LoopFacts::Watched& watched = entry.second;
        watched.all.clear();
        watched.scalp.clear();
        if (!watched.node.isAlive()) continue;
        const std::size_t id = graph.idOf(watched.node.object());
        watched.all = graph.loopOf(id, {});
        watched.scalp = graph.loopOf(id, scalpEntry);
        if (!watched.all.empty()) looped.push_back(id);
    }
    // Every watched groom found again: the parts of the findings before go.
    facts.loopParts.clear();
    keepLoopParts(facts, graph, looped);
}

// A change of the steps from one node to another: a connection (made or
// broken), or a child given or taken from a parent.
void stepChanged(const MObject& fromNode, const MObject& toNode, bool made) {
    LoopGraph graph;  // declared before the lock: dropped after it
    LoopFacts& facts = loopFacts();
    std::lock_guard<std::mutex> lock(facts.mutex);
    // What leads into the destination changed.
    facts.upstream.forget(MObjectHandle(toNode));
    graph.keepUpstreamIn(&facts.upstream);
    if (made) {
        if (!graph.reaches(toNode, fromNode)) return;
    } else if (!inOneLoopPart(facts, fromNode, toNode)) {
        return;
    }
    refreshWatched(facts, graph);
}

// Tells the watched grooms that a name or a parent changed, after the mutex
// is let go: each finds what it keeps of its inputs again, which may read
// the scene (and take the mutex).
void tellNamesChanged() {
    std::vector<std::function<void()>> told;
    {
        LoopFacts& facts = loopFacts();
        std::lock_guard<std::mutex> lock(facts.mutex);
        for (const auto& entry : facts.grooms)
            if (entry.second.namesChanged && entry.second.node.isAlive()) told.push_back(entry.second.namesChanged);
    }
    for (const auto& tell : told) tell();
}

void connectionChanged(MPlug& source, MPlug& destination, bool made, void*) {
    stepChanged(source.node(), destination.node(), made);
}

// The world outputs of a child follow its parent's matrix: a step from the
// parent to the child, with no plug on either side.
void parentAdded(MDagPath& child, MDagPath& parent, void*) {
    stepChanged(parent.node(), child.node(), true);
    tellNamesChanged();
}

void parentRemoved(MDagPath& child, MDagPath& parent, void*) {
    stepChanged(parent.node(), child.node(), false);
    tellNamesChanged();
}

// A node of a looped groom's part renamed: the loops' texts name it.
void nodeRenamed(MObject& node, const MString&, void*) {
    {
        LoopGraph graph;  // declared before the lock: dropped after it
        LoopFacts& facts = loopFacts();
        std::lock_guard<std::mutex> lock(facts.mutex);
        const MObjectHandle handle(node);
        const auto range = facts.loopParts.equal_range(handle.hashCode());
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.first == handle) {
                refreshWatched(facts, graph);
                break;
            }
    }
    tellNamesChanged();
}

void stopListening(LoopFacts& facts) {
    for (MCallbackId* id :
         {&facts.connectionCallback, &facts.parentAddedCallback, &facts.parentRemovedCallback, &facts.nameCallback}) {
        if (*id != 0) MMessage::removeCallback(*id);
        *id = 0;
    }
    facts.listening = false;
    // Kept only while every change is heard.
    facts.upstream.clear();
}

// The mutex held, on the main thread. Listening again when no watched groom
// is in the scene: the callbacks of a scene before may be gone with it.
void listen(LoopFacts& facts) {
    bool anyInScene = false;
    for (const auto& entry : facts.grooms)
        if (entry.second.node.isAlive()) {
            anyInScene = true;
            break;
        }
    if (facts.listening && anyInScene) return;
    stopListening(facts);
    MStatus connected, added, removed, renamed;
    facts.connectionCallback = MDGMessage::addConnectionCallback(connectionChanged, nullptr, &connected);
    if (!connected) facts.connectionCallback = 0;
    facts.parentAddedCallback = MDagMessage::addParentAddedCallback(parentAdded, nullptr, &added);
    if (!added) facts.parentAddedCallback = 0;
    facts.parentRemovedCallback = MDagMessage::addParentRemovedCallback(parentRemoved, nullptr, &removed);
    if (!removed) facts.parentRemovedCallback = 0;
    MObject everyNode;
    facts.nameCallback = MNodeMessage::addNameChangedCallback(everyNode, nodeRenamed, nullptr, &renamed);
    if (!renamed) facts.nameCallback = 0;
    // Kept current only while every change is heard; else each ask walks.
    facts.listening = connected && added && removed && renamed;
    if (!facts.listening) stopListening(facts);
}

std::string loopOf(const MObject& node, bool scalpOnly, const std::function<bool(const std::string&)>& entries) {
    if (node.isNull()) return {};
    LoopGraph graph;  // declared before the lock: dropped after it
    LoopFacts& facts = loopFacts();
    std::lock_guard<std::mutex> lock(facts.mutex);
    const bool worker = offMainThread(facts);
    const MObjectHandle handle(node);
    const auto range = facts.tokens.equal_range(handle.hashCode());
    for (auto it = range.first; it != range.second; ++it) {
        const LoopFacts::Watched& watched = facts.grooms[it->second];
        if (!watched.node.isAlive() || !(watched.node == handle)) continue;
        // Kept current by the connection callback: off the main thread the
        // only answer, on it the same as a walk.
        if (worker || (facts.listening && (scalpOnly || !entries))) return scalpOnly ? watched.scalp : watched.all;
        break;
    }
    if (worker) return {};
    return graph.loopOf(graph.idOf(node), entries);
}

}  // namespace

std::string inputLoopOf(const MObject& node, const std::function<bool(const std::string&)>& entries) {
    return loopOf(node, false, entries);
}

std::string scalpLoopOf(const MObject& node) { return loopOf(node, true, scalpEntry); }

uint64_t watchInputLoops(const MObject& groom, std::function<void()> namesChanged) {
    LoopGraph graph;  // declared before the lock: dropped after it
    LoopFacts& facts = loopFacts();
    std::lock_guard<std::mutex> lock(facts.mutex);
    if (offMainThread(facts)) return 0;
    facts.mainThread = std::this_thread::get_id();
    listen(facts);
    const uint64_t token = facts.nextToken++;
    LoopFacts::Watched& watched = facts.grooms[token];
    watched.node = MObjectHandle(groom);
    watched.namesChanged = std::move(namesChanged);
    facts.tokens.emplace(watched.node.hashCode(), token);
    const std::size_t id = graph.idOf(groom);
    watched.all = graph.loopOf(id, {});
    watched.scalp = graph.loopOf(id, scalpEntry);
    if (!watched.all.empty()) keepLoopParts(facts, graph, {id});
    return token;
}

void releaseInputLoopWatches() {
    LoopFacts& facts = loopFacts();
    std::lock_guard<std::mutex> lock(facts.mutex);
    stopListening(facts);
    facts.grooms.clear();
    facts.tokens.clear();
    facts.loopParts.clear();
}

bool inputLoopsWatched(uint64_t token) {
    LoopFacts& facts = loopFacts();
    std::lock_guard<std::mutex> lock(facts.mutex);
    return token != 0 && facts.grooms.count(token) != 0;
}

bool offInputLoopsThread() {
    LoopFacts& facts = loopFacts();
    std::lock_guard<std::mutex> lock(facts.mutex);
    return offMainThread(facts);
}

void forgetInputLoops(uint64_t token) {
    LoopFacts& facts = loopFacts();
    std::lock_guard<std::mutex> lock(facts.mutex);
    const auto found = facts.grooms.find(token);
    if (found == facts.grooms.end()) return;
    const auto range = facts.tokens.equal_range(found->second.node.hashCode());
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == token) {
            facts.tokens.erase(it);
            break;
        }
    facts.grooms.erase(found);
    if (facts.grooms.empty()) {
        stopListening(facts);
        facts.loopParts.clear();
    }
}

}  // namespace quorvane::maya
