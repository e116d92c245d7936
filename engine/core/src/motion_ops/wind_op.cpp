// The Wind node: strands bend along a wind travelling through space and
// time; the whole wind is evaluated by its look stage.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/field_value.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/ops/motion_operators.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace quorvane {

namespace {

// Hashes the exact bit pattern, so two times that differ in the last place still give different
// hashes.
uint64_t doubleBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Both evaluation entry points go through run() and then storeCache(), which notes the output with
// the time and frame rate it was made for; cachedInputs() answers from that note. The output is
// held weakly, so the note never keeps a strand set alive. mutex_ guards the three noted fields.
class WindOp : public Operator {
public:
    std::string typeName() const override { return "Wind"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Curves, false, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"out", PortType::Curves, false, ValueKind::Any}; }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& in) override {
        NodeValue out;
        // Without incremental inputs run() has no way to return false, so its result is not looked
        // at here.
        run(context, in, nullptr, out, nullptr);
        storeCache(out, context);
        return out;
    }

    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& in,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        // A false return comes before out or changes is written, and the note about the last
        // output stays as it was.
        const bool handled = run(context, in, incremental, out, &changes);
        if (handled) storeCache(out, context);
        return handled;
    }

    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the note's pointer moves to the replacement; the time and rate stay, so the
        // replacement has to stand for the same wind. The test for null matters because an expired
        // lastOutput_ also locks to null and would match a null oldOutput.
        if (oldOutput && lastOutput_.lock() == oldOutput) lastOutput_ = replacement;
    }

    // run() and contextHash() look up "direction", "strength" and "loop" by these names, so a
    // rename has to reach them too. With the default loop from 1 to 49 the period is 48 frames: at
    // 24 frames per second that is 2 seconds, and at speed 20 the gusts repeat 40 scene units
    // apart.
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("direction", ParamValue{Vec3f(1.0f, 0.0f, 0.0f)}, "Where the wind blows to (world space)")
                .asWorldDirection(),
            ParamSpec("strength", ParamValue{0.3}, "How far strands bend with the wind, 0-1 (mappable); 0: no wind")
                .softRange(0.0, 1.0),
            ParamSpec("gust", ParamValue{0.5}, "How much the wind varies over space and time, 0-1 (0: steady)")
                .range(0.0, 1.0),
            ParamSpec("frequency", ParamValue{0.1}, "Gust size: noise features per scene unit (smaller: broader gusts)",
                      "perLength")
                .minimum(0.0)
                .softRange(0.0, 1.0),
            ParamSpec("speed", ParamValue{20.0}, "How fast the gusts travel with the wind, scene units per second",
                      "length")
                .softRange(0.0, 100.0),
            ParamSpec("turbulence", ParamValue{0.2}, "A fast small flutter growing toward the tips, 0-1")
                .minimum(0.0)
                .softRange(0.0, 1.0),
            ParamSpec("profile", ParamValue{Ramp{{{0.0f, 0.0f}, {0.4f, 0.25f}, {1.0f, 1.0f}}, false}},
                      "How much each part bends, root to tip"),
            ParamSpec("loop", ParamValue{false},
                      "Repeat the wind every loopEnd - loopStart frames, seamlessly: a looping animation (the gusts "
                      "repeat speed x the loop's length apart along the wind)")
                .notAnimatable(),
            ParamSpec("loopStart", ParamValue{int64_t{1}}, "The frame the loop starts at")
                .notAnimatable()
                .activeWhen("loop", {"true"}),
            ParamSpec("loopEnd", ParamValue{int64_t{49}},
                      "The frame the loop ends at: the wind there is the wind at loopStart (after loopStart; else no "
                      "loop)")
                .notAnimatable()
                .activeWhen("loop", {"true"}),
            ParamSpec("seed", ParamValue{int64_t{0}}, "Another wind with the same settings")
                .notAnimatable()
                .asAdvanced(),
        };
    }

    // run() takes the scalp mesh from the context and not from a port, so it is declared here.
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    // A stored strength of 0 with nothing plugged in gives a wind that does
    // not depend on the time; the rate matters only to a looping wind.
    uint64_t contextHash(const EvalContext& context) const override {
        const double* stored = params().find<double>("strength");
        // One hash then stands for every frame. This agrees with run(), which hands the input
        // through when the strength cannot exceed 0.
        if (stored && *stored == 0.0 && !params().findShared("strength")) return 0;
        uint64_t h = hashCombine(0x7e2d8298834b4e2eull, doubleBits(context.time));
        if (params().getBool("loop", false)) h = hashCombine(h, doubleBits(context.framesPerSecond));
        return h;
    }

    std::string role() const override { return "motion"; }

    // Matches by pointer, not by content: an equal copy of the last output is not recognised. On
    // false, time and rate are left untouched; rate may be null when the caller does not need it.
    bool cachedInputs(const std::shared_ptr<const StrandSet>& strands, double& time, double* rate) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!strands || lastOutput_.lock() != strands) return false;
        time = time_;
        if (rate) *rate = framesPerSecond_;
        return true;
    }

private:
    // Returns false only when incremental inputs were given and the shortcut cannot be used. A
    // full run always fills out, either with the input itself or with a new strand set.
    bool run(const EvalContext& context, const std::vector<NodeValue>& in, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) const {
        const std::shared_ptr<const StrandSet> strands = requireStrands(in, "Wind");
        const ScalpMesh* scalp = contextScalp(context);
        ScalarField strength(params(), "strength", scalp, nullptr);
        strength.prepare(*strands);
        // A missing direction reads as zero and so ends in the no-wind branch below.
        const Vec3f direction = params().getVec3("direction", Vec3f(0.0f, 0.0f, 0.0f));
        // Widened before multiplying: a component of 1e20 squares to 1e40, which is past float's
        // range but well within double's.
        const double length =
            std::sqrt(static_cast<double>(direction.x) * direction.x + static_cast<double>(direction.y) * direction.y +
                      static_cast<double>(direction.z) * direction.z);
        // Written as a negated comparison so that a NaN length lands here as well. The full run
        // then shares the input pointer as its output without copying.
        if (!(length >= 1e-6) || strands->strandCount() == 0) {
            if (incremental) return false;
            out = strands;
            return true;
        }
        const StrandChanges* record = nullptr;
        std::shared_ptr<const StrandSet> previous;
        if (incremental) {
            // Index 0 is the "strands" port, the only input.
            record = incremental->changesOf(0);
            if (record) previous = reusableOutput(incremental->previous, *strands);
            // previous is also null when there was no record, so this one test covers both, and
            // record can be dereferenced from here on. A strength that varies over the strands
            // goes to the full run.
            if (!previous || !strength.isUniform()) return false;
            // No strand changed, so the previous output itself is handed back, and the caller's
            // storeCache() notes the same pointer again.
            if (record->strands.empty()) {
                out = previous;
                *changes = *record;
                return true;
            }
        }
        gpu::StageParamReader reader(params());
        // The time and rate come from the context, not from the params, and must be set before
        // either stage call below.
        reader.time = context.time;
        reader.framesPerSecond = context.framesPerSecond;
        if (record) {
            // Starts as a copy of the new input, takes over the previous positions, and then has
            // the stage run for the recorded strands only. The adoption must come first, so that
            // what the stage writes for those strands is kept.
            auto target = std::make_shared<StrandSet>(*strands);
            // cachedInputs locks the last output under mutex_ from the
            // preview planner's thread.
            adoptPreviousPositions(*target, previous, *incremental, mutex_, lastOutput_);
            gpu::runStageOnSelectionWith(gpu::StageKind::Wind, reader, strands, record->strands, scalp, *target,
                                         gpu::StageInputs{});
            out = std::shared_ptr<const StrandSet>(target);
            *changes = *record;
            return true;
        }
        // A plugged field that cannot exceed 0 blows nothing; a map always runs.
        const bool fromMap = params().find<MapRef>("strength") != nullptr;
        // The negated comparison also treats a NaN bound as no wind.
        if (!fromMap && !(strength.upperBound() > 0.0f)) {
            out = strands;
            return true;
        }
        out = gpu::runStageOnCopyWith(gpu::StageKind::Wind, reader, strands, scalp, gpu::StageInputs{});
        return true;
    }

    void storeCache(const NodeValue& out, const EvalContext& context) {
        // All three fields change under one lock, so cachedInputs() on another thread cannot pair
        // new strands with an old time.
        std::lock_guard<std::mutex> lock(mutex_);
        lastOutput_ = strandsFromValue(&out);
        time_ = context.time;
        framesPerSecond_ = context.framesPerSecond;
    }

    // Mutable because the const run() passes the mutex and the last output to
    // adoptPreviousPositions().
    mutable std::mutex mutex_;
    // Let go of (under mutex_) by the run that moves its points away.
    mutable std::weak_ptr<const StrandSet> lastOutput_;
    // Meaningful only together with a live lastOutput_. The starting values are never handed out,
    // since cachedInputs() fails while nothing is noted.
    double time_ = 0.0;
    double framesPerSecond_ = 24.0;
};

}  // namespace

// WindOp is local to this source, so outside code asks through here. Any other kind of operator
// gives false, as does a strand set that is not the wind's last output.
bool windCachedInputs(const Operator& op, const std::shared_ptr<const StrandSet>& strands, double& time,
                      double* framesPerSecond) {
    const auto* wind = dynamic_cast<const WindOp*>(&op);
    return wind && wind->cachedInputs(strands, time, framesPerSecond);
}

// The registered name equals typeName(). Each call of the factory makes a separate WindOp, so no
// two nodes share a mutex or a noted output.
void registerWindOperator(OperatorRegistry& registry) {
    registry.add(
        "Wind",
        OperatorInfo{"motion", "Strands bend along a wind moving through space and time. Play the timeline to see it.",
                     "breeze air turbulence", "", false},
        [] { return std::make_unique<WindOp>(); });
}

}  // namespace quorvane
