// The Interpolate node: every strand takes the shape of the guides rooted
// around it. The node binds strands to guides (cached by everything the
// binding reads), prepares the guides' rows and hands the strand math to the
// look engine's interpolate stage; guide attributes ride the same weights.
// Each step lives in the file of its concern (interpolate_steps.h).

#include "growth_ops/interpolate_steps.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/growth/interpolate_clearance.h>
#include <quorvane/ops/interpolate_entries.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/growth/tube_filling.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Gives each strand the shape or length of nearby guides, and redoes as little as it can when only
// guides change. Both evaluate entry points lead to one run method, which samples the guides into
// rows, finds or builds a binding of strands to guides, runs the stage on a copy of the input,
// then carries attributes with the same binding. Each successful run with usable guides leaves a
// record, and an incremental run may build only on a record that matches its inputs; otherwise it
// declines by returning false. The free functions at the end let a host read the recorded state
// and rebind moved guides without evaluating the node.
constexpr const char* kNoGuides = "no guides: place some with the guide tools; the strands keep their incoming shape";

// Equal "_preview" channels; both absent counts as equal.
bool samePreviewChannel(const StrandSet* a, const StrandSet* b) {
    // A null set counts as having no channel, so a null set and a set without the channel compare
    // equal.
    const std::vector<float>* x = a ? a->strandChannel("_preview") : nullptr;
    const std::vector<float>* y = b ? b->strandChannel("_preview") : nullptr;
    if (!x || !y) return !x && !y;
    // Sizes are compared first so that memcmp never reads past the shorter array. The comparison
    // is bitwise: 0.0 and -0.0 differ, while two NaNs with the same bits match.
    return x->size() == y->size() && std::memcmp(x->data(), y->data(), x->size() * sizeof(float)) == 0;
}

// Evaluation, cache adoption and host queries may touch the same instance from different threads,
// so state kept between runs is copied out under a lock and then used from the copy. Expensive
// work such as binding runs with runMutex_ released.
class InterpolateOp : public Operator {
public:
    // What the next run compares itself with. A record is replaced as a whole, so its binding,
    // rows, guides and attribute names describe the same run; updating one field alone would let
    // an incremental run mix old and new data.
    struct LastRun {
        // Output and input are held weakly, so the record does not keep large strand sets alive.
        // Once one has been freed, lock() gives null, the identity tests in run fail, and an
        // incremental run declines.
        std::weak_ptr<const StrandSet> output;
        std::weak_ptr<const StrandSet> input;
        std::shared_ptr<const GuideSet> guides;
        // These point into the guides vector of the set held just above. That shared pointer must
        // stay in the record with them, or the next comparison of old and new guides would read
        // freed memory.
        std::vector<const Guide*> usable;
        std::shared_ptr<const Binding> binding;
        std::vector<std::string> strandNames;
        std::vector<std::string> pointNames;
        uint64_t scalpHash = 0;
        uint64_t guideKey = 0;
        std::shared_ptr<const GuideRows> rows;
        // The region source: the map's name and stamp, the colours at the
        // strands' roots, and the split made from them.
        std::string regionName;
        uint64_t regionStamp = 0;
        std::shared_ptr<const std::vector<Vec3f>> strandColors;
        std::shared_ptr<const RegionSplit> split;
    };

    std::string typeName() const override { return "Interpolate"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any},
                PortSpec{"guides", PortType::Guides, true, ValueKind::Any},
                PortSpec{"scalp", PortType::Mesh, true, ValueKind::Any}};
    }
    std::string role() const override { return "grow"; }
    int32_t version() const override { return 2; }
    // A region map is named by a parameter, so repainting it changes neither the parameters nor
    // the port inputs. Returning its stamp makes the repaint visible in the hash; without a map
    // there is nothing to track and the result is 0.
    uint64_t contextHash(const EvalContext& context) const override {
        const std::string name = params().getText("regionMap", "");
        return name.empty() ? 0 : context.mapStamp(name);
    }
    // Strands (0) and guides (1) are required, the scalp (2) is not. That is why run treats a
    // missing scalp as an ordinary case and switches off surface following and clearance with it.
    bool inputRequired(std::size_t index) const override { return index < 2; }
    // Lists only what the current parameters make the node read. With respectParts off and no
    // region map the list is empty; with both in use it is parts, scalp, maps. A new read of an
    // external input in run needs its name added here.
    std::vector<std::string> externalInputs() const override {
        std::vector<std::string> names;
        if (params().getBool("respectParts", true)) names.push_back("parts");
        if (!params().getText("regionMap", "").empty()) {
            names.push_back("scalp");
            names.push_back("maps");
        }
        return names;
    }
    // Tubes need take to be shape, so fillTubes left on while take is length has no effect. Every
    // tube decision goes through this test, which keeps the declared channels, the memory estimate
    // and the run in agreement.
    bool fillsTubes() const {
        return params().getBool("fillTubes", false) && params().getText("take", "shape") == "shape";
    }
    // Must follow the same conditions as the writes in run: influence needs a positive
    // limitDistance and a name, region needs a map and a name. The three tube channels have fixed
    // names, so their entries carry no parameter name.
    std::vector<ChannelWrite> channelWrites() const override {
        std::vector<ChannelWrite> out;
        const std::string influence = params().getText("influenceChannel", "guideInfluence");
        if (params().getNumber("limitDistance", 0.0) > 0.0 && !influence.empty())
            out.push_back({influence, "influenceChannel", false});
        const std::string region = params().getText("regionChannel", "region");
        if (!params().getText("regionMap", "").empty() && !region.empty())
            out.push_back({region, "regionChannel", false});
        if (fillsTubes()) {
            out.push_back({"tubeId", "", false});
            out.push_back({"tubeU", "", false});
            out.push_back({"tubeV", "", false});
        }
        return out;
    }

    std::vector<ParamSpec> paramSpecs() const override;

    // Takes over the caches of another instance so the first run here need not start cold. The two
    // run locks are taken one after the other and never together, so two nodes adopting from each
    // other cannot deadlock.
    void adoptCache(Operator& previous) override {
        auto* prev = dynamic_cast<InterpolateOp*>(&previous);
        if (!prev || prev == this) return;
        LastRun run;
        {
            std::lock_guard<std::mutex> lock(prev->runMutex_);
            run = prev->lastRun_;
        }
        {
            std::lock_guard<std::mutex> lock(runMutex_);
            // A node that already has a binding has run by itself, and its own record is newer for
            // its purposes than the adopted one, so it is kept.
            if (!lastRun_.binding) lastRun_ = std::move(run);
        }
        bindings_.adopt(prev->bindings_);
    }

    // Passing null for both incremental and changes asks for a full run, which takes nothing from
    // a previous output and reports no change list.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        run(context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        // Without incremental inputs there is no previous output to build on. Returning false
        // leaves the work to a full evaluation.
        if (!incremental) return false;
        return run(context, inputs, incremental, out, &changes);
    }

    // The binding settings of the params for a guide count.
    BindSettings bindSettings(uint64_t guideCount, bool parts, bool scalpUsable) const {
        const float limitDistance = params().getFloat("limitDistance", 0.0);
        // Following the surface needs both the parameter and a usable scalp. When it is off, the
        // distance limit handed to the binding is 0; limitDistance then acts only later, when run
        // carries the influence.
        const bool followSurface = scalpUsable && params().getBool("followSurface", true);
        return makeBindSettings(params().getInt("neighbors", 3), params().getNumber("smoothness", 0.5), guideCount,
                                parts, followSurface, followSurface ? limitDistance : 0.0f);
    }

    // Gives a host the binding behind an output it holds. The record is copied under the lock and
    // examined afterwards, so a concurrent run can replace it without disturbing this call. On
    // false, state is left as it was.
    bool stateForHost(const NodeValue* output, InterpolateState& state) {
        LastRun run;
        {
            std::lock_guard<std::mutex> lock(runMutex_);
            run = lastRun_;
        }
        if (!output) return false;
        const std::shared_ptr<const StrandSet> given = strandsFromValue(output);
        const std::shared_ptr<const StrandSet> made = run.output.lock();
        // The host's set need not be the same object as the recorded output: matching preview
        // channels are enough. The recorded output must still be alive, and the binding and guides
        // must be present, which a reset record does not offer.
        if (!given || !made || !samePreviewChannel(made.get(), given.get()) || !run.binding || !run.guides)
            return false;
        state = InterpolateState();
        state.binding = run.binding;
        state.bindingKey = run.binding->key;
        state.strandCount = run.binding->strandCount;
        // The rest roots come from the binding's own guide positions, so they belong to the same
        // weights and indices as the binding even if the guides have moved since.
        state.restRoots = run.binding->guidePositions;
        state.guides = run.guides;
        state.inputStrands = run.input.lock();
        state.hasGuideAttributes = !run.strandNames.empty() || !run.pointNames.empty();
        state.guideWeights = run.binding->guideWeights;
        return true;
    }

    bool rebindGuides(const PartLines* parts, const std::vector<Vec3f>& positions, const std::vector<StrandRoot>& roots,
                      const std::vector<float>& weights, InterpolateState& state);

private:
    // The one path for full and incremental runs. With incremental set, false means the previous
    // result cannot be built on and the caller must evaluate in full. The cheap comparisons come
    // first, so most declines cost little.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes);

    // Used when no guide can shape anything. Without an influence channel to write, the input
    // itself is returned and nothing is copied. Otherwise a copy is made, since the input is const
    // and shared, and its influence is 0 for every strand: no guide reached it.
    NodeValue passThrough(const std::shared_ptr<const StrandSet>& strands) const {
        const std::string influence = params().getText("influenceChannel", "guideInfluence");
        if (params().getNumber("limitDistance", 0.0) <= 0.0 || influence.empty()) return NodeValue{strands};
        auto copy = std::make_shared<StrandSet>(*strands);
        std::vector<float>& channel = copy->addStrandChannel(influence, 0.0f);
        // Writes the zeros explicitly, so the channel ends at 0 even if the strands arrived with
        // one of the same name from an earlier node.
        std::fill(channel.begin(), channel.end(), 0.0f);
        return NodeValue{std::shared_ptr<const StrandSet>(copy)};
    }

    // Called when a full run ends without usable guides. Clearing the record makes the next
    // incremental run decline and stops stateForHost from describing guides that no longer shape
    // the output. The bindings cache is kept, so restored guides may still find their binding.
    void resetLastRun() {
        std::lock_guard<std::mutex> lock(runMutex_);
        lastRun_ = LastRun();
        state_.reset();
    }

    std::shared_ptr<const InterpolateState> stateFor(const std::shared_ptr<const Binding>& binding, uint64_t key,
                                                     uint64_t strandCount, const GuideRows& rows, bool hasAttributes) {
        std::lock_guard<std::mutex> lock(runMutex_);
        // The same state object is returned while the binding object and strand count are
        // unchanged, so consecutive runs over one binding hand the stage one identity. A new
        // binding, even with equal contents, gets a new state.
        if (state_ && state_->binding == binding && state_->strandCount == strandCount) return state_;
        auto state = std::make_shared<InterpolateState>();
        state->binding = binding;
        state->bindingKey = key;
        state->strandCount = strandCount;
        state->restRoots = rows.restRoots;
        state->hasGuideAttributes = hasAttributes;
        state_ = state;
        return state_;
    }

    // A full run's peak is measured against what the process can still take
    // before the run takes any of it: the strands' root data, the binding,
    // the clearance's walk, the region colours, the positions the stage
    // writes and the channels carried onto the output, together. The
    // binding's pieces are built on every thread, each in a heap of its own
    // that keeps a few pages beside them. Asking at the stage for its
    // result alone let the rest past the room, where the system's memory
    // killer ends the process instead of the node being refused.
    void refusePastThePeak(const StrandSet& strands, const GuideAttributes& attributes, bool clears,
                           bool regions) const {
        // Worked example with a 12-byte Vec3f, 3 neighbors and no options: 25 bytes of root data,
        // 15 for the row and 3 times 6 for the entries make 58 per strand. The influence slot adds
        // 4, giving 62, so 100,000 strands need 6.2 million bytes before points and thread heaps.
        const uint64_t n = strands.strandCount(), points = strands.pointCount();
        // Clamped to at least 1, because a negative count cast to unsigned would become a huge
        // number and refuse every run.
        const uint64_t neighbors = static_cast<uint64_t>(std::max<int64_t>(params().getInt("neighbors", 3), 1));
        constexpr uint64_t kRootBytes = 2 * sizeof(Vec3f) + sizeof(uint8_t);
        constexpr uint64_t kRowBytes = 3 * sizeof(uint32_t) + 2 * sizeof(uint8_t) + sizeof(uint8_t);
        constexpr uint64_t kEntryBytes = sizeof(uint32_t) + sizeof(uint16_t);
        constexpr uint64_t kThreadHeapBytes = uint64_t(2) << 20;
        uint64_t perStrand = sizeSum(kRootBytes, sizeSum(kRowBytes, sizeProduct(neighbors, kEntryBytes)));
        if (clears) perStrand += sizeof(int32_t);
        if (regions) perStrand += sizeof(Vec3f) + 2 * sizeof(float);
        // One float per strand for each carried guide attribute, one for the influence channel
        // whether or not it is written, and three more for tubeId, tubeU and tubeV.
        perStrand += sizeof(float) * (attributes.strandNames.size() + 1 + (fillsTubes() ? 3 : 0));
        // From here the totals use sizeProduct and sizeSum instead of plain operators, since
        // strand and point counts come from the scene and a wrapped product would make a huge
        // request look small.
        uint64_t bytes = sizeProduct(n, perStrand);
        bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(points, sizeof(Vec3f))));
        bytes = sizeSum(bytes, sizeProduct(sizeProduct(points, sizeof(float)), attributes.pointNames.size()));
        bytes = sizeSum(bytes, sizeProduct(kThreadHeapBytes, threadCount()));
        const std::string refusal = stepMemoryRefusal(
            "Interpolate: " + std::to_string(n) + " strands of " + std::to_string(points) + " points", bytes);
        if (!refusal.empty()) throw GraphError(refusal);
    }

    ClearanceSettings cachedClearance(const std::shared_ptr<const ScalpMesh>& scalp) {
        std::lock_guard<std::mutex> lock(clearanceMutex_);
        // The made flag is needed besides the pointer test: before the first call the weak pointer
        // locks to null, which would equal a null scalp and return settings that were never
        // computed. The key is the scalp object, not its content, so a new object recomputes.
        if (clearanceScalp_.lock() != scalp || !clearanceMade_) {
            clearance_ = clearanceSettings(scalp);
            clearanceScalp_ = scalp;
            clearanceMade_ = true;
        }
        return clearance_;
    }

    BindingCache bindings_;
    // Guards lastRun_, state_ and fronts_. It is not recursive, so code holding it must not call
    // resetLastRun, stateFor or storeLastRun, which take it themselves.
    std::mutex runMutex_;
    LastRun lastRun_;
    std::shared_ptr<const InterpolateState> state_;
    std::shared_ptr<const SurfaceFronts> fronts_;  // the last built, for the next build to reuse
    // Separate from runMutex_, so computing clearance settings for a new scalp does not block a
    // host reading the last run.
    std::mutex clearanceMutex_;
    std::weak_ptr<const ScalpMesh> clearanceScalp_;
    ClearanceSettings clearance_;
    bool clearanceMade_ = false;
};

std::vector<ParamSpec> InterpolateOp::paramSpecs() const {
    std::vector<std::string> twoUp;
    // The activeWhen conditions compare text, so the range "2" to "16" is spelled out. It has to
    // reach the upper bound of neighbors; if that bound grows, this loop must grow with it or
    // smoothness and guideWeight go inactive above 16.
    for (int k = 2; k <= 16; ++k) twoUp.push_back(std::to_string(k));
    ParamSpec blend("blend", ParamValue{std::string("directions")},
                    "How the guides' shapes combine: offsets: their points averaged (guides pointing different ways "
                    "pull the strand in, preserveLength scales it back); directions: each segment along their "
                    "segments' average way, at their average length (no pulling in; a strand between two parted "
                    "guides keeps their length)");
    blend.choices = {"offsets", "directions"};
    ParamSpec take("take", ParamValue{std::string("shape")},
                   "shape: the guides' shape and length; length: each strand keeps its own shape and takes the guides' "
                   "length");
    take.choices = {"shape", "length"};
    ParamSpec influence("influenceChannel", ParamValue{std::string("guideInfluence")},
                        "With limitDistance above 0: per-strand channel receiving the guides' influence, 0-1 (empty: "
                        "none)");
    influence.channel = ChannelUse::Writes;
    ParamSpec region("regionChannel", ParamValue{std::string("region")},
                     "With a regionMap: per-strand channel receiving each strand's region number (-1: none), which "
                     "Clump, BlendNeighbors and Tangle keep within (empty: none)");
    region.channel = ChannelUse::Writes;
    return {
        ParamSpec("smoothness", ParamValue{0.5},
                  "How softly the guides blend into one another: 0 sharp (each strand mostly its nearest guide: crisp "
                  "locks, soft edges), 1 soft (each guide reaching twice as far, its neighbours blended evenly); 0.5 "
                  "between (2 neighbors or more)",
                  "fraction")
            .range(0, 1)
            .activeWhen("neighbors", twoUp),
        ParamSpec("neighbors", ParamValue{int64_t(3)},
                  "How far each guide reaches: to its neighbors-th nearest guide (times 1.5, scaled by smoothness). 1: "
                  "every strand takes its nearest guide alone, with hard edges")
            .range(1, 16)
            .softRange(1, 8)
            .asAdvanced(),
        ParamSpec("guideWeight", ParamValue{1.0},
                  "How strongly each guide pulls the strands around it against its neighbours, read at its root, 0 or "
                  "more (mappable: paint where guides pull more or less; a number alone changes nothing, every guide "
                  "weighed alike: paint it, Groom Tools > Paint > + New Map > Guide weight). 0: a guide that shapes "
                  "only strands no other guide reaches (2 neighbors or more)")
            .minimum(0)
            .softRange(0, 1)
            .activeWhen("neighbors", twoUp),
        blend.changedSince(2, ParamValue{std::string("offsets")}).activeWhen("take", {"shape"}),
        ParamSpec("preserveLength", ParamValue{true},
                  "Scale each blended strand to its guides' blended length (blending guides that point different ways "
                  "would shorten it; take shape; blend directions keeps it already)")
            .asAdvanced()
            .activeWhen("blend", {"offsets"}),
        ParamSpec("keepClearance", ParamValue{true},
                  "Keep strands out of the skin: where the skin under a strand bulges more than under its guides (an "
                  "ear, a cheek, the neck), the part that would sink in is lifted just onto the skin, its length kept, "
                  "and past the bulge the strand eases back to its groomed path, so hair drapes over an ear instead "
                  "of standing off it (take shape; needs the scalp input)")
            .activeWhen("take", {"shape"}),
        ParamSpec("respectParts", ParamValue{true}, "Never blend guides from the other side of a part").asAdvanced(),
        ParamSpec("followSurface", ParamValue{true},
                  "Measure how far guides reach along the scalp (the scalp input), not in a straight line, so they do "
                  "not reach across an ear, a fold or a thin shell (the same on a smooth scalp)")
            .asAdvanced(),
        ParamSpec("limitDistance", ParamValue{0.0},
                  "How far guides reach: strands farther from every guide root keep their incoming shape (e.g. from "
                  "Flow); 0: every strand follows the guides (and falloff and influenceChannel do nothing)",
                  "length")
            .minimum(0)
            .softRange(0, 10)
            .inGroup("Limit"),
        ParamSpec("falloff", ParamValue{Ramp::linear(1.0f, 0.0f)},
                  "With limitDistance above 0: the guides' influence over it, at the guide to limitDistance away")
            .inGroup("Limit"),
        take.asAdvanced(),
        influence.inGroup("Limit").asAdvanced(),
        ParamSpec("regionMap", ParamValue{std::string()},
                  "Regions painted on the scalp in colors (empty: none): a strand blends only the guides rooted in its "
                  "own region, with a hard edge between regions, like a part. Each color guides are rooted on is a "
                  "region (soft paint between two joins the nearer); a strand in a color no guide is rooted on blends "
                  "the nearest guides of any region. A map painted in Groom Tools > Paint by name, a color set of "
                  "that name on the scalp, or an image file at the scalp's UVs")
            .inGroup("Regions"),
        region.inGroup("Regions").asAdvanced(),
        ParamSpec("fillTubes", ParamValue{false},
                  "Fill the guides' tubes (tube guides: a hierarchy's guides with their sections and shape): a strand "
                  "rooted inside a guide's tube takes its place in the tube's section there and keeps it to the tip, "
                  "so it stays inside the tube as it flattens, twists and tapers, and is as long as the guide, instead "
                  "of blending the nearest guides. Where tubes overlap, the one it lies most centrally in; strands "
                  "rooted in no tube blend as ever. Writes tubeId, tubeU and tubeV, which Clump's followTubes clumps "
                  "inside each tube by (take shape)")
            .inGroup("Tubes")
            .activeWhen("take", {"shape"}),
        ParamSpec("tubeBlend", ParamValue{0.25},
                  "With fillTubes: the tubes' soft edge, as a share of each tube's half-width at its root. Strands "
                  "rooted outside a tube but within this of its outline lean from the guides' blend toward riding the "
                  "tube, all the way at the outline and not at all at the edge, so no seam shows round a tube; 0: a "
                  "hard edge",
                  "fraction")
            .range(0, 1)
            .inGroup("Tubes")
            .activeWhen("fillTubes", {"true"}),
    };
}

bool InterpolateOp::run(const EvalContext& context, const std::vector<NodeValue>& inputs,
                        IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, 0, "Interpolate");
    const std::shared_ptr<const GuideSet> guideSet = inputs.size() > 1 ? guidesFromValue(&inputs[1]) : nullptr;
    // No guides is a normal state while a groom is being started, so a full run notes it and
    // passes the strands through instead of failing. An incremental run declines first, before it
    // touches the record.
    if (!guideSet || guideSet->guides.empty()) {
        if (incremental) return false;
        context.note(kNoGuides);
        resetLastRun();
        out = passThrough(strands);
        return true;
    }
    // Tubes are rebuilt in full.
    if (incremental && fillsTubes()) return false;
    const float limitDistance = params().getFloat("limitDistance", 0.0);
    const Ramp falloff = params().getRamp("falloff", Ramp::constant(1.0f));
    const std::string take = params().getText("take", "shape");
    const std::string influenceName = params().getText("influenceChannel", "guideInfluence");
    if (take != "shape" && take != "length") throw GraphError("Interpolate: take must be shape or length");
    const std::shared_ptr<const ScalpMesh> scalp = inputs.size() > 2 ? scalpFromValue(&inputs[2]) : nullptr;
    const bool scalpUsable = scalp && !scalp->triangles.empty();
    const std::string regionMapName = params().getText("regionMap", "");
    std::shared_ptr<const RegionMap> regionMap;
    // The map is built from the context, the name and the scalp on every run that uses one; the
    // costly colours at the strand roots are reused further down.
    if (!regionMapName.empty()) regionMap = std::make_shared<const RegionMap>(context, regionMapName, scalp);

    // The same input strands as the last run have the same budget.
    std::shared_ptr<const GuideRows> lastRows;
    if (incremental) {
        std::lock_guard<std::mutex> lock(runMutex_);
        if (lastRun_.input.lock() == strands) lastRows = lastRun_.rows;
    }
    const std::size_t budget = guideRowPoints(*strands, lastRows.get());
    // A curve needs two points to have a direction, so shorter guides are left out. From here on a
    // guide index means a position in usable, not in the set: guides of 5, 1 and 8 points give G =
    // 2, and the third guide is index 1.
    std::vector<const Guide*> usable;
    for (const Guide& g : guideSet->guides)
        if (g.points.size() >= 2) usable.push_back(&g);
    if (usable.empty()) {
        if (incremental) return false;
        resetLastRun();
        out = passThrough(strands);
        return true;
    }
    const std::size_t G = usable.size();

    // Incremental: the same strands, scalp and guide ids as the last run;
    // only guide shapes may have moved.
    LastRun last;
    // Starts with every guide marked changed, which is what a full run needs: all rows are built.
    // An incremental run replaces it with the real comparison below.
    std::vector<uint8_t> changedGuide(G, 1);
    std::shared_ptr<const StrandSet> previousOut;
    if (incremental) {
        {
            std::lock_guard<std::mutex> lock(runMutex_);
            last = lastRun_;
        }
        previousOut = reusableOutput(incremental->previous, *strands);
        const uint64_t scalpHash = scalp ? scalp->contentHash : 0;
        // The previous output must be the very object this node made last, from the very same
        // input strands. The scalp is compared by content hash, so an equal scalp in a new object
        // still passes.
        if (!previousOut || previousOut != last.output.lock() || strands != last.input.lock() ||
            scalpHash != last.scalpHash || last.usable.size() != G || !last.binding)
            return false;
        // Ids are compared position by position, because the old binding and rows refer to guides
        // by index. The same guides in another order would pair strands with the wrong rows, so
        // that declines as well.
        for (std::size_t g = 0; g < G; ++g)
            if (usable[g]->id != last.usable[g]->id) return false;
        changedGuide = changedGuides(usable, last.usable);
    }
    // Old rows can be reused only if they have the same number of points per guide. A different
    // budget means every row has another length, so all are built anew.
    const std::shared_ptr<const GuideRows> oldRows =
        incremental && last.rows && last.rows->n == budget ? last.rows : nullptr;

    // Tubes, then the guide rows: each guide resampled to the budget,
    // relative to its root.
    std::unique_ptr<TubeTable> tubes;
    const std::vector<Guide>* related = guideSet->relatedGuides.get();
    // Must come before the rows, since buildGuideRows takes the table. The pointer stays null when
    // tubes are off, and later steps use that as their test.
    if (fillsTubes()) tubes = makeTubeTable(usable, related);
    const std::shared_ptr<const GuideRows> rows =
        buildGuideRows(usable, related, budget, changedGuide, oldRows, scalp, tubes.get());

    GuideAttributes attributes = gatherAttributes(*guideSet, usable, budget);
    // Channels for attributes that were added, removed or renamed would have to be created or
    // dropped for all strands, which a run over a few changed strands cannot do.
    if (incremental && (attributes.strandNames != last.strandNames || attributes.pointNames != last.pointNames))
        return false;
    const bool clears = keepsClearance(params(), scalp.get());
    // Placed after the attributes, whose count it needs, and before the clearance walk, region
    // colours, binding and output copy that it measures. A refusal throws, so the previous record
    // stays as it was.
    if (!incremental) refusePastThePeak(*strands, attributes, clears, regionMap != nullptr);

    // Clearance: settings and collider per scalp object.
    std::shared_ptr<const InterpolateClearance> clearance;
    std::shared_ptr<const std::vector<int32_t>> walk;
    if (clears) clearance = stageClearance(cachedClearance(scalp), scalp, *strands, walk);

    std::shared_ptr<const PartLines> parts;
    // Parts stay null when respectParts is off or no such input is provided. The null carries on
    // into the settings, the root data and the binder, which then work without parts.
    if (params().getBool("respectParts", true))
        if (const ExternalInputs::Entry* entry = context.external("parts")) parts = partLinesFromValue(&entry->value);

    // Regions: colours at the guide roots and the strand roots.
    std::shared_ptr<const RegionSplit> split;
    std::shared_ptr<const std::vector<Vec3f>> strandColors;
    uint64_t regionStamp = 0;
    if (regionMap) {
        regionStamp = context.mapStamp(regionMapName);
        // The colours at the strand roots are the costly part: the same input
        // strands, map and stamp as the last run take its colours and split
        // over, on a full run as on an incremental one.
        LastRun source;
        if (incremental) {
            source = last;
        } else {
            std::lock_guard<std::mutex> lock(runMutex_);
            // A full run has checked nothing against the record yet, so the input strands are
            // compared here. Only the four region fields are copied, under the same lock, to keep
            // colours, split, name and stamp from one run together.
            if (lastRun_.input.lock() == strands) {
                source.regionName = lastRun_.regionName;
                source.regionStamp = lastRun_.regionStamp;
                source.strandColors = lastRun_.strandColors;
                source.split = lastRun_.split;
            }
        }
        const bool reused = source.strandColors && source.split && source.regionName == regionMapName &&
                            source.regionStamp == regionStamp;
        // An incremental run keeps the strands' old region assignment. If the map was repainted or
        // the split among regions came out different, strands whose guides did not move could need
        // other guides, so both cases go back to a full run.
        if (incremental && !reused) return false;
        const bool sameSplit = splitRegions(*regionMap, usable, *strands, reused ? source.split : nullptr,
                                            source.strandColors, strandColors, split);
        if (incremental && !sameSplit) return false;
    }

    // Binding settings and per-guide weights.
    BindSettings settings = bindSettings(G, parts != nullptr, scalpUsable);
    // A null result means no weights apply, and the settings keep their unweighted default. The
    // weights are indexed like usable.
    if (auto weights = mappedGuideWeights(params(), scalp.get(), scalpUsable, *guideSet, usable))
        settings.guideWeights = std::move(weights);

    // Per-strand root data and the keys.
    const std::size_t n = strands->strandCount();
    StrandRootData roots;
    // Strands, scalp and guide ids were found equal above, so the root data in the last binding
    // still holds and its key can be kept. Only the guide positions and weights can then alter the
    // binding key.
    if (incremental) {
        roots.positions = last.binding->strandPositions;
        roots.modes = last.binding->strandModes;
        roots.guideKey = last.guideKey;
    } else {
        roots = strandRootData(*strands, scalp.get(), scalpUsable, settings, parts.get(), G,
                               regionMap ? strandColors.get() : nullptr, regionStamp);
    }
    const uint64_t guideKey = roots.guideKey;
    // The keys build on each other: guideKey covers the strand side, then the guides' rest roots
    // and weights are mixed in. While rest roots and weights stay the same the key does too, so
    // the binding is found again and only the guides' rows differ.
    const uint64_t bindingKey =
        guideWeightsKey(guidePositionsKey(guideKey, rows->restRoots), settings.guideWeights.get());

    std::shared_ptr<const Binding> start;
    // A hit on bindingKey skips the binding altogether. On a miss, start is what the cache offers
    // the binder to begin from, and it may be null.
    std::shared_ptr<const Binding> binding = bindings_.find(bindingKey, guideKey, start);
    if (!binding) {
        std::shared_ptr<const SurfaceFronts> previousFronts;
        if (settings.followSurface) {
            // The fronts are copied out under the lock and stored back under it after binding.
            // Holding the lock across the bind would stall host queries for its whole length.
            std::lock_guard<std::mutex> lock(runMutex_);
            previousFronts = fronts_;
        }
        std::shared_ptr<const SurfaceFronts> builtFronts;
        binding = bindStrandsToGuides(settings, guideKey, start, roots, *strands, scalp.get(), usable, *rows,
                                      parts.get(), regionMap, strandColors, split, previousFronts, builtFronts);
        bindings_.store(bindingKey, binding);
        if (builtFronts) {
            std::lock_guard<std::mutex> lock(runMutex_);
            fronts_ = builtFronts;
        }
    }

    if (tubes) {
        const float blend = params().getFloat("tubeBlend", 0.25);
        // The blend is clamped to 0 to 1 here, because a parameter's value may lie outside its
        // declared range: 1.4 acts as 1 and -0.2 as 0.
        assignTubes(*strands, *tubes, std::min(std::max(blend, 0.0f), 1.0f));
    }

    // Which strands changed: their rows, or one of their guides.
    std::vector<uint32_t> changed;
    // A strand counts as changed through its binding or through a guide that changed shape. On a
    // full run the list stays empty, and there that does not mean nothing changed: the null
    // selection below stands for all strands.
    if (incremental) changed = strandsWithChangedBinding(*last.binding, *binding, changedGuide);

    // Both successful exits below use this. The record is filled before the lock is taken and then
    // moved in, so readers see the old run or the new one, never a partly filled mix. Without a
    // region map its region fields stay empty, and a later run cannot reuse them.
    auto storeLastRun = [&](const std::shared_ptr<const StrandSet>& output) {
        LastRun record;
        record.output = output;
        record.input = strands;
        record.guides = guideSet;
        record.usable = usable;
        record.binding = binding;
        record.strandNames = attributes.strandNames;
        record.pointNames = attributes.pointNames;
        record.scalpHash = scalp ? scalp->contentHash : 0;
        record.guideKey = guideKey;
        record.rows = rows;
        if (regionMap) {
            record.regionName = regionMapName;
            record.regionStamp = regionStamp;
            record.strandColors = strandColors;
            record.split = split;
        }
        std::lock_guard<std::mutex> lock(runMutex_);
        lastRun_ = std::move(record);
    };

    // No strand follows a changed guide, so the previous output is returned as the same object
    // with an empty change list. The record is stored even so, because the guide set, rows and
    // binding may be new and the next run must compare against them.
    if (incremental && changed.empty()) {
        out = NodeValue{previousOut};
        *changes = StrandChanges();
        storeLastRun(previousOut);
        return true;
    }

    // The output: a copy sharing the input's arrays until written.
    auto output = std::make_shared<StrandSet>(*strands);
    // The same two conditions as in channelWrites and passThrough: a limit above 0 and a channel
    // name.
    const bool influence = limitDistance > 0.0f && !influenceName.empty();
    if (!prepareCarriedChannels(*output, attributes, influence, influenceName, previousOut, incremental)) return false;
    // Taken only once nothing declines; interpolateStateOf locks the last
    // output under runMutex_ from another thread.
    if (incremental) adoptPreviousPositions(*output, previousOut, *incremental, runMutex_, lastRun_.output);

    // The stage: the strands' shapes from their guides' rows.
    const std::vector<uint32_t>* selection = incremental ? &changed : nullptr;
    runInterpolateStage(
        params(), strands, scalp,
        stateFor(binding, bindingKey, n, *rows, !attributes.strandNames.empty() || !attributes.pointNames.empty()),
        *rows, roots.normals, clearance, walk, tubes.get(), selection, *output);

    // Guide attributes and influence, with the binding's weights.
    carryGuideAttributes(*output, attributes, *binding, selection, n, influence, influenceName, limitDistance, falloff,
                         tubes.get(), budget);

    const std::string regionChannel = params().getText("regionChannel", "region");
    // Split is null without a region map, so the channel appears only when there are regions.
    if (split && !regionChannel.empty()) writeRegionChannel(*output, *split, regionChannel, n);

    if (tubes) writeTubeChannels(*output, *tubes);

    std::shared_ptr<const StrandSet> result = output;
    // Stored after the last channel is written, so a host that finds this record never meets a
    // half-written output.
    storeLastRun(result);
    out = NodeValue{result};
    // Null on a full run, which has no list to report. On an incremental run the list names the
    // strands rewritten here, and pointsKept reports that the points per strand are as before.
    if (changes) {
        *changes = StrandChanges();
        changes->strands = changed;
        changes->pointsKept = true;
    }
    return true;
}

// Binds the strands of an existing state to guides at new positions, without a node evaluation.
// The input state supplies the old binding, and the shared bindings cache is passed along.
bool InterpolateOp::rebindGuides(const PartLines* parts, const std::vector<Vec3f>& positions,
                                 const std::vector<StrandRoot>& roots, const std::vector<float>& weights,
                                 InterpolateState& state) {
    const std::shared_ptr<const Binding> binding = state.binding;
    const std::size_t G = positions.size();
    // Only moved guides are handled, not added or removed ones: positions and roots must match the
    // binding's guide count. Weights may be empty, meaning unweighted. For a binding of 12 guides
    // that is 12 positions, 12 roots and 0 or 12 weights.
    if (!binding || G == 0 || G != binding->guidePositions.size() || roots.size() != G ||
        (!weights.empty() && weights.size() != G))
        return false;
    const BindingBuildData* build = binding->build.get();
    // There is no scalp argument here, so stored fronts stand in for a usable one: without them
    // distances along the surface cannot be followed, and the settings fall back to not following
    // it.
    const bool hasFronts = build && build->fronts;
    const PartLines* usedParts = params().getBool("respectParts", true) ? parts : nullptr;
    BindSettings settings = bindSettings(G, usedParts != nullptr, hasFronts);
    if (!weights.empty()) settings.guideWeights = std::make_shared<const std::vector<float>>(weights);
    return rebindToMovedGuides(bindings_, settings, usedParts, positions, roots, weights, state);
}

}  // namespace

bool interpolateStateOf(const Operator& op, const NodeValue* output, InterpolateState& state) {
    auto* node = dynamic_cast<const InterpolateOp*>(&op);
    if (!node) return false;
    // The cast is needed because stateForHost locks a mutex that is not declared mutable. It only
    // reads the record, so the node's results are unaffected.
    return const_cast<InterpolateOp*>(node)->stateForHost(output, state);
}

// Callers hold a plain Operator, so the node type is checked here. Any other operator gives false
// and leaves state alone.
bool rebindInterpolate(Operator& op, const PartLines* parts, const std::vector<Vec3f>& guidePositions,
                       const std::vector<StrandRoot>& guideRoots, const std::vector<float>& guideWeights,
                       InterpolateState& state) {
    auto* node = dynamic_cast<InterpolateOp*>(&op);
    if (!node) return false;
    return node->rebindGuides(parts, guidePositions, guideRoots, guideWeights, state);
}

void registerInterpolateOperator(OperatorRegistry& registry) {
    registry.add("Interpolate",
                 OperatorInfo{"grow", "Grows each root into a strand shaped like the guides around it.",
                              "children guides blend strands", "", false},
                 [] { return std::make_unique<InterpolateOp>(); });
}

}  // namespace quorvane
