/*
 * Computes the key that decides whether a node's cached result still holds, and copies a graph
 * together with its cached results. A key is asked for at one node and recursion carries the
 * request up to the sources, folding type, params, outside inputs and upstream keys into one hash.
 * The scratch carries finished keys and wiring hashes through that walk. The copy takes over keys,
 * outputs and serials together, so that its nodes can answer from the cache at once.
 */
#include <quorvane/graph.h>

#include <quorvane/expression_context.h>
#include <quorvane/hash.h>
#include <quorvane/operator_registry.h>
#include <quorvane/paths.h>
#include <quorvane/scalp_history.h>
#include <quorvane/texture.h>

namespace quorvane {

// Covers what the params point at outside themselves, since their own values are hashed separately
// by cacheKeyOf. The result stays 0 when no param adds anything.
uint64_t paramsContextHash(const ParamSet& params, const EvalContext& context) {
    uint64_t h = 0;
    for (const auto& entry : params.values()) {
        if (entry.first == "expression") {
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
                // This continue belongs to the for loop, so an attribute map skips the scalp hash
                // below, while the sources that end in break go on to it.
                continue;
            case MapRef::Source::Texture:
                // The path stays the same when an image is saved again, so the file's stamp is
                // what can move the key.
                h = hashCombine(h, imageFileStamp(resolvePath(map->name)));
                break;
            case MapRef::Source::ColorSet:
                h = hashCombine(h, contextColorSetHash(context, map->name));
                break;
            case MapRef::Source::Guide:
                break;
        }
        const ExternalInputs::Entry* scalp = context.external("scalp");
        h = hashCombine(h, scalp ? scalp->hash : 0);
    }
    return h;
}

uint64_t Graph::cacheKeyOf(uint32_t id, const EvalContext& context, EvaluationScratch& scratch) const {
    auto memo = scratch.keys.find(id);
    // A node reached along several paths is hashed once per scratch, which keeps diamonds in the
    // graph from multiplying the work.
    if (memo != scratch.keys.end()) return memo->second;
    const GraphNode& g = node(id);
    const Operator& op = *g.op;
    uint64_t h = hashCombineString(context.hash(), op.typeName());
    const bool skipped = skippedIn(g, context.viewport);
    h = hashCombine(h, skipped ? 11663957u : 0u);
    const std::vector<PortSpec> inputs = op.inputs();
    uint64_t key = 0;
    // A skipped node hands its first input on, so its key needs only that source's key and output
    // index, and its own params stay out. If the types differ or slot 0 is empty there is nothing
    // to hand on, and the full key below is used, still marked as skipped through h.
    if (skipped && !inputs.empty() && op.output().type == inputs[0].type && !g.inputSources.empty() &&
        g.inputSources[0] != 0) {
        const uint64_t o0 = g.inputOutputs.empty() ? 0 : g.inputOutputs[0];
        scratch.wiringHashes[id] = hashCombine(h, o0 + 199);
        key = hashCombine(h, cacheKeyOf(g.inputSources[0], context, scratch));
        if (o0 != 0) key = hashCombine(key, o0 + 199);
    } else {
        key = hashCombine(h, hashParamSet(op.params()));
        // The version is mixed in only where the effective one differs from the operator's own.
        if (op.effectiveVersion() != op.version())
            key = hashCombine(key, static_cast<uint32_t>(static_cast<uint32_t>(op.effectiveVersion()) + 0x7E5000u));
        key = hashCombine(key, op.cacheSalt());
        key = hashCombine(key, op.contextHash(perNodeContext(id, context, scratch)));
        key = hashCombine(key, paramsContextHash(op.params(), context));
        for (const std::string& name : op.externalInputs()) {
            key = hashCombineString(key, name);
            const ExternalInputs::Entry* entry = context.external(name);
            // The name went in just above, so a missing entry still leaves its mark, with 0 in
            // place of a hash.
            key = hashCombine(key, entry ? op.externalInputHash(name, *entry) : 0);
        }
        const std::size_t slots = g.inputSources.size();
        uint64_t w = hashCombine(key, slots);
        for (std::size_t slot = 0; slot < slots; ++slot) {
            const bool connected = g.inputSources[slot] != 0;
            w = hashCombine(w, connected ? g.inputOutputs[slot] + 20743 : 0);
        }
        // The wiring hash is taken before any upstream key is mixed in. It records this node's own
        // state, which slots are connected and to which outputs, so it holds still when only
        // something upstream changes.
        scratch.wiringHashes[id] = w;
        for (std::size_t slot = 0; slot < slots; ++slot) {
            const uint32_t source = g.inputSources[slot];
            // An empty slot still combines a 0, which keeps the slots in position: the same source
            // in slot 0 or in slot 1 feeds a different sequence into the key.
            key = hashCombine(key, source != 0 ? cacheKeyOf(source, context, scratch) : 0);
            if (source != 0 && g.inputOutputs[slot] != 0) key = hashCombine(key, g.inputOutputs[slot] + 199);
        }
    }
    scratch.keys[id] = key;
    return key;
}

// Operators are built anew by type name, so a graph holding a type that the builtin registry lacks
// cannot be copied and throws GraphError.
Graph::Graph(const Graph& source) : Graph() {
    const OperatorRegistry& registry = OperatorRegistry::builtin();
    for (const auto& entry : source.nodes_) {
        const GraphNode& from = entry.second;
        const std::string typeName = from.op->typeName();
        if (!registry.contains(typeName)) throw GraphError("unknown operator type '" + typeName + "'");
        std::unique_ptr<Operator> op = registry.create(typeName);
        op->params() = from.op->params();
        // Has to come after the assignment above, which replaces the params as a whole.
        op->params().clearInputs();
        // cacheKeyOf depends on the effective version, so the copy needs the same one for the
        // cacheKey copied below to match again.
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
        copy.cacheKey = from.cacheKey;
        copy.cacheValid = from.cacheValid;
        copy.cachedOutputs = from.cachedOutputs;
        copy.resultSerial = from.resultSerial;
        copy.wiringHash = from.wiringHash;
        copy.inputSerials = from.inputSerials;
        copy.outputChanges = from.outputChanges;
        copy.previousSerial = from.previousSerial;
        copy.passedThrough = from.passedThrough;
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
    // Nodes keep their ids in the copy, so the id counter has to come along, or a node added later
    // could be given an id already in use.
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
