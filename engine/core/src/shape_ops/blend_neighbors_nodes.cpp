// BlendNeighbors and RestoreLength. BlendNeighbors finds, per strand, up to
// 16 neighbours by root within its region and part side, and hands the pull
// toward their mean shape to the blendNeighbors stage; the lists are kept for
// the strand set it produced, so a host can run the same stage with them.
// RestoreLength gives strands their length back after deformers, from a
// reference matched by id or from their own polyline.

#include <quorvane/foundation/id_hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/ops/blend_neighbors.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include "stage_node.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

using shape_ops::curvesPort;
using shape_ops::sharedScalp;

// Sizes the fixed arrays in StrandSearch and the query buffers of the search, and caps the clamp
// in evaluate. The 1-16 range declared for `neighbors` repeats it as a literal, so both have to
// change together.
constexpr std::size_t kMaxNeighbours = 16;

// The strands that may serve as neighbours for one region. `index` holds their positions in the
// same order as `members`, so a number it returns is looked up in `members` to get the strand.
// `index` stays null when the region has no members.
struct NeighbourRegion {
    std::vector<uint32_t> members;
    std::unique_ptr<PointIndex> index;
    // The most neighbours a strand of this region keeps.
    std::size_t keep = 0;
    // How many candidates to ask the index for. It is larger than `keep` where the region allows,
    // because the strand itself and strands across a part are thrown out afterwards.
    std::size_t query = 0;
};

// The search record of one strand; a fixed block, so the search allocates nothing.
struct StrandSearch {
    Vec3f position;
    // Zero when there is no scalp or the root does not lie on it; it ends up in the state's
    // records.
    Vec3f normal;
    uint32_t region = 0;
    PartLines::Side side;
    // Only the first `count` entries of this array and of `weights` are set.
    uint32_t neighbours[kMaxNeighbours];
    float weights[kMaxNeighbours];
    // Zero means the strand blends with nothing, whatever the arrays hold.
    uint32_t count = 0;
};

// Runs the body once per index, in parallel above 256 strands. The body may therefore write only
// to its own strand's data and read only what an earlier pass has finished.
template <typename Body>
void forStrands(std::size_t n, Body&& body) {
    if (n > 256)
        parallelRange(0, n, body, 256);
    else
        for (std::size_t i = 0; i < n; ++i) body(i);
}

class BlendNeighborsOp final : public Operator {
public:
    std::string typeName() const override { return "BlendNeighbors"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    // `parts` is asked for under the same parameter and default that evaluate tests before reading
    // it, so the two conditions must stay alike.
    std::vector<std::string> externalInputs() const override {
        if (params().getBool("respectParts", true)) return {"scalp", "parts"};
        return {"scalp"};
    }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("neighbors", ParamValue{int64_t(4)},
                      "Nearest strands (by root, of those every preview holds) each strand blends toward, 1-16")
                .range(1, 16),
            ParamSpec("strength", ParamValue{1.0},
                      "How far each strand moves toward its neighbours' mean shape, 0-1 (mappable)", "fraction")
                .range(0, 1),
            ParamSpec("profile", ParamValue{Ramp::constant(1.0f)}, "Amount along the length, root to tip"),
            ParamSpec("preserveLength", ParamValue{true}, "Scale the blended strand back to its own length")
                .asAdvanced(),
            ParamSpec("respectParts", ParamValue{true}, "Never blend with a strand across a part"),
            ParamSpec("regionChannel", ParamValue{std::string("region")},
                      "Channel numbering each strand's region (an Interpolate's regionMap writes region): strands "
                      "blend only with strands of their own region; empty, or a channel the strands lack: across "
                      "regions")
                .asAdvanced()
                .readsChannel(true),
        };
    }

    // Works in passes: place every root, sort strands into regions, index each region's members,
    // search per strand, then flatten the fixed records into offset lists for the stage. The
    // placing pass must be finished before the search, which reads other strands' sides.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "BlendNeighbors");
        const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
        // Used here only to detect a strength that does nothing; the stage receives the parameters
        // themselves.
        ScalarField strength(params(), "strength", scalp.get(), nullptr);
        strength.prepare(*strands);
        const std::size_t n = strands->strandCount();
        const std::string regionName = params().getText("regionChannel", std::string());
        const std::vector<float>* regionValues = regionName.empty() ? nullptr : strands->strandChannel(regionName);
        // A channel without exactly one value per strand is treated as absent, so blending goes
        // across regions.
        if (regionValues && regionValues->size() != n) regionValues = nullptr;
        // Clears the old lists first, so that an early return or a throw further down leaves
        // `cached` answering false instead of offering lists from an earlier run.
        storeState({}, nullptr);

        // With no possible neighbour the input itself is the output, so it is also the key. The
        // state is still well formed: one strand gives offsets 0, 0, no ids or weights, and one
        // zero record.
        if (n < 2) {
            auto state = std::make_shared<BlendNeighborsState>();
            state->offsets.assign(n + 1, 0);
            state->records.assign(n, Vec3f(0.0f, 0.0f, 0.0f));
            storeState(strands, std::move(state));
            return NodeValue{strands};
        }
        // An unmapped strength of zero or less returns the input with no state stored, so `cached`
        // fails here, unlike in the case above.
        if (!strength.isMapped() && strength.upperBound() <= 0.0f) return NodeValue{strands};

        // Clamped again whatever the declared range says, since the value bounds writes into fixed
        // arrays: 0 becomes 1 and 40 becomes 16.
        const std::size_t wanted =
            static_cast<std::size_t>(std::clamp<int64_t>(params().getInt("neighbors", 4), 1, kMaxNeighbours));
        std::shared_ptr<const PartLines> parts;
        if (params().getBool("respectParts", true)) {
            // Without a `parts` entry the pointer stays null and the search runs as if parts were
            // not respected.
            const ExternalInputs::Entry* entry = context.external("parts");
            if (entry) parts = partLinesFromValue(&entry->value);
        }

        // Its search records, each region's index of roots, the lists it
        // keeps of up to `wanted` neighbours a strand, and the run after.
        const auto block = [](uint64_t count, uint64_t bytes) { return heapBlockBytes(sizeProduct(count, bytes)); };
        // The sum has to follow the allocations below: a new or larger per-strand array needs its
        // own term here, or the refusal comes too late.
        uint64_t bytes = block(n, sizeof(StrandSearch));
        bytes = sizeSum(bytes, sizeSum(block(n, sizeof(uint32_t)),
                                       sizeProduct(2, sizeSum(block(n, sizeof(Vec3f)), block(n, sizeof(uint32_t))))));
        bytes = sizeSum(bytes, sizeSum(block(sizeSum(n, 1), sizeof(uint32_t)), block(n, sizeof(Vec3f))));
        // The worst case, every strand keeping `wanted` neighbours. For 100000 strands and 4
        // neighbours that is 400000 entries of 8 bytes, or 3200000 bytes.
        bytes = sizeSum(bytes, block(sizeProduct(n, wanted), sizeof(uint32_t) + sizeof(float)));
        bytes = sizeSum(bytes, gpu::stageRunOnCopyBytes(*strands));
        const std::string refusal = stepMemoryRefusal(
            "BlendNeighbors: the neighbours of " + std::to_string(n) + " strands", bytes);
        if (!refusal.empty()) throw GraphError(refusal);
        std::vector<StrandSearch> search(n);
        forStrands(n, [&](std::size_t i) {
            StrandSearch& s = search[i];
            // A strand without points falls back to the origin; it is still placed, but the search
            // skips it both as a seeker and as a neighbour.
            const Vec3f first = strands->strandPointCount(i) ? strands->strandPoints(i)[0] : Vec3f(0.0f, 0.0f, 0.0f);
            const StrandRoot& root = strands->roots()[i];
            s.position = scalp ? scalp->restPositionOr(root, first) : first;
            s.normal = scalp && scalp->contains(root) ? scalp->normalAt(root) : Vec3f(0.0f, 0.0f, 0.0f);
            // Set only when there are parts, and read below only under the same condition.
            if (parts) s.side = parts->sideAt(s.position);
        });

        // Regions in order of first appearance; exact float equality groups,
        // a NaN stands alone.
        const std::vector<float>* preview = strands->strandChannel("_preview");
        std::vector<NeighbourRegion> regions;
        // Maps a channel value to its place in `regions`. NaN must never be used as a key: it
        // compares as equivalent to every float, so a lookup would return an unrelated region.
        std::map<float, uint32_t> regionOf;
        for (std::size_t i = 0; i < n; ++i) {
            uint32_t r = 0;
            if (!regionValues) {
                // Without a usable channel all strands share region 0, made on the first pass
                // through the loop.
                if (regions.empty()) regions.emplace_back();
            } else {
                const float v = (*regionValues)[i];
                const auto found = std::isnan(v) ? regionOf.end() : regionOf.find(v);
                if (found != regionOf.end()) {
                    r = found->second;
                } else {
                    // Channel values 2, 0, 2, NaN, NaN give regions 0, 1, 0, 2, 3. Each NaN strand
                    // is alone in its region and so finds no neighbour.
                    r = static_cast<uint32_t>(regions.size());
                    regions.emplace_back();
                    if (!std::isnan(v)) regionOf.emplace(v, r);
                }
            }
            search[i].region = r;
            // Without a `_preview` channel every strand is a member. With one, strands below 0.5
            // or past its end cannot be chosen as neighbours, yet they keep their region and still
            // search for their own.
            const bool member = !preview || (i < preview->size() && (*preview)[i] >= 0.5f);
            if (member) regions[r].members.push_back(static_cast<uint32_t>(i));
        }
        for (NeighbourRegion& region : regions) {
            // A region whose strands are all outside the preview gets no index, and the search
            // returns early for them.
            if (region.members.empty()) continue;
            std::vector<Vec3f> positions;
            positions.reserve(region.members.size());
            for (uint32_t m : region.members) positions.push_back(search[m].position);
            region.index = std::make_unique<PointIndex>(std::move(positions));
            region.keep = std::min(wanted, region.members.size());
            // One extra allows for the strand finding itself, and doubling allows for candidates
            // lost across a part. Keeping 4 of 100 members asks for 9 with parts and 5 without; a
            // region of 3 members asks for 3. If more candidates are rejected than this allows
            // for, the strand ends up with fewer neighbours.
            region.query = std::min((parts ? 2 * region.keep : region.keep) + 1, region.members.size());
        }

        // Each call writes only its own neighbours, weights and count, and reads the positions,
        // regions and sides set earlier.
        forStrands(n, [&](std::size_t a) {
            StrandSearch& s = search[a];
            const NeighbourRegion& region = regions[s.region];
            if (strands->strandPointCount(a) < 2 || !region.index) return;
            // Large enough for the biggest query, 2 * 16 + 1 = 33 candidates.
            std::size_t found[2 * kMaxNeighbours + 1];
            float squared[2 * kMaxNeighbours + 1];
            const std::size_t count = region.index->nearest(s.position, region.query, found, squared);
            uint32_t kept = 0;
            float sum = 0.0f;
            // Stops once `keep` candidates are accepted, so the order in which the index returns
            // them decides which are kept.
            for (std::size_t c = 0; c < count && kept < region.keep; ++c) {
                const uint32_t b = region.members[found[c]];
                // The strand is recognised by its number, not by distance or by being first,
                // because another root may lie at the same spot. Strands with fewer than two
                // points are passed over too.
                if (b == a || strands->strandPointCount(b) < 2) continue;
                if (parts && PartLines::separated(s.side, search[b].side)) continue;
                // Inverse distance, with a floor that prevents division by zero for coincident
                // roots and limits a raw weight to about a million. Distances 1 and 3 give 1 and
                // 1/3, which become 0.75 and 0.25 after division by the sum.
                const float w = 1.0f / std::max(std::sqrt(squared[c]), 1e-6f);
                s.neighbours[kept] = b;
                s.weights[kept] = w;
                sum += w;
                ++kept;
            }
            // Written as a negation so that a NaN sum is caught as well. `count` is still zero at
            // this point, so entries already written are ignored.
            if (kept == 0 || !(sum > 0.0f)) return;
            for (uint32_t k = 0; k < kept; ++k) s.weights[k] /= sum;
            s.count = kept;
        });

        auto state = std::make_shared<BlendNeighborsState>();
        state->offsets.resize(n + 1);
        state->offsets[0] = 0;
        // Running totals: counts 2, 0, 3 give offsets 0, 2, 2, 5. Strand i owns the entries from
        // offsets[i] up to, but not including, offsets[i + 1].
        for (std::size_t i = 0; i < n; ++i) state->offsets[i + 1] = state->offsets[i] + search[i].count;
        state->ids.resize(state->offsets[n]);
        state->weights.resize(state->offsets[n]);
        state->records.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::copy_n(search[i].neighbours, search[i].count, state->ids.begin() + state->offsets[i]);
            std::copy_n(search[i].weights, search[i].count, state->weights.begin() + state->offsets[i]);
            state->records[i] = search[i].normal;
        }
        // From here on the state is const, since the stage inputs and the cache share the one
        // object.
        std::shared_ptr<const BlendNeighborsState> shared = std::move(state);
        gpu::StageInputs stageInputs;
        stageInputs.neighbours = shared;
        std::shared_ptr<const StrandSet> out =
            gpu::runStageOnCopy(gpu::StageKind::BlendNeighbors, params(), strands, scalp.get(), std::move(stageInputs));
        // Stored only after the run succeeds, and keyed by the output, not the input.
        storeState(out, std::move(shared));
        return NodeValue{out};
    }

    // Moves the key to a replacement set while keeping the lists. It does so only if the stored
    // key is still alive and is the old output.
    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::shared_ptr<const StrandSet> key = key_.lock();
        // The null test matters: an expired key would otherwise equal a null `oldOutput`.
        if (key && key == oldOutput) key_ = replacement;
    }

    // Hands out the lists only for the very set object they are keyed to; equal contents do not
    // count. `out` is left untouched when the answer is false.
    bool cached(const std::shared_ptr<const StrandSet>& strands,
                std::shared_ptr<const BlendNeighborsState>& out) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!strands || !state_) return false;
        const std::shared_ptr<const StrandSet> key = key_.lock();
        if (!key || key != strands) return false;
        out = state_;
        return true;
    }

private:
    // Key and state change under one lock, so a reader never sees lists paired with another run's
    // key.
    void storeState(const std::shared_ptr<const StrandSet>& key, std::shared_ptr<const BlendNeighborsState> state) {
        std::lock_guard<std::mutex> lock(mutex_);
        key_ = key;
        state_ = std::move(state);
    }

    mutable std::mutex mutex_;
    // Weak, so a dead output (or a new set at its address) never matches.
    std::weak_ptr<const StrandSet> key_;
    std::shared_ptr<const BlendNeighborsState> state_;
};

// The reference's lengths RestoreLength makes and the run after them (whose
// engine takes a copy of the lengths it reads), asked for before either is
// taken.
void askForTheRun(const StrandSet& strands, const StrandSet* referenceStrands, const GuideSet* referenceGuides,
                  const std::vector<uint32_t>* list) {
    // Adds up the restore inputs, one float per point for the engine's copy of the lengths, and
    // the run itself. The point count is that of the whole set even when only a list of strands is
    // processed.
    const uint64_t bytes =
        sizeSum(sizeSum(gpu::restoreInputsBytes(strands, referenceStrands, referenceGuides, list),
                        heapBlockBytes(sizeProduct(strands.pointCount(), sizeof(float)))),
                gpu::stageRunOnCopyBytes(strands));
    const std::string refusal = stepMemoryRefusal(
        "RestoreLength: the reference lengths of " + std::to_string(list ? list->size() : strands.strandCount()) +
            " strands (" + std::to_string(strands.pointCount()) + " points)",
        bytes);
    if (!refusal.empty()) throw GraphError(refusal);
}

// Has two paths: a full run, and an incremental one that recomputes only the listed strands on top
// of the previous output.
class RestoreLengthOp final : public SingleRunOperator {
public:
    std::string typeName() const override { return "RestoreLength"; }
    std::vector<PortSpec> inputs() const override {
        return {curvesPort("strands"), PortSpec{"reference", PortType::Curves, true, ValueKind::Any}};
    }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec mode("mode", ParamValue{std::string("segments")},
                       "segments: each segment's length from the reference, along the deformed directions; scale: "
                       "the whole strand scaled about its root to the reference's length; even: the strand's own "
                       "points respaced evenly (no reference needed)");
        mode.choices = {"segments", "scale", "even"};
        return {mode};
    }

private:
    // Returns false only when `incremental` is given, meaning the result could not be built from
    // the previous output. Without it, the call sets `out` and returns true, or throws.
    bool run(const EvalContext&, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental, NodeValue& out,
             StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "RestoreLength");
        const std::string mode = params().getText("mode", std::string());
        if (mode != "segments" && mode != "scale" && mode != "even")
            throw GraphError("RestoreLength: mode must be segments, scale or even");
        const bool even = mode == "even";
        if (strands->strandCount() == 0) {
            if (incremental) return false;
            out = NodeValue{strands};
            return true;
        }
        std::shared_ptr<const StrandSet> previous;
        const StrandChanges* record = nullptr;
        if (incremental) {
            record = incremental->changesOf(0);
            if (record) previous = reusableOutput(incremental->previous, *strands);
            // A missing change record leaves `previous` null, so this test also guarantees that
            // `record` can be dereferenced below.
            if (!previous || !changes) return false;
            // Outside even mode the reference shapes the result, so its changes must be known too.
            if (!even && !incremental->changesOf(1)) return false;
            // Nothing that affects the result has changed, so the previous output is passed on
            // with the input's own change record.
            if (record->strands.empty() && (even || incremental->unchanged(1))) {
                *changes = *record;
                out = NodeValue{previous};
                return true;
            }
        }
        // A missing second input becomes null. A reference is tried as strands first, and as
        // guides only if that fails.
        const NodeValue* referenceValue = inputs.size() >= 2 ? &inputs[1] : nullptr;
        const std::shared_ptr<const StrandSet> referenceStrands = strandsFromValue(referenceValue);
        const std::shared_ptr<const GuideSet> referenceGuides =
            referenceStrands ? nullptr : guidesFromValue(referenceValue);

        if (incremental) {
            // Begins with the strands changed in the input; strands whose reference changed are
            // added below.
            std::vector<uint32_t> list = record->strands;
            const StrandChanges* referenceRecord = even ? nullptr : incremental->changesOf(1);
            if (referenceRecord && !referenceRecord->strands.empty()) {
                // Changed reference strands are listed by index, which can stand for this set's
                // indices only if both sets hold the same ids in the same order. A guide reference
                // with changes also ends here.
                if (!referenceStrands || referenceStrands->ids() != strands->ids()) return false;
                // Repeated ids, or reference strands with fewer than two points, would undo the
                // one-to-one pairing by index, so either one gives up the incremental path.
                std::unordered_set<uint64_t, IdHash> seen;
                for (std::size_t s = 0; s < referenceStrands->strandCount(); ++s)
                    if (referenceStrands->strandPointCount(s) < 2 || !seen.insert(referenceStrands->ids()[s]).second)
                        return false;
                list.insert(list.end(), referenceRecord->strands.begin(), referenceRecord->strands.end());
                // A strand changed on both sides must be listed once: 2, 5 joined with 5, 1
                // becomes 1, 2, 5.
                std::sort(list.begin(), list.end());
                list.erase(std::unique(list.begin(), list.end()), list.end());
            }
            // Starts from the new input and takes over previous positions; the selection run then
            // works on the listed strands in this copy, so the adoption has to come first.
            auto copy = std::make_shared<StrandSet>(*strands);
            adoptPreviousPositions(*copy, previous, *incremental);
            // Nothing below reads it, so this reference does not hold the old output through the
            // run.
            previous.reset();
            gpu::StageInputs stageInputs;
            if (!even) {
                askForTheRun(*strands, referenceStrands.get(), referenceGuides.get(), &list);
                stageInputs.restore = gpu::restoreInputs(*strands, referenceStrands.get(), referenceGuides.get(),
                                                         nullptr, nullptr, &list);
            }
            gpu::runStageOnSelection(gpu::StageKind::RestoreLength, params(), strands, list, nullptr, *copy,
                                     std::move(stageInputs));
            *changes = StrandChanges{};
            // Moved only now, as the run above still reads the list. It reports strands changed
            // through the reference as well as those changed in the input.
            changes->strands = std::move(list);
            out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
            return true;
        }
        gpu::StageInputs stageInputs;
        if (!even) {
            askForTheRun(*strands, referenceStrands.get(), referenceGuides.get(), nullptr);
            bool usable = false;
            stageInputs.restore =
                gpu::restoreInputs(*strands, referenceStrands.get(), referenceGuides.get(), nullptr, &usable);
            // With no usable reference lengths, the input passes through unchanged instead of
            // raising an error.
            if (!usable) {
                out = NodeValue{strands};
                return true;
            }
        }
        out = NodeValue{
            gpu::runStageOnCopy(gpu::StageKind::RestoreLength, params(), strands, nullptr, std::move(stageInputs))};
        return true;
    }
};

}  // namespace

// Lets code outside this file reach the lists without seeing the class, which is local to it. Any
// other kind of operator fails the cast and gives false, with `out` untouched.
bool cachedNeighboursOf(const Operator& op, const std::shared_ptr<const StrandSet>& strands,
                        std::shared_ptr<const BlendNeighborsState>& out) {
    const auto* node = dynamic_cast<const BlendNeighborsOp*>(&op);
    return node && node->cached(strands, out);
}

// The factory builds a new operator on each call, so every node has its own lock and its own
// cached lists.
void registerBlendNeighborsOperator(OperatorRegistry& registry) {
    registry.add("BlendNeighbors",
                 OperatorInfo{"deform", "Pulls each strand toward its neighbours' shape for a coherent flow.",
                              "coherent flow neighbours", "", false},
                 [] { return std::make_unique<BlendNeighborsOp>(); });
}

void registerRestoreLengthOperator(OperatorRegistry& registry) {
    registry.add(
        "RestoreLength",
        OperatorInfo{"shape", "Gives strands their length back after deformers.", "preserve length stretch", "", false},
        [] { return std::make_unique<RestoreLengthOp>(); });
}

}  // namespace quorvane
