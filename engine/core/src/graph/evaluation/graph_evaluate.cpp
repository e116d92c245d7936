/*
 * Evaluates a graph up to one node, running as few operators as it can. evaluateOutputs prepares a
 * scratch, binds controls and param inputs, and starts evaluateNode, which walks the inputs depth
 * first. For each node reached, reuseOrBegin supplies kept outputs or pushes the node, and runNode
 * runs it once its inputs are gathered: handing on its input, incrementally from its previous
 * result, or in full. With a null ResultStore, results stay in the nodes under their cache keys;
 * with a store, they are held only while a consumer still needs them.
 */
#include <quorvane/graph/graph.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/platform/c_number.h>

#include <quorvane/graph/expression_context.h>
#include <quorvane/graph/field_value.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>

#include "foundation/geometry/distinct_indices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

// Whether a run moved the points out of one of these results (an operator
// takes its previous result's buffers when nobody else holds it).
bool lostPoints(const std::vector<NodeValue>& outputs) {
    for (const NodeValue& value : outputs) {
        const std::shared_ptr<const StrandSet> strands = strandsFromValue(&value);
        // The last offset is the point count the strands should have. With offsets 0, 3, 6, 9
        // there must be 9 positions; once they have been moved away the sizes differ. Empty
        // offsets say nothing and are passed over.
        if (strands && !strands->offsets().empty() && strands->positions().size() != strands->offsets().back())
            return true;
    }
    return false;
}

// One counter for the whole process, so results copied or adopted between graphs keep serials that
// no other result gets.
std::atomic<uint64_t> resultSerialCounter{0};
std::atomic<bool> incrementalSwitch{true};
std::atomic<bool> changeDetectionSwitch{true};
std::atomic<bool> verifySwitch{false};

// The first serial is 1, which leaves 0 free for "no result", as resultSerialOf, previousSerial
// and unconnected slots use it.
uint64_t nextResultSerial() { return resultSerialCounter.fetch_add(1) + 1; }

// Puts the thread's previous expression environment back on every exit.
class EnvironmentScope {
public:
    // Keeps only pointers, so the environment passed in has to outlive the scope.
    explicit EnvironmentScope(const ExpressionEnvironment* env) : previous_(swapExpressionEnvironment(env)) {}
    ~EnvironmentScope() { restoreExpressionEnvironment(previous_); }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    const ExpressionEnvironment* previous_;
};

// The field and ramp inputs fed to a node's params leave with the run,
// also when the operator throws.
class ParamInputsScope {
public:
    // runNode also clears the inputs itself once the operator is done; this covers the ways out
    // before that point.
    explicit ParamInputsScope(ParamSet& params) : params_(params) {}
    ~ParamInputsScope() { params_.clearInputs(); }
    ParamInputsScope(const ParamInputsScope&) = delete;
    ParamInputsScope& operator=(const ParamInputsScope&) = delete;

private:
    ParamSet& params_;
};

std::string changeWord(const std::shared_ptr<const StrandChanges>& record) {
    // Without a record nothing is known about the change, so it reads as "all". A record naming
    // strands 4 and 7 gives "2".
    if (!record || record->all) return "all";
    return std::to_string(record->strands.size());
}

}  // namespace

// Turns a size in MB into bytes: "1.5" gives 1572864. Null, empty, non-numeric and negative text
// give the fallback of 2048 MB. Text after the number is ignored, and "0" gives 0, which
// evaluateOutputs takes as no limit.
uint64_t cacheLimitFromText(const char* text) {
    const uint64_t fallback = 2147483648ull;
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const double mb = quorvane::platform::strtodC(text, &end);
    // Written as a negated comparison so that NaN, which fails every comparison, takes the
    // fallback too.
    if (end == text || !(mb >= 0.0)) return fallback;
    const double bytes = mb * 1048576.0;
    // 2^64 and above, infinity included, does not fit the return type, and converting it would be
    // undefined, so it is capped first.
    if (!(bytes < 18446744073709551616.0)) return UINT64_MAX;
    return static_cast<uint64_t>(bytes);
}

uint64_t defaultCacheLimit() {
    static BuiltOnce<const uint64_t> limit;
    // getenv gives null when the variable is not set, which cacheLimitFromText answers with its
    // fallback.
    return limit.get([] { return cacheLimitFromText(std::getenv("QUORVANE_CACHE_LIMIT_MB")); });
}

// The switches are process-wide atomics read during the runs, so a change also affects evaluations
// of other graphs.
void setIncrementalEvaluation(bool on) { incrementalSwitch.exchange(on); }
bool incrementalEvaluation() { return incrementalSwitch.load(); }
void setChangeDetection(bool on) { changeDetectionSwitch.exchange(on); }
bool changeDetection() { return changeDetectionSwitch.load(); }
void setVerifyIncremental(bool on) { verifySwitch.exchange(on); }
bool verifyIncrementalRuns() { return verifySwitch.load(); }

// Both cacheKeyOf and runNode ask this. Skipped does not yet mean bypassed: a node whose first
// output cannot stand in for its first input still runs its operator.
bool Graph::skippedIn(const GraphNode& g, bool viewport) const {
    return g.bypassed || (g.evaluationMode == Evaluation::ViewportOnly && !viewport) ||
           (g.evaluationMode == Evaluation::RenderOnly && viewport);
}

// The caller's context with this node's own strand segments. Once the scratch has resolutions, a
// node not in the table gets 0. Without them, as when the caller set a positive strandSegments,
// the caller's number applies to each node.
EvalContext Graph::perNodeContext(uint32_t id, const EvalContext& context, const EvaluationScratch& scratch) const {
    EvalContext own = context;
    if (scratch.hasResolutions) {
        auto it = scratch.resolutions.find(id);
        own.strandSegments = it == scratch.resolutions.end() ? 0 : it->second.segments;
    }
    return own;
}

// The scratch lives for this one call. Keys are made from the params as they stand and are then
// remembered, so controls and param inputs are bound before evaluateNode begins.
std::vector<NodeValue> Graph::evaluateOutputs(uint32_t id, const EvalContext& context) {
    EvaluationScratch scratch;
    if (context.strandSegments <= 0) {
        // With no Resample every node's resolution is none, as an empty table says.
        bool resampled = false;
        for (const auto& entry : nodes_) {
            if (entry.second.op->typeName() == "Resample") {
                resampled = true;
                break;
            }
        }
        if (resampled) scratch.resolutions = strandResolutions(context.viewport);
        scratch.hasResolutions = true;
    }
    ResolverScope resolver(context.searchPaths);
    ImageStampMemoScope stamps;
    const ExpressionEnvironment environment = expressionEnvironment(context);
    // Declared after the environment it points to, so the previous one is back in place before
    // this one is destroyed.
    EnvironmentScope environmentScope(&environment);

    bindControls(context);
    std::set<uint32_t> visited;
    if (cacheIntermediates_) {
        bindParamInputs(id, context, scratch, nullptr, visited);
        std::vector<NodeValue> outputs = evaluateNode(id, context, scratch, nullptr);
        // Filtered only on the way out; the node itself keeps the result with its preview strands.
        if (!context.keepPreview) outputs = previewFreeOutputs(id, std::move(outputs), true);
        ++evaluationSerial_;
        // scratch.keys holds the nodes whose keys were needed, including those above a cached node
        // that were not run. Stamping them all keeps the inputs of a result in use from looking
        // old to the budget. It has to come before the stash loop, which makes keys for unrelated
        // nodes as well.
        for (const auto& entry : scratch.keys) {
            auto it = nodes_.find(entry.first);
            if (it != nodes_.end()) it->second.lastUsed = evaluationSerial_;
        }
        // The budget is told the node just asked for. A limit of 0 turns it off.
        if (cacheLimit_ != 0) enforceCacheBudget(id);
        if (!stash_.empty()) {
            for (auto& entry : nodes_) {
                // Every node is looked at here, not only those the result
                // needed: one whose key cannot be made (a stored path refused)
                // adopts nothing, and the result stands.
                uint64_t key = 0;
                try {
                    key = cacheKeyOf(entry.first, context, scratch);
                } catch (const std::exception&) {
                    continue;
                }
                GraphNode& g = entry.second;
                // A result that already fits the key is kept, even if the stash holds one as well.
                if (g.cacheValid && g.cacheKey == key) continue;
                auto found = stash_.find(key);
                if (found == stash_.end()) continue;
                auto wiring = scratch.wiringHashes.find(entry.first);
                storeCache(g, found->second, key, wiring == scratch.wiringHashes.end() ? 0 : wiring->second);
                setNotes(entry.first, g);
            }
            // Adopted results are offered for one evaluation only; what no node claimed here is
            // let go.
            stash_.clear();
        }
        return outputs;
    }

    stash_.clear();
    {
        // Has a store of its own, so that the runs it makes do not use up the consumer counts
        // prepared for the main walk.
        ResultStore bindStore;
        bindParamInputs(id, context, scratch, &bindStore, visited);
    }
    ResultStore store;
    {
        std::vector<uint32_t> stack{id};
        std::set<uint32_t> expanded;
        while (!stack.empty()) {
            const uint32_t n = stack.back();
            stack.pop_back();
            // A node reached by several paths is expanded once, or its sources would be counted
            // again for each path.
            if (!expanded.insert(n).second) continue;
            const GraphNode& g = node(n);
            for (uint32_t source : g.inputSources) {
                if (source == 0) continue;
                // Counts connections, not nodes: a source wired to two slots of one node counts 2,
                // and runNode takes off 2 when that node has run.
                ++store.consumers[source];
                stack.push_back(source);
            }
        }
    }
    std::vector<NodeValue> outputs = evaluateNode(id, context, scratch, &store);
    if (!context.keepPreview) outputs = previewFreeOutputs(id, std::move(outputs), false);
    return outputs;
}

NodeValue Graph::evaluate(uint32_t id, const EvalContext& context) {
    std::vector<NodeValue> outputs = evaluateOutputs(id, context);
    return outputs.empty() ? NodeValue{} : outputs[0];
}

NodeValue Graph::evaluateOutput(uint32_t id, std::size_t outputIndex, const EvalContext& context) {
    const Operator& op = operatorOf(id);
    // Checked before evaluating, so a wrong index costs no run. The check at the end covers a
    // result with fewer values than the operator declares.
    if (outputIndex >= op.outputs().size())
        throw GraphError(op.typeName() + " has no output " + std::to_string(outputIndex));
    std::vector<NodeValue> outputs = evaluateOutputs(id, context);
    return outputIndex < outputs.size() ? outputs[outputIndex] : NodeValue{};
}

std::shared_ptr<const StrandSet> Graph::evaluateStrands(uint32_t id, const EvalContext& context) {
    const NodeValue value = evaluate(id, context);
    return strandsFromValue(&value);
}

// Gives an empty value for an unknown node, a node without a valid result or an index past the
// end, and does not start an evaluation.
NodeValue Graph::cachedOutput(uint32_t id, std::size_t outputIndex) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end() || !it->second.cacheValid || outputIndex >= it->second.cachedOutputs.size())
        return NodeValue{};
    return it->second.cachedOutputs[outputIndex];
}

uint64_t Graph::resultSerialOf(uint32_t id) const {
    const GraphNode& g = node(id);
    return g.cacheValid ? g.resultSerial : 0;
}

bool Graph::cachedChannels(uint32_t id, std::vector<std::string>& names) const {
    auto it = nodes_.find(id);
    // names is left untouched on each false return; it is cleared only once there are strands to
    // list.
    if (it == nodes_.end() || !it->second.cacheValid || it->second.cachedOutputs.empty()) return false;
    const std::shared_ptr<const StrandSet> strands = strandsFromValue(&it->second.cachedOutputs[0]);
    if (!strands) return false;
    names.clear();
    for (const std::string& name : strands->strandChannelNames()) {
        if (name != "_preview") names.push_back(name);
    }
    return true;
}

// A node whose inputs are being evaluated. Evaluation walks the inputs with an
// explicit stack of these, so a deep graph costs heap, not stack.
struct Graph::PendingNode {
    uint32_t id = 0;
    GraphNode* node = nullptr;
    // Stays 0 when a ResultStore is used, where results are found by node id instead.
    uint64_t key = 0;
    std::size_t slot = 0;   // the next input slot to fill
    bool awaiting = false;  // the source of that slot is being evaluated
    // The three lists grow together, one entry per finished slot: the value, how it differs from
    // what this node last saw, and the serial of the result it came from.
    std::vector<NodeValue> values;
    std::vector<std::shared_ptr<const StrandChanges>> changes;
    std::vector<uint64_t> serials;
};

std::vector<NodeValue> Graph::evaluateNode(uint32_t id, const EvalContext& context, EvaluationScratch& scratch,
                                           ResultStore* store) {
    // Depth first, each node's inputs in slot order, as a recursion would.
    std::vector<NodeValue> outputs;
    // Only one set of outputs is in flight. Whoever finishes last, a reused node or a run, leaves
    // its values in outputs and itself in reached, and the waiting node takes them before another
    // source is begun.
    std::vector<PendingNode> pending;
    const GraphNode* reached = nullptr;  // the node whose outputs `outputs` holds
    // Finding a node's kept results (its key, its stashed outputs, its
    // pending inputs) takes memory too: a shortage there is said with the
    // node, as one in its run is.
    const auto begin = [&](uint32_t begun) {
        try {
            return reuseOrBegin(begun, context, scratch, store, outputs, pending, reached);
        } catch (const OutOfMemoryError&) {
            throw;
        } catch (const std::bad_alloc&) {
            const GraphNode& n = node(begun);
            throw OutOfMemoryError::inNode(n.label, n.op->typeName());
        }
    };
    if (begin(id)) return outputs;
    while (!pending.empty()) {
        PendingNode& top = pending.back();
        const GraphNode& g = *top.node;
        bool descended = false;
        while (top.slot < g.inputSources.size()) {
            const std::size_t slot = top.slot;
            const uint32_t source = g.inputSources[slot];
            if (source == 0) {
                // An unconnected slot still takes its place in all three lists, counting as empty
                // and unchanged, so later slots keep their index.
                top.values.emplace_back();
                top.changes.push_back(unchangedRecord());
                top.serials.push_back(0);
                ++top.slot;
                continue;
            }
            // False on the first visit to a slot. When the source had to be pushed, the loop comes
            // back here with awaiting still set, skips begin and picks up the outputs just made.
            if (!top.awaiting) {
                top.awaiting = true;
                // Beginning the source may grow the stack, which moves top.
                if (!begin(source)) {
                    descended = true;
                    break;
                }
            }
            top.awaiting = false;
            const std::size_t outIndex =
                static_cast<std::size_t>(slot < g.inputOutputs.size() ? g.inputOutputs[slot] : 0);
            // A shorter inputOutputs means output 0, and an index the source did not deliver gives
            // an empty value.
            top.values.push_back(outIndex < outputs.size() ? outputs[outIndex] : NodeValue{});
            if (store) {
                // With a store there is no earlier result to compare with, so the change is left
                // unknown.
                top.changes.push_back(nullptr);
                top.serials.push_back(0);
            } else {
                top.serials.push_back(reached->resultSerial);
                top.changes.push_back(changesBetween(g, slot, *reached));
            }
            ++top.slot;
        }
        if (descended) continue;
        try {
            outputs = runNode(top, context, scratch, store);
        } catch (const OutOfMemoryError&) {
            throw;  // a node inside this one's own graph, named already
        } catch (const ParamNumberError& error) {
            // Said as the graph says every bad param: with the node and its type.
            throw GraphError((g.label.empty() ? std::string() : "node '" + g.label + "': ") + g.op->typeName() +
                             " param '" + error.param() + "': " + error.problem());
        } catch (const std::bad_alloc&) {
            // Said with the node that ran out, not as a bare "std::bad_alloc".
            throw OutOfMemoryError::inNode(top.node->label, top.node->op->typeName());
        }
        // Set only now, because sources begun while this node waited have pointed reached at
        // themselves.
        reached = top.node;
        pending.pop_back();
    }
    return outputs;
}

// Returns true when outputs already holds the node's values, and false when the node was pushed
// and must run first. In both cases reached is set to the node.
bool Graph::reuseOrBegin(uint32_t id, const EvalContext& context, EvaluationScratch& scratch, ResultStore* store,
                         std::vector<NodeValue>& outputs, std::vector<PendingNode>& pending,
                         const GraphNode*& reached) {
    GraphNode& g = node(id);
    Operator& op = *g.op;
    reached = &g;

    uint64_t key = 0;
    if (store) {
        auto found = store->outputs.find(id);
        if (found != store->outputs.end()) {
            outputs = found->second;
            return true;
        }
    } else {
        key = cacheKeyOf(id, context, scratch);
        // Failed after taking them (before its new results were stored), an
        // incremental run leaves its previous results without their points.
        if (g.cacheValid && lostPoints(g.cachedOutputs)) g.cacheValid = false;
        if (!g.cacheValid || g.cacheKey != key) {
            auto stashed = stash_.find(key);
            if (stashed != stash_.end()) {
                auto wiring = scratch.wiringHashes.find(id);
                // Taking a stashed result under the current key makes the test below succeed, so
                // the node is reused like one that was cached all along.
                storeCache(g, stashed->second, key, wiring == scratch.wiringHashes.end() ? 0 : wiring->second);
                setNotes(id, g);
            }
        }
        if (g.cacheValid && g.cacheKey == key) {
            // An operator that provides the scalp is asked again even on a hit, with no inputs, so
            // its kept outputs are those of the current context. The result serial does not
            // change.
            if (op.providesScalp()) g.cachedOutputs = op.evaluateOutputs(perNodeContext(id, context, scratch), {});
            auto time = lastEvaluationTimes_.find(id);
            // Reuse counts as no time in the last evaluation, while runTimes_ keeps what the last
            // real run took.
            if (time != lastEvaluationTimes_.end()) time->second = 0.0;
            outputs = g.cachedOutputs;
            return true;
        }
    }

    PendingNode next;
    next.id = id;
    next.node = &g;
    next.key = key;
    // Space for one value per slot; runNode adds empty ones if the operator expects more.
    next.values.reserve(g.inputSources.size());
    pending.push_back(std::move(next));
    return false;
}

// Runs one node whose inputs are gathered. It feeds the param inputs, settles the mode, runs the
// operator, works out what changed against the previous result, collects the notes and then stores
// the outputs. The node's previous result stays in g until the very end, because the change
// records and the final comparison need it.
std::vector<NodeValue> Graph::runNode(PendingNode& pending, const EvalContext& context, EvaluationScratch& scratch,
                                      ResultStore* store) {
    const uint32_t id = pending.id;
    GraphNode& g = *pending.node;
    Operator& op = *g.op;
    EvalContext nodeContext = perNodeContext(id, context, scratch);
    const uint64_t key = pending.key;
    const std::vector<PortSpec> inputPorts = op.inputs();
    const std::vector<PortSpec> outputPorts = op.outputs();
    const std::size_t n = inputPorts.size();
    std::vector<NodeValue>& values = pending.values;
    std::vector<std::shared_ptr<const StrandChanges>>& changes = pending.changes;
    std::vector<uint64_t>& serials = pending.serials;
    // The operator's own ports come first, then one slot per param input, so param input k is at n
    // + k. With 2 ports, 1 param input and only 2 values gathered, the lists grow to 3, and the
    // added slot counts as empty and unchanged.
    const std::size_t padded = n + g.paramInputs.size();
    if (values.size() < padded) {
        values.resize(padded);
        changes.resize(padded, unchangedRecord());
    }

    // Param inputs.
    ParamSet& params = op.params();
    ParamInputsScope inputsScope(params);
    for (std::size_t k = 0; k < g.paramInputs.size(); ++k) {
        const std::string& name = g.paramInputs[k];
        const NodeValue& value = values[n + k];
        if (auto field = fieldFromValue(&value)) {
            params.setFieldInput(name, field);
        } else if (auto ramp = rampFromValue(&value)) {
            params.setRampInput(name, ramp);
        } else if (auto uniform = uniformFromValue(&value)) {
            // A plain uniform becomes a constant field, unless the param is listed as overridden;
            // fields and ramps are fed regardless.
            if (!g.paramInputOverrides.count(name)) {
                if (auto constant = constantFieldFromValue(&uniform->value)) params.setFieldInput(name, constant);
            }
        }
    }

    // Mode decisions.
    const AffectMode affect = op.affectMode();
    const bool skipped = skippedIn(g, context.viewport);
    const bool handsOn = n >= 1 && !outputPorts.empty() && outputPorts[0].type == inputPorts[0].type;
    // Bypassing needs something to hand on: a first input of the first output's type that is not
    // empty. Otherwise the operator runs although the node is skipped or its affect is off.
    const bool bypass = (skipped || affect == AffectMode::Off) && handsOn && !isEmptyValue(values[0]);
    bool paramInputsUnchanged = true;
    for (std::size_t slot = n; slot < changes.size(); ++slot) {
        // A null record means the change is unknown, which counts as changed.
        if (!changes[slot] || !changes[slot]->nothingChanged()) paramInputsUnchanged = false;
    }
    // The param inputs have been fed by now, so they are cut off and the operator sees its own
    // ports only.
    values.resize(n);

    // Input kinds.
    for (std::size_t p = 0; p < n; ++p) {
        const PortSpec& port = inputPorts[p];
        if (port.type == PortType::Field) {
            if (auto uniform = uniformFromValue(&values[p])) {
                if (auto constant = constantFieldFromValue(&uniform->value)) values[p] = constant;
            }
        }
        const bool strandsPort = port.type == PortType::Strands;
        const bool guidesPort = port.type == PortType::Guides;
        // Strands and guides do not stand in for each other on these ports, so the mismatch is
        // reported here with the node and the port, before the operator gets the value. Curves
        // ports take part in neither test.
        if ((strandsPort && guidesFromValue(&values[p])) || (guidesPort && strandsFromValue(&values[p]))) {
            throw GraphError((g.label.empty() ? std::string() : "node '" + g.label + "': ") + op.typeName() +
                             " input '" + port.name + "' takes " + (strandsPort ? "strands" : "guides") + " but gets " +
                             nodeValueWord(values[p]) + " from the node before it");
        }
    }

    // An operator with curves in and out that is given guides works on them as strands, and its
    // results are turned back into guides after the run.
    const bool guidesMode = !outputPorts.empty() && outputPorts[0].type == PortType::Curves && n > 0 &&
                            inputPorts[0].type == PortType::Curves && guidesFromValue(&values[0]) != nullptr;
    // Taken before the conversion below, so a bypass hands on the very value that came in, and the
    // pass-through test compares against it.
    const NodeValue first = n > 0 ? values[0] : NodeValue{};
    if (guidesMode && !bypass)
        values[0] = std::shared_ptr<const StrandSet>(strandsFromGuides(*guidesFromValue(&first)));

    uint64_t wiring = 0;
    {
        auto found = scratch.wiringHashes.find(id);
        if (found != scratch.wiringHashes.end()) wiring = found->second;
    }
    // An incremental run builds on the previous result, so the node's own setup must match that of
    // the last run. An equal wiring hash says that params and connections are the same and only
    // the input values may have changed. Param inputs are tested separately, as their contents are
    // not in that hash.
    const bool candidate = !store && incrementalEvaluation() && g.cacheValid && wiring == g.wiringHash && !bypass &&
                           !guidesMode && paramInputsUnchanged && g.cachedOutputs.size() == outputPorts.size();
    const bool multi = outputPorts.size() >= 2;

    NotesSink sink;
    // Points at a local, so the caller's sink is put back before this function returns.
    nodeContext.notesSink = &sink;
    // The tile sets the run reads: a tile that cannot be read samples as
    // zeros, and the node says which and why.
    const TileSetReads tileSets;
    const auto start = std::chrono::steady_clock::now();

    std::vector<NodeValue> outputs;
    std::vector<std::shared_ptr<const StrandChanges>> runChanges;
    bool passedThrough = false;
    bool incremental = false;
    bool passThroughStep = false;

    bool instancesChanged = false;
    for (std::size_t p = 0; p < n && p < changes.size(); ++p) {
        if (changes[p] && changes[p]->instancesChanged) instancesChanged = true;
    }

    if (bypass) {
        outputs.assign(outputPorts.size(), NodeValue{});
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            // Output 0 gets the first input, and so does each further output of the same type. For
            // a strands input and outputs of strands, field and strands, the field stays empty.
            if (i == 0 || outputPorts[i].type == inputPorts[0].type) outputs[i] = first;
        }
        passedThrough = true;
        passThroughStep = true;
    } else {
        // Mix is left out because only the full run below blends the result with its input; an
        // incremental result would go out unblended.
        if (candidate && affect != AffectMode::Mix && !instancesChanged) {
            // The incremental attempt: the previous result is moved into the
            // operator's hands and whatever it leaves comes back to the cache.
            IncrementalInputs incrementalInputs;
            if (multi) {
                // From here until giveBack the node's kept outputs are gone, so nothing in between
                // may read g.cachedOutputs.
                incrementalInputs.previousOutputs = std::move(g.cachedOutputs);
            } else {
                incrementalInputs.previous = std::move(g.cachedOutputs[0]);
            }
            incrementalInputs.hasPrevious = true;
            incrementalInputs.inputChanges.assign(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(n));
            // Deep copies, since the operator may overwrite the previous buffers in place and the
            // check needs them as they were. Merely sharing them would add a holder and keep the
            // operator from taking them.
            std::vector<NodeValue> check;
            if (verifyIncrementalRuns()) {
                if (multi) {
                    for (const NodeValue& v : incrementalInputs.previousOutputs) check.push_back(copyValueDeep(v));
                } else {
                    check.push_back(copyValueDeep(incrementalInputs.previous));
                }
            }
            std::vector<NodeValue> incrementalValues;
            std::vector<StrandChanges> incrementalChanges;
            bool handled = false;
            const auto giveBack = [&]() {
                if (multi) {
                    g.cachedOutputs = std::move(incrementalInputs.previousOutputs);
                } else {
                    g.cachedOutputs[0] = std::move(incrementalInputs.previous);
                }
            };
            try {
                if (multi) {
                    // Starts with a single placeholder; an operator that handles the run has to
                    // bring both lists to one entry per output, which is checked below.
                    incrementalValues.assign(1, NodeValue{});
                    incrementalChanges.assign(1, StrandChanges{});
                    handled = op.evaluateOutputsIncremental(nodeContext, values, &incrementalInputs, incrementalValues,
                                                            incrementalChanges);
                } else {
                    NodeValue out;
                    StrandChanges record;
                    handled = op.evaluateIncremental(nodeContext, values, &incrementalInputs, out, record);
                    incrementalValues.assign(1, std::move(out));
                    incrementalChanges.assign(1, std::move(record));
                }
            } catch (...) {
                giveBack();
                // If the points are still there, the previous result stays valid under its old
                // key. If they are gone, it must not be reused.
                if (lostPoints(g.cachedOutputs)) g.cacheValid = false;
                throw;
            }
            // Needed after success too, as the old outputs are compared with the new ones further
            // down, and after a refusal, when the full run follows.
            giveBack();
            if (handled) {
                if (incrementalValues.size() != outputPorts.size() || incrementalChanges.size() != outputPorts.size())
                    throw GraphError(op.typeName() + " made " + std::to_string(incrementalValues.size()) +
                                     " values incrementally for " + std::to_string(outputPorts.size()) + " outputs");
                ++incrementalCount_;
                if (verifyIncrementalRuns()) {
                    std::unique_ptr<Operator> fresh;
                    const OperatorRegistry& registry = OperatorRegistry::builtin();
                    if (registry.contains(op.typeName())) {
                        fresh = registry.create(op.typeName());
                        fresh->params() = op.params();
                        fresh->setVersion(op.effectiveVersion());
                        fresh->setLabel(op.label());
                    }
                    // A newly made operator carries over nothing that op remembers from earlier
                    // runs, so the full result is independent of it. A type the registry does not
                    // hold is checked with op itself.
                    Operator& checker = fresh ? *fresh : op;
                    const std::vector<NodeValue> full = checker.evaluateOutputs(nodeContext, values);
                    for (std::size_t i = 0; i < incrementalValues.size(); ++i) {
                        // An empty text means that the incremental result and its change record
                        // agree with the full run; anything else stops the evaluation with the
                        // output's name.
                        const std::string text =
                            verifyIncremental(incrementalValues[i], i < full.size() ? full[i] : NodeValue{},
                                              i < check.size() ? check[i] : NodeValue{}, &incrementalChanges[i]);
                        if (!text.empty())
                            throw GraphError(op.typeName() + " evaluated incrementally: " +
                                             (multi ? "output '" + outputPorts[i].name + "': " : std::string()) + text);
                    }
                }
                outputs = std::move(incrementalValues);
                // Downstream runs take a record's strands one per worker: a
                // strand named twice would be written by two at once.
                for (StrandChanges& record : incrementalChanges) {
                    std::vector<uint32_t> distinct;
                    if (detail::withoutRepeats(record.strands, distinct)) record.strands = std::move(distinct);
                    runChanges.push_back(std::make_shared<const StrandChanges>(std::move(record)));
                }
                incremental = true;
            }
        }
        if (!incremental) {
            outputs = op.evaluateOutputs(nodeContext, values);
            if (outputs.size() != outputPorts.size())
                throw GraphError(op.typeName() + " made " + std::to_string(outputs.size()) + " values for " +
                                 std::to_string(outputPorts.size()) + " outputs");
            if (affect == AffectMode::Mix && n > 0 && !outputs.empty()) {
                const std::shared_ptr<const StrandSet> in = strandsFromValue(&values[0]);
                const std::shared_ptr<const StrandSet> out = strandsFromValue(&outputs[0]);
                // An operator that returned its input changed nothing, so there is nothing to
                // blend.
                if (in && out && in != out) {
                    ScalarField field(op.params(), "affect", contextScalp(context), nullptr);
                    std::shared_ptr<StrandSet> mixed = applyAffect(in, out, field);
                    if (mixed) {
                        std::shared_ptr<const StrandSet> blended = std::move(mixed);
                        op.reuseCache(out, blended);
                        outputs[0] = blended;
                    } else {
                        nodeContext.note(
                            "affect is not applied: this node changes how many strands or points there are");
                    }
                }
            }
            // The operator ran but gave back its first input. With converted guides this cannot be
            // told, since it worked on a strands copy.
            passedThrough = !guidesMode && !outputs.empty() && !isEmptyValue(first) && sameValue(outputs[0], first);
            if (passedThrough) {
                passThroughStep = true;
            } else if (candidate && changeDetection()) {
                bool known = true;
                for (std::size_t p = 0; p < n; ++p) {
                    // When an input changed as a whole or in an unknown way, the comparison is
                    // left out and the change stays unknown.
                    if (!changes[p] || changes[p]->all) known = false;
                }
                if (known) {
                    for (std::size_t i = 0; i < outputs.size(); ++i) {
                        const std::shared_ptr<const StrandSet> before =
                            i < g.cachedOutputs.size() ? strandsFromValue(&g.cachedOutputs[i]) : nullptr;
                        runChanges.push_back(compareStrands(before, strandsFromValue(&outputs[i])));
                    }
                }
            }
        }
    }

    // If the output was the first input both last time and now, it changed exactly as that input
    // did. g.passedThrough still describes the previous run here; if that run made a result of its
    // own, the input's record would not describe the step from it.
    if (passThroughStep && g.passedThrough && (runChanges.empty() || !runChanges[0])) {
        if (runChanges.empty()) runChanges.resize(1);
        runChanges[0] = n > 0 ? changes[0] : nullptr;
    }

    // Finishing the run.
    if (guidesMode && !bypass) {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (outputPorts[i].type != PortType::Curves) continue;
            if (auto strands = strandsFromValue(&outputs[i]))
                outputs[i] = std::shared_ptr<const GuideSet>(guidesFromStrands(*strands));
        }
    }
    // Cleared before op.note is called, so the note is written from params without the run's
    // inputs.
    params.clearInputs();
    const double ms =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
        1000000.0;
    lastEvaluationTimes_[id] = ms;
    runTimes_[id] = ms;
    {
        const std::shared_ptr<const StrandChanges> firstRecord = runChanges.empty() ? nullptr : runChanges[0];
        std::string word;
        // Gives words such as "bypass", "incremental 2" for two changed strands, "full all" for a
        // run whose record covers everything, or plain "full" when there is no record.
        if (bypass)
            word = "bypass";
        else if (incremental)
            word = "incremental " + changeWord(firstRecord);
        else if (firstRecord)
            word = "full " + changeWord(firstRecord);
        else
            word = "full";
        evaluationWords_[id] = word;
    }
    // Brings pointsKept in line with the actual strands, old against new, whatever the record
    // said. Without a record, kept points get a record that marks all strands as changed but the
    // points as kept.
    if (!store && g.cacheValid) {
        const std::size_t count = std::min(outputs.size(), g.cachedOutputs.size());
        for (std::size_t i = 0; i < count; ++i) {
            const std::shared_ptr<const StrandSet> next = strandsFromValue(&outputs[i]);
            const std::shared_ptr<const StrandSet> old = strandsFromValue(&g.cachedOutputs[i]);
            if (!next || next == old) continue;
            const bool kept = keepsPoints(old, next);
            const std::shared_ptr<const StrandChanges> record = i < runChanges.size() ? runChanges[i] : nullptr;
            const bool current = record ? record->pointsKept : false;
            if (current != kept) {
                // Records are shared and const, and runChanges[0] may be the very record of an
                // input, so a copy is corrected instead.
                StrandChanges copy = record ? *record : StrandChanges{true, {}, false, false};
                copy.pointsKept = kept;
                if (runChanges.size() <= i) runChanges.resize(i + 1);
                runChanges[i] = std::make_shared<const StrandChanges>(std::move(copy));
            }
        }
    }
    if (bypass) {
        // A bypassed operator did not run, so what an earlier run noted no longer applies.
        g.runNotes.clear();
        notes_.erase(id);
    } else {
        for (const std::string& failure : tileSets.failures()) nodeContext.note(failure);
        std::string text;
        {
            // Holds the sink's mutex while reading the texts, which are joined with "; " so that
            // two notes become "first; second".
            std::lock_guard<std::mutex> lock(sink.mutex);
            for (const std::string& part : sink.texts) {
                if (!text.empty()) text += "; ";
                text += part;
            }
        }
        const std::string own = op.note(nodeContext);
        if (!own.empty()) {
            if (!text.empty()) text += "; ";
            text += own;
        }
        // An incremental run keeps what the run before it noted; the param
        // problems are always the params' as they are now.
        if (!text.empty() || !incremental) g.runNotes = std::move(text);
        setNotes(id, g);
    }
    if (!g.paramControls.empty() || g.variesOverTime) {
        for (NodeValue& value : outputs) {
            const std::shared_ptr<const UniformValue> uniform = uniformFromValue(&value);
            if (uniform && !uniform->timeVarying) {
                // Uniform values are shared as const, so the mark goes on a copy; the value may
                // also be held by the node it came from.
                auto marked = std::make_shared<UniformValue>(*uniform);
                marked->timeVarying = true;
                value = std::shared_ptr<const UniformValue>(std::move(marked));
            }
        }
    }
    // Counts bypassed and incremental runs as well, but not reused results, so a test can tell
    // whether anything ran.
    ++evaluationCount_;
    nodeContext.notesSink = context.notesSink;

    if (store) {
        for (uint32_t source : g.inputSources) {
            if (source == 0) continue;
            // Lets a source's outputs go once its last connection has been served. A source wired
            // to two nodes starts at 2, stays after the first has run and is erased after the
            // second.
            if (--store->consumers[source] <= 0) store->outputs.erase(source);
        }
        auto consumers = store->consumers.find(id);
        // The node that was asked for has no consumers, so its outputs are only returned and not
        // stored.
        if (consumers != store->consumers.end() && consumers->second > 0) store->outputs[id] = outputs;
        return outputs;
    }

    // A run may come out the same under a new key. The serial, the previous serial and the change
    // records then stay as they were, so nodes below see no new result.
    bool equal = g.cacheValid && g.cachedOutputs.size() == outputs.size();
    for (std::size_t i = 0; equal && i < outputs.size(); ++i) equal = sameValue(outputs[i], g.cachedOutputs[i]);
    if (!equal) {
        g.previousSerial = g.cacheValid ? g.resultSerial : 0;
        // The records describe the step from previousSerial to resultSerial. Without a valid
        // earlier result there is no such step, so the serial is 0 and the list empty.
        g.outputChanges = g.cacheValid ? runChanges : std::vector<std::shared_ptr<const StrandChanges>>{};
        g.resultSerial = nextResultSerial();
    }
    // Key, outputs and wiring are written together at the end, after the steps that can throw in
    // the operator, so a failed run does not leave a new key on old outputs.
    g.cacheKey = key;
    g.cachedOutputs = outputs;
    g.cacheValid = true;
    g.wiringHash = wiring;
    g.inputSerials = std::move(serials);
    g.passedThrough = passedThrough;
    return outputs;
}

}  // namespace quorvane
