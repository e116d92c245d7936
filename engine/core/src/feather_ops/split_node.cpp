/*
 * Deals the strands of one set out to four outputs by weighted shares, each strand landing in
 * exactly one of them. makeRule turns the params into cumulative bounds, outputOf places one
 * strand among them, and a full run gathers ascending member lists and builds a set for each
 * output. The lists and weak references to the outputs are kept under the node's mutex. An
 * incremental run checks that the outputs handed to it are the ones the lists describe, re-sorts
 * the listed strands alone, then patches, rebuilds or hands on each output. Where it declines, it
 * does so before it changes the cache.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/editable_strands.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_arrays_ask.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/float_range.h"

namespace quorvane {

namespace {

// Mixed with the seed before hashing. Another value would send strands to other outputs in every
// random split.
constexpr uint64_t kSplitSalt = 0x5b11;
constexpr std::size_t kOutputs = 4;

using MemberLists = std::array<std::vector<uint32_t>, kOutputs>;

// What a later incremental run needs: the lists of input indices per output and the outputs built
// from them. The outputs are held weakly, so the cache neither keeps their memory alive nor counts
// as a holder when their buffers may be taken over.
struct SplitCache {
    std::array<std::weak_ptr<const StrandSet>, kOutputs> outputs;
    std::shared_ptr<const MemberLists> members;
};

// The params resolved for one run. bounds are cumulative shares divided by their sum, so weights
// 1, 1, 0, 0 give 0.5, 1, 1, 1. lastOutput is the last output with a positive weight, -1 when
// there is none. select is null in random mode.
struct SplitRule {
    std::array<float, kOutputs> bounds{{0.0f, 0.0f, 0.0f, 0.0f}};
    int32_t lastOutput = -1;
    std::unique_ptr<ScalarField> select;
    uint64_t seed = 0;

    // Depends on the strand's ID or its select value and on the rule, not on the other strands'
    // places. That is what lets an incremental run ask again for the listed strands alone.
    int outputOf(const StrandSet& strands, std::size_t i) const {
        if (lastOutput < 0) return 0;
        float x;
        if (select) {
            x = select->at(strands, i);
            // A NaN is kept out of the clamp and stays NaN: it then fails each comparison below
            // and goes to lastOutput.
            if (!std::isnan(x)) x = std::min(std::max(x, 0.0f), 1.0f);
        } else {
            // The ID is hashed rather than the index, so removing or reordering other strands
            // leaves this one in its output.
            const uint64_t id = strands.ids()[i];
            const uint64_t h = id ^ ((seed ^ kSplitSalt) + kHashGoldenIncrement + (id << 6) + (id >> 2));
            x = unitFromHash(hash64(h));
        }
        float before = 0.0f;
        // Picks the first bound above x, so a value on a bound belongs to the next share: with
        // bounds 0.5, 1, 1, 1, 0.49 gives output 0 and 0.5 gives output 1. An output of weight 0
        // has the same bound as the one before it and is passed over.
        for (std::size_t k = 0; k < kOutputs; ++k) {
            if (bounds[k] > x && bounds[k] > before) return static_cast<int>(k);
            before = bounds[k];
        }
        // Reached when no bound lies above x: x is 1, x is NaN, or the bounds themselves are NaN
        // because no finite weight was positive.
        return lastOutput;
    }
};

PortSpec curves(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }

// A list as long as the input must name all its strands in order, since lists are ascending
// without repeats, so the input itself is shared instead of copied. For an empty input this holds
// for all four lists, and each output is the input.
std::shared_ptr<const StrandSet> outputOfList(const std::shared_ptr<const StrandSet>& strands,
                                              const std::vector<uint32_t>& list) {
    if (list.size() == strands->strandCount()) return strands;
    const std::vector<std::size_t> indices(list.begin(), list.end());
    return std::make_shared<const StrandSet>(strands->subset(indices));
}

class SplitOp final : public Operator {
public:
    std::string typeName() const override { return "Split"; }
    std::vector<PortSpec> inputs() const override { return {curves("strands")}; }
    PortSpec output() const override { return curves("a"); }
    std::vector<PortSpec> outputs() const override { return {curves("a"), curves("b"), curves("c"), curves("d")}; }
    // Makes all four outputs and returns the first; the cache is filled as in any full run.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        return evaluateOutputs(context, inputs).front();
    }
    std::vector<NodeValue> evaluateOutputs(const EvalContext& context, const std::vector<NodeValue>& inputs) override;
    bool evaluateOutputsIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                                    IncrementalInputs* incremental, std::vector<NodeValue>& out,
                                    std::vector<StrandChanges>& changes) override;
    // Takes over the lists of the operator this one replaces, so that its first incremental run
    // can still patch. The copy is made under the other node's lock and stored under this one's,
    // one after the other: holding both could deadlock two nodes adopting from each other. A cache
    // already filled here is kept.
    void adoptCache(Operator& previous) override {
        SplitOp* other = dynamic_cast<SplitOp*>(&previous);
        if (!other || other == this) return;
        SplitCache copy;
        {
            std::lock_guard<std::mutex> lock(other->mutex_);
            copy = other->cache_;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!cache_.members) cache_ = std::move(copy);
    }
    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec mode("mode", ParamValue{std::string("random")},
                       "random: each strand's output picked by its ID; map: by select");
        mode.choices = {"random", "map"};
        const auto weight = [](const char* name, double value, const char* output) {
            return ParamSpec(name, ParamValue{value}, std::string("Share of the strands sent to ") + output)
                .minimum(0)
                .softRange(0, 1)
                .notAnimatable();
        };
        // The weight defaults are repeated in makeRule as fallbacks and need to stay equal to
        // these. With the default weights, select's default of 1 sends each strand to b in map
        // mode.
        return {
            mode,
            weight("weightA", 1.0, "a"),
            weight("weightB", 1.0, "b"),
            weight("weightC", 0.0, "c"),
            weight("weightD", 0.0, "d"),
            ParamSpec("select", ParamValue{1.0},
                      "With mode map: a 0-1 value per strand, where it falls among the shares picks the output "
                      "(mappable: a painted map, a channel)")
                .range(0, 1)
                .notAnimatable()
                .changedSince(2, ParamValue{0.0})
                .activeWhen("mode", {"map"}),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed")
                .notAnimatable()
                .asAdvanced()
                .activeWhen("mode", {"random"}),
        };
    }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    std::string role() const override { return "utility"; }
    int32_t version() const override { return 2; }

private:
    SplitRule makeRule(const EvalContext& context, const StrandSet& strands) const;
    // The new cache is put together before the lock is taken and swapped in whole, so a reader
    // sees the lists and the outputs of the same run.
    void storeCache(const std::vector<NodeValue>& outputs, std::shared_ptr<const MemberLists> members) {
        SplitCache fresh;
        for (std::size_t k = 0; k < kOutputs; ++k) fresh.outputs[k] = strandsFromValue(&outputs[k]);
        fresh.members = std::move(members);
        std::lock_guard<std::mutex> lock(mutex_);
        cache_ = std::move(fresh);
    }

    // Guards cache_, and also the moment at which a previous output's buffers are taken.
    std::mutex mutex_;
    SplitCache cache_;
};

// Throws on an unknown mode, even if the weights would make the mode irrelevant.
SplitRule SplitOp::makeRule(const EvalContext& context, const StrandSet& strands) const {
    const ParamSet& p = params();
    const std::string mode = p.getText("mode", "");
    if (mode != "random" && mode != "map") throw GraphError("Split: mode must be random or map");
    SplitRule rule;
    const char* names[kOutputs] = {"weightA", "weightB", "weightC", "weightD"};
    const double defaults[kOutputs] = {1.0, 1.0, 0.0, 0.0};
    float sum = 0.0f;
    for (std::size_t k = 0; k < kOutputs; ++k) {
        const float w = detail::floatOrInfinity(p.getNumber(names[k], defaults[k]));
        // An infinite share adds nothing but still counts as positive.
        if (std::isfinite(w)) sum += w;
        // The bound is stored for zero and infinite weights too, repeating the sum so far, so that
        // the bounds never leave a gap.
        rule.bounds[k] = sum;
        if (w > 0.0f) rule.lastOutput = static_cast<int32_t>(k);
    }
    // With no positive weight there is nothing to divide by. Each strand goes to output 0, and
    // select is not resolved, so a map that does not exist raises no error here.
    if (rule.lastOutput < 0) return rule;
    // If the positive weights are all infinite, sum is 0 and the bounds become NaN, which sends
    // each strand to lastOutput.
    for (float& bound : rule.bounds) bound /= sum;
    if (mode == "map") {
        rule.select = std::make_unique<ScalarField>(p, "select", contextScalp(context), nullptr);
        rule.select->prepare(strands);
    }
    rule.seed = static_cast<uint64_t>(p.getInt("seed", 0));
    return rule;
}

std::vector<NodeValue> SplitOp::evaluateOutputs(const EvalContext& context, const std::vector<NodeValue>& inputs) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Split");
    const SplitRule rule = makeRule(context, *strands);
    const std::size_t n = strands->strandCount();
    std::vector<int> choice(n);
    // Each index writes its own slot, so the choices can be made in parallel; the lists are then
    // filled serially, which keeps them ascending. The incremental run's binary search and merge
    // rely on that order.
    parallelRange(
        std::size_t(0), n, [&](std::size_t i) { choice[i] = rule.outputOf(*strands, i); }, 256);
    auto members = std::make_shared<MemberLists>();
    for (std::size_t i = 0; i < n; ++i) (*members)[choice[i]].push_back(static_cast<uint32_t>(i));
    // Each output that is not the whole input is a set of its own, beside
    // the lists of its members the node keeps.
    uint64_t bytes = 0, points = 0;
    // Adds up the memory before any set is built, so a refusal throws with nothing made. An empty
    // list is not charged for a set, and a full one shares the input.
    for (std::size_t k = 0; k < kOutputs; ++k) {
        const std::vector<uint32_t>& list = (*members)[k];
        bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(list.capacity(), sizeof(uint32_t))));
        if (list.empty() || list.size() == n) continue;
        uint64_t listPoints = 0;
        for (const uint32_t i : list) listPoints += strands->strandPointCount(i);
        points += listPoints;
        bytes = sizeSum(bytes, sizeSum(heapBlockBytes(sizeProduct(list.size(), sizeof(std::size_t))),
                                       strandArraysBytes(*strands, list.size(), listPoints)));
    }
    const std::string refusal = stepMemoryRefusal(
        "Split: " + std::to_string(n) + " strands of " + std::to_string(points) + " points in its outputs", bytes);
    if (!refusal.empty()) throw GraphError(refusal);
    std::vector<NodeValue> out(kOutputs);
    for (std::size_t k = 0; k < kOutputs; ++k) out[k] = NodeValue{outputOfList(strands, (*members)[k])};
    storeCache(out, members);
    return out;
}

// Returns false to ask for a full run. A missing strands input throws instead, even without
// incremental data.
bool SplitOp::evaluateOutputsIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                                         IncrementalInputs* incremental, std::vector<NodeValue>& out,
                                         std::vector<StrandChanges>& changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Split");
    if (!incremental) return false;
    const StrandChanges* listed = incremental->changesOf(0);
    if (!listed || incremental->previousOutputs.size() != kOutputs) return false;
    SplitCache cache;
    std::array<std::shared_ptr<const StrandSet>, kOutputs> previous;
    {
        // The weak references are locked under the node's lock, as the
        // buffers are moved below: another run either counts as a holder
        // there or never reaches an output whose buffers are gone.
        std::lock_guard<std::mutex> lock(mutex_);
        cache = cache_;
        if (!cache.members) return false;
        for (std::size_t k = 0; k < kOutputs; ++k) {
            // The previous output must be the very object the cache remembers. An equal set from
            // elsewhere would not do, since positions in the lists are used as positions in that
            // set.
            previous[k] = strandsFromValue(&incremental->previousOutputs[k]);
            if (!previous[k] || previous[k] != cache.outputs[k].lock()) return false;
        }
    }
    const MemberLists& lists = *cache.members;
    std::size_t total = 0;
    for (std::size_t k = 0; k < kOutputs; ++k) {
        if (previous[k]->strandCount() != lists[k].size()) return false;
        total += previous[k]->strandCount();
    }
    if (total != strands->strandCount()) return false;
    const SplitRule rule = makeRule(context, *strands);
    // Strands outside the record keep their output without being asked again, which needs their
    // select value to be unchanged; a field that fails isUniform makes the run decline.
    if (rule.select && !rule.select->isUniform()) return false;

    std::array<std::vector<uint32_t>, kOutputs> changedInputs, changedPositions, removed, added;
    std::array<bool, kOutputs> regrouped{{false, false, false, false}};
    // Finds each changed strand's old output and compares it with the one the rule gives now. The
    // record needs to name a strand once: named twice, a strand that moves would be merged twice
    // into its new list.
    for (uint32_t w : listed->strands) {
        if (w >= strands->strandCount()) return false;
        int j = -1;
        std::size_t position = 0;
        for (std::size_t k = 0; k < kOutputs && j < 0; ++k) {
            const auto it = std::lower_bound(lists[k].begin(), lists[k].end(), w);
            if (it != lists[k].end() && *it == w) {
                j = static_cast<int>(k);
                // The rank in the list is also the strand's index in the previous output, because
                // that set was built in list order.
                position = static_cast<std::size_t>(it - lists[k].begin());
            }
        }
        if (j < 0) return false;
        const int next = rule.outputOf(*strands, w);
        if (next == j) {
            // A strand written in place must keep its point count.
            if (previous[j]->strandPointCount(position) != strands->strandPointCount(w)) return false;
            changedInputs[j].push_back(w);
            changedPositions[j].push_back(static_cast<uint32_t>(position));
        } else {
            removed[j].push_back(w);
            added[next].push_back(w);
            regrouped[j] = regrouped[next] = true;
        }
    }

    std::shared_ptr<const MemberLists> members = cache.members;
    if (std::any_of(regrouped.begin(), regrouped.end(), [](bool r) { return r; })) {
        // The cached lists are shared and const, so a regrouping works on a copy. Otherwise a node
        // that adopted them would see them change.
        auto fresh = std::make_shared<MemberLists>(lists);
        for (std::size_t k = 0; k < kOutputs; ++k) {
            if (!regrouped[k]) continue;
            std::vector<uint32_t> gone = removed[k], extra = added[k];
            std::sort(gone.begin(), gone.end());
            std::sort(extra.begin(), extra.end());
            std::vector<uint32_t> kept;
            // Taking out and merging in keep the list ascending: from 0, 4, 8, with 4 gone and 6
            // added, come 0, 8 and then 0, 6, 8.
            std::set_difference(lists[k].begin(), lists[k].end(), gone.begin(), gone.end(), std::back_inserter(kept));
            std::vector<uint32_t> merged;
            std::merge(kept.begin(), kept.end(), extra.begin(), extra.end(), std::back_inserter(merged));
            (*fresh)[k] = std::move(merged);
        }
        members = fresh;
    }

    out.assign(kOutputs, NodeValue{});
    changes.assign(kOutputs, StrandChanges());
    // Outputs rebuilt after a regrouping keep this flag, since strands were inserted or dropped
    // and positions no longer match the previous output's.
    for (StrandChanges& c : changes) c.all = true;
    for (std::size_t k = 0; k < kOutputs; ++k) {
        const std::vector<uint32_t>& list = (*members)[k];
        if (regrouped[k]) {
            out[k] = NodeValue{outputOfList(strands, list)};
        } else if (list.size() == strands->strandCount()) {
            out[k] = NodeValue{strands};
            // The output is the input itself, so its indices are the same and the input's record
            // fits unchanged.
            changes[k] = *listed;
        } else if (changedInputs[k].empty()) {
            // No member changed: the same set goes on with an empty record, which tells the next
            // node that nothing moved.
            out[k] = NodeValue{previous[k]};
            changes[k].all = false;
        } else {
            // Positions and widths are moved out of the previous output when
            // the graph handed it over and only the record and previous[k]
            // hold it; the cache lets go of it under the same lock, so a
            // failure past this point cannot offer the emptied set again.
            std::shared_ptr<StrandSet> patched;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                patched = editableStrandsCopy(previous[k], *incremental);
                cache_.outputs[k].reset();
            }
            // These indices and changedPositions were filled in the same step, so entry i of one
            // is where entry i of the other is written.
            const std::vector<std::size_t> indices(changedInputs[k].begin(), changedInputs[k].end());
            writeStrandsAt(*patched, strands->subset(indices), changedPositions[k]);
            out[k] = NodeValue{std::shared_ptr<const StrandSet>(patched)};
            changes[k].all = false;
            changes[k].strands = changedPositions[k];
        }
    }
    // The cache must point at the new outputs, or the next incremental run would not recognise
    // them.
    storeCache(out, members);
    return true;
}

}  // namespace

void registerSplitOperator(OperatorRegistry& registry) {
    registry.add("Split",
                 OperatorInfo{"utility",
                              "Sends each strand to one of four outputs by share or by a map: several designs "
                              "on one set.",
                              "outputs share designs", "", false},
                 [] { return std::make_unique<SplitOp>(); });
}

}  // namespace quorvane
