// Wet: one wetness value becomes a nest of clumps, small ones near the root
// merging into bigger ones toward the tip. Each level is an owned Clump node
// run on the previous level's strands; what each level decided is kept for
// the GPU preview to replay.

#include "foundation/threads/scheduler_errors.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/ops/card_operators.h>
#include <quorvane/ops/clump_cache.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/ops/wet_levels.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

constexpr int32_t kMaxLevels = kMaxWetLevels;

float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Level 0 is the biggest clump size and keeps the bare name, so three levels on clumpId write
// clumpId, clumpId1 and clumpId2.
std::string levelChannel(const std::string& base, int32_t level) {
    return level == 0 ? base : base + std::to_string(level);
}

// Counts the elements in use, not the vector's capacity.
template <typename T>
uint64_t vectorBytes(const std::vector<T>& v) {
    return heapBlockBytes(sizeProduct(v.size(), sizeof(T)));
}

// What a finished level keeps while the later ones run: its node's cache
// and the copy the state holds of the centres (both), the shared
// assignment, the node's rest roots and centre index, and its clump numbers.
uint64_t levelKeptBytes(const ClumpAssignment& c, uint64_t strands) {
    uint64_t centres = vectorBytes(c.axes);
    for (const uint64_t b : {vectorBytes(c.surfaceNormals), vectorBytes(c.keptCenters), vectorBytes(c.localPlanStrands),
                             vectorBytes(c.axisStrands), vectorBytes(c.centerIds), vectorBytes(c.centerRoots),
                             vectorBytes(c.placedStrands)})
        centres = sizeSum(centres, b);
    // Doubled because the centres exist twice, in the level node's cache and in the state's copy.
    uint64_t bytes = sizeProduct(2, centres);
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(strands, sizeof(uint32_t))));
    bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(strands, sizeof(Vec3f))));
    return sizeSum(bytes, sizeProduct(2, vectorBytes(c.centerRoots)));
}

// Runs a chain of Clump nodes from the biggest clumps to the smallest and remembers what they
// decided. levelLock_ covers the level nodes for a whole run, memoLock_ only the remembered output
// and state. Evaluate lets go of the first before taking the second, so stateFor does not wait for
// a running evaluation.
class WetOp final : public Operator {
public:
    ~WetOp() override {
        {
            std::lock_guard<std::mutex> lock(memoLock_);
            lastOutput_.reset();
            lastState_.reset();
        }
        levelOps_.clear();
    }

    std::string typeName() const override { return "Wet"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"strands", PortType::Strands, false}}; }
    std::string role() const override { return "look"; }
    std::vector<std::string> externalInputs() const override { return {"scalp", "parts"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("wetness", ParamValue{0.7},
                      "How wet the hair is, 0-1: small clumps near the root merging into bigger ones toward the tip, "
                      "forming closer to the root and tighter the wetter it is. 0: dry, the strands as they came "
                      "(animate it from 1 to 0 to dry the hair out)",
                      "fraction")
                .range(0, 1),
            ParamSpec("clumpSize", ParamValue{1.5},
                      "The biggest clumps' size (at the tips): about how far apart their centers are, as Clump's "
                      "size; each smaller level is half the one above",
                      "length")
                .minimum(0)
                .softRange(0, 5)
                .notAnimatable(),
            ParamSpec("levels", ParamValue{int64_t(3)},
                      "How many sizes of clump nest inside one another, each half the size of the one above, the "
                      "smallest forming nearest the root")
                .range(1, 5)
                .notAnimatable(),
            ParamSpec("randomness", ParamValue{0.3},
                      "How random the clumps' centers are: 0 evenly spread, 1 at random (some side by side), up to "
                      "2. As Clump's",
                      "fraction")
                .range(0, 2)
                .softRange(0, 1)
                .notAnimatable(),
            ParamSpec("clumpChannel", ParamValue{std::string("clumpId")},
                      "Per-strand channel receiving the biggest clumps' numbers (what a Cards, Twist or HairColor's "
                      "clumpShare after it follows); each smaller level writes it with the level's halvings after it "
                      "(clumpId1, clumpId2...). Empty: none")
                .asAdvanced()
                .writesChannel(),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed for the clumps' centers")
                .asAdvanced()
                .notAnimatable(),
        };
    }

    std::vector<ChannelWrite> channelWrites() const override {
        std::vector<ChannelWrite> out;
        const std::string base = params().getText("clumpChannel", "clumpId");
        // Uses the same names and level count as evaluate. With an empty clumpChannel only wetness
        // is announced, as the working channels evaluate then uses are removed from the result.
        if (!base.empty())
            for (int32_t x = 0; x < levelCount(); ++x)
                out.push_back(ChannelWrite{levelChannel(base, x), "clumpChannel"});
        out.push_back(ChannelWrite{"wetness", ""});
        return out;
    }

    // Runs the levels in turn, each on the strands the one before it made, then copies the last
    // result, adds the wetness channel and remembers output and state for the preview.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> in = requireStrands(inputs, 0, "Wet");
        const float w = params().getFloat("wetness", 0.0);
        // The negated test also catches a NaN wetness. The input goes back as it came, before any
        // level node is created.
        if (!(w > 0.0f) || in->strandCount() == 0) return inputs[0];
        const int32_t L = levelCount();
        const double clumpSize = params().getNumber("clumpSize", 0.0);
        const double randomness = params().getNumber("randomness", 0.0);
        const std::string text = params().getText("clumpChannel", "clumpId");
        const std::string base = text.empty() ? std::string("__wetClump") : text;
        const int64_t seed = params().getInt("seed", 0);

        auto state = std::make_shared<WetState>();
        state->wetness = w;
        // Turns false if a level's clumps cannot be read back; the strands are still returned
        // then, but no state is kept.
        bool complete = true;
        std::shared_ptr<const StrandSet> current = in;
        {
            // Held until the last level is done: the level nodes' parameters are set and then
            // used, and a second evaluation in between would mix its own into them.
            std::lock_guard<std::mutex> lock(levelLock_);
            const auto runLevels = [&] {
                // The list only grows, so lowering the level count and raising it again finds the
                // same nodes with their caches.
                while (levelOps_.size() < static_cast<std::size_t>(L))
                    levelOps_.push_back(OperatorRegistry::builtin().create("Clump"));
                // What the finished levels keep, and their result the next
                // level runs on, beside each level's own ask.
                uint64_t kept = 0;
                for (int32_t x = 0; x < L; ++x) {
                    Operator& level = *levelOps_[static_cast<std::size_t>(x)];
                    // Memory already taken when this level starts: what the finished levels keep,
                    // the current points, and one float per strand for each clump channel written
                    // so far. The first level has nothing beside it; the third counts two such
                    // channels.
                    const uint64_t beside =
                        x == 0
                            ? 0
                            : sizeSum(kept, sizeSum(heapBlockBytes(sizeProduct(current->pointCount(), sizeof(Vec3f))),
                                                    sizeProduct(static_cast<uint64_t>(x),
                                                                heapBlockBytes(sizeProduct(current->strandCount(),
                                                                                           sizeof(float))))));
                    // Set before the level is evaluated, so that its own memory ask already counts
                    // these bytes and carries the Wet node's wording.
                    setClumpAskBeside(level, "Wet: clump level " + std::to_string(x + 1) + " of " + std::to_string(L),
                                      beside);
                    ParamSet& p = level.params();
                    p.set("strength", ParamValue{1.0});
                    p.set("profile", ParamValue{wetLevelProfile(w, x)});
                    p.set("centersFrom", ParamValue{std::string("pick")});
                    p.set("clumpBy", ParamValue{std::string("size")});
                    // Halves per level: a clumpSize of 1.5 gives 1.5, 0.75 and 0.375.
                    p.set("size", ParamValue{clumpSize * std::ldexp(1.0, -x)});
                    p.set("randomness", ParamValue{randomness});
                    p.set("pastTip", ParamValue{std::string("extend")});
                    p.set("clumpChannel", ParamValue{levelChannel(base, x)});
                    // This makes the clumps nest: a level treats the clumps of the one before as
                    // regions, so its smaller clumps stay inside them. It is also why the levels
                    // have to run from biggest to smallest.
                    p.set("regionChannel", ParamValue{x == 0 ? std::string("region") : levelChannel(base, x - 1)});
                    p.set("seed", ParamValue{wetLevelSeed(seed, x)});
                    const NodeValue value = level.evaluate(context, {NodeValue{current}, NodeValue{}});
                    std::shared_ptr<const StrandSet> next = strandsFromValue(&value);
                    if (!next) throw GraphError("Wet: a level made no strands");
                    current = std::move(next);
                    state->levelParams.push_back(level.params());
                    ClumpAssignment clumps;
                    // Read back right after the run, while the level's cache belongs to these
                    // strands. The entry is pushed below even when this fails, keeping levelClumps
                    // in step with levelParams.
                    if (!cachedClumpsOf(level, current, clumps)) complete = false;
                    kept = sizeSum(kept, levelKeptBytes(clumps, current->strandCount()));
                    state->levelClumps.push_back(std::move(clumps));
                }
            };
            // Isolated: while this thread waits for a level's parallel work it
            // runs no outer task, which could reach this node and its lock. A
            // forked child's loops wait on their own chunks only, and keep
            // off TBB, whose state there is the parent's.
            if (detail::inForkedChild()) {
                runLevels();
            } else {
                detail::SchedulerErrors errors;
                oneapi::tbb::this_task_arena::isolate([&] { errors.run(runLevels); });
                // Has to come before the code below, which takes current and state as the work of
                // finished levels.
                errors.rethrowIfAny();
            }
        }
        // The wetness of every point beside the last level's result and what
        // the levels keep.
        {
            uint64_t kept = 0;
            // Added up again because the running total lived inside runLevels.
            for (const ClumpAssignment& clumps : state->levelClumps)
                kept = sizeSum(kept, levelKeptBytes(clumps, current->strandCount()));
            // Asked before the copy and the new channel are made: one float per point for the
            // wetness, one Vec3f per point for the positions, and what the levels keep. An empty
            // answer means go ahead.
            const std::string refusal = stepMemoryRefusal(
                "Wet: the wetness of " + std::to_string(current->pointCount()) + " points (" +
                    std::to_string(current->strandCount()) + " strands)",
                sizeSum(kept, sizeSum(heapBlockBytes(sizeProduct(current->pointCount(), sizeof(float))),
                                      heapBlockBytes(sizeProduct(current->pointCount(), sizeof(Vec3f))))));
            if (!refusal.empty()) throw GraphError(refusal);
        }
        // The last level's result is const and shared, so the channels are changed on a copy.
        auto out = std::make_shared<StrandSet>(*current);
        if (text.empty())
            for (int32_t x = 0; x < L; ++x) out->removeStrandChannel(levelChannel(base, x));
        std::vector<float>& wet = out->addPointChannel("wetness", w);
        // Sets every point, whatever values the channel held before.
        std::fill(wet.begin(), wet.end(), w);
        std::shared_ptr<const StrandSet> result = std::move(out);
        {
            std::lock_guard<std::mutex> lock(memoLock_);
            lastOutput_ = result;
            // A state missing a level's clumps could not be replayed, so null is stored and
            // stateFor reports that there is none.
            lastState_ = complete ? std::shared_ptr<const WetState>(std::move(state)) : nullptr;
        }
        return NodeValue{std::move(result)};
    }

    void adoptCache(Operator& previous) override {
        auto* other = dynamic_cast<WetOp*>(&previous);
        // Adopting from itself has to stop here, as the code below would lock the same mutex
        // twice.
        if (!other || other == this) return;
        // Both level locks, taken so that two adoptions the other way round
        // cannot deadlock.
        std::unique_lock<std::mutex> first(levelLock_, std::defer_lock), second(other->levelLock_, std::defer_lock);
        std::lock(first, second);
        // Level i takes over the cache of level i, so missing nodes are created first. Levels this
        // node has beyond the other's keep their own caches.
        while (levelOps_.size() < other->levelOps_.size())
            levelOps_.push_back(OperatorRegistry::builtin().create("Clump"));
        for (std::size_t i = 0; i < other->levelOps_.size(); ++i) levelOps_[i]->adoptCache(*other->levelOps_[i]);
    }

    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        std::lock_guard<std::mutex> lock(memoLock_);
        // Without the null test, a null oldOutput would match an output that has already expired.
        if (oldOutput && lastOutput_.lock() == oldOutput) lastOutput_ = replacement;
    }

    // Matches the very strand object last returned, not equal contents, and leaves out untouched
    // when it answers false.
    bool stateFor(const std::shared_ptr<const StrandSet>& strands, std::shared_ptr<const WetState>& out) const {
        std::lock_guard<std::mutex> lock(memoLock_);
        if (!strands || !lastState_ || lastOutput_.lock() != strands) return false;
        out = lastState_;
        return true;
    }

private:
    int32_t levelCount() const { return wetLevelCount(params()); }

    std::mutex levelLock_;
    std::vector<std::unique_ptr<Operator>> levelOps_;
    mutable std::mutex memoLock_;
    // Weak, so remembering the result does not hold its strands in memory.
    std::weak_ptr<const StrandSet> lastOutput_;
    std::shared_ptr<const WetState> lastState_;
};

}  // namespace

// Builds a level's clumping strength along the strand: zero up to c, a smooth rise until 1.6 c,
// then a slow climb to the tip. Wetter hair and higher levels start nearer the root. At w = 1,
// level 0 has c = 0.3, is fully formed at 0.48 and reaches 0.92 at the tip; level 2 starts at
// 0.15. It expects w within 0 to 1, which keeps c above zero for the division below.
Ramp wetLevelProfile(float w, int32_t level) {
    const float c = (0.9f - 0.59999996f * w) * std::pow(2.0f, -static_cast<float>(level) / 2.0f);
    std::vector<float> positions;
    // 32 even keys, plus the start and the end of the rise where they fall before the tip, so the
    // ramp bends exactly there.
    for (int k = 0; k <= 31; ++k) positions.push_back(static_cast<float>(k) / 31.0f);
    if (c < 1.0f) positions.push_back(c);
    const float full = c * 0.6f + c;
    if (full < 1.0f) positions.push_back(full);
    // The two extra keys were appended at the end, and the spacing test below compares neighbours,
    // so the order must be restored first.
    std::sort(positions.begin(), positions.end());
    Ramp ramp;
    for (float t : positions) {
        // Drops a key that nearly coincides with the one before, as when c falls on one of the
        // even positions.
        if (!ramp.keys.empty() && t - ramp.keys.back().first < 0.0001f) continue;
        // For w = 1 at level 0, t = 0.39 lies halfway between 0.3 and 0.48, so f and s are both
        // 0.5 and the key's value is about 0.36.
        const float f = clampf((t - c) / (0.6f * c), 0.0f, 1.0f);
        const float s = f * f * (3.0f - 2.0f * f);
        ramp.keys.emplace_back(t, (2.0f - w) * w * (0.6f + 0.32f * t) * s);
    }
    return ramp;
}

int64_t wetLevelSeed(int64_t seed, int32_t level) {
    const uint64_t h = hash64(static_cast<uint64_t>(seed) ^ 0x3e7c1ull);
    // Gives the levels different seeds from one user seed, so their centres are not drawn alike.
    // The shift clears the top bit, which keeps the signed result from being negative.
    return static_cast<int64_t>(hashCombine(h, static_cast<uint64_t>(level)) >> 1);
}

bool wetStateOf(const Operator& op, const std::shared_ptr<const StrandSet>& strands,
                std::shared_ptr<const WetState>& out) {
    const auto* wet = dynamic_cast<const WetOp*>(&op);
    // False for an operator of another type or for strands that are not its last output; out is
    // written only on true.
    return wet && wet->stateFor(strands, out);
}

void registerWetOperator(OperatorRegistry& registry) {
    registry.add("Wet",
                 OperatorInfo{"look",
                              "Wet hair: small clumps near the root merging into bigger ones toward the tip, from one "
                              "wetness slider.",
                              "water damp clumps", "", false},
                 [] { return std::make_unique<WetOp>(); });
}

}  // namespace quorvane
