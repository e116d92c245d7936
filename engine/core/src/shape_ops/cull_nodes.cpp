// Cull, Smooth, ToStrands and Twist. Cull thins strands out, deciding each
// strand from its own id, the seed and its own keep value, so that a strand
// keeps its fate when others change and an edit of kept strands can be
// written into the previous output. Smooth relaxes strands as a look stage,
// keeping roots and segment lengths. ToStrands turns guides into strands with
// ids hashed from the guide ids. Twist winds strands around guide axes or
// their clumps' mean curves, as a look stage.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/editable_strands.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include "stage_node.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

// The draw in [0, 1) a strand's keep value must exceed.
float cullDraw(uint64_t id, int64_t seed) {
    // Nothing but the id and the seed enters, so a draw does not move when strands are added,
    // removed or reordered, and strands with the same id share it. The cast makes negative seeds
    // wrap in a defined way.
    return unitFromHash(hashCombine(id, static_cast<uint64_t>(seed) ^ 0xc011u));
}

using shape_ops::curvesPort;
using shape_ops::sharedScalp;

// A NaN keep value compares false: the strand is dropped.
bool cullKeeps(const StrandSet& strands, std::size_t i, const ScalarField& keep, int64_t seed) {
    // Strictly greater, so a keep of 0 drops a strand whose draw is exactly 0, and a keep of 1
    // retains all strands since draws stay below 1. As the draw does not depend on keep, raising
    // keep from 0.3 to 0.5 adds the strands drawn from 0.3 up to 0.5 and removes none.
    return keep.at(strands, i) > cullDraw(strands.ids()[i], seed);
}

// A full run remembers which input strands survived. The incremental run uses that list to find
// where a changed input strand sits in the output, and it works only while no listed strand
// changes from kept to dropped or back.
class CullOp final : public Operator {
public:
    // What the last culling produced: held weakly, so that a record whose
    // output is gone (or whose address was reused) never matches.
    struct LastRun {
        std::weak_ptr<const StrandSet> output;
        // Input indices of the survivors in ascending order; the position in the list is the
        // strand's index in the output. With {0, 2, 5}, input strand 2 is output strand 1.
        std::shared_ptr<const std::vector<uint32_t>> kept;
    };

    std::string typeName() const override { return "Cull"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    // The 0 to 1 range of keep is a soft one, so values outside it can arrive. They need no
    // clamping: 1 or more exceeds every draw, and a negative value exceeds none.
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("keep", ParamValue{1.0}, "Share of strands kept, 0-1 (mappable: paint thin or bald patches)",
                      "fraction")
                .softRange(0, 1)
                .notAnimatable(),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Cull");
        const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
        ScalarField keep(params(), "keep", scalp.get(), nullptr);
        // Has to come before the field is read for a strand, here and in the incremental run.
        keep.prepare(*strands);
        // A constant keep of at least 1 cannot drop anything, so the input itself is returned and
        // no record is made. An older record may stay behind, but it matches only its own output.
        if (!keep.mapped && !keep.input && keep.value >= 1.0f) return NodeValue{strands};
        const int64_t seed = params().getInt("seed", 0);

        const std::size_t n = strands->strandCount();
        // Bytes rather than vector<bool>, whose packed bits would make threads deciding
        // neighbouring strands write to the same memory.
        std::vector<uint8_t> flags(n, 0);
        auto decide = [&](std::size_t i) { flags[i] = cullKeeps(*strands, i, keep, seed) ? 1 : 0; };
        // Up to 256 strands are decided in a plain loop. Both ways give the same flags, because
        // each decision reads only its own strand and writes only its own flag.
        if (n > 256)
            parallelRange(0, n, decide, 256);
        else
            for (std::size_t i = 0; i < n; ++i) decide(i);
        // Collected in one pass after the decisions, so the list is ascending however the threads
        // ran. The binary search in the incremental run depends on that order.
        std::vector<std::size_t> kept;
        kept.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (flags[i]) kept.push_back(i);
        // Nothing was dropped, which includes an input with no strands: the input is handed on
        // without a copy and without a record.
        if (kept.size() == n) return NodeValue{strands};

        auto out = std::make_shared<const StrandSet>(strands->subset(kept));
        auto list = std::make_shared<const std::vector<uint32_t>>(kept.begin(), kept.end());
        // Taken only for the assignment; the culling itself runs unlocked.
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = LastRun{out, std::move(list)};
        return NodeValue{out};
    }

    // Rewrites the changed survivors in a copy of the previous output. Each check that fails
    // returns false before out or changes is touched, leaving the work to a full run.
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        if (!incremental) return false;
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Cull");
        const StrandChanges* record = incremental->changesOf(0);
        std::shared_ptr<const StrandSet> previous = strandsFromValue(&incremental->previous);
        if (!record || !previous) return false;
        LastRun last;
        {
            // Copies the record out, so the rest works on one consistent pair of output and list
            // even if another run replaces it meanwhile.
            std::lock_guard<std::mutex> lock(mutex_);
            last = last_;
        }
        // The list describes one particular output, so the previous value must be that very set
        // and still be alive. An equal set at another address does not count.
        std::shared_ptr<const StrandSet> recorded = last.output.lock();
        if (!recorded || recorded != previous || !last.kept) return false;
        const std::vector<uint32_t>& kept = *last.kept;
        if (kept.size() != previous->strandCount()) return false;
        // The list is ascending, so its last entry is the largest; checking it alone shows that
        // all entries are valid indices into the current input.
        if (!kept.empty() && kept.back() >= strands->strandCount()) return false;

        const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
        ScalarField keep(params(), "keep", scalp.get(), nullptr);
        keep.prepare(*strands);
        // With a uniform keep the fate of a strand hangs on its id, the seed and one value. A keep
        // that varies between strands is left to the full run.
        if (!keep.isUniform()) return false;
        const int64_t seed = params().getInt("seed", 0);

        // These two run in step: from holds indices into the input, at the matching indices in the
        // output.
        std::vector<std::size_t> from;
        std::vector<uint32_t> at;
        for (uint32_t j : record->strands) {
            if (j >= strands->strandCount()) return false;
            // With kept {0, 2, 5} and changed strands 2 and 3, the search finds 2 at position 1,
            // so from gets 2 and at gets 1. Strand 3 lands on the entry 5, which is not equal, so
            // it was dropped before.
            const auto found = std::lower_bound(kept.begin(), kept.end(), j);
            const bool was = found != kept.end() && *found == j;
            // A strand that switches sides would change the number of output strands and shift
            // those after it, which writing in place cannot express. A changed strand can switch
            // because its id may differ now.
            if (was != cullKeeps(*strands, j, keep, seed)) return false;
            // Dropped before and still dropped, so the change does not show in the output.
            if (!was) continue;
            from.push_back(j);
            at.push_back(static_cast<uint32_t>(found - kept.begin()));
        }
        // All changed strands were among the dropped ones. The previous output stands as it is,
        // with an empty change list, and the record already belongs to it.
        if (at.empty()) {
            out = NodeValue{previous};
            changes = StrandChanges{};
            return true;
        }
        // Only the record's value and `previous` may hold the buffers for them to move.
        recorded.reset();
        std::shared_ptr<StrandSet> copy = editableStrandsCopy(previous, *incremental);
        previous.reset();
        // The k-th strand of the subset goes to output position at[k], which is why both lists
        // were filled in the same order.
        writeStrandsAt(*copy, strands->subset(from), at);
        std::shared_ptr<const StrandSet> result = std::move(copy);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The same list is paired with the new output, as no strand switched sides. Without
            // this the next incremental run would not recognise its previous output and would
            // decline.
            last_ = LastRun{result, last.kept};
        }
        out = NodeValue{result};
        changes = StrandChanges{};
        // Reported as output indices, not the input's, because whoever reads this list sees only
        // the culled strands. The list is moved away here, so it must already have been used for
        // the write.
        changes.strands = std::move(at);
        return true;
    }

    // Takes over the record of another Cull so that incremental runs can go on from its output.
    // Other operator types, and the operator itself, are ignored.
    void adoptCache(Operator& previous) override {
        auto* other = dynamic_cast<CullOp*>(&previous);
        if (!other || other == this) return;
        LastRun copy;
        {
            // The two locks are held one after the other, never together, so two operators
            // adopting from each other cannot deadlock.
            std::lock_guard<std::mutex> lock(other->mutex_);
            copy = other->last_;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // A record this operator has made itself is kept, since the adopted one could belong to an
        // older output.
        if (!last_.kept) last_ = std::move(copy);
    }

private:
    // Guards last_ and nothing else; the list it points to is const and can be read without the
    // lock.
    std::mutex mutex_;
    LastRun last_;
};

// Settles here the cases with nothing to smooth and leaves the rest, full or incremental, to the
// shared stage runner.
class SmoothOp final : public SingleRunOperator {
public:
    std::string typeName() const override { return "Smooth"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("strength", ParamValue{1.0}, "How far toward the smoothed shape, 0-1, lengths kept (mappable)",
                      "fraction")
                .range(0, 1),
            ParamSpec("scale", ParamValue{0.09},
                      "The size of the bumps it takes out, as a share of the strand's length: small takes out kinks, "
                      "1 straightens the strand along the line from its root to its tip",
                      "fraction")
                .range(0, 1),
            ParamSpec("profile", ParamValue{Ramp::constant(1.0f)}, "Smoothing along the length, root to tip"),
        };
    }

private:
    // A null incremental means a full run, which has to fill out. With one present, returning
    // false declines and leaves the outputs alone.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Smooth");
        float scale = params().getFloat("scale", 0.0);
        if (scale > 1.0f) scale = 1.0f;
        // Written as a negated comparison so that a NaN scale is caught too. With no scale or no
        // strands there is nothing to smooth, and a full run hands the input on.
        if (!(scale > 0.0f) || strands->strandCount() == 0) {
            if (incremental) return false;
            out = NodeValue{strands};
            return true;
        }
        // The stage gets the whole parameter set; strength is named separately, as the one
        // parameter of this node that can be mapped.
        return shape_ops::runStageNode(gpu::StageKind::Smooth, "Smooth", params(), context, inputs, {"strength"},
                                       incremental, out, changes);
    }
};

// A guide's strand id: a fixed hash of its id, stable between evaluations.
uint64_t strandIdOfGuide(uint64_t g) { return hash64(g ^ ((g << 6) + (g >> 2) + 0x9e3779b9efa21eeaull)); }

// Builds a new strand set in two passes over the guides: the first finds which channels are
// needed, the second adds the strands and fills their values.
class ToStrandsOp final : public Operator {
public:
    std::string typeName() const override { return "ToStrands"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"guides", PortType::Guides, false, ValueKind::Any}};
    }
    std::string role() const override { return "grow"; }
    // The guides' maps reach the output only while channels is on.
    bool inputRequired(std::size_t index) const override { return index == 0 && params().getBool("channels", false); }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("segments", ParamValue{int64_t(0)}, "Segments per strand (0: each guide's own points)")
                .range(0, 256)
                .softRange(0, 32)
                .notAnimatable(),
            ParamSpec("width", ParamValue{0.005}, "Strand width until a Width node sets it", "width")
                .minimum(0)
                .softRange(0, 0.02),
            ParamSpec("channels", ParamValue{true}, "Carry the guides' painted maps over as strand channels"),
        };
    }

    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        // The input list may be empty, so it is checked before its first element is looked at. A
        // missing input and a value without guides end in the same error.
        const std::shared_ptr<const GuideSet> guides = inputs.empty() ? nullptr : guidesFromValue(&inputs[0]);
        if (!guides) throw GraphError("ToStrands: guides input not connected");
        const int64_t segments = params().getInt("segments", 0);
        const float width = params().getFloat("width", 0.0);
        const bool channels = params().getBool("channels", false);

        auto out = std::make_shared<StrandSet>();
        std::vector<std::string> strandNames;
        std::vector<std::string> pointNames;
        if (channels) {
            // The sets remove duplicates while the vectors keep the order of first appearance, so
            // the channel order follows the guides and not the alphabet.
            std::set<std::string> seenStrand;
            std::set<std::string> seenPoint;
            for (const Guide& guide : guides->guides) {
                for (const auto& entry : guide.attributes)
                    if (seenStrand.insert(entry.first).second) strandNames.push_back(entry.first);
                // A name whose value list is empty in every guide creates no point channel. Names
                // are gathered from all guides, including those too short to become strands.
                for (const auto& entry : guide.pointAttributes)
                    if (!entry.second.empty() && seenPoint.insert(entry.first).second)
                        pointNames.push_back(entry.first);
            }
            // Channels are created while the set is still empty, so that each strand added later
            // has a slot in them for the writes below.
            for (const std::string& name : strandNames) out->addStrandChannel(name, 0.0f);
            for (const std::string& name : pointNames) out->addPointChannel(name, 0.0f);
        }
        for (const Guide& guide : guides->guides) {
            // One point makes no strand. From here on the strand index can lag behind the guide's
            // position, which is why the index returned by addStrand is used.
            if (guide.points.size() < 2) continue;
            // One more point than segments: 4 segments give 5 points. With 0 the guide's own
            // points are used unchanged.
            const std::vector<Vec3f> points = segments > 0 ? resampleUniform(guide.points.data(), guide.points.size(),
                                                                             static_cast<std::size_t>(segments) + 1)
                                                           : guide.points;
            const std::size_t s =
                out->addStrand(strandIdOfGuide(guide.id), points, std::vector<float>(points.size(), width), guide.root);
            // Zero stands in when this guide lacks a name that another guide brought in.
            auto attribute = [&guide](const std::string& name) {
                const auto found = guide.attributes.find(name);
                return found == guide.attributes.end() ? 0.0f : found->second;
            };
            for (const std::string& name : strandNames) (*out->mutableStrandChannel(name))[s] = attribute(name);
            // Point channels hold the points of all strands in one array; this is where the new
            // strand's part begins.
            const std::size_t begin = out->strandBegin(s);
            for (const std::string& name : pointNames) {
                float* values = out->mutablePointChannel(name)->data() + begin;
                const auto found = guide.pointAttributes.find(name);
                // A guide without point values for this name spreads its single value of the same
                // name over the whole strand, or 0 if it has none. This branch also ensures that
                // the list is not empty in the ones below.
                if (found == guide.pointAttributes.end() || found->second.empty()) {
                    std::fill(values, values + points.size(), attribute(name));
                } else if (segments > 0) {
                    // The points were respaced, so the values are resampled along the guide to
                    // match the new points.
                    resamplePointValues(guide.points.data(), guide.points.size(), found->second.data(),
                                        found->second.size(), values, points.size());
                } else {
                    const std::vector<float>& v = found->second;
                    // A list shorter than the points repeats its last value: two values a and b
                    // over four points give a, b, b, b. Surplus values are ignored.
                    for (std::size_t i = 0; i < points.size(); ++i) values[i] = v[std::min(i, v.size() - 1)];
                }
            }
        }
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
    }
};

// Twists around guide axes when there are any, and otherwise around the mean curves of clumps
// found by a channel. Incremental work is limited to the first mode, with axes unchanged and a
// uniform turns value.
class TwistOp final : public SingleRunOperator {
public:
    std::string typeName() const override { return "Twist"; }
    std::vector<PortSpec> inputs() const override {
        return {curvesPort("strands"), PortSpec{"axes", PortType::Guides, true, ValueKind::Any}};
    }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("turns", ParamValue{1.0},
                      "Turns around the axis per unit of its length; negative turns the other way (mappable)",
                      "perLength")
                .softRange(-2, 2),
            ParamSpec("profile", ParamValue{Ramp::constant(1.0f)},
                      "How much of the twist along the length, root to tip"),
            ParamSpec("clumpChannel", ParamValue{std::string("clumpId")},
                      "With nothing on the axes input: strands sharing this channel (a Clump's clumpChannel) twist "
                      "around their core strands' mean (those every preview holds). Unused while axes are connected")
                .asAdvanced()
                .readsChannel(false),
        };
    }

private:
    // Returns false only to decline an incremental run; a full run either fills out or throws.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Twist");
        if (strands->strandCount() == 0) {
            if (incremental) return false;
            out = NodeValue{strands};
            return true;
        }
        const std::shared_ptr<const GuideSet> guides = inputs.size() >= 2 ? guidesFromValue(&inputs[1]) : nullptr;
        // A guide set that is wired in but empty counts as not connected, so the node falls back
        // to the clumps.
        const bool connected = guides && !guides->guides.empty();
        const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
        ScalarField turns(params(), "turns", scalp.get(), nullptr);
        turns.prepare(*strands);

        std::shared_ptr<const StrandSet> previous;
        const StrandChanges* record = nullptr;
        if (incremental) {
            record = incremental->changesOf(0);
            // The earlier output is considered only if the strands' changes are known, and only if
            // it can be reused for the current strands.
            if (record) previous = reusableOutput(incremental->previous, *strands);
            // Clump mode never runs incrementally: the clump means hang on every core strand.
            if (!previous || !changes || !connected || !incremental->unchanged(1) || !turns.isUniform()) return false;
            // Neither the strands nor the axes changed, so the previous output is still right and
            // is handed back with the empty record.
            if (record->strands.empty()) {
                *changes = *record;
                out = NodeValue{previous};
                return true;
            }
        }
        const std::string channel = params().getText("clumpChannel", std::string());
        // An error, not a pass-through: with neither axes nor the channel there is nothing to
        // twist around, and the message names the channel that was looked for. An incremental run
        // without axes has already declined above.
        if (!connected && !strands->strandChannel(channel))
            throw GraphError("Twist: connect axes (guides), or put a Clump before it (no '" + channel +
                             "' channel to find the clumps)");
        std::string reason;
        // In an incremental run the list of changed strands is passed along, so the axis data is
        // prepared for them; a null list means a full run.
        std::shared_ptr<const gpu::TwistInputs> axes = gpu::twistInputs(
            *strands, connected ? guides.get() : nullptr, channel, false, reason, record ? &record->strands : nullptr);
        if (!axes) throw GraphError("Twist: " + reason);
        // Guides are connected but none of them yields an axis. The strands pass through untouched
        // in a full run, while an incremental one declines so that the full run can do that.
        if (connected && axes->count == 0) {
            if (incremental) return false;
            out = NodeValue{strands};
            return true;
        }
        gpu::StageInputs stageInputs;
        stageInputs.twist = std::move(axes);
        // The full run works on a copy, since the input set is shared and const.
        if (!incremental) {
            out = NodeValue{
                gpu::runStageOnCopy(gpu::StageKind::Twist, params(), strands, scalp.get(), std::move(stageInputs))};
            return true;
        }
        // Starts from the current input, then takes over the finished positions of the previous
        // output. Strands that did not change thus stay twisted without being computed again.
        auto copy = std::make_shared<StrandSet>(*strands);
        adoptPreviousPositions(*copy, previous, *incremental);
        previous.reset();
        // Computes just the listed strands, reading their untwisted shape from the input and not
        // from the copy; otherwise they would be twisted twice. Twist keeps the number and order
        // of strands, so the input's change record serves for the output as well.
        gpu::runStageOnSelection(gpu::StageKind::Twist, params(), strands, record->strands, scalp.get(), *copy,
                                 std::move(stageInputs));
        *changes = *record;
        out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
        return true;
    }
};

}  // namespace

void registerToStrandsOperator(OperatorRegistry& registry) {
    // Adds a factory that makes a new operator for each create call, so parameters are not shared
    // between nodes.
    registry.add("ToStrands",
                 OperatorInfo{"convert", "Guides become strands: render them, or merge them in.", "guides to strands",
                              "", false},
                 [] { return std::make_unique<ToStrandsOp>(); });
}

void registerTwistOperator(OperatorRegistry& registry) {
    // The category look is part of the listing and is separate from the role shape that the
    // operator itself reports.
    registry.add("Twist",
                 OperatorInfo{"look", "Twists strands around a lock or clump: ropes, twisted locks.",
                              "rope twisted locks", "", false},
                 [] { return std::make_unique<TwistOp>(); });
}

void registerCullOperator(OperatorRegistry& registry) {
    // Each created Cull starts without a record, so its first incremental run declines unless a
    // full run or adoptCache came before it.
    registry.add(
        "Cull",
        OperatorInfo{"grow", "Thins strands out: bald or thin patches.", "thin bald density remove patches", "", false},
        [] { return std::make_unique<CullOp>(); });
}

void registerSmoothOperator(OperatorRegistry& registry) {
    // Registered under the same name that typeName() returns, as for the other three operators
    // here.
    registry.add("Smooth",
                 OperatorInfo{"shape",
                              "Takes out bumps up to a size (a share of the length; 1 straightens), keeping lengths "
                              "and roots.",
                              "relax straighten bumps", "", false},
                 [] { return std::make_unique<SmoothOp>(); });
}

}  // namespace quorvane
