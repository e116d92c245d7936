/*
 * Lets a node's params be driven by connected param inputs or by named controls, and gives them
 * their own values back afterwards. Param inputs take the slots after the operator's own input
 * ports, so input i sits at slot own + i of inputSources and inputOutputs. The binders write over
 * a param and keep a record of the value it replaced (base) and the value put there (written). A
 * stored value that no longer matches written counts as an edit made in between and is kept.
 * Unkeying a param or releasing its input puts base back and drops the record.
 */
#include <quorvane/platform/keyed_hash.h>
#include <quorvane/graph/graph.h>

#include <quorvane/graph/field_value.h>

#include "params_by_name.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quorvane {

namespace {

// Compares kind and bytes through the hash rather than with ==, so a NaN that a binding wrote
// still matches itself and can be taken back.
bool sameParam(const ParamValue& a, const ParamValue& b) { return hashParamValue(0, a) == hashParamValue(0, b); }

// The result points into the given vector, so it is valid only while that vector lives and is not
// changed.
const ParamSpec* declaredNamed(const std::vector<ParamSpec>& declarations, const std::string& name) {
    for (const ParamSpec& declared : declarations) {
        if (declared.name == name) return &declared;
    }
    return nullptr;
}

// Whether a param input of this declared param takes one value (not a field).
bool takesAValue(const ParamSpec* declared) {
    // Null is accepted so that the result of a lookup by name can be passed straight in.
    if (!declared) return false;
    const std::optional<PortSpec> port = portOf(*declared);
    return port && port->type == PortType::Value;
}

std::string nodePrefix(const GraphNode& g) { return g.label.empty() ? std::string() : "node '" + g.label + "': "; }

// Gives a param its own value back when it still holds what a binding wrote.
void restoreBase(ParamSet& params, const std::string& name, const ParamOverride& entry) {
    // A record that was made but not yet written holds no value worth putting back.
    if (!entry.hasWritten) return;
    const ParamValue* stored = params.values().count(name) ? &params.values().at(name) : nullptr;
    // With base 1.0 and written 4.0, a stored 4.0 goes back to 1.0, while a stored 9.0 was set by
    // someone else since and stays.
    if (stored && sameParam(*stored, entry.written)) params.setEffective(name, entry.base);
}

}  // namespace

// For a declared param this gives the declared default, not the value now stored, so use it for
// the kind and not for the current value. A param that is only stored gives its stored value and a
// null declaration. The next call on the same thread replaces the list that the declaration and
// default point into, so finish with both before calling again.
const ParamValue* findParamSpec(const Operator& op, const std::string& param, const ParamSpec** declared) {
    // Kept per thread so that the returned declaration outlives the call.
    thread_local std::vector<ParamSpec> declarations;
    declarations = op.allParamSpecs();
    if (const ParamSpec* found = declaredNamed(declarations, param)) {
        if (declared) *declared = found;
        return &found->defaultValue;
    }
    if (declared) *declared = nullptr;
    const auto& values = op.params().values();
    auto it = values.find(param);
    return it == values.end() ? nullptr : &it->second;
}

// Every name is checked before the node is touched, so a refused list leaves the old one and its
// connections in place.
void Graph::setParamInputs(uint32_t id, const std::vector<std::string>& names) {
    GraphNode& g = node(id);
    const std::string typeName = g.op->typeName();
    const std::vector<ParamSpec> declarations = g.op->allParamSpecsWithDynamic();
    const detail::ParamsByName byName(declarations, detail::ParamsByName::Repeated::First);
    const std::vector<PortSpec> ports = g.op->inputs();
    std::unordered_map<std::string, std::size_t, platform::KeyedStringHash> times;
    // Counting up front lets a repeat be caught at its first occurrence: for {size, size} the
    // count is already 2 when the first is looked at.
    for (const std::string& name : names) ++times[name];
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const ParamSpec* declared = byName.find(name);
        if (!declared) throw GraphError(typeName + " has no param '" + name + "' to expose");
        if (!portOf(*declared))
            throw GraphError(
                typeName + " param '" + name + "' cannot be an input: " +
                (declared->port == ParamPort::None ? "it sets the node's own ports" : "no node gives what it holds"));
        for (const PortSpec& port : ports) {
            if (port.name == name) throw GraphError("param '" + name + "' has the name of an input of " + typeName);
        }
        if (times[name] > 1) throw GraphError("param '" + name + "' exposed twice");
    }
    const std::size_t own = ports.size();
    // Cutting back to the operator's own ports and growing again clears every param slot to 0
    // (unconnected), even for a name that was also in the old list. Connections to the operator's
    // own ports survive.
    g.inputSources.resize(own);
    g.inputOutputs.resize(own);
    g.paramInputs = names;
    g.inputSources.resize(own + names.size(), 0);
    g.inputOutputs.resize(own + names.size(), 0);
    // Has to come after the slots are cleared: with no param input connected, each remaining
    // override is dropped and its base restored.
    releaseParamInputs(id);
}

// Replaces the whole map of controls. All entries are checked first, so one bad entry leaves the
// earlier keying as it was.
void Graph::setParamControls(uint32_t id, const std::map<std::string, std::vector<std::string>>& controls) {
    GraphNode& g = node(id);
    const std::string typeName = g.op->typeName();
    for (const auto& entry : controls) {
        const std::string label = typeName + " param '" + entry.first + "'";
        const ParamSpec* declared = nullptr;
        const ParamValue* value = findParamSpec(*g.op, entry.first, &declared);
        if (!value) throw GraphError(typeName + " has no param '" + entry.first + "' to key");
        // A param that is stored but not declared has no animatable flag to test, so only its kind
        // decides below.
        if (declared && !declared->animatable)
            throw GraphError(label +
                             " cannot be keyed: it sets how many strands, points or cards there are, or where they "
                             "go, which must stay the same on every frame");
        const ParamKind kind = paramKindOf(*value);
        if (kind != ParamKind::Bool && kind != ParamKind::Int && kind != ParamKind::Float && kind != ParamKind::Vec3)
            throw GraphError(label + " cannot be keyed: only numbers, switches and vectors can");
        const std::size_t wanted = kind == ParamKind::Vec3 ? 3 : 1;
        if (entry.second.size() != wanted)
            throw GraphError(label + " is keyed by " + (wanted == 3 ? "three controls (x, y, z)" : "one control"));
        for (const std::string& control : entry.second) {
            if (control.empty()) throw GraphError(label + ": a control needs a name");
        }
    }
    g.paramControls = controls;
    // Params that are no longer keyed get their own value back. Those still keyed keep their
    // record, and with it the base from before keying.
    for (auto it = g.controlOverrides.begin(); it != g.controlOverrides.end();) {
        if (g.paramControls.count(it->first)) {
            ++it;
            continue;
        }
        restoreBase(g.op->params(), it->first, it->second);
        // erase gives the next position; the erased iterator itself may not be advanced.
        it = g.controlOverrides.erase(it);
    }
}

std::vector<std::string> Graph::controlInputNames() const {
    // The set makes a control shared by several params or nodes appear once, and puts the names in
    // sorted order. The prefix has to match the one bindControls looks up.
    std::set<std::string> names;
    for (const auto& entry : nodes_) {
        for (const auto& control : entry.second.paramControls) {
            for (const std::string& name : control.second) names.insert("control:" + name);
        }
    }
    return std::vector<std::string>(names.begin(), names.end());
}

bool Graph::paramInputIsValue(uint32_t id, std::size_t index) const {
    const GraphNode& g = node(id);
    // The index counts param inputs alone, without the operator's own ports.
    if (index >= g.paramInputs.size()) return false;
    const std::vector<ParamSpec> declarations = g.op->allParamSpecsWithDynamic();
    return takesAValue(declaredNamed(declarations, g.paramInputs[index]));
}

// True when a connected input writes the param itself. An input on a field port gives false even
// when connected, because it does not replace the stored value.
bool Graph::paramDriven(uint32_t id, const std::string& param) const {
    const GraphNode& g = node(id);
    const std::size_t own = g.op->inputs().size();
    for (std::size_t i = 0; i < g.paramInputs.size(); ++i) {
        if (g.paramInputs[i] != param) continue;
        const std::size_t slot = own + i;
        // inputSources holds 0 for a slot with nothing connected.
        const bool connected = slot < g.inputSources.size() && g.inputSources[slot] != 0;
        return connected && paramInputIsValue(id, i);
    }
    return false;
}

ParamSet Graph::storedParams(uint32_t id) const {
    const GraphNode& g = node(id);
    // Works on a copy, so the node keeps its bound values while the caller sees the params without
    // what the bindings wrote.
    ParamSet copy = g.op->params();
    copy.clearInputs();
    for (const auto* overrides : {&g.controlOverrides, &g.paramInputOverrides}) {
        for (const auto& entry : *overrides) restoreBase(copy, entry.first, entry.second);
    }
    return copy;
}

// Writes the current control values into each keyed param. It can run again and again without
// losing the param's own value, because base is renewed only when the stored value differs from
// the last one written.
void Graph::bindControls(const EvalContext& context) {
    for (auto& entry : nodes_) {
        const uint32_t id = entry.first;
        GraphNode& g = entry.second;
        for (const auto& control : g.paramControls) {
            const std::string& param = control.first;
            if (paramDriven(id, param)) continue;  // a Value param input wins over the controls
            const ParamSpec* declared = nullptr;
            const ParamValue* kindValue = findParamSpec(*g.op, param, &declared);
            // The param may be gone since it was keyed; it is then passed over.
            if (!kindValue) continue;
            const ParamKind kind = paramKindOf(*kindValue);
            ParamOverride& record = g.controlOverrides[param];
            ParamSet& params = g.op->params();
            const ParamValue current = params.has(param) ? params.values().at(param) : *kindValue;
            // With written 4.0 and a user's edit to 9.0, base becomes 9.0 before the control value
            // goes in again. Without the comparison, the second run would take the control's own
            // 4.0 as base.
            if (!record.hasWritten || !sameParam(current, record.written)) record.base = current;
            float c[3] = {0.0f, 0.0f, 0.0f};
            bool all = true;
            // The limit of 3 keeps k inside c; setParamControls admits one control or three.
            for (std::size_t k = 0; k < control.second.size() && k < 3; ++k) {
                const ExternalInputs::Entry* found = context.external("control:" + control.second[k]);
                const std::shared_ptr<const FieldValue> field = found ? fieldFromValue(&found->value) : nullptr;
                if (!field) {
                    all = false;
                    continue;
                }
                // For a constant number field the upper bound is the number itself.
                c[k] = field->upperBound();
            }
            // One missing control is enough to fall back to base as a whole, so a vector is not
            // put together from keyed and unkeyed parts.
            ParamValue value = record.base;
            if (all) {
                switch (kind) {
                    case ParamKind::Vec3:
                        value = Vec3f{c[0], c[1], c[2]};
                        break;
                    case ParamKind::Bool:
                        // Half and above is on: 0.5 gives true and 0.49 false. NaN fails the
                        // comparison and gives false.
                        value = bool(c[0] >= 0.5f);
                        break;
                    case ParamKind::Int: {
                        // Same range and NaN rule as a Value input, never an undefined cast.
                        ParamSpec intSpec;
                        // A spec is made here because declared is null for a param that is stored
                        // but not declared. The integer default states the kind to convert to.
                        intSpec.name = param;
                        intSpec.defaultValue = int64_t(0);
                        try {
                            value = coerceParamValue(ParamValue{static_cast<double>(c[0])}, intSpec);
                        } catch (const GraphError& error) {
                            throw GraphError(nodePrefix(g) + g.op->typeName() + " param '" + param +
                                             "' is keyed to a control value it cannot take: " + error.what());
                        }
                        break;
                    }
                    case ParamKind::Float:
                        value = static_cast<double>(c[0]);
                        break;
                    default:
                        break;
                }
            }
            // This also runs when value fell back to base, so a control that goes missing takes
            // its earlier value off the param.
            params.setEffective(param, value);
            record.written = value;
            // Set after the write, so if the conversion above throws on a first binding, the
            // record still counts as unwritten and restoreBase leaves the param alone.
            record.hasWritten = true;
        }
    }
}

// Drops the overrides whose input is no longer listed, is unconnected or does not take a value,
// and restores their base. Overrides of inputs still connected stay, since bindOwnParamInputs
// needs their base on the next run.
void Graph::releaseParamInputs(uint32_t id) {
    GraphNode& g = node(id);
    // Leaves before the operator is asked for its ports and params, which can be long lists.
    if (g.paramInputOverrides.empty()) return;
    const std::size_t own = g.op->inputs().size();
    const std::vector<ParamSpec> declarations = g.op->allParamSpecsWithDynamic();
    const detail::ParamsByName byName(declarations, detail::ParamsByName::Repeated::First);
    std::unordered_map<std::string, std::size_t, platform::KeyedStringHash> inputAt;  // the first input of a name
    // emplace keeps the first index when a name repeats, the same choice paramDriven makes.
    for (std::size_t i = 0; i < g.paramInputs.size(); ++i) inputAt.emplace(g.paramInputs[i], i);
    for (auto it = g.paramInputOverrides.begin(); it != g.paramInputOverrides.end();) {
        bool keep = false;
        const auto input = inputAt.find(it->first);
        if (input != inputAt.end()) {
            const std::size_t slot = own + input->second;
            keep = slot < g.inputSources.size() && g.inputSources[slot] != 0 && takesAValue(byName.find(it->first));
        }
        if (keep) {
            ++it;
            continue;
        }
        restoreBase(g.op->params(), it->first, it->second);
        it = g.paramInputOverrides.erase(it);
    }
}

// Binds the param inputs of a node and of everything upstream of it. A node is bound once all its
// sources are done: for v feeding n, n is pushed, then v, and v is bound before n, so evaluating v
// for n's param sees v's own params already in place.
void Graph::bindParamInputs(uint32_t id, const EvalContext& context, EvaluationScratch& scratch, ResultStore* store,
                            std::set<uint32_t>& visited) {
    // Sources first, depth first in slot order, with an explicit stack so
    // that a deep graph costs heap, not stack.
    struct Pending {
        uint32_t id;
        GraphNode* node;
        // The slot to look at when this node is on top again; at the end of inputSources, its
        // sources are done.
        std::size_t next;
    };
    std::vector<Pending> pending;
    const auto begin = [&](uint32_t n) {
        if (n == 0) return;
        auto it = nodes_.find(n);
        // Marking a node when it is pushed means one reached by two paths is bound once, and a
        // loop in the connections ends. The caller's set carries this over from call to call.
        if (it == nodes_.end() || !visited.insert(n).second) return;
        pending.push_back(Pending{n, &it->second, 0});
    };
    begin(id);
    while (!pending.empty()) {
        Pending& top = pending.back();
        if (top.next < top.node->inputSources.size()) {
            begin(top.node->inputSources[top.next++]);  // may move top
            continue;
        }
        // A copy, because pop_back destroys the entry that top refers to.
        const Pending done = top;
        pending.pop_back();
        GraphNode& g = *done.node;
        if (g.paramInputs.empty() && g.paramInputOverrides.empty()) {
            g.variesOverTime = false;  // what binding a node with no param inputs comes to
            continue;
        }
        bindOwnParamInputs(done.id, context, scratch, store);
    }
}

// Evaluates each source connected to a Value param input and writes the converted result into the
// param. The sources must have been bound already, since their variesOverTime flags are read here.
void Graph::bindOwnParamInputs(uint32_t id, const EvalContext& context, EvaluationScratch& scratch,
                               ResultStore* store) {
    // Comes before the early return so that a node whose inputs were all removed still gets its
    // own values back.
    releaseParamInputs(id);
    GraphNode& g = nodes_.at(id);
    // Cleared first because the loop can only turn it on.
    g.variesOverTime = false;
    if (g.paramInputs.empty()) return;
    const std::size_t own = g.op->inputs().size();
    const std::vector<ParamSpec> declarations = g.op->allParamSpecsWithDynamic();
    const detail::ParamsByName byName(declarations, detail::ParamsByName::Repeated::First);
    const std::string typeName = g.op->typeName();
    for (std::size_t i = 0; i < g.paramInputs.size(); ++i) {
        const std::size_t slot = own + i;
        if (slot >= g.inputSources.size() || g.inputSources[slot] == 0) continue;
        const std::string param = g.paramInputs[i];
        const ParamSpec* declared = byName.find(param);
        // Field ports are passed over here; their params are not overwritten with a value.
        if (!takesAValue(declared)) continue;
        // Always throws, so the code after a call to it can rely on the tested condition, such as
        // uniform not being null.
        const auto fail = [&](const std::string& text) {
            throw GraphError(nodePrefix(nodes_.at(id)) + typeName + " param '" + param + "' " + text);
        };
        const uint32_t source = g.inputSources[slot];
        const std::size_t outIndex = static_cast<std::size_t>(g.inputOutputs[slot]);
        const std::vector<NodeValue> outs = evaluateNode(source, context, scratch, store);
        // An output index past the end becomes an empty value, which the next line passes over
        // instead of reading out of bounds.
        const NodeValue value = outIndex < outs.size() ? outs[outIndex] : NodeValue{};
        if (isEmptyValue(value)) continue;
        const std::shared_ptr<const UniformValue> uniform = uniformFromValue(&value);
        if (!uniform) fail("takes one value for the whole node, not a value per strand or a curve");
        const GraphNode& src = nodes_.at(source);
        // A value varies if it says so itself, if its source is keyed, or if the source is fed by
        // something that varies. The last case carries the mark down a chain of nodes.
        const bool varies = uniform->timeVarying || !src.paramControls.empty() || src.variesOverTime;
        if (varies && !declared->animatable)
            fail(
                "cannot take a value that changes over time (an expression of the frame, a keyed value): it sets "
                "how many strands, points or cards there are, or where they go, which must stay the same on every "
                "frame");
        ParamValue converted;
        try {
            converted = coerceParamValue(uniform->value, *declared);
        } catch (const GraphError& error) {
            fail(std::string("is fed a value it cannot take: ") + error.what());
        }
        GraphNode& target = nodes_.at(id);
        ParamOverride& record = target.paramInputOverrides[param];
        ParamSet& params = target.op->params();
        const ParamValue current = params.has(param) ? params.values().at(param) : declared->defaultValue;
        // The same rule as in bindControls: an edit made since the last write becomes the new
        // base.
        if (!record.hasWritten || !sameParam(current, record.written)) record.base = current;
        params.setEffective(param, converted);
        record.written = converted;
        record.hasWritten = true;
        // One varying input is enough to mark the node, and nodes fed by it read this mark in
        // turn.
        target.variesOverTime = target.variesOverTime || varies;
    }
}

}  // namespace quorvane
