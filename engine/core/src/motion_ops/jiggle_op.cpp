// The Jiggle node: strands lag behind the scalp's motion, overshoot and
// settle, recomputed from the scalp's history at every evaluation.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/motion/jiggle_motion.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/ops/motion_operators.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <mutex>

namespace quorvane {

namespace {

const char* const kNoHistoryNote =
    "no scalp motion history here: the strands pass through (Maya samples the scalp's earlier frames; a groom "
    "file needs an animated scalp cache)";

// Gives null both when the entry is missing and when it holds another type, so callers have a
// single case to handle.
std::shared_ptr<const ScalpHistory> historyOf(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalpHistory");
    if (!entry) return nullptr;
    const auto* held = std::get_if<std::shared_ptr<const ScalpHistory>>(&entry->value);
    return held ? *held : nullptr;
}

std::shared_ptr<const ScalpMesh> scalpOf(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// Compares exactly, so the smallest movement counts as motion. Each frame may have no more points
// than the scalp, because its indices are used on scalp.points as well.
bool stillScalp(const std::vector<const std::vector<Vec3f>*>& frames, const ScalpMesh& scalp) {
    for (const std::vector<Vec3f>* f : frames) {
        for (std::size_t i = 0; i < f->size(); ++i) {
            const Vec3f& a = (*f)[i];
            const Vec3f& b = scalp.points[i];
            if (a.x != b.x || a.y != b.y || a.z != b.z) return false;
        }
    }
    return true;
}

// Both evaluation entry points go through run. Between evaluations the operator keeps only its
// last output and the inputs that made it, for cachedInputs to hand out; the motion itself is
// worked out anew from the history.
class JiggleOp : public Operator {
public:
    std::string typeName() const override { return "Jiggle"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Curves, false, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"out", PortType::Curves, false, ValueKind::Any}; }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& in) override {
        NodeValue out;
        // The result of run can be dropped here: without incremental inputs it always fills out
        // and returns true, or throws.
        run(context, in, nullptr, out, nullptr);
        return out;
    }

    // A false return means that neither out nor changes was written.
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& in,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return run(context, in, incremental, out, &changes);
    }

    // When an output is replaced by an equivalent object, the cache must follow the new pointer,
    // since cachedInputs recognises strands by identity. Nothing happens if the cache has already
    // moved on to another output.
    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (oldOutput && lastOutput_.lock() == oldOutput) lastOutput_ = replacement;
    }

    // run itself reads only strength, frequency and damping by name; the others reach the history
    // lookup and the stage through params().
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("strength", ParamValue{1.0},
                      "How much of the lag and overshoot the strands take (mappable); 0: none")
                .softRange(0.0, 2.0),
            ParamSpec("frequency", ParamValue{2.0},
                      "How fast the hair springs back: its swing's frequency in cycles per second (Hz)")
                .minimum(0.001)
                .softRange(0.1, 10.0),
            ParamSpec("damping", ParamValue{0.3},
                      "How quickly the swinging dies out: 0 swings on, 1 settles without overshoot")
                .minimum(0.0)
                .softRange(0.0, 1.0),
            ParamSpec("history", ParamValue{int64_t{12}},
                      "Earlier frames of the scalp's motion it reacts to (more: a longer memory)")
                .range(1.0, 48.0)
                .softRange(1.0, 24.0)
                .asAdvanced(),
            ParamSpec("profile", ParamValue{Ramp{{{0.0f, 0.0f}, {1.0f, 1.0f}}, false}},
                      "How much each part lags, root to tip (tips lag more)"),
            ParamSpec("loop", ParamValue{false},
                      "Read the frames before loopStart from the end of the range, so a scalp animation that loops "
                      "from loopStart to loopEnd jiggles seamlessly: a looping animation")
                .notAnimatable(),
            ParamSpec("loopStart", ParamValue{int64_t{1}}, "The frame the scalp's loop starts at")
                .notAnimatable()
                .activeWhen("loop", {"true"}),
            ParamSpec("loopEnd", ParamValue{int64_t{49}},
                      "The frame the scalp's loop ends at (its pose there loopStart's; after loopStart, else no "
                      "loop)")
                .notAnimatable()
                .activeWhen("loop", {"true"}),
        };
    }

    // These names must match the ones scalpOf and historyOf look up.
    std::vector<std::string> externalInputs() const override { return {"scalp", "scalpHistory"}; }

    std::string note(const EvalContext& context) const override { return historyOf(context) ? "" : kNoHistoryNote; }

    std::string role() const override { return "motion"; }

    // Hands out the inputs only if strands is the very object run last stored; otherwise it
    // returns false and leaves inputs untouched. The scalp check covers an operator that has not
    // stored anything yet.
    bool cachedInputs(const std::shared_ptr<const StrandSet>& strands, JiggleMotionInputs& inputs) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!strands || !motionInputs_.scalp || lastOutput_.lock() != strands) return false;
        inputs = motionInputs_;
        return true;
    }

private:
    // A full evaluation shares the input strands without copying. An incremental one is refused
    // instead, as no change record is filled in here.
    bool passThrough(const std::shared_ptr<const StrandSet>& strands, IncrementalInputs* incremental,
                     NodeValue& out) const {
        if (incremental) return false;
        out = strands;
        return true;
    }

    // Settles the cases with nothing to do first, then decides whether the earlier output can be
    // reused, and only then computes weights, scalp motion and the stage. A result made by the
    // stage ends in storeCache.
    bool run(const EvalContext& context, const std::vector<NodeValue>& in, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) {
        const std::shared_ptr<const StrandSet> strands = requireStrands(in, "Jiggle");
        const std::shared_ptr<const ScalpHistory> history = historyOf(context);
        const std::shared_ptr<const ScalpMesh> scalp = scalpOf(context);
        // Written as a negated comparison so that a NaN frame length passes through too, along
        // with zero and negative ones.
        if (!history || !scalp || !(history->frameSeconds > 0.0) || strands->strandCount() == 0)
            return passThrough(strands, incremental, out);
        const double frame = secondsToFrame(context.time, context.framesPerSecond);
        const auto frames = jiggleHistoryFrames(params(), *history, *scalp, frame, context.framesPerSecond);
        // A scalp that matches its pose in every sampled frame causes no lag, so the costlier work
        // below is skipped.
        if (frames.empty() || stillScalp(frames, *scalp)) return passThrough(strands, incremental, out);

        ScalarField strength(params(), "strength", scalp.get(), nullptr);
        strength.prepare(*strands);

        const StrandChanges* record = nullptr;
        std::shared_ptr<const StrandSet> previous;
        if (incremental) {
            record = incremental->changesOf(0);
            if (record) previous = reusableOutput(incremental->previous, *strands);
            // Without a change record previous stays null, so this one test covers a missing
            // record, an output that cannot be reused and a strength that varies over the strands.
            if (!previous || !strength.isUniform()) return false;
            // No strand changed, so the previous output is returned as the same object and the
            // cache is left alone.
            if (record->strands.empty()) {
                out = previous;
                *changes = *record;
                return true;
            }
        }

        // One weight per sampled frame; the list must match frames in length and order, since the
        // two are used together below.
        const std::vector<double> weights =
            jiggleSpringWeights(static_cast<int32_t>(frames.size()), history->frameSeconds,
                                params().getNumber("frequency", 0.0), params().getNumber("damping", 0.0));
        const JiggleScalpMotion motion = motionUnderRoots(*strands, *scalp, frames, weights, record);

        gpu::StageInputs stageInputs;
        // A null selection stands for all strands.
        stageInputs.jiggle = gpu::jiggleInputs(*strands, *scalp, motion, record ? &record->strands : nullptr);
        std::shared_ptr<const StrandSet> result;
        if (record) {
            // The copy is private until the stage has finished, so the input and the previous
            // output stay as they were. Only the strands in the record are run again.
            auto target = std::make_shared<StrandSet>(*strands);
            // cachedInputs locks the last output under mutex_ from the
            // preview planner's thread.
            adoptPreviousPositions(*target, previous, *incremental, mutex_, lastOutput_);
            gpu::runStageOnSelection(gpu::StageKind::Jiggle, params(), strands, record->strands, scalp.get(), *target,
                                     stageInputs);
            result = target;
            *changes = *record;
        } else {
            result = gpu::runStageOnCopy(gpu::StageKind::Jiggle, params(), strands, scalp.get(), stageInputs);
        }
        out = result;
        // Stored only once the result is complete, so another thread never gets inputs for strands
        // still being written.
        storeCache(result, JiggleMotionInputs{scalp, history, frame, context.framesPerSecond});
        return true;
    }

    // The lag only under the roots of the strands it runs on; the rest stays zero.
    static JiggleScalpMotion motionUnderRoots(const StrandSet& strands, const ScalpMesh& scalp,
                                              const std::vector<const std::vector<Vec3f>*>& frames,
                                              const std::vector<double>& weights, const StrandChanges* record) {
        const std::size_t triangleCount = scalp.triangles.size();
        std::vector<uint8_t> marked(triangleCount, 0);
        const std::vector<StrandRoot>& roots = strands.roots();
        auto mark = [&](std::size_t s) {
            // Strands without a root entry, and roots whose face is negative or beyond the mesh,
            // mark nothing.
            if (s >= roots.size()) return;
            const int32_t face = roots[s].face;
            if (face >= 0 && static_cast<std::size_t>(face) < triangleCount) marked[static_cast<std::size_t>(face)] = 1;
        };
        if (record) {
            for (uint32_t s : record->strands) mark(s);
        } else {
            for (std::size_t s = 0; s < strands.strandCount(); ++s) mark(s);
        }
        std::vector<uint32_t> triangles;
        // Flags rather than a list, because neighbouring triangles share corners: two triangles
        // with a common edge give 4 vertices, not 6.
        std::vector<uint8_t> vertexMarked(scalp.points.size(), 0);
        for (std::size_t t = 0; t < triangleCount; ++t) {
            if (!marked[t]) continue;
            triangles.push_back(static_cast<uint32_t>(t));
            for (int32_t c : scalp.triangles[t])
                if (c >= 0 && static_cast<std::size_t>(c) < scalp.points.size())
                    vertexMarked[static_cast<std::size_t>(c)] = 1;
        }
        // Collected in ascending order without duplicates, so each parallel task below writes to
        // an element of its own.
        std::vector<uint32_t> vertices;
        for (std::size_t a = 0; a < vertexMarked.size(); ++a)
            if (vertexMarked[a]) vertices.push_back(static_cast<uint32_t>(a));

        JiggleScalpMotion motion;
        motion.frameCount = static_cast<int64_t>(frames.size());
        // Sized for the whole mesh, so results can be indexed by the scalp's own vertex and
        // triangle numbers.
        motion.vertexOffsets.assign(scalp.points.size(), Vec3f(0.0f, 0.0f, 0.0f));
        motion.triangleTurns.assign(triangleCount, Matrix3d{});
        motion.triangleHasTurn.assign(triangleCount, 0);
        parallelRange(
            0, vertices.size(),
            [&](std::size_t i) {
                motion.vertexOffsets[vertices[i]] = jiggleVertexOffset(frames, scalp, weights, vertices[i]);
            },
            256);
        parallelRange(
            0, triangles.size(),
            [&](std::size_t i) {
                const uint32_t t = triangles[i];
                const auto& tri = scalp.triangles[t];
                // The call writes the turn through its last argument and reports whether there is
                // one; that answer is kept as a flag beside it.
                motion.triangleHasTurn[t] =
                    jiggleTriangleTurn(frames, scalp, weights, tri[0], tri[1], tri[2], motion.triangleTurns[t]) ? 1 : 0;
            },
            256);
        return motion;
    }

    // Output and inputs change under one lock, so cachedInputs can never pair a new output with
    // older inputs.
    void storeCache(const std::shared_ptr<const StrandSet>& output, JiggleMotionInputs inputs) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastOutput_ = output;
        motionInputs_ = std::move(inputs);
    }

    // Guards the two members below; mutable because cachedInputs is const and still has to lock.
    mutable std::mutex mutex_;
    // Weak, so the operator does not keep a large strand set alive. Once the set is gone, lock()
    // gives null and cachedInputs returns false.
    std::weak_ptr<const StrandSet> lastOutput_;
    JiggleMotionInputs motionInputs_;
};

}  // namespace

// Returns false for an operator of another type, so callers can pass whichever one they hold.
bool jiggleCachedInputs(const Operator& op, const std::shared_ptr<const StrandSet>& strands,
                        JiggleMotionInputs& inputs) {
    const auto* jiggle = dynamic_cast<const JiggleOp*>(&op);
    return jiggle && jiggle->cachedInputs(strands, inputs);
}

// The key has to equal typeName(). The factory makes a new operator on each call, so no two nodes
// share a cache or a mutex.
void registerJiggleOperator(OperatorRegistry& registry) {
    registry.add(
        "Jiggle",
        OperatorInfo{"motion", "Strands lag behind the scalp's motion, overshoot and settle: no simulation cache.",
                     "secondary lag overshoot follow", "", false},
        [] { return std::make_unique<JiggleOp>(); });
}

}  // namespace quorvane
