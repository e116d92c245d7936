/*
 * Evaluates a graph at time 0 on the scalp's rest shape and uses the resulting strands to give
 * instances their rest lengths and distances. RestEvaluator::evaluate prepares scalp, hierarchy,
 * part lines and flow field, keeping what it builds under a hash key until that key changes, then
 * runs the graph and passes its strands to fitInstancesToRest. The scalp has to come first,
 * because its content hash goes into the other keys. Strands that need no rest data, or for which
 * no rest strands are found, come back as the same pointer.
 */
#include <quorvane/session/rest_evaluator.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/session/external_inputs.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <unordered_map>

namespace quorvane {
namespace {

bool usesRest(const InstanceSet::Instance& instance) {
    return instance.pinToRest || instance.fitStrand || instance.onSkin;
}

}  // namespace

// The input is shared and const, so the instance set and the strand set are both copied before
// anything is written. An instance whose strand id is missing from the rest ends with -1 in the
// fields it uses.
std::shared_ptr<const StrandSet> fitInstancesToRest(const std::shared_ptr<const StrandSet>& strands,
                                                    const StrandSet& rest) {
    if (!strands || !strands->instances() || !strands->instances()->needsRest()) return strands;
    std::unordered_map<uint64_t, std::size_t, IdHash> restIndex;
    const std::vector<uint64_t>& ids = rest.ids();
    for (std::size_t i = ids.size(); i-- > 0;) restIndex[ids[i]] = i;  // the first index of an id wins
    std::unordered_map<uint64_t, float, IdHash> lengths;
    const auto restLength = [&](uint64_t id) {
        const auto known = lengths.find(id);
        if (known != lengths.end()) return known->second;
        // -1 stands for an id the rest lacks, 0 for a strand of fewer than two points. The loop
        // below skips negatives only, so a one-point strand still yields a length of 0.
        float length = -1.0f;
        const auto at = restIndex.find(id);
        if (at != restIndex.end()) {
            const std::size_t n = rest.strandPointCount(at->second);
            length = n < 2 ? 0.0f : polylineLength(rest.strandPoints(at->second), n);
        }
        lengths.emplace(id, length);
        return length;
    };
    auto fitted = std::make_shared<InstanceSet>(*strands->instances());
    for (InstanceSet::Instance& instance : fitted->instances) {
        if (!usesRest(instance)) continue;
        // Reset before the lookup, so that a value copied from the input can't survive when its
        // strand is gone from the rest.
        if (instance.pinToRest) instance.restDistance = -1.0f;
        if (instance.fitStrand || instance.onSkin) instance.restLength = -1.0f;
        const float length = restLength(instance.strand);
        if (length < 0.0f) continue;
        // The clamp keeps the distance on the strand: with a length of 8, t = 0.25 gives 2 and t =
        // 1.5 gives 8.
        if (instance.pinToRest) instance.restDistance = length * std::min(std::max(instance.t, 0.0f), 1.0f);
        if (instance.fitStrand || instance.onSkin) instance.restLength = length;
    }
    auto copy = std::make_shared<StrandSet>(*strands);
    copy->setInstances(std::move(fitted));
    return copy;
}

// Only the graph's cache and the intermediates setting come from `replaced`, which may be null.
// The placed inputs and the last value are not carried over.
RestEvaluator::RestEvaluator(std::unique_ptr<GraphDocument> graph, const RestEvaluator* replaced)
    : graph_(std::move(graph)) {
    if (replaced) {
        graph_->graph.adoptCache(replaced->graph_->graph);
        setCacheIntermediates(replaced->cacheIntermediates_);
    }
}

RestEvaluator::~RestEvaluator() = default;

void RestEvaluator::setCacheIntermediates(bool on) {
    cacheIntermediates_ = on;
    graph_->graph.setCacheIntermediates(on);
}

std::shared_ptr<const StrandSet> RestEvaluator::evaluate(const std::shared_ptr<const StrandSet>& strands,
                                                         const std::string& viewNode, const RestInputs& inputs,
                                                         const EvalContext& context) {
    if (!strands || !strands->instances() || !strands->instances()->needsRest()) return strands;
    uint32_t node = 0;
    if (!viewNode.empty()) {
        const auto named = graph_->names.find(viewNode);
        if (named == graph_->names.end()) return strands;
        node = named->second;
    } else {
        node = graph_->outputNode();
    }

    if (inputs.scalp) {
        const uint64_t key = inputs.scalp->restHash();
        // The null test matters after a call without a scalp, which resets scalp_ but leaves
        // scalpKey_ as it was.
        if (!scalp_ || key != scalpKey_) {
            scalp_ = inputs.scalp->hasRest()
                         ? std::make_shared<const ScalpMesh>(inputs.scalp->withPoints(inputs.scalp->restPoints))
                         : inputs.scalp;
            scalpKey_ = key;
        }
    } else {
        scalp_.reset();
    }
    const uint64_t stamp = scalp_ ? scalp_->contentHash : 0;

    std::shared_ptr<const GuideHierarchy> hierarchy;
    if (inputs.hierarchy) {
        // The hierarchy is passed on untouched only if the caller asks for that and the scalp has
        // no rest pose. Otherwise a copy is evaluated on scalp_, since the input is const.
        if (!inputs.hierarchyAsGiven || (inputs.scalp && inputs.scalp->hasRest())) {
            const uint64_t key = hashCombine(inputs.hierarchy->changeHash(), stamp);
            if (!hierarchy_ || key != hierarchyKey_) {
                auto placed = std::make_shared<GuideHierarchy>(*inputs.hierarchy);
                placed->evaluate(scalp_.get());
                hierarchy_ = std::move(placed);
                hierarchyKey_ = key;
            }
            hierarchy = hierarchy_;
        } else {
            hierarchy = inputs.hierarchy;
        }
    }
    std::shared_ptr<const PartLines> partLines;
    if (!inputs.parts.empty() && scalp_) {
        const uint64_t key = hashCombine(inputs.parts.contentHash(), stamp);
        if (!partLines_ || key != partLinesKey_) {
            partLines_ = makePartLines(inputs.parts, *scalp_);
            partLinesKey_ = key;
        }
        partLines = partLines_;
    }
    std::shared_ptr<const FlowField> flowField;
    if (!inputs.flow.empty() && scalp_) {
        const uint64_t key = hashCombine(inputs.flow.contentHash(), stamp);
        if (!flowField_ || key != flowFieldKey_) {
            flowField_ = std::make_shared<const FlowField>(inputs.flow, *scalp_);
            flowFieldKey_ = key;
        }
        flowField = flowField_;
    }

    ExternalInputs externals;
    makeExternalInputs(externals, scalp_, inputs.guides, hierarchy, partLines, flowField);
    addControlInputs(externals, inputs.controls);
    addMapsInput(externals, inputs.maps);
    EvalContext restContext = context;
    // With the time fixed at 0, calls at 12.5 and 13 get the same key if all else is equal.
    restContext.time = 0.0;
    restContext.buildCards = false;
    restContext.externals = &externals;
    const uint64_t key = hashCombine(hashCombine(restContext.hash(), hashExternalInputs(externals)), node);

    // The value kept here answers a repeated key only while cacheIntermediates_ is off. With it
    // on, the graph is asked again, and evaluations_ rises only if the graph's own count moved.
    if (!(cacheIntermediates_ == false && hasValue_ && key == valueKey_)) {
        const uint64_t before = graph_->graph.evaluationCount();
        value_ = graph_->graph.evaluate(node, restContext);
        if (graph_->graph.evaluationCount() != before) ++evaluations_;
        valueKey_ = key;
        hasValue_ = true;
    }
    const auto restStrands = strandsFromValue(&value_);
    if (!restStrands) return strands;
    // Compared by pointer, not by content. Holding both shared pointers keeps the old sets alive,
    // so a new set can't turn up at the same address and be taken for them.
    if (strands != fittedFrom_ || restStrands != fittedRest_ || !fitted_) {
        fitted_ = fitInstancesToRest(strands, *restStrands);
        fittedFrom_ = strands;
        fittedRest_ = restStrands;
    }
    return fitted_;
}

}  // namespace quorvane
