/*
 * Makes the 64-bit keys that tell whether a node's kept result still holds, and copies a graph
 * along with such results. A key takes in the node's own part first (context, operator type,
 * params, external inputs) and then the keys of its sources, so a change upstream shows in the
 * nodes that read it. Finished keys are remembered by node id in an EvaluationScratch, beside a
 * wiring hash that leaves the sources' keys out. A scratch therefore fits one graph in one state
 * under one context; once a param, a connection or the context changes, a new one is needed.
 */
#include <quorvane/graph/graph.h>

#include <quorvane/graph/expression_context.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/image/texture.h>

namespace quorvane {

// Hashes what the params read from the context, so that equal params under different contexts can
// be told apart; the params' own values go through hashParamSet instead. A set without expressions
// or maps gives 0.
uint64_t paramsContextHash(const ParamSet& params, const EvalContext& context) {
    uint64_t h = 0;
    for (const auto& entry : params.values()) {
        if (entry.first == "expression") {
            // Only a string counts here. An "expression" param of another type adds nothing, and
            // the continue below keeps it from being looked at as a map.
            if (const std::string* text = std::get_if<std::string>(&entry.second)) {
                const uint64_t e = expressionContextHash(*text, context);
                if (e != 0) h = hashCombine(h, e);
            }
            continue;
        }
        const MapRef* map = std::get_if<MapRef>(&entry.second);
        if (!map) continue;
        switch (map->source) {
            case MapRef::Source::Expression: {
                const uint64_t e = expressionContextHash(map->name, context);
                if (e != 0) h = hashCombine(h, e);
                break;
            }
            case MapRef::Source::Attribute:
                // Goes straight to the next param, past the scalp fold after the switch, while the
                // other sources break and reach it. That is why an attribute map on its own leaves
                // the hash at 0.
                continue;
            case MapRef::Source::Texture:
                h = hashCombine(h, imageFileStamp(resolvePath(map->name)));
                break;
            case MapRef::Source::ColorSet:
                h = hashCombine(h, contextColorSetHash(context, map->name));
                break;
            case MapRef::Source::Guide:
                break;
        }
        const ExternalInputs::Entry* scalp = context.external("scalp");
        // Reached once per map that is not an attribute, a guide map included, which adds nothing
        // else. Without a scalp a 0 is folded in.
        h = hashCombine(h, scalp ? scalp->hash : 0);
    }
    return h;
}

// Each node finished on the way is remembered as well, so a source shared by several nodes is
// hashed once. evaluateOutputs later reads scratch.keys as the set of nodes its result depended
// on.
uint64_t Graph::cacheKeyOf(uint32_t id, const EvalContext& context, EvaluationScratch& scratch) const {
    auto memo = scratch.keys.find(id);
    if (memo != scratch.keys.end()) return memo->second;

    // A node's key folds in the keys of its sources. They are walked depth
    // first with an explicit stack, each node's own part hashed on the way
    // down and its sources' keys folded in slot order on the way back.
    struct Pending {
        uint32_t id;
        const GraphNode* node;
        uint64_t key;       // so far
        uint64_t passHash;  // the node's own hash when it hands its first input on
        // Moves on only after the source's key is folded, so a node interrupted to visit a source
        // resumes at the same slot.
        std::size_t slot;   // the next source to fold in
        bool passesThrough;
    };
    std::vector<Pending> pending;
    const auto begin = [&](uint32_t n) {
        const GraphNode& g = node(n);
        const Operator& op = *g.op;
        uint64_t h = hashCombineString(context.hash(), op.typeName());
        const bool skipped = skippedIn(g, context.viewport);
        h = hashCombine(h, skipped ? 11663957u : 0u);
        const std::vector<PortSpec> inputs = op.inputs();
        // A skipped node that can hand on its first input is keyed by h and that source's key
        // alone. Its params, version and other inputs stay out, so editing them does not change
        // the key. With slot 0 unconnected or the types different, the full key below is made.
        if (skipped && !inputs.empty() && op.output().type == inputs[0].type && !g.inputSources.empty() &&
            g.inputSources[0] != 0) {
            const uint64_t o0 = g.inputOutputs.empty() ? 0 : g.inputOutputs[0];
            scratch.wiringHashes[n] = hashCombine(h, o0 + 199);
            pending.push_back(Pending{n, &g, 0, h, 0, true});
            return;
        }
        uint64_t key = hashCombine(h, hashParamSet(op.params()));
        // Folded only when it departs from the operator's own version. For an operator at version
        // 2, setting 2 keeps the key it had unset, while setting 1 gives a different one.
        if (op.effectiveVersion() != op.version())
            key = hashCombine(key, static_cast<uint32_t>(static_cast<uint32_t>(op.effectiveVersion()) + 0x7E5000u));
        key = hashCombine(key, op.cacheSalt());
        key = hashCombine(key, op.contextHash(perNodeContext(n, context, scratch)));
        key = hashCombine(key, paramsContextHash(op.params(), context));
        for (const std::string& name : op.externalInputs()) {
            key = hashCombineString(key, name);
            const ExternalInputs::Entry* entry = context.external(name);
            key = hashCombine(key, entry ? op.externalInputHash(name, *entry) : 0);
        }
        const std::size_t slots = g.inputSources.size();
        uint64_t w = hashCombine(key, slots);
        for (std::size_t slot = 0; slot < slots; ++slot) {
            const bool connected = g.inputSources[slot] != 0;
            // The offset keeps a slot wired to output 0, which folds 20743, apart from an empty
            // slot, which folds 0. No source key enters w, so it stays the same when only upstream
            // results change; runNode relies on this to try an incremental run.
            w = hashCombine(w, connected ? g.inputOutputs[slot] + 20743 : 0);
        }
        scratch.wiringHashes[n] = w;
        pending.push_back(Pending{n, &g, key, 0, 0, false});
    };

    begin(id);
    uint64_t done = 0;  // the key last finished, for the node below it
    bool haveDone = false;
    while (!pending.empty()) {
        Pending& top = pending.back();
        const GraphNode& g = *top.node;
        // The key of the top node's source, computed or remembered; false when
        // the source had to be pushed first.
        const auto sourceKey = [&](uint32_t source, uint64_t& out) {
            // The source pushed for this slot has just finished. The flag is cleared at once, or
            // the next slot would take the same key for its own source.
            if (haveDone) {
                haveDone = false;
                out = done;
                return true;
            }
            auto known = scratch.keys.find(source);
            if (known != scratch.keys.end()) {
                out = known->second;
                return true;
            }
            begin(source);
            return false;
        };
        uint64_t sourceValue = 0;
        if (top.passesThrough) {
            if (!sourceKey(g.inputSources[0], sourceValue)) continue;
            const uint64_t o0 = g.inputOutputs.empty() ? 0 : g.inputOutputs[0];
            top.key = hashCombine(top.passHash, sourceValue);
            // Output 0 adds nothing, while output 2 folds 201, so two outputs of one source give
            // different keys.
            if (o0 != 0) top.key = hashCombine(top.key, o0 + 199);
        } else {
            bool descended = false;
            while (top.slot < g.inputSources.size()) {
                const std::size_t slot = top.slot;
                const uint32_t source = g.inputSources[slot];
                if (source == 0) {
                    top.key = hashCombine(top.key, 0);
                } else {
                    // top may move when the source is pushed; it is not used again then.
                    if (!sourceKey(source, sourceValue)) {
                        descended = true;
                        break;
                    }
                    top.key = hashCombine(top.key, sourceValue);
                    if (g.inputOutputs[slot] != 0) top.key = hashCombine(top.key, g.inputOutputs[slot] + 199);
                }
                ++top.slot;
            }
            if (descended) continue;
        }
        scratch.keys[top.id] = top.key;
        done = top.key;
        haveDone = true;
        pending.pop_back();
    }
    return done;
}

// Operators are made anew by type name, so a type the registry does not hold throws and no copy
// comes about. Node ids stay the same in both graphs.
Graph::Graph(const Graph& source) : Graph() {
    const OperatorRegistry& registry = OperatorRegistry::builtin();
    for (const auto& entry : source.nodes_) {
        const GraphNode& from = entry.second;
        const std::string typeName = from.op->typeName();
        if (!registry.contains(typeName)) throw GraphError("unknown operator type '" + typeName + "'");
        std::unique_ptr<Operator> op = registry.create(typeName);
        op->params() = from.op->params();
        // Inputs fed to the params belong to a single run and must not travel with the copy.
        op->params().clearInputs();
        op->setVersion(from.op->effectiveVersion());
        op->setLabel(from.op->label());
        op->adoptCache(*from.op);
        GraphNode copy;
        copy.op = std::move(op);
        copy.inputSources = from.inputSources;
        copy.inputOutputs = from.inputOutputs;
        copy.paramInputs = from.paramInputs;
        copy.paramControls = from.paramControls;
        copy.controlOverrides = from.controlOverrides;
        copy.paramInputOverrides = from.paramInputOverrides;
        copy.variesOverTime = from.variesOverTime;
        copy.bypassed = from.bypassed;
        copy.evaluationMode = from.evaluationMode;
        copy.label = from.label;
        copy.runNotes = from.runNotes;
        copy.cacheKey = from.cacheKey;
        copy.cacheValid = from.cacheValid;
        copy.cachedOutputs = from.cachedOutputs;
        copy.resultSerial = from.resultSerial;
        copy.wiringHash = from.wiringHash;
        copy.inputSerials = from.inputSerials;
        copy.outputChanges = from.outputChanges;
        copy.previousSerial = from.previousSerial;
        copy.passedThrough = from.passedThrough;
        // The use serial is not carried over, so the copy counts use from its own evaluations.
        copy.lastUsed = 0;
        copy.previewFreeOutputs = from.previewFreeOutputs;
        copy.previewSources = from.previewSources;
        copy.previewIndexMap = from.previewIndexMap;
        copy.stripSerial = from.stripSerial;
        copy.previousStripSerial = from.previousStripSerial;
        copy.previewHash = from.previewHash;
        copy.previousPreviewHash = from.previousPreviewHash;
        nodes_.emplace(entry.first, std::move(copy));
    }
    // The ids were taken over above, so the next free one has to follow, or a new node could be
    // given an id in use.
    nextId_ = source.nextId_;
    lastEvaluationTimes_ = source.lastEvaluationTimes_;
    runTimes_ = source.runTimes_;
    evaluationWords_ = source.evaluationWords_;
    notes_ = source.notes_;
    stash_ = source.stash_;
    cacheIntermediates_ = source.cacheIntermediates_;
    cacheLimit_ = source.cacheLimit_;
}

}  // namespace quorvane
