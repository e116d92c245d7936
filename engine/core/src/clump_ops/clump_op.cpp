// Clump: pulls each strand toward the axis of the clump it belongs to. One
// evaluation gets the centres (picked by a blue-noise plan, or from the
// centers input), assigns every strand to one, builds each centre's axis and
// hands strands, assignment and axes to the look engine's "clump" stage,
// which moves the points, so the preview draws the same clumps.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/ops/center_plan.h>
#include <quorvane/ops/clump_assignment_reader.h>
#include <quorvane/ops/clump_cache.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/subdivision.h>

#include "clump_assignment.h"
#include "clump_centers.h"
#include "clump_params.h"
#include "clump_plans.h"
#include "feather_clump_centers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace clump_ops {
namespace {

// Shared by all Clump nodes in the process. It only counts, ordering nothing else, so relaxed
// access is enough.
std::atomic<uint64_t> gPlansBuilt{0};

const char* const kNoClumpsConnect =
    "no clumps: connect centers (guides or strands) or set centersFrom to pick; the strands pass through";
const char* const kPickIgnoresCenters =
    "centers are connected but centersFrom is pick (it picks its own): set centersFrom to inputPoints or "
    "inputCurves to clump by them";
const char* const kNoClumpsCount =
    "no clumps: set a count or size above 0 (or centersFrom inputPoints with centers connected); the strands pass "
    "through";
const char* const kPartsAroundStrands =
    "parts the strands around the strands nearest its centers (centersFrom inputPoints); inputCurves parts them "
    "around the center curves themselves (whiskers, horns)";

// Null when the context has no scalp entry; run() then continues with an empty SubdividedScalp.
std::shared_ptr<const ScalpMesh> scalpOf(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// The clump stage's inputs for the listed strands (null: all): each one's
// centre (-1: none), the centres' axes and normals as flat words, their ids.
gpu::StageInputs clumpStageInputs(const std::vector<uint32_t>& assignment, const std::vector<uint32_t>* listed,
                                  const std::vector<Vec3f>& axes, const std::vector<Vec3f>& normals,
                                  const std::vector<uint64_t>& centerIds, uint64_t seed) {
    // Row k of the stage's table is strand listed[k], or strand k without a list. With listed =
    // {4, 9}, row 1 holds the centre of strand 9, so the stage must be run on that same list in
    // the same order.
    const std::size_t count = listed ? listed->size() : assignment.size();
    auto clumpOf = std::make_shared<std::vector<int32_t>>(count);
    for (std::size_t k = 0; k < count; ++k) {
        const uint32_t c = assignment[listed ? (*listed)[k] : k];
        (*clumpOf)[k] = c == kNone ? -1 : static_cast<int32_t>(c);
    }
    // The copies into flat words rely on Vec3f being exactly three packed floats. They are copies,
    // so the caller may move its axes away once this returns.
    std::vector<float> curves(3 * axes.size());
    std::memcpy(curves.data(), axes.data(), axes.size() * sizeof(Vec3f));
    std::vector<float> normalWords(3 * normals.size());
    std::memcpy(normalWords.data(), normals.data(), normals.size() * sizeof(Vec3f));
    gpu::StageInputs inputs;
    inputs.clump = gpu::clumpInputs(std::move(clumpOf), std::move(curves), std::move(normalWords), centerIds, seed);
    return inputs;
}

// What the last finished run leaves for the next one: its result's identity, the inputs that
// decided the assignment, and the tables the stage read. Later runs compare against these to reuse
// the whole assignment or to redo only some strands. The shared tables are const, so a copy of
// this struct taken under the lock can be read after unlocking.
struct ClumpCache {
    // Weak, so the cache neither keeps an old result alive nor counts as one of its holders when
    // an incremental run asks whether it may take the points over.
    std::weak_ptr<const StrandSet> output;
    std::vector<Vec3f> centerRoots;
    std::shared_ptr<const PointIndex> centerIndex;
    std::shared_ptr<const std::vector<Vec3f>> axes;
    std::shared_ptr<const std::vector<Vec3f>> surfaceNormals;
    std::shared_ptr<const std::vector<uint32_t>> assignment;
    std::shared_ptr<const std::vector<Vec3f>> rootPositions;
    // Covers parts and regions only, and is 0 when neither is in use. Strand roots and centre
    // roots are compared byte by byte beside it.
    uint64_t assignmentKey = 0;
    // Indices into the centre list, one per clump. Assignment values index this array, not the
    // centre list.
    std::vector<uint64_t> keptCenters;
    // Filled only when the plan was sampled on the scalp alone and no tube centres replaced its
    // picks.
    std::vector<uint64_t> localPlanStrands;
    // Filled only for inputPoints, where each axis is borrowed from a strand.
    std::vector<uint32_t> axisStrands;
    std::vector<uint64_t> centerIds;
    std::shared_ptr<const std::vector<float>> clumpNumbers;
    std::vector<uint64_t> placedStrands;
    uint64_t regionHash = 0;
    std::vector<float> centerRegions;
    // When set, an incremental run gives up if the rest root of a strand it must redo has moved.
    bool nearestRegion = false;
};

// Both evaluation modes go through run(). The last result and the centre plans sit under separate
// mutexes that no method holds together, so neither lock has to be taken before the other.
class ClumpOp final : public Operator {
public:
    std::string typeName() const override { return "Clump"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any},
                PortSpec{"centers", PortType::Curves, true, ValueKind::Any}};
    }
    std::vector<std::string> externalInputs() const override { return {"scalp", "parts"}; }
    std::string role() const override { return "look"; }

    std::vector<ParamSpec> paramSpecs() const override { return clumpParamSpecs(); }

    // The flag from run() can be dropped: without incremental inputs each of its paths either
    // fills the result or throws.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        run(context, inputs, nullptr, out, nullptr);
        return out;
    }

    // False tells the caller to do a full evaluate() instead; out and changes are then untouched.
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        if (!incremental) return false;
        return run(context, inputs, incremental, out, &changes);
    }

    // Takes over a predecessor's cache and plans so that a replaced node need not start cold. The
    // other node's data is copied out under its lock, and that lock is released before this node's
    // is taken, so two nodes adopting from each other cannot deadlock. State this node has already
    // built is kept.
    void adoptCache(Operator& previous) override {
        auto* other = dynamic_cast<ClumpOp*>(&previous);
        if (!other || other == this) return;
        ClumpCache cache;
        {
            std::lock_guard<std::mutex> lock(other->cacheMutex_);
            cache = other->cache_;
        }
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            if (!cache_.assignment) cache_ = std::move(cache);
        }
        std::vector<std::pair<uint64_t, std::shared_ptr<const CenterPlan>>> plans;
        {
            std::lock_guard<std::mutex> lock(other->planMutex_);
            plans = other->plans_;
        }
        std::lock_guard<std::mutex> lock(planMutex_);
        if (plans_.empty()) plans_ = std::move(plans);
    }

    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        const std::shared_ptr<const StrandSet> held = cache_.output.lock();
        if (held && oldOutput && held.get() == oldOutput.get()) cache_.output = replacement;
    }

    // Answers only for strands that samePreview accepts as the last result, and leaves out
    // untouched otherwise. Axes and lists are copied under the lock while the assignment is
    // shared, so the answer stays valid after a later run replaces the cache.
    bool cachedClumps(const std::shared_ptr<const StrandSet>& strands, ClumpAssignment& out) const {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        const std::shared_ptr<const StrandSet> last = cache_.output.lock();
        if (!strands || !last || !samePreview(last, strands) || !cache_.assignment || !cache_.axes) return false;
        out.axes = *cache_.axes;
        out.surfaceNormals = cache_.surfaceNormals ? *cache_.surfaceNormals : std::vector<Vec3f>();
        out.assignment = cache_.assignment;
        out.keptCenters = cache_.keptCenters;
        out.localPlanStrands = cache_.localPlanStrands;
        out.axisStrands = cache_.axisStrands;
        out.centerIds = cache_.centerIds;
        out.centerRoots = cache_.centerRoots;
        out.placedStrands = cache_.placedStrands;
        return true;
    }

    // Changes only the wording and the byte total of a full run's memory check. The two fields
    // have no mutex, so set them before the run that reads them, not during it.
    void setAskBeside(const std::string& step, uint64_t bytes) {
        askStep_ = step;
        askBeside_ = bytes;
    }

    std::size_t planCount() const {
        std::lock_guard<std::mutex> lock(planMutex_);
        return plans_.size();
    }

private:
    // With no channel named, the input object itself is handed on without a copy. Otherwise a copy
    // gets the channel filled with -1, the value for strands in no clump, so nodes reading it
    // downstream still find it.
    NodeValue passThrough(const std::shared_ptr<const StrandSet>& strands) const {
        const std::string channel = params().getText("clumpChannel", "");
        if (channel.empty()) return NodeValue{strands};
        auto out = std::make_shared<StrandSet>(*strands);
        out->addStrandChannel(channel, -1.0f);
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
    }

    // The returned pointer shares ownership, so a plan stays usable even if another run pushes it
    // out of the list meanwhile.
    std::shared_ptr<const CenterPlan> findPlan(uint64_t key) const {
        std::lock_guard<std::mutex> lock(planMutex_);
        for (const auto& entry : plans_)
            if (entry.first == key) return entry.second;
        return nullptr;
    }

    // Newest first, at most two: after keys A, B and C are kept in turn, the list is C, B. A
    // lookup does not reorder it, so the plan stored earliest is the one dropped. Callers add a
    // key only after findPlan missed it.
    void keepPlan(uint64_t key, std::shared_ptr<const CenterPlan> plan) {
        std::lock_guard<std::mutex> lock(planMutex_);
        plans_.insert(plans_.begin(), {key, std::move(plan)});
        if (plans_.size() > 2) plans_.resize(2);
    }

    // Incremental runs return false whenever they cannot match a full one;
    // nothing is written then.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes);

    // Who asks for a full run, and what it holds beside it: a Wet node's
    // earlier levels.
    std::string askStep_ = "Clump";
    uint64_t askBeside_ = 0;
    mutable std::mutex cacheMutex_;
    ClumpCache cache_;
    mutable std::mutex planMutex_;
    std::vector<std::pair<uint64_t, std::shared_ptr<const CenterPlan>>> plans_;
};

// Works in a fixed order, since each step reads the one before: centre list, kept centres with
// roots and axes, strand rest roots and regions, assignment, then normals, ids and clump numbers.
// From there an incremental run patches the previous result, while a full run moves a copy of all
// the strands. Both end by replacing the cache.
bool ClumpOp::run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                  NodeValue& result_, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, 0, "Clump");
    const std::string centersFrom = params().getText("centersFrom", "");
    if (centersFrom != "pick" && centersFrom != "inputPoints" && centersFrom != "inputCurves")
        throw GraphError("Clump: unknown centersFrom '" + centersFrom + "' (pick, inputPoints or inputCurves)");
    const bool pick = centersFrom == "pick";
    const bool inputPoints = centersFrom == "inputPoints";
    // Input points take their axes from the strands they gather: re-run in full.
    if (incremental && inputPoints) return false;
    const std::string regionChannel = params().getText("regionChannel", "");
    const std::shared_ptr<const ScalpMesh> scalp = scalpOf(context);
    const SubdividedScalp sub = scalp ? SubdividedScalp(scalp) : SubdividedScalp();
    const NodeValue* centersValue = inputs.size() > 1 ? &inputs[1] : nullptr;
    const std::shared_ptr<const GuideSet> centerGuides = centersValue ? guidesFromValue(centersValue) : nullptr;
    const std::shared_ptr<const StrandSet> centerStrands = centersValue ? strandsFromValue(centersValue) : nullptr;
    const uint64_t seed = static_cast<uint64_t>(params().getInt("seed", 0));

    ClumpCenterList list;
    std::vector<uint64_t> placedStrands;
    std::vector<uint64_t> localPlanStrands;
    bool tubesApplied = false;
    const ClumpSpacing spacing = readClumpSpacing(params());
    if (!pick) {
        if (centerGuides)
            list = ClumpCenterList::fromGuides(centerGuides, regionChannel);
        else if (centerStrands)
            list = ClumpCenterList::fromStrands(centerStrands, previewStrands(*centerStrands), nullptr, regionChannel);
        else
            context.note(kNoClumpsConnect);
    } else {
        if (centerGuides || centerStrands) context.note(kPickIgnoresCenters);
        // Centres are picked only when there are strands and a spacing is set; otherwise the list
        // stays empty and the strands pass through below.
        if (strands->strandCount() > 0 && !spacing.none()) {
            ScalarField weight(params(), "centerWeight", scalp.get(), nullptr);
            weight.prepare(*strands);
            if (hasFeatherChannels(*strands)) {
                // Barbs clump within their own vane, centres spread along its rachis.
                if (incremental) return false;
                list = ClumpCenterList::fromGuides(pickCenterBarbs(*strands, spacing.count, spacing.size, weight, seed),
                                                   regionChannel);
            }
        }
        if (strands->strandCount() > 0 && !spacing.none() && !hasFeatherChannels(*strands)) {
            ScalarField weight(params(), "centerWeight", scalp.get(), nullptr);
            weight.prepare(*strands);
            std::shared_ptr<const CenterPlan> plan;
            uint64_t key = 0;
            // The key holds only the weight's upper bound, which cannot tell two maps apart. A
            // mapped weight is therefore neither looked up nor kept, and with no plan found an
            // incremental run stops just below.
            if (!weight.isMapped()) {
                key = planCacheKey(*strands, scalp.get(), spacing, weight.upperBound(), seed);
                plan = findPlan(key);
            }
            // An incremental run never plans, and reuses only plans that
            // hang on the scalp alone.
            if (incremental && (!plan || !plan->scalpSampled)) return false;
            if (!plan) {
                // The clamp keeps a negative count from turning into a huge unsigned one: -1
                // becomes 0.
                plan = std::make_shared<const CenterPlan>(
                    planCenters(*strands, scalp, static_cast<uint64_t>(std::max<int64_t>(spacing.count, 0)),
                                spacing.size, weight, seed, context.groomScale));
                gPlansBuilt.fetch_add(1, std::memory_order_relaxed);
                if (!weight.isMapped()) keepPlan(key, plan);
            }
            std::vector<Vec3f> positions;
            // From here placedStrands, ids and positions run in parallel, one entry per centre.
            // planTubeCenters receives all three, and the loop below pairs positions[c] with list
            // entry c, so they must stay the same length and order.
            const std::vector<std::size_t> axes = placeCenters(*plan, spacing.randomness, &positions);
            placedStrands.assign(axes.begin(), axes.end());
            std::vector<uint64_t> ids = plan->centerIds;
            if (params().getBool("followTubes", false))
                tubesApplied = planTubeCenters(*strands, sub, *plan, weight, seed, spacing.randomness,
                                               context.groomScale, placedStrands, ids, positions);
            if (plan->scalpSampled && !tubesApplied) localPlanStrands = placedStrands;
            list = ClumpCenterList::fromStrands(strands, placedStrands, &ids, "");
            for (std::size_t c = 0; c < list.entries.size(); ++c) {
                // A placed centre is rooted at its planned position, not at the root of the strand
                // that lends it a curve. The NaNs clear that strand's region, feather and side, so
                // the centre does not inherit them.
                list.entries[c].placed = true;
                list.entries[c].position = positions[c];
                list.entries[c].region = list.entries[c].featherId = list.entries[c].side = kNaN;
            }
        }
    }
    // Without centres or strands there is nothing to assign, and the tables below would be empty.
    // The count note is given only if picking was asked for with no spacing set.
    if (list.entries.empty() || strands->strandCount() == 0) {
        if (incremental) return false;
        if (pick && spacing.none()) context.note(kNoClumpsCount);
        result_ = passThrough(strands);
        return true;
    }

    // Read here only for the note below and for the uniformity test of an incremental run; the
    // stage gets params() directly.
    ScalarField strength(params(), "strength", scalp.get(), nullptr);
    strength.prepare(*strands);
    const std::string clumpChannel = params().getText("clumpChannel", "");
    if (inputPoints && !strength.isMapped() && strength.upperBound() < 0.0f) context.note(kPartsAroundStrands);

    // Kept centres, their roots and axes.
    std::vector<uint64_t> keptCenters;
    // A curve needs two points to give an axis, while an input point needs one because its axis
    // comes from a strand later. With curves of 5, 1 and 3 points, entries 0 and 2 are kept, and
    // an assignment of 1 then means entry 2.
    for (std::size_t e = 0; e < list.entries.size(); ++e)
        if (list.entries[e].count >= 2 || (inputPoints && list.entries[e].count >= 1)) keptCenters.push_back(e);
    const std::size_t K = keptCenters.size();
    if (K == 0) {
        if (incremental) return false;
        result_ = passThrough(strands);
        return true;
    }
    // Axes lie end to end, kAxis points per centre: centre c owns the points from c * kAxis up to
    // (c + 1) * kAxis.
    std::vector<Vec3f> roots(K), axisStart(K), axes(K * kAxis);
    parallelRange(
        0, K,
        [&](std::size_t c) {
            const ClumpCenter& e = list.entries[keptCenters[c]];
            // For input points the axes stay unset here; axesFromNearestStrands fills them once
            // the assignment is known.
            if (inputPoints) {
                axisStart[c] = e.points[0];
            } else {
                resampleInto(e.points, e.count, axes.data() + c * kAxis, kAxis, 1.0f);
                axisStart[c] = axes[c * kAxis];
            }
            // Unplaced centres are measured at rest, as the strands are below, so nearest-centre
            // distances compare like with like.
            roots[c] = e.placed ? e.position : sub.cageRestPositionOr(e.root, axisStart[c]);
        },
        256);
    const float copyAmount = params().getFloat("copyAmount", 0.0);
    // Has to wait for input points, whose axes do not exist yet; they get the same call after
    // their axes are filled.
    if (!inputPoints) shareCenters(copyAmount, roots, axes, nullptr);
    std::unique_ptr<FeatherCenterIndex> feathers;
    if (hasFeatherChannels(*strands)) {
        std::vector<std::pair<float, float>> vanes(K);
        for (std::size_t c = 0; c < K; ++c)
            vanes[c] = {list.entries[keptCenters[c]].featherId, list.entries[keptCenters[c]].side};
        feathers = std::make_unique<FeatherCenterIndex>(*strands, vanes, axisStart);
        // An unusable index is dropped, so a non-null pointer alone means feather assignment in
        // the rest of the run.
        if (!feathers->valid) feathers.reset();
    }
    if (incremental && feathers) return false;

    // Per-strand rest roots and regions.
    const std::size_t n = strands->strandCount();
    if (!incremental) {
        // The strands' rest roots and centres, the stage's centre table (424
        // floats a clump, gathered here then uploaded: held twice), each
        // strand's clump for the stage and its clump number, and the result,
        // asked for together before any is taken.
        uint64_t bytes = sizeProduct(2, heapBlockBytes(sizeProduct(K, 424 * sizeof(float))));
        // For 10000 strands this adds 120000 bytes of rest roots, and the next step two blocks of
        // 40000, or three when a clump channel is written, besides whatever heapBlockBytes adds to
        // each block.
        bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(n, sizeof(Vec3f))));
        bytes =
            sizeSum(bytes, sizeProduct(clumpChannel.empty() ? 2 : 3, heapBlockBytes(sizeProduct(n, sizeof(float)))));
        bytes = sizeSum(bytes, gpu::stageRunOnCopyBytes(*strands));
        const std::string refusal =
            stepMemoryRefusal(askStep_ + ": a result of " + std::to_string(strands->pointCount()) + " points (" +
                                  std::to_string(n) + " strands) in " + std::to_string(K) + " clumps",
                              sizeSum(bytes, askBeside_));
        // An empty text means the request fits. The throw comes before the per-strand arrays and
        // the result are allocated.
        if (!refusal.empty()) throw GraphError(refusal);
    }
    auto rootPositions = std::make_shared<std::vector<Vec3f>>(n);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            // A strand without points has no position to fall back on, so its root is marked by a
            // NaN in x.
            const std::size_t points = strands->strandPointCount(i);
            (*rootPositions)[i] = points == 0
                                      ? Vec3f(kNaN, 0.0f, 0.0f)
                                      : sub.cageRestPositionOr(strands->roots()[i], strands->strandPoints(i)[0]);
        },
        1024);
    const std::vector<float>* regions = nullptr;
    // A region channel counts only if it has one value per strand, and is set aside when the
    // feather index is in use.
    if (!regionChannel.empty() && !feathers) {
        const std::vector<float>* channel = strands->strandChannel(regionChannel);
        if (channel && channel->size() == n) regions = channel;
    }
    // Strands in a tube clump only toward their tube's centres.
    std::vector<float> tubeRegions;
    // tubeRegions is declared outside this block because regions points at it until the run ends.
    // The channel is read without a null test: tubesApplied has to imply that the strands carry
    // tubeId.
    if (tubesApplied && !placedStrands.empty()) {
        const std::vector<float>& tubeId = *strands->strandChannel("tubeId");
        tubeRegions.resize(n);
        parallelRange(
            0, n,
            [&](std::size_t i) {
                // Tube 3 becomes region 8388611, while a strand outside any tube (negative id)
                // keeps its own region, or 0 without one. The offset keeps tube ids apart from
                // small region values, and whole ids below 8388608 stay exact in a float after it
                // is added.
                tubeRegions[i] = tubeId[i] >= 0.0f ? tubeId[i] + 8388608.0f : (regions ? (*regions)[i] : 0.0f);
            },
            4096);
        // Switched only after the loop, which still reads the original regions for strands outside
        // tubes.
        regions = &tubeRegions;
    }
    const std::vector<float>* marks = previewChannel(*strands);
    CenterRegions centerRegions;
    if (regions)
        centerRegions = groupCentersByRegion(*regions, list, keptCenters, roots, *strands, *rootPositions, marks);

    // Assignment: the nearest centre (of the strand's region), never across a part.
    const auto centerIndex = std::make_shared<const PointIndex>(roots);
    std::shared_ptr<const PartLines> parts;
    if (params().getBool("respectParts", false)) {
        const ExternalInputs::Entry* entry = context.external("parts");
        if (entry) parts = partLinesFromValue(&entry->value);
        // Empty part lines are treated as none at all, so they neither cost side tests nor change
        // the assignment key.
        if (parts && parts->empty()) parts.reset();
    }
    std::vector<PartLines::Side> centerSides;
    if (parts) centerSides = centerSidesOf(*parts, list, keptCenters, roots, sub, scalp.get());
    // Hashes what can alter an assignment besides the roots: part lines, every strand's region,
    // the number of centres and each centre's region in order. Anything new that centerOf()
    // depends on must be added here or compared separately, or a stale assignment would be reused.
    const uint64_t assignmentKey = [&] {
        uint64_t key = parts ? hashCombine(parts->contentHash, 1) : 0;
        if (regions) {
            key = hashCombine(key, regionHash(*regions));
            key = hashCombine(key, K);
            for (float r : centerRegions.ofCenter) key = combineFloat(key, r);
        }
        return key;
    }();
    // A full run whose strand roots, centre roots, regions and parts are the
    // cached ones takes the cached assignment: no nearest-centre searches.
    std::shared_ptr<const std::vector<uint32_t>> reusedAssignment;
    // On reuse this switches to the cached array with equal contents, so the new cache entry
    // shares it and the fresh copy can go when the run ends.
    std::shared_ptr<const std::vector<Vec3f>> keptRootPositions = rootPositions;
    // Feather assignments are left out because the key does not cover the vanes they depend on.
    if (!incremental && !feathers) {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        const ClumpCache& c = cache_;
        // Comparing bytes matters here: a strand without points has a NaN root, which == would
        // never find equal to itself. The sizes are checked first so that memcmp stays inside both
        // arrays.
        if (c.assignment && c.rootPositions && c.assignmentKey == assignmentKey && c.assignment->size() == n &&
            c.rootPositions->size() == n && c.centerRoots.size() == K &&
            std::memcmp(c.centerRoots.data(), roots.data(), K * sizeof(Vec3f)) == 0 &&
            std::memcmp(c.rootPositions->data(), rootPositions->data(), n * sizeof(Vec3f)) == 0) {
            reusedAssignment = c.assignment;
            keptRootPositions = c.rootPositions;
        }
    }
    // Unless the cached assignment is reused, fresh and assignment are the same array: what
    // assignStrand writes through one is read through the other. An incremental run never reuses
    // it whole, so its fresh array always has n slots.
    auto fresh = std::make_shared<std::vector<uint32_t>>(reusedAssignment ? 0 : n, kNone);
    std::shared_ptr<const std::vector<uint32_t>> assignment = reusedAssignment ? reusedAssignment : fresh;
    const ClumpAssigner assigner{*strands,       *rootPositions, *centerIndex,   sub,         scalp.get(),
                                 feathers.get(), regions,        &centerRegions, parts.get(), &centerSides};
    // Each call writes only its own strand's slot, so calls for different strands can run in
    // parallel. A strand without a centre is left as it was, so the slot must hold kNone
    // beforehand.
    auto assignStrand = [&](std::size_t i) {
        const uint32_t c = assigner.centerOf(i);
        if (c != kNone) (*fresh)[i] = c;
    };
    // Incremental runs skip this and assign only their changed strands further down.
    if (!incremental && !reusedAssignment) {
        if (n > 1024)
            parallelRange(0, n, assignStrand, 1024);
        else
            for (std::size_t i = 0; i < n; ++i) assignStrand(i);
    }

    // Input points: each axis is the assigned strand rooted nearest its centre.
    std::vector<uint32_t> axisStrands;
    // Needs the finished assignment, since an axis is chosen among the strands gathered by its
    // centre.
    if (inputPoints) {
        axisStrands = axesFromNearestStrands(*strands, *assignment, *rootPositions, roots, axisStart,
                                             feathers != nullptr, marks, axes);
        shareCenters(copyAmount, roots, axes, &axisStrands);
    }

    // Normals, ids and clump numbers.
    auto normals = std::make_shared<std::vector<Vec3f>>(K);
    std::vector<uint64_t> centerIds(K);
    for (std::size_t c = 0; c < K; ++c) {
        const ClumpCenter& e = list.entries[keptCenters[c]];
        (*normals)[c] = rootNormalOrZero(scalp.get(), e.root);
        centerIds[c] = e.id;
    }
    std::shared_ptr<std::vector<float>> clumpNumbers;
    if (!clumpChannel.empty()) clumpNumbers = std::make_shared<std::vector<float>>(idHashOrder(centerIds));

    // Kept apart from assignmentKey so that an incremental run can test the regions by themselves.
    const uint64_t regionsHash = regions ? regionHash(*regions) : 0;

    if (incremental) {
        // Input 0 is the strands. Without a change record for them, or a previous result that fits
        // them, there is nothing to patch.
        const StrandChanges* record = incremental->changesOf(0);
        std::shared_ptr<const StrandSet> previous = record ? reusableOutput(incremental->previous, *strands) : nullptr;
        if (!previous) return false;
        ScalarField volumize(params(), "volumize", scalp.get(), nullptr);
        volumize.prepare(*strands);
        // Only uniform values are accepted: a mapped one can differ from strand to strand, beyond
        // what the change list tells.
        if (!strength.isUniform() || !volumize.isUniform()) return false;
        ClumpCache cached;
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            cached = cache_;
        }
        // Not kept: one more holder would stop the previous points from moving.
        const bool sameOutput = cached.output.lock() == previous;
        // Each test guards strands that will not be redone. A moved centre, for example, could
        // become the nearest one for any strand, so a single differing byte in the centre roots
        // calls for a full run.
        if (!sameOutput || !cached.assignment || cached.assignment->size() != n || !cached.axes ||
            cached.axes->size() != axes.size() || cached.centerRoots.size() != K ||
            std::memcmp(cached.centerRoots.data(), roots.data(), K * sizeof(Vec3f)) != 0 ||
            cached.regionHash != regionsHash || cached.centerRegions.size() != centerRegions.ofCenter.size() ||
            cached.assignmentKey != assignmentKey || !cached.rootPositions || cached.rootPositions->size() != n)
            return false;
        std::vector<uint32_t> changed;
        // Two views of what strands read from their centre: axis, normal, id and clump number.
        // With the old assignment they let strandsToRedo judge strands whose own points did not
        // change but whose centre did.
        const CenterReads now{&axes, normals.get(), &centerIds, clumpNumbers.get()};
        const CenterReads before{cached.axes.get(), cached.surfaceNormals.get(), &cached.centerIds,
                                 cached.clumpNumbers.get()};
        if (!strandsToRedo(record->strands, now, before, *cached.assignment, changed)) return false;
        // The previous object is returned as it is with an empty change list, and the cache
        // already describes it.
        if (changed.empty()) {
            result_ = NodeValue{std::move(previous)};
            *changes = StrandChanges{};
            return true;
        }
        for (uint32_t i : changed)
            if (cached.nearestRegion &&
                std::memcmp(&(*rootPositions)[i], &(*cached.rootPositions)[i], sizeof(Vec3f)) != 0)
                return false;
        // Only changed strands get a new clump number below, so the rest must already have theirs
        // in the previous result.
        if (!clumpChannel.empty() && !previous->strandChannel(clumpChannel)) return false;

        // Starts from the current input for everything but the points and clump numbers, which
        // come from the previous result; the stage then recomputes the changed strands from the
        // input.
        auto patched = std::make_shared<StrandSet>(*strands);
        if (!clumpChannel.empty()) patched->copyStrandChannelFrom(clumpChannel, *previous);
        {
            // Decided and moved under the cache lock, and the cache let go of
            // the emptied output before unlocking: a cachedClumpsOf caller
            // either holds it (and so it is copied) or cannot reach it.
            std::lock_guard<std::mutex> lock(cacheMutex_);
            // Taking the points empties the previous set despite its const type, which is allowed
            // only once mayTakeOver has agreed. Otherwise they are copied and the previous set
            // stays whole.
            if (mayTakeOver(previous, *incremental)) {
                patched->takePositionsFrom(const_cast<StrandSet&>(*previous));
                cache_.output.reset();
            } else {
                patched->copyPositionsFrom(*previous);
            }
        }
        // Drops this run's own hold, so an emptied or unneeded set can be freed before the stage
        // runs.
        previous.reset();
        *fresh = *cached.assignment;
        auto again = [&](std::size_t k) { assignStrand(changed[k]); };
        // Cleared first because assignStrand writes nothing when no centre is found: a strand that
        // leaves clump 3 for none would otherwise still read 3.
        for (uint32_t i : changed) (*fresh)[i] = kNone;
        if (changed.size() > 128)
            parallelRange(0, changed.size(), again, 128);
        else
            for (std::size_t k = 0; k < changed.size(); ++k) again(k);
        // The table has one row per changed strand, in the order of the selection passed to the
        // stage on the next line.
        const gpu::StageInputs stageInputs = clumpStageInputs(*assignment, &changed, axes, *normals, centerIds, seed);
        gpu::runStageOnSelection(gpu::StageKind::Clump, params(), strands, changed, scalp.get(), *patched, stageInputs);
        if (clumpNumbers) {
            std::vector<float>& channel = *patched->mutableStrandChannel(clumpChannel);
            // Here -1 is written out, unlike in a full run, because the channel copied from the
            // previous result may still hold the number of a clump the strand has left.
            for (uint32_t i : changed) {
                const uint32_t c = (*assignment)[i];
                channel[i] = c == kNone ? -1.0f : (*clumpNumbers)[c];
            }
        }
        std::shared_ptr<const StrandSet> result = std::move(patched);
        // Starting from the old entry carries over the centre roots, centre index, region data and
        // key, which the tests above found unchanged. The other tables are replaced by this run's.
        ClumpCache cache = std::move(cached);
        cache.output = result;
        cache.axes = std::make_shared<const std::vector<Vec3f>>(std::move(axes));
        cache.surfaceNormals = normals;
        cache.assignment = assignment;
        cache.rootPositions = rootPositions;
        cache.keptCenters = std::move(keptCenters);
        cache.centerIds = std::move(centerIds);
        cache.clumpNumbers = clumpNumbers;
        cache.placedStrands = std::move(placedStrands);
        cache.localPlanStrands = std::move(localPlanStrands);
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            cache_ = std::move(cache);
        }
        *changes = StrandChanges{};
        // Reports every strand redone, including those added because their centre changed, so that
        // nodes downstream can also limit their work.
        changes->strands = std::move(changed);
        result_ = NodeValue{std::move(result)};
        return true;
    }

    // The stage moves the points.
    const gpu::StageInputs stageInputs = clumpStageInputs(*assignment, nullptr, axes, *normals, centerIds, seed);
    // The stage reads the untouched input strands and writes into this copy, so the input stays
    // valid for its other holders.
    auto out = std::make_shared<StrandSet>(*strands);
    gpu::runStageInPlace(gpu::StageKind::Clump, params(), strands, scalp.get(), *out, stageInputs);
    if (clumpNumbers) {
        // The channel starts at -1 throughout, so the loop only has to write strands that have a
        // clump.
        std::vector<float>& channel = out->addStrandChannel(clumpChannel, -1.0f);
        parallelRange(
            0, n,
            [&](std::size_t i) {
                const uint32_t c = (*assignment)[i];
                if (c != kNone) channel[i] = (*clumpNumbers)[c];
            },
            4096);
    }
    std::shared_ptr<const StrandSet> result = std::move(out);

    // Filled only now that the stage is done, because the moves below empty the run's own vectors;
    // nothing after this point may read them.
    ClumpCache cache;
    cache.output = result;
    cache.centerRoots = std::move(roots);
    cache.centerIndex = centerIndex;
    cache.axes = std::make_shared<const std::vector<Vec3f>>(std::move(axes));
    cache.surfaceNormals = normals;
    cache.assignment = assignment;
    cache.rootPositions = keptRootPositions;
    cache.keptCenters = std::move(keptCenters);
    cache.axisStrands = std::move(axisStrands);
    cache.centerIds = std::move(centerIds);
    cache.clumpNumbers = clumpNumbers;
    cache.placedStrands = std::move(placedStrands);
    cache.localPlanStrands = std::move(localPlanStrands);
    cache.regionHash = regionsHash;
    cache.assignmentKey = assignmentKey;
    cache.centerRegions = std::move(centerRegions.ofCenter);
    cache.nearestRegion = centerRegions.nearest;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        // The entry is built in full before the lock is taken, so readers see either the old run
        // or the new one, never a mix.
        cache_ = std::move(cache);
    }
    result_ = NodeValue{std::move(result)};
    return true;
}

}  // namespace
}  // namespace clump_ops

// Counts planCenters runs only: a plan found in a node's list adds nothing, nor do centre barbs
// picked for feathers.
uint64_t clumpPlansBuilt() { return clump_ops::gPlansBuilt.load(std::memory_order_relaxed); }

// False for an operator that is not a Clump, just as for strands its cache does not know.
bool cachedClumpsOf(const Operator& op, const std::shared_ptr<const StrandSet>& strands, ClumpAssignment& out) {
    const auto* clump = dynamic_cast<const clump_ops::ClumpOp*>(&op);
    return clump && clump->cachedClumps(strands, out);
}

// Does nothing for an operator of another type, so callers need not check first.
void setClumpAskBeside(Operator& op, const std::string& step, uint64_t bytes) {
    if (auto* clump = dynamic_cast<clump_ops::ClumpOp*>(&op)) clump->setAskBeside(step, bytes);
}

void registerClumpOperator(OperatorRegistry& registry) {
    // The session shows picked centres through the family's cache reader.
    setClumpAssignmentReader(&cachedClumpsOf);
    registry.add("Clump",
                 OperatorInfo{"look",
                              "Pulls strands toward their clump's center (or into round locks; Twist after it for "
                              "ropes).",
                              "clumps groups locks", "", false},
                 [] { return std::make_unique<clump_ops::ClumpOp>(); });
}

}  // namespace quorvane
