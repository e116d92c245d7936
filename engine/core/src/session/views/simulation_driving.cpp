// The session's side of the Simulate nodes: a record per node, stepped frame
// by frame to the viewed frame (or a requested one), and the node's guides at
// any time from its bake, a cached frame or a blend of two.

#include <quorvane/session/groom_session.h>

#include "simulation_record.h"

#include <quorvane/graph/field_value.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/session/pose_carry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/motion/sim_settings.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/step_memory_ask.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace quorvane {

namespace {

// The one point attribute that blendFrames mixes along with the positions. Others keep the values
// of the earlier frame.
const char* const kWetness = "wetness";

// Every node feeding the node through any input, parameter inputs included,
// and the node itself.
void collectUpstream(const Graph& graph, uint32_t id, std::set<uint32_t>& seen) {
    // Walks with its own stack, so a deep graph cannot exhaust the call stack. A node already in
    // `seen` is not entered again, which also lets a caller gather the inputs of several nodes in
    // one set.
    std::vector<uint32_t> stack{id};
    while (!stack.empty()) {
        const uint32_t node = stack.back();
        stack.pop_back();
        if (!graph.hasNode(node) || !seen.insert(node).second) continue;
        const std::size_t slots = graph.inputSpecs(node).size();
        for (std::size_t slot = 0; slot < slots; ++slot) {
            uint32_t source = 0;
            if (graph.inputSource(node, slot, &source)) stack.push_back(source);
        }
    }
}

// A bypassed node does not count, so it is neither stepped nor given guides. simulationStatus
// tests the type alone and therefore still lists it.
bool isSimulate(const Graph& graph, uint32_t id) {
    return graph.hasNode(id) && !graph.bypassed(id) && graph.operatorOf(id).typeName() == "Simulate";
}

uint64_t meshStamp(const ScalpMesh& mesh) { return hashCombine(mesh.shapeHash, mesh.topologyHash); }

// Rounds to the nearest frame, so 10.4 gives 10, and clamps to what int32_t holds, since casting a
// larger value is undefined. The comparisons are negated so that a NaN fails the first and gives
// the lowest frame.
int32_t roundedFrame(double seconds, double framesPerSecond) {
    const double f = std::round(secondsToFrame(seconds, framesPerSecond));
    const double lo = static_cast<double>(std::numeric_limits<int32_t>::min());
    const double hi = static_cast<double>(std::numeric_limits<int32_t>::max());
    if (!(f >= lo)) return std::numeric_limits<int32_t>::min();
    if (!(f <= hi)) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(f);
}

// A bake with stamp 0 fits whatever settings the node has. Any other must carry the stamp of the
// present settings, and without a frameAt callable no bake is current.
bool bakeCurrent(const BakedSimulation& bake, uint64_t stamp) {
    return bake.frameAt && (bake.stamp == 0 || bake.stamp == stamp);
}

// The frame a time lies in, and the one at or after it.
struct FramePair {
    int32_t a = 0;
    double r = 0.0;
    int32_t b = 0;
};

FramePair framePair(double seconds, double framesPerSecond) {
    const FrameSplit split = splitFrame(seconds, framesPerSecond);
    // A time at frame 12.25 gives a = 12, r = 0.25 and b = 13. Exactly at frame 12 both are 12, so
    // no second frame is asked for.
    return FramePair{split.frame, split.fraction, split.fraction > 0.0 ? split.frame + 1 : split.frame};
}

// Frame a's guides moved by r toward frame a + 1's, guide by guide.
std::shared_ptr<const GuideSet> blendFrames(const GuideSet& from, const GuideSet& to, float r) {
    // The caller must have checked that both sets have the same number of guides, as they are
    // paired by index. A guide whose point count differs keeps frame a's shape. A coordinate going
    // from 2 to 4 with r = 0.25 becomes 2.5.
    auto out = std::make_shared<GuideSet>(from);
    for (std::size_t g = 0; g < out->guides.size(); ++g) {
        Guide& guide = out->guides[g];
        const Guide& partner = to.guides[g];
        if (guide.points.size() != partner.points.size()) continue;
        for (std::size_t j = 0; j < guide.points.size(); ++j)
            guide.points[j] = guide.points[j] + (partner.points[j] - guide.points[j]) * r;
        const auto wet = guide.pointAttributes.find(kWetness);
        const auto wetTo = partner.pointAttributes.find(kWetness);
        if (wet == guide.pointAttributes.end() || wetTo == partner.pointAttributes.end()) continue;
        std::vector<float>& w = wet->second;
        // Wetness is blended only where both frames hold it with the same length. Otherwise the
        // guide keeps frame a's values, while its points have already been moved.
        if (w.empty() || w.size() != wetTo->second.size()) continue;
        for (std::size_t j = 0; j < w.size(); ++j) w[j] = w[j] + (wetTo->second[j] - w[j]) * r;
    }
    return out;
}

// The frame after the last cached one, or the start frame while the cache is empty. It is 64 bits
// wide because the last frame may be the largest int32_t.
int64_t nextFrameOf(const SimulationRecord& record) {
    const SimCache& cache = record.cache;
    return cache.frameCount() != 0 ? static_cast<int64_t>(cache.lastFrame()) + 1
                                   : static_cast<int64_t>(cache.settings().startFrame);
}

// Beside the blocks a frame keeps, the allocator's own growth with them
// (the arenas of the threads that step): measured at a few tenths of a
// percent at most, and a stepping the check lets through must complete.
constexpr long double kAllocatorMargin = 1.0L + 1.0L / 64.0L;

// Every stepped frame stays cached: frames to step times what one frame
// keeps, with the solver a node makes at its first frame, is measured
// against what the process can still take before the first is stepped,
// naming the frame, as every size from outside is.
template <class Entries>
void requireSteppingFits(const Entries& entries, int32_t target) {
    // Summed in long double, so a huge frame count times a huge frame size cannot wrap round to a
    // small number and slip through.
    long double bytes = 0.0L;
    std::string counts;
    for (const auto& entry : entries) {
        const SimulationRecord& record = *entry.record;
        const int64_t next = nextFrameOf(record);
        // A node that already reaches the target needs no memory and is not named. One cached to
        // frame 10 with target 30 has next = 11 and counts 20 frames.
        if (next > target) continue;
        const int64_t frames = static_cast<int64_t>(target) - next + 1;
        uint64_t perFrame = record.notedFrameBytes;
        // The estimate noted from the inputs can fall short of what a frame really takes, so the
        // larger of it and the last cached frame is used.
        if (const std::shared_ptr<const GuideSet> last = record.cache.frameAt(record.cache.lastFrame()))
            perFrame = std::max(perFrame, SimCache::frameBytes(*last));
        long double held = static_cast<long double>(frames) * static_cast<long double>(perFrame);
        // A node with no frame yet makes its solver at the first.
        if (record.cache.frameCount() == 0) held += static_cast<long double>(record.notedSolverBytes);
        // The margin is one 64th: 64 MiB held are counted as 65.
        bytes += held * kAllocatorMargin;
        counts += (counts.empty() ? "" : ", ") + ("'" + entry.name + "' " + std::to_string(frames)) +
                  (frames == 1 ? " frame" : " frames");
    }
    if (counts.empty()) return;
    const std::string refusal =
        stepMemoryRefusal("simulating to frame " + std::to_string(target) + " (Simulate " + counts + ")",
                          bytes < 1.8e19L ? static_cast<uint64_t>(bytes) : UINT64_MAX);
    // A type of its own lets advanceSimulations tell a refusal for size from other failures and
    // store it for evaluate() to throw.
    if (!refusal.empty()) throw SimulationRefused(refusal);
}

}  // namespace

// Lists the Simulate nodes that feed the output or the viewed node, ordered so that each comes
// after those it depends on. Stepping relies on this order.
std::vector<std::pair<std::string, uint32_t>> GroomSession::simulateNodesFor(const std::string& viewNode) const {
    if (!evaluationGraph_) return {};
    const GraphDocument& doc = *evaluationGraph_;
    const Graph& graph = doc.graph;
    std::set<uint32_t> upstream;
    collectUpstream(graph, doc.output, upstream);
    if (!viewNode.empty()) {
        const auto named = doc.names.find(resolveRenamedNode(nodeRenames_, viewNode));
        // The viewed node's inputs are added to the output's, not put in their place, so
        // simulations the output needs are kept going while another node is viewed.
        if (named != doc.names.end()) collectUpstream(graph, named->second, upstream);
    }
    struct Kept {
        std::size_t depth;
        std::string name;
        uint32_t id;
    };
    std::vector<Kept> kept;
    for (const auto& [name, id] : doc.names) {
        if (!upstream.count(id) || !isSimulate(graph, id)) continue;
        std::set<uint32_t> own;
        collectUpstream(graph, id, own);
        std::size_t depth = 0;
        // Depth is the number of other Simulate nodes upstream. In a chain A, B, C they get 0, 1
        // and 2. A node has at least one more than any Simulate node it depends on, so sorting by
        // depth puts sources first. The name then settles ties, which keeps the order stable from
        // call to call.
        for (const uint32_t other : own)
            if (other != id && isSimulate(graph, other)) ++depth;
        kept.push_back(Kept{depth, name, id});
    }
    std::sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) {
        if (x.depth != y.depth) return x.depth < y.depth;
        if (x.name != y.name) return x.name < y.name;
        return x.id < y.id;
    });
    std::vector<std::pair<std::string, uint32_t>> out;
    out.reserve(kept.size());
    for (const Kept& k : kept) out.emplace_back(k.name, k.id);
    return out;
}

std::vector<std::string> GroomSession::simulateNodes() const {
    std::vector<std::string> names;
    for (const auto& entry : simulateNodesFor(std::string())) names.push_back(entry.first);
    return names;
}

// Makes sure that each wanted node has a record whose cache is set to the node's present settings
// and rate. The entries borrow the records from simulations_, so they must not outlive them.
std::vector<GroomSession::SimulateEntry> GroomSession::prepareSimulationRecords(const std::string& viewNode) {
    std::vector<SimulateEntry> entries;
    for (const auto& [name, id] : simulateNodesFor(viewNode)) {
        std::unique_ptr<SimulationRecord>& record = simulations_[name];
        if (!record) record = std::make_unique<SimulationRecord>();
        record->cache.configure(readSimSettings(evaluationGraph_->graph.operatorOf(id).params()), framesPerSecond_);
        entries.push_back(SimulateEntry{name, id, record.get()});
    }
    // A node that left the graph keeps its record and bake, not its frames.
    for (auto& [name, record] : simulations_)
        if (!evaluationGraph_ || evaluationGraph_->names.count(name) == 0) record->cache.clearFrames();
    return entries;
}

const SimulationRecord* GroomSession::findSimulation(const std::string& node) const {
    const auto found = simulations_.find(node);
    return found == simulations_.end() ? nullptr : found->second.get();
}

// The range is widened by half a frame at both ends, so rounding in the time does not lose the
// first or last baked frame. At 24 frames per second that is about 0.021 s. A bake made with other
// settings covers nothing.
bool GroomSession::bakeCovers(const SimulationRecord& record, double seconds) const {
    if (!record.baked || !bakeCurrent(*record.baked, record.cache.settingsStamp())) return false;
    const double half = 0.5 / framesPerSecond_;
    return record.baked->first - half <= seconds && seconds <= record.baked->last + half;
}

EvalContext GroomSession::simulationContext(double seconds, const ExternalInputs* externals) const {
    EvalContext context;
    // The density and the point budget are those of the last view, so simulateTo and a view
    // evaluate the same guides for a node. With other values the input hash would differ and the
    // cached frames would be dropped.
    context.previewDensity = lastViewDensity_;
    context.time = seconds;
    context.framesPerSecond = framesPerSecond_;
    context.viewport = false;
    context.dragging = false;
    context.externals = externals;
    context.searchPaths = pathResolver_ && *pathResolver_ ? pathResolver_.get() : nullptr;
    context.buildCards = false;
    const double budget = lastViewPointBudget_;
    context.maxPoints = budget > 0.0 && std::isfinite(budget) ? static_cast<uint64_t>(budget) : 0;
    context.keepPreview = false;
    context.strandSegments = 0;
    context.groomScale = groomScale_;
    context.notesSink = nullptr;
    return context;
}

// Evaluates what the node is fed at the context's time, fills `inputs` and returns a hash of it
// all. The solver settings are not in the hash, as the cache has its own stamp for them. On return
// the guides are never null.
uint64_t GroomSession::simulationInputs(const SimulateEntry& entry, const EvalContext& context, SimInputs& inputs) {
    Graph& graph = evaluationGraph_->graph;
    const uint32_t id = entry.id;
    inputs = SimInputs();
    uint32_t source = 0;
    uint64_t output = 0;
    // The first three slots are guides, collider and water surface. An unconnected slot leaves its
    // part of the inputs empty.
    if (graph.inputSource(id, 0, &source, &output)) {
        const NodeValue value = graph.evaluateOutput(source, static_cast<std::size_t>(output), context);
        inputs.guides = guidesFromValue(&value);
    }
    if (graph.inputSource(id, 1, &source, &output)) {
        const NodeValue value = graph.evaluateOutput(source, static_cast<std::size_t>(output), context);
        if (std::shared_ptr<const ScalpMesh> mesh = scalpFromValue(&value)) {
            inputs.colliders.push_back(std::move(mesh));
            const Operator& upstream = graph.operatorOf(source);
            // Only a ColliderMesh node carries a friction of its own. For any other source -1
            // stands for none given, and the hash below skips it.
            inputs.colliderFriction.push_back(
                upstream.typeName() == "ColliderMesh" ? upstream.params().getFloat("friction", -1.0) : -1.0f);
        }
    }
    if (graph.inputSource(id, 2, &source, &output)) {
        const NodeValue value = graph.evaluateOutput(source, static_cast<std::size_t>(output), context);
        inputs.waterSurface = scalpFromValue(&value);
    }
    inputs.scalp = evaluatedScalp_;
    // While following, the graph works on the rest pose; the solver works
    // where the scalp is.
    if (following_ && inputs.guides && restScalp_ && evaluatedScalp_)
        inputs.guides = carryGuides(inputs.guides, *evaluatedScalp_, *restScalp_);
    // The maps and the hash below dereference the guides, so a node with nothing connected gets an
    // empty set instead of null.
    if (!inputs.guides) inputs.guides = std::make_shared<const GuideSet>();

    const Operator& op = graph.operatorOf(id);
    // A copy, so the fields set below reach the maps without changing the node's own parameters.
    ParamSet params = op.params();
    const std::vector<std::string>& names = graph.paramInputs(id);
    const std::size_t own = op.inputs().size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Parameter inputs follow the operator's own slots: with 3 of those, the second parameter
        // input is slot 4.
        if (!graph.inputSource(id, own + i, &source, &output)) continue;
        const NodeValue value = graph.evaluateOutput(source, static_cast<std::size_t>(output), context);
        if (std::shared_ptr<const FieldValue> field = fieldFromValue(&value)) {
            params.setFieldInput(names[i], std::move(field));
        } else if (std::shared_ptr<const UniformValue> uniform = uniformFromValue(&value)) {
            // A single value is turned into a constant field so that buildSimMaps can treat it
            // like any other field. Where the graph already drives the parameter, no field is set
            // for it.
            if (graph.paramDriven(id, names[i])) continue;
            if (std::shared_ptr<const FieldValue> constant = constantFieldFromValue(&uniform->value))
                params.setFieldInput(names[i], std::move(constant));
        }
    }
    inputs.maps = buildSimMaps(params, *inputs.guides, inputs.scalp);

    // Two calls with equal inputs must give the same number, as the hash decides whether cached
    // frames still hold. Whatever else comes to influence a step has to be added here, or an edit
    // to it would leave old frames in use.
    uint64_t hash = guideSetHash(*inputs.guides);
    hash = hashCombine(hash, inputs.scalp ? meshStamp(*inputs.scalp) : 0);
    for (const auto& collider : inputs.colliders) hash = hashCombine(hash, meshStamp(*collider));
    if (inputs.waterSurface) hash = hashCombine(hash, meshStamp(*inputs.waterSurface));
    for (const float friction : inputs.colliderFriction)
        if (friction >= 0.0f) hash = hashCombineFloat(hash, friction);
    if (inputs.maps) hash = hashCombine(hash, inputs.maps->hash());
    return hash;
}

// Finds out whether the inputs at this time have changed since the frames were made and drops the
// frames if so. It also notes the sizes that requireSteppingFits reads, so it has to run before
// any stepping.
void GroomSession::noteSimulationInputs(const SimulateEntry& entry, double seconds, const ExternalInputs& externals) {
    SimulationRecord& record = *entry.record;
    const EvalContext context = simulationContext(seconds, &externals);
    SimInputs inputs;
    const uint64_t hash = simulationInputs(entry, context, inputs);
    const FrameSplit split = splitFrame(seconds, framesPerSecond_);
    // A stamp exists only for a whole frame that was stepped with its own inputs. Between frames,
    // or for a frame stepped with others, it is 0 and the check below falls back on the last noted
    // hash.
    const uint64_t stamped = split.fraction == 0.0 ? record.cache.frameInputsStamp(split.frame) : 0;
    if (stamped != 0) {
        // A different hash at the same time means that something was edited. At another time the
        // hash may differ simply because the inputs move, so that case proves nothing and the
        // frames stay.
        if (stamped != hash) record.cache.clearFrames();
    } else if (record.inputsNoted && record.notedTime == seconds && record.notedInputHash != hash) {
        record.cache.clearFrames();
    }
    record.notedTime = seconds;
    record.notedInputHash = hash;
    record.inputsNoted = true;
    record.notedFrameBytes = SimCache::steppedFrameBytes(*inputs.guides, record.cache.settings());
    record.notedSolverBytes = SimCache::solverBytes(*inputs.guides, record.cache.settings());
}

// Gives the node's guides from its bake if that covers the time, else from the cached frames,
// blended between two. Null with a stamp of 0 means there are none: the time lies before the start
// frame, or the frame is not there.
std::shared_ptr<const GuideSet> GroomSession::simulatedGuidesAt(const SimulationRecord& record, double seconds,
                                                                uint64_t* stamp) const {
    *stamp = 0;
    const FramePair at = framePair(seconds, framesPerSecond_);
    if (at.a < record.cache.settings().startFrame) return nullptr;
    std::shared_ptr<const GuideSet> guides;
    uint64_t s = 0;
    const bool fromBake = bakeCovers(record, seconds);
    if (fromBake) {
        try {
            guides = record.baked->frameAt(seconds);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            // Wrapped so that advanceSimulations can tell a bake that fails to read from other
            // errors and still rethrow the cause. A memory shortage is not a fault of the bake and
            // passes as it is.
            throw BakeUnreadable(error.what(), std::current_exception());
        }
        if (!guides) return nullptr;
        // The bake may answer for any time, so the stamp is taken from the content of the guides
        // it returned.
        s = hashCombine(guideSetHash(*guides), record.baked->stamp);
    } else {
        guides = record.cache.frameAt(at.a);
        if (!guides) return nullptr;
        s = record.cache.frameStamp(at.a);
        // If the following frame is missing, frame a is shown unblended. The stamp takes in frame
        // a + 1 and r only when that frame exists, so it changes once the frame has been stepped.
        const std::shared_ptr<const GuideSet> next = at.r > 0.0 ? record.cache.frameAt(at.a + 1) : nullptr;
        if (next) {
            const float r = static_cast<float>(at.r);
            s = hashCombineFloat(hashCombine(s, record.cache.frameStamp(at.a + 1)), r);
            if (guides->guides.size() == next->guides.size()) guides = blendFrames(*guides, *next, r);
        }
    }
    if (following_ && restScalp_ && evaluatedScalp_) {
        if (fromBake) {
            // A bake holds points only: roots come from the rooted guides,
            // else from the scalp under each guide's first point.
            auto rooted = std::make_shared<GuideSet>(*guides);
            // The guides from the bake are shared and const, hence the copy. The search uses the
            // evaluated scalp, because that is where the baked points lie.
            for (Guide& guide : rooted->guides) {
                const HierarchyGuide* known = rootedHierarchy_ ? rootedHierarchy_->findGuide(guide.id) : nullptr;
                if (known)
                    guide.root = known->root;
                else if (!guide.points.empty())
                    guide.root = evaluatedScalp_->closestPoint(guide.points.front()).root;
            }
            guides = rooted;
        }
        // The way back from what simulationInputs does, with the scalps in the other order: the
        // graph works on the rest pose while following. The scalp's hash joins the stamp, as the
        // same frame gives other guides under another scalp.
        guides = carryGuides(guides, *restScalp_, *evaluatedScalp_);
        s = hashCombine(s, evaluatedScalp_->contentHash);
    }
    *stamp = s;
    return guides;
}

// Nodes without guides for this view add no entry. viewGuides must have been set by
// advanceSimulations beforehand.
void GroomSession::addSimulationInputs(ExternalInputs& inputs) const {
    for (const auto& [name, record] : simulations_)
        if (record->viewGuides) inputs.set(simCacheKey(name), record->viewGuides, record->viewStamp);
}

void GroomSession::restoreMovingInputs(SavedMovingInputs& saved, double seconds) {
    // Does nothing unless a feed has replaced the inputs, so it can be called on every path. The
    // flag is cleared before the inputs are prepared, so a failure there does not lead to a second
    // restore.
    if (!saved.fed) return;
    setScalp(saved.scalp);
    setScalps(saved.scalps);
    setGuides(saved.guides);
    setGuidePoses(saved.guidePoses);
    setMeshes(saved.meshes);
    setControls(saved.controls);
    setScalpHistory(saved.scalpHistory);
    saved.fed = false;
    prepareQuietly(seconds);
}

namespace {

// What a stepping run stands on between two frames: the graph its entries
// name nodes of, the rate its frames lie at, and where each node's frames
// are. A progress callable may change any of it.
struct SteppingPlan {
    uint64_t generation = 0;
    const GraphDocument* graph = nullptr;
    double framesPerSecond = 0.0;
    std::vector<std::pair<std::size_t, int64_t>> frames;  // per entry: count, next frame

    // Any difference means that the entries or the count of frames to go can no longer be relied
    // on, and the run has to plan again.
    bool operator==(const SteppingPlan& other) const {
        return generation == other.generation && graph == other.graph && framesPerSecond == other.framesPerSecond &&
               frames == other.frames;
    }
};

}  // namespace

// Steps the entries from the earliest missing frame to the target, one frame of all nodes at a
// time, with the moving inputs set to each frame's time where possible. The session's inputs are
// put back at the end, on cancelling and on failure. `entries` may be replaced during the run.
void GroomSession::stepSimulationFrame(std::vector<SimulateEntry>& entries, int32_t target, double seconds,
                                       const std::function<bool(int32_t, int32_t)>& progress, SimulateResult& result) {
    const auto start = std::chrono::steady_clock::now();
    const auto addTime = [&] {
        result.milliseconds += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       std::chrono::steady_clock::now() - start)
                                                       .count()) /
                               1e6;
    };
    const auto firstFrameOf = [](const std::vector<SimulateEntry>& list) {
        int64_t first = std::numeric_limits<int64_t>::max();
        // An empty list gives the largest int64_t, which lies past any target and so ends the run.
        for (const SimulateEntry& entry : list) first = std::min(first, nextFrameOf(*entry.record));
        return first;
    };
    const auto planNow = [&] {
        SteppingPlan plan{evaluationGeneration_, evaluationGraph_.get(), framesPerSecond_, {}};
        for (const SimulateEntry& entry : entries)
            plan.frames.emplace_back(entry.record->cache.frameCount(), nextFrameOf(*entry.record));
        return plan;
    };
    if (entries.empty()) return;
    const int64_t first = firstFrameOf(entries);
    if (first > target) return;
    // Frames stepped so far and in all: a frame a progress callable made the
    // run step again counts as every other, so the callable hears of each
    // and can stop the run at any of them.
    int64_t done = 0;
    // From first frame 11 to target 30 that is 20 frames. The run may raise it later if a progress
    // callable causes frames to be stepped again.
    int64_t count = static_cast<int64_t>(target) - first + 1;
    const auto reported = [](int64_t frames) {
        return static_cast<int32_t>(std::min<int64_t>(frames, std::numeric_limits<int32_t>::max()));
    };
    // Checked before the first step, so a run that cannot fit is refused at once and leaves the
    // cached frames as they were.
    requireSteppingFits(entries, target);

    SavedMovingInputs saved{data_.scalp,  data_.scalps,   data_.guides,       data_.guidePoses,
                            data_.meshes, data_.controls, data_.scalpHistory, false};
    try {
        // The counter is 64 bits wide, since with the largest int32_t as target a 32 bit one would
        // overflow on its last increment.
        for (int64_t n = first; n <= target; ++n) {
            const double g = frameToSeconds(static_cast<double>(n), framesPerSecond_);
            // The tolerance is relative to the time but never below 1e-9 s: at 10 s it is 1e-8 s.
            // A frame that falls on the session's own time needs no feed, as the inputs at hand
            // are already right.
            bool atFrameTime = std::fabs(g - seconds) <= std::max(std::fabs(seconds), 1.0) * 1e-9;
            if (!atFrameTime && simulationFeed) {
                const bool wasFed = saved.fed;
                // Set before the call, so that a feed that throws half way still has its changes
                // undone by the handler at the end.
                saved.fed = true;
                if (simulationFeed(g)) {
                    atFrameTime = true;
                    prepareQuietly(g);
                } else {
                    saved.fed = wasFed;
                    // The feed has nothing for this time. If an earlier frame was fed, its inputs
                    // are still in place and have to give way to those of the session's time.
                    restoreMovingInputs(saved, seconds);
                }
            } else {
                restoreMovingInputs(saved, seconds);
            }

            ExternalInputs externals;
            buildExternalInputs(externals);
            const auto setSimulated = [&](const std::string& name, const SimulationRecord& record) {
                uint64_t stamp = 0;
                std::shared_ptr<const GuideSet> guides = simulatedGuidesAt(record, g, &stamp);
                // A node without guides at this frame gets an empty value, so that no guides set
                // for another time are read under its key.
                externals.set(simCacheKey(name), guides ? NodeValue{std::move(guides)} : NodeValue{}, stamp);
            };
            // All simulations are set, also those not stepped in this run, as an entry may depend
            // on one of them.
            for (const auto& [name, record] : simulations_) setSimulated(name, *record);
            const EvalContext context = simulationContext(g, &externals);

            for (SimulateEntry& entry : entries) {
                SimulationRecord& record = *entry.record;
                const int64_t u = nextFrameOf(record);
                if (u > n) continue;
                SimInputs inputs;
                const uint64_t hash = simulationInputs(entry, context, inputs);
                const bool cached = record.cache.frameCount() != 0;
                // Inputs that are not this frame's would be wrong under it:
                // the node catches up with one step over several frames.
                if (cached && !atFrameTime && n < target && hash != record.lastStepHash) continue;
                // A stamp of 0 says that the frame was made with inputs of another time.
                // noteSimulationInputs then does not compare its hash with that of the frame's own
                // time, which would wrongly drop the cache.
                const uint64_t stamp = atFrameTime ? hash : 0;
                try {
                    if (cached) {
                        if (!record.cache.step(inputs, stamp, static_cast<int32_t>(n - u + 1))) {
                            result.errors.push_back("Simulate '" + entry.name +
                                                    "': its guides changed (another count, other IDs or points per "
                                                    "guide); it starts again from frame " +
                                                    std::to_string(record.cache.settings().startFrame));
                            continue;
                        }
                    } else if (u == n) {
                        // A node without frames can begin only at its start frame, which is what u
                        // holds while the cache is empty. Past that frame there is no state to
                        // step from, and the node is left out.
                        record.cache.restart(inputs, stamp);
                    } else {
                        continue;
                    }
                } catch (const std::runtime_error& error) {
                    // Names the node at fault. Only runtime errors are reworded, so a memory
                    // shortage keeps its type.
                    throw std::runtime_error("Simulate '" + entry.name + "': " + error.what());
                }
                record.lastStepHash = hash;
                // Puts the new guides in place at once, so a Simulate node further down sees this
                // frame's guides and not the last ones. This is why the entries have to come with
                // sources first.
                setSimulated(entry.name, record);
            }
            ++done;
            result.frames = reported(done);
            if (!progress) continue;
            // Taken right before the call and compared right after, so only changes made by the
            // callable count and not the frames just stepped.
            const SteppingPlan before = planNow();
            if (!progress(reported(done), reported(count))) {
                // The frames stepped so far stay in the caches, so a later run goes on from there.
                result.cancelled = true;
                break;
            }
            if (planNow() == before) continue;
            // The callable changed the graph, the rate or the kept frames
            // (only simulateTo hands a progress callable, over every node):
            // the run goes on over the session it left, from the first frame
            // a node of it lacks, every frame stepped again counted and
            // reported, so it ends at the target with its nodes there.
            entries = prepareSimulationRecords(std::string());
            const int64_t resume = firstFrameOf(entries);
            if (entries.empty() || resume > target) break;
            // A node new to the session has no measure of its frames yet.
            for (const SimulateEntry& entry : entries) {
                SimulationRecord& record = *entry.record;
                // Without this, requireSteppingFits would count such a node's frames as taking no
                // room.
                if (record.inputsNoted || record.cache.frameCount() != 0) continue;
                SimInputs inputs;
                simulationInputs(entry, context, inputs);
                record.notedFrameBytes = SimCache::steppedFrameBytes(*inputs.guides, record.cache.settings());
                record.notedSolverBytes = SimCache::solverBytes(*inputs.guides, record.cache.settings());
                record.notedSolverBytes = SimCache::solverBytes(*inputs.guides, record.cache.settings());
            }
            requireSteppingFits(entries, target);
            // If 5 frames are done and the run resumes at 3 with target 10, the total becomes 5 +
            // 8 = 13. The progress reported never goes back.
            count = done + (static_cast<int64_t>(target) - resume + 1);
            // The loop's increment brings n to the resume frame.
            n = resume - 1;
        }
        restoreMovingInputs(saved, seconds);
    } catch (...) {
        // The inputs are put back before the error leaves, so a failed run does not leave the
        // session standing at another frame's scalp and guides. The time spent is counted as well.
        restoreMovingInputs(saved, seconds);
        addTime();
        throw;
    }
    addTime();
}

// Brings the simulations a view needs to its time and leaves each node's guides in its record for
// the graph to read. Failures go to errors, and the view goes on.
void GroomSession::advanceSimulations(const ViewRequest& request, std::vector<std::string>& errors) {
    for (auto& entry : simulations_) {
        // Cleared for all records first, so a node this view does not need cannot feed guides left
        // from an earlier time.
        entry.second->viewGuides.reset();
        entry.second->viewStamp = 0;
    }
    if (!evaluationGraph_ || previewHierarchy_ || liveStroke_) return;
    try {
        std::vector<SimulateEntry> entries = prepareSimulationRecords(request.viewNode);
        if (entries.empty()) return;
        // Set before any inputs are evaluated, since simulationContext takes its density and
        // budget from here.
        lastViewDensity_ = request.density;
        lastViewPointBudget_ = request.pointBudget;
        const double t = request.time;
        const FramePair at = framePair(t, framesPerSecond_);
        for (const SimulateEntry& entry : entries) {
            SimulationRecord& record = *entry.record;
            const SimSettings& settings = record.cache.settings();
            // A time covered by a bake needs neither the inputs nor a step, and before the start
            // frame there is nothing to simulate.
            if (at.a >= settings.startFrame && !bakeCovers(record, t)) {
                // Built anew for each entry, after the guides of the entries before it have been
                // set in their records.
                ExternalInputs externals;
                buildExternalInputs(externals);
                noteSimulationInputs(entry, t, externals);
                // Steps only for nodes marked live and only if a frame is missing. At frame 12.25
                // both 12 and 13 must be there for the blend, so the target is 13.
                if (liveStepping_ && settings.live && !(record.cache.frameAt(at.a) && record.cache.frameAt(at.b))) {
                    std::vector<SimulateEntry> one{entry};
                    SimulateResult stepped;
                    stepSimulationFrame(one, at.b, t, std::function<bool(int32_t, int32_t)>(), stepped);
                    errors.insert(errors.end(), stepped.errors.begin(), stepped.errors.end());
                }
            }
            record.viewGuides = simulatedGuidesAt(record, t, &record.viewStamp);
        }
    } catch (const SimulationRefused& refused) {
        const std::string error = std::string("simulation: ") + refused.what();
        errors.push_back(error);
        // Stored so that evaluate() throws it. Other simulation errors, handled last, are only
        // listed, and evaluate() still returns strands for them.
        storedError_ = std::make_exception_ptr(SimulationRefused(error));
    } catch (const BakeUnreadable& unreadable) {
        // Refused as a cache that cannot be read is: strands without the
        // simulation would pass for the baked ones.
        errors.push_back(std::string("simulation: ") + unreadable.what());
        storedError_ = unreadable.cause;
    } catch (const std::exception& error) {
        errors.push_back(std::string("simulation: ") + error.what());
    }
}

// Steps every Simulate node feeding the output up to the frame, whether marked live or not.
// Failures are returned in the result's errors, and frames stepped before one stay cached.
SimulateResult GroomSession::simulateTo(int32_t frame, const std::function<bool(int32_t, int32_t)>& progress) {
    SimulateResult result;
    if (!evaluationGraph_) {
        result.errors.push_back(graphError_.empty() ? "the groom has no graph" : graphError_);
        return result;
    }
    try {
        const double t = time_;
        prepareQuietly(t);
        std::vector<SimulateEntry> entries = prepareSimulationRecords(std::string());
        ExternalInputs externals;
        buildExternalInputs(externals);
        // Comes before the stepping because it drops frames made from inputs that have since
        // changed. Otherwise the run would go on from an outdated frame.
        for (const SimulateEntry& entry : entries) noteSimulationInputs(entry, t, externals);
        stepSimulationFrame(entries, frame, t, progress, result);
    } catch (const std::exception& error) {
        result.errors.push_back(std::string("simulation: ") + error.what());
    }
    return result;
}

std::vector<SimulationStatus> GroomSession::simulationStatus() const {
    std::vector<SimulationStatus> out;
    if (!evaluationGraph_) return out;
    const Graph& graph = evaluationGraph_->graph;
    for (const auto& [name, id] : evaluationGraph_->names) {
        if (!graph.hasNode(id) || graph.operatorOf(id).typeName() != "Simulate") continue;
        // Read from the node itself, as the cache keeps its old settings until the next view or
        // run configures it. The cache's figures are reported only if its stamp matches these
        // settings, so dead frames are not counted.
        const SimSettings settings = readSimSettings(graph.operatorOf(id).params());
        SimulationStatus status;
        status.node = name;
        status.startFrame = settings.startFrame;
        status.live = settings.live;
        status.stamp = settings.hash();
        if (const SimulationRecord* record = findSimulation(name)) {
            const SimCache& cache = record->cache;
            if (cache.settingsStamp() == status.stamp) {
                status.ranges = cache.ranges();
                status.frames = cache.frameCount();
                status.stepMilliseconds = cache.stepMilliseconds();
                status.bytes = cache.bytes();
            }
            if (record->baked && record->baked->frameAt) {
                status.baked = bakeCurrent(*record->baked, status.stamp);
                // Stale means that a readable bake is there but was made with other settings. Its
                // range and file are reported all the same.
                status.bakeStale = !status.baked;
                status.bakedFirst = roundedFrame(record->baked->first, framesPerSecond_);
                status.bakedLast = roundedFrame(record->baked->last, framesPerSecond_);
                status.bakedFile = record->baked->file;
            }
        }
        out.push_back(std::move(status));
    }
    return out;
}

// Returns 0 for an unknown name or a node that does not simulate. simulatedFrame takes that as no
// frames.
uint64_t GroomSession::simulationStamp(const std::string& node) const {
    if (!evaluationGraph_) return 0;
    const auto found = evaluationGraph_->names.find(node);
    if (found == evaluationGraph_->names.end()) return 0;
    const Graph& graph = evaluationGraph_->graph;
    if (!graph.hasNode(found->second) || graph.operatorOf(found->second).typeName() != "Simulate") return 0;
    return readSimSettings(graph.operatorOf(found->second).params()).hash();
}

std::shared_ptr<const GuideSet> GroomSession::simulatedFrame(const std::string& node, int32_t frame) const {
    const SimulationRecord* record = findSimulation(node);
    if (!record) return nullptr;
    // Frames made before a settings or rate change are not the node's any
    // more, even before a view drops them: a bake must not take them.
    const uint64_t stamp = simulationStamp(node);
    // The rate is compared on its own because the stamp comes from the node's settings alone.
    if (stamp == 0 || record->cache.settingsStamp() != stamp || record->cache.framesPerSecond() != framesPerSecond_)
        return nullptr;
    return record->cache.frameAt(frame);
}

void GroomSession::setBakedSimulation(const std::string& node, std::shared_ptr<const BakedSimulation> bake) {
    // The record is made if needed, so a bake can be set before the graph has the node. A null
    // bake takes the present one away.
    std::unique_ptr<SimulationRecord>& record = simulations_[node];
    if (!record) record = std::make_unique<SimulationRecord>();
    record->baked = std::move(bake);
}

std::shared_ptr<const BakedSimulation> GroomSession::bakedSimulation(const std::string& node) const {
    const SimulationRecord* record = findSimulation(node);
    return record ? record->baked : nullptr;
}

// An empty name clears every node. The bakes stay, so a node whose bake covers the time is still
// shown from it.
void GroomSession::invalidateSimulation(const std::string& node) {
    for (auto& [name, record] : simulations_) {
        if (!node.empty() && name != node) continue;
        record->cache.clearFrames();
        record->viewGuides.reset();
        record->viewStamp = 0;
    }
}

// Tells whether the frames first to last can be had from bakes alone. A path with scalp history
// frames always needs live stepping, whatever is baked.
bool GroomSession::needsLiveSimulation(const std::string& nodePath, int32_t first, int32_t last) const {
    if (scalpHistoryFrames(nodePath) > 0) return true;
    for (const auto& [name, id] : simulateNodesFor(nodePath)) {
        const SimSettings settings = readSimSettings(evaluationGraph_->graph.operatorOf(id).params());
        // Only the frames the node really has must be baked: for 1 to 50 and a start frame of 10,
        // a bake from 10 to 50 is enough. If the node starts after the last frame, it needs none.
        const int32_t from = std::max(first, settings.startFrame);
        if (last < from) continue;
        const SimulationRecord* record = findSimulation(name);
        const bool baked = record && record->baked && bakeCurrent(*record->baked, settings.hash()) &&
                           roundedFrame(record->baked->first, framesPerSecond_) <= from &&
                           roundedFrame(record->baked->last, framesPerSecond_) >= last;
        if (!baked) return true;
    }
    return false;
}

}  // namespace quorvane
