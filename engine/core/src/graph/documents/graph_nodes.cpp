/*
 * Keeps the nodes of a graph and the wires between them, where a wire is stored on its target:
 * slot by slot, the id of the source node and the index of its output, with source 0 standing for
 * an unconnected slot. New wires go through checkConnection and a cycle test, and placeConnection
 * writes them, so a refused link leaves the wiring as it was. The type walks, cycle searches and
 * upstream walks all follow those stored sources from a node towards what feeds it. An unknown id
 * throws GraphError wherever it passes through node().
 */
#include <quorvane/graph/graph.h>

#include <quorvane/graph/operator_registry.h>

#include "output_type_walk.h"

#include <algorithm>

namespace quorvane {

namespace {
[[noreturn]] void throwUnknownNode(uint32_t id) { throw GraphError("unknown node " + std::to_string(id)); }
}  // namespace

Graph::Graph() : cacheLimit_(defaultCacheLimit()) {}
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(Graph&&) noexcept = default;
Graph::~Graph() = default;

const GraphNode& Graph::node(uint32_t id) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) throwUnknownNode(id);
    return it->second;
}

GraphNode& Graph::node(uint32_t id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) throwUnknownNode(id);
    return it->second;
}

std::vector<uint32_t> Graph::nodeIds() const {
    std::vector<uint32_t> ids;
    ids.reserve(nodes_.size());
    for (const auto& entry : nodes_) ids.push_back(entry.first);
    return ids;
}

// Takes ownership of the operator and gives it the next id. The inputs are counted after
// applyDefaults, so the wiring fits the operator as it stands with its defaults, and before the
// move, which leaves op empty. The counter only goes up here, so removing node 1 of two still
// makes the next one 3.
uint32_t Graph::addNode(std::unique_ptr<Operator> op) {
    if (!op) throw GraphError("addNode: null operator");
    op->applyDefaults();
    const uint32_t id = nextId_++;
    GraphNode record;
    const std::size_t inputs = op->inputs().size();
    record.inputSources.assign(inputs, 0);
    record.inputOutputs.assign(inputs, 0);
    record.op = std::move(op);
    nodes_.emplace(id, std::move(record));
    return id;
}

// Both overloads taking a type name hand what the registry creates to the one above, so its null
// check and defaults apply to them too.
uint32_t Graph::addNode(const std::string& typeName) { return addNode(OperatorRegistry::builtin().create(typeName)); }

uint32_t Graph::addNode(const std::string& typeName, const OperatorRegistry& registry) {
    return addNode(registry.create(typeName));
}

void Graph::removeNode(uint32_t id) {
    lastEvaluationTimes_.erase(id);
    evaluationWords_.erase(id);
    notes_.erase(id);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) throwUnknownNode(id);
    nodes_.erase(it);
    runTimes_.erase(id);
    // Wires live on their targets, so each remaining node has to be searched for slots fed by the
    // removed id. Without this a slot would keep naming a node that node() can no longer find.
    for (auto& entry : nodes_) {
        GraphNode& g = entry.second;
        bool lost = false;
        for (std::size_t slot = 0; slot < g.inputSources.size(); ++slot) {
            if (g.inputSources[slot] == id) {
                g.inputSources[slot] = 0;
                if (slot < g.inputOutputs.size()) g.inputOutputs[slot] = 0;
                lost = true;
            }
        }
        // Called after the slot scan is over, and once for a node however many of its slots lost
        // their source.
        if (lost) releaseParamInputs(entry.first);
    }
}

// Equal to the size of inputSpecs for the same node, which adds exactly one port for each name in
// paramInputs.
std::size_t Graph::slotCount(const GraphNode& g) const { return g.op->inputs().size() + g.paramInputs.size(); }

// False for a slot past the wiring as well as for an unconnected one, and then neither
// out-parameter is written, so a caller's starting value stays. Either pointer may be null.
bool Graph::inputSource(uint32_t id, std::size_t slot, uint32_t* source, uint64_t* outputIndex) const {
    const GraphNode& g = node(id);
    if (slot >= g.inputSources.size() || g.inputSources[slot] == 0) return false;
    if (source) *source = g.inputSources[slot];
    if (outputIndex) *outputIndex = slot < g.inputOutputs.size() ? g.inputOutputs[slot] : 0;
    return true;
}

// The operator's own inputs come first and the parameter inputs after them, in paramInputs order;
// slot numbers everywhere in the wiring follow this layout. With one own input and the parameter
// "amount", slot 0 is the input and slot 1 is "amount".
std::vector<PortSpec> Graph::inputSpecs(uint32_t id) const {
    const GraphNode& g = node(id);
    std::vector<PortSpec> specs = g.op->inputs();
    if (g.paramInputs.empty()) return specs;
    const std::vector<ParamSpec> params = g.op->allParamSpecsWithDynamic();
    for (const std::string& name : g.paramInputs) {
        // The port used when no parameter spec has this name, or when portOf gives nothing for it.
        // A slot is added even then, so the slots after it keep their numbers.
        PortSpec port{name, PortType::Field, true, ValueKind::Any};
        for (const ParamSpec& spec : params) {
            if (spec.name != name) continue;
            if (std::optional<PortSpec> p = portOf(spec)) port = *p;
            if (spec.colorField) port.valueKind = ValueKind::Vec3;
            break;
        }
        specs.push_back(port);
    }
    return specs;
}

// Follows an output whose type depends on what feeds it, node by node, until a step is resolved.
// If end is given, it receives the last node looked at, also when the walk gives up and answers
// Curves.
PortType Graph::outputType(uint32_t id, std::size_t outputIndex, uint32_t* end) const {
    uint32_t current = id;
    std::size_t index = outputIndex;
    for (uint64_t hop = 0; hop <= kOutputTypeHops; ++hop) {
        if (end) *end = current;
        const OutputTypeStep step = outputTypeStep(node(current), index);
        // On the last permitted hop only a declared type is accepted; a type resolved in another
        // way there falls through to Curves. The bound on hops also ends the walk if the wiring
        // loops.
        if (step.resolved && (step.declared || hop < kOutputTypeHops)) return step.type;
        if (step.resolved) break;
        current = step.next;
        index = step.nextOutput;
    }
    return PortType::Curves;
}

std::size_t Graph::outputIndex(uint32_t id, const std::string& name) const {
    const GraphNode& g = node(id);
    const std::vector<PortSpec> outs = g.op->outputs();
    // Collected along the way for the error text, which lists the outputs the node does have:
    // "Curvy has no output 'x' (out)".
    std::string names;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        if (outs[i].name == name) return i;
        if (i) names += ", ";
        names += outs[i].name;
    }
    throw GraphError(g.op->typeName() + " has no output '" + name + "' (" + names + ")");
}

bool Graph::hasCycle() const {
    // Depth-first over input sources with an explicit stack: a node met again
    // while it is still on the current path closes a cycle.
    enum class Mark : uint8_t { Unseen, OnPath, Done };
    std::map<uint32_t, Mark> marks;
    for (const auto& entry : nodes_) marks.emplace(entry.first, Mark::Unseen);
    std::vector<std::pair<uint32_t, std::size_t>> path;  // node, next input slot
    for (const auto& entry : nodes_) {
        if (marks[entry.first] != Mark::Unseen) continue;
        marks[entry.first] = Mark::OnPath;
        path.emplace_back(entry.first, 0);
        while (!path.empty()) {
            // References into the top of path. They are not used after the emplace_back below,
            // which may move the vector's elements; next is advanced before that, so the walk
            // resumes at the following slot when it comes back to this node.
            auto& [id, next] = path.back();
            const std::vector<uint32_t>& sources = nodes_.at(id).inputSources;
            if (next == sources.size()) {
                marks[id] = Mark::Done;
                path.pop_back();
                continue;
            }
            const uint32_t source = sources[next++];
            auto mark = marks.find(source);
            // A node marked Done has had all its sources explored without finding a loop, so
            // meeting it again by another route proves nothing new. Sources that are 0 or not in
            // the graph end the branch.
            if (source == 0 || mark == marks.end() || mark->second == Mark::Done) continue;
            if (mark->second == Mark::OnPath) return true;
            mark->second = Mark::OnPath;
            path.emplace_back(source, 0);
        }
    }
    return false;
}

// A link from -> to closes a loop exactly when to already feeds from, so the search starts at from
// and goes upstream looking for to. With s wired into t, asking about t -> s starts at t, reaches
// s and answers true. A node linked to itself is caught on the first turn, before any source is
// read.
bool Graph::wouldCreateCycle(uint32_t from, uint32_t to) const {
    std::vector<uint32_t> stack{from};
    std::set<uint32_t> expanded;
    while (!stack.empty()) {
        const uint32_t n = stack.back();
        stack.pop_back();
        if (n == to) return true;
        // Nodes reached by several routes are expanded once, which keeps the search finite and its
        // cost in line with the size of the graph.
        if (!expanded.insert(n).second) continue;
        auto it = nodes_.find(n);
        if (it == nodes_.end()) continue;
        for (uint32_t source : it->second.inputSources) {
            if (source != 0) stack.push_back(source);
        }
    }
    return false;
}

// Throws if the link may not be made and changes nothing. It does not look for cycles; its callers
// do that. With a walk the source type comes from there, otherwise from a fresh outputType call.
void Graph::checkConnection(uint32_t from, uint32_t to, std::size_t slot, std::size_t outputIndexIn,
                            OutputTypeWalk* walk) const {
    const GraphNode& source = node(from);
    const GraphNode& target = node(to);
    const std::vector<PortSpec> specs = inputSpecs(to);
    if (slot >= specs.size()) throw GraphError(target.op->typeName() + " has no input slot " + std::to_string(slot));
    if (outputIndexIn >= source.op->outputs().size())
        throw GraphError(source.op->typeName() + " has no output " + std::to_string(outputIndexIn));
    const PortType out = walk ? walk->typeOf(from, outputIndexIn) : outputType(from, outputIndexIn);
    const PortSpec& in = specs[slot];
    // Tested before the general mismatch so that this case gets the message telling the user what
    // to connect instead.
    if (out == PortType::Field && in.type == PortType::Value)
        throw GraphError("type mismatch: Field -> Value: '" + in.name +
                         "' takes one value for the whole node, and a field gives one per strand (drive it with a "
                         "Value node, or an Expression set to give a value)");
    if (!portTypesMatch(out, in.type))
        throw GraphError(std::string("type mismatch: ") + portTypeName(out) + " -> " + portTypeName(in.type));
    // Value outputs are compared by kind as well as by port type. A Field input of kind Any is
    // narrowed to Number, so a vec3 Value is refused there, while a Field input marked Vec3, as a
    // colour parameter's is, keeps its own kind.
    if (out == PortType::Value) {
        const ValueKind fromKind = source.op->outputs()[outputIndexIn].valueKind;
        ValueKind toKind = in.valueKind;
        if (in.type == PortType::Field && toKind == ValueKind::Any) toKind = ValueKind::Number;
        if (!valueKindsMatch(fromKind, toKind))
            throw GraphError(std::string("type mismatch: a ") + valueKindName(fromKind) + " Value cannot feed '" +
                             in.name + "', which takes " +
                             (in.type == PortType::Field ? std::string("a field or a number")
                                                         : std::string(valueKindName(in.valueKind))));
    }
}

// Expects a link that checkConnection has passed, since the slot is not tested again. The wiring
// may be shorter than the specs when parameter inputs were added, so it grows to full length
// first, new slots unconnected. A source already in the slot is replaced.
void Graph::placeConnection(uint32_t from, uint32_t to, std::size_t slot, std::size_t outputIndexIn) {
    GraphNode& target = node(to);
    const std::size_t slots = inputSpecs(to).size();
    if (target.inputSources.size() < slots) {
        target.inputSources.resize(slots, 0);
        target.inputOutputs.resize(slots, 0);
    }
    target.inputSources[slot] = from;
    target.inputOutputs[slot] = outputIndexIn;
}

void Graph::connect(uint32_t from, uint32_t to, std::size_t slot, std::size_t outputIndexIn) {
    // Both checks come before the first write, so a throw from either leaves the target's wiring
    // alone.
    checkConnection(from, to, slot, outputIndexIn);
    if (wouldCreateCycle(from, to)) throw GraphError("connection would create a cycle");
    placeConnection(from, to, slot, outputIndexIn);
}

// Makes all the links or none. Each link is checked against the wiring left by those before it,
// while the cycle search runs once, after the last is placed.
void Graph::connectAll(const std::vector<Link>& links) {
    // The wiring of every target as it was, to put back on failure.
    std::map<uint32_t, std::pair<std::vector<uint32_t>, std::vector<uint64_t>>> before;
    auto restore = [&] {
        for (auto& [id, wiring] : before) {
            GraphNode& g = node(id);
            g.inputSources = std::move(wiring.first);
            g.inputOutputs = std::move(wiring.second);
        }
    };
    try {
        // Each link's source type as connect would see it, the links before
        // it in: kept along the way, so a long chain is not walked again for
        // each of its links.
        OutputTypeWalk walk(*this);
        for (const Link& link : links) {
            checkConnection(link.from, link.to, link.slot, link.outputIndex, &walk);
            const GraphNode& target = node(link.to);
            // Saved before the first change to this target. try_emplace keeps that first copy when
            // a later link has the same target, so a failure goes back to the state before the
            // batch and not to one in the middle of it.
            before.try_emplace(link.to, target.inputSources, target.inputOutputs);
            placeConnection(link.from, link.to, link.slot, link.outputIndex);
            // The walk keeps types between links, so it has to be told which node was rewired
            // before it is asked about the next link.
            walk.wiringChanged(link.to);
        }
    } catch (...) {
        // restore moves the saved vectors out of before, so it can serve only once; here it
        // rethrows straight after, and the cycle branch below runs only when nothing was thrown.
        restore();
        throw;
    }
    if (hasCycle()) {
        restore();
        throw GraphError("connection would create a cycle");
    }
}

// A slot past the end of the wiring is not an error and clears nothing, though releaseParamInputs
// still runs.
void Graph::disconnect(uint32_t id, std::size_t slot) {
    GraphNode& g = node(id);
    if (slot < g.inputSources.size()) {
        g.inputSources[slot] = 0;
        if (slot < g.inputOutputs.size()) g.inputOutputs[slot] = 0;
    }
    releaseParamInputs(id);
}

void Graph::setLabel(uint32_t id, const std::string& text) {
    GraphNode& g = node(id);
    // Both copies made before either is kept: a failed allocation leaves the
    // node's label and its operator's as they were, not one of them new.
    std::string label = text;
    g.op->setLabel(text);
    g.label = std::move(label);
}

bool Graph::forEachActiveUpstream(uint32_t id, const Operator::NodeVisitor& visitor, const std::string& prefix) const {
    // Each node visited before its inputs, the inputs in slot order; walked
    // with an explicit stack so that a deep graph costs heap, not stack.
    struct Pending {
        const GraphNode* node;
        std::vector<PortSpec> inputs;
        std::size_t next;
    };
    std::set<uint32_t> visited;
    std::vector<Pending> pending;
    // Visits n, or the first node past the bypassed ones handing their input
    // on; false when the visitor asks to stop.
    const auto enter = [&](uint32_t n) -> bool {
        while (true) {
            if (n == 0) return true;
            auto it = nodes_.find(n);
            // Marking bypassed nodes as visited too means a node is passed over or shown at most
            // once, even where several branches meet at it.
            if (it == nodes_.end() || !visited.insert(n).second) return true;
            const GraphNode& g = it->second;
            std::vector<PortSpec> ins = g.op->inputs();
            // A bypassed node is skipped only if its first input is connected and has the type of
            // its output; otherwise it is visited like any other. With a -> b -> c and b bypassed,
            // a walk from c shows c and then a.
            if (g.bypassed && !ins.empty() && g.op->output().type == ins[0].type && !g.inputSources.empty() &&
                g.inputSources[0] != 0) {
                n = g.inputSources[0];
                continue;
            }
            const std::string path = prefix + g.label;
            if (!visitor(path, *g.op)) return false;
            // Nodes inside this one are shown right after it, their paths starting with its own
            // path and a slash, or with nothing if that path is empty.
            if (!g.op->forEachInnerNode(path.empty() ? std::string() : path + "/", visitor)) return false;
            pending.push_back(Pending{&g, std::move(ins), 0});
            return true;
        }
    };
    if (!enter(id)) return false;
    while (!pending.empty()) {
        Pending& top = pending.back();
        const GraphNode& g = *top.node;
        // The inputs held here are the operator's own, so slots added for parameters are not
        // followed.
        if (top.next >= top.inputs.size() || top.next >= g.inputSources.size()) {
            pending.pop_back();
            continue;
        }
        const std::size_t i = top.next++;
        if (top.inputs[i].type != PortType::Strands && top.inputs[i].type != PortType::Curves) continue;
        if (!g.op->inputActive(i)) continue;
        // enter may push to pending and move its elements, so top must not be used after this
        // call; its next slot was advanced beforehand for that reason.
        if (!enter(g.inputSources[i])) return false;
    }
    return true;
}

// Collects the "Output" nodes and everything wired to them, directly or not. Unlike
// forEachActiveUpstream it follows each connected slot, whatever its type and whether or not the
// input is active or a node bypassed.
std::set<uint32_t> Graph::nodesFeedingOutputs() const {
    std::set<uint32_t> reached;
    std::vector<uint32_t> stack;
    for (const auto& entry : nodes_) {
        if (entry.second.op->typeName() == "Output") stack.push_back(entry.first);
    }
    while (!stack.empty()) {
        const uint32_t n = stack.back();
        stack.pop_back();
        if (!reached.insert(n).second) continue;
        auto it = nodes_.find(n);
        if (it == nodes_.end()) continue;
        for (uint32_t source : it->second.inputSources) {
            if (source != 0 && nodes_.count(source)) stack.push_back(source);
        }
    }
    return reached;
}

// Drops what is held about earlier results and previews, and leaves the operator, label, wiring
// and bypass state alone.
void GraphNode::clearCache() {
    cacheValid = false;
    cachedOutputs.clear();
    inputSerials.clear();
    outputChanges.clear();
    previousSerial = 0;
    passedThrough = false;
    previewFreeOutputs.clear();
    previewSources.clear();
    previewIndexMap.reset();
}

}  // namespace quorvane
