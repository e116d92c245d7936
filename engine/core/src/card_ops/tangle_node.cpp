// Tangle: a random fraction of the strands each pick a neighbour whose root
// lies close to theirs and are pulled toward it over a span of their
// length. Partners come from ids, the seed and the roots alone, so they are
// stable; the pulling is the look engine's tangle stage.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/ops/card_operators.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/foundation/random.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

// The span random: a second splitmix step past the strand's hash, its last
// shift left out as the pairing formula has it.
float spanRandom(uint64_t h) {
    // Selection already tests unitFromHash(h) against the fraction, so that number cannot serve
    // again here: with a fraction of 0.5, the strands that passed would only ever get span values
    // below 0.5. Unsigned arithmetic wraps by design, and changing a constant moves the spans of
    // existing grooms.
    uint64_t x = hash64(h) + 0x3c6ef372fe94f82aull;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return unitFromHash(x);
}

// Runs body once per strand index, in parallel above 256 strands and in a plain loop up to there.
// Calls may overlap and come in any order, so a body may write only to the slots of its own
// strand.
template <typename Body>
void eachStrand(std::size_t n, const Body& body) {
    if (n > 256)
        parallelRange(0, n, body, 256);
    else
        for (std::size_t i = 0; i < n; ++i) body(i);
}

// Returns null for an empty name, a channel the strands lack or one whose length is not the strand
// count, so a caller holding a pointer can index it by strand. Null means no filtering by that
// channel.
const std::vector<float>* channelOf(const StrandSet& strands, const std::string& name) {
    if (name.empty()) return nullptr;
    const std::vector<float>* c = strands.strandChannel(name);
    return c && c->size() == strands.strandCount() ? c : nullptr;
}

// Pairs strands in evaluate, then lets the look engine's stage move them. The pairing of the last
// run is kept for tangleStateFor. The mutex guards just that remembered pair, not the evaluation.
class TangleOp final : public Operator {
public:
    std::string typeName() const override { return "Tangle"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"strands", PortType::Strands, false}}; }
    std::string role() const override { return "look"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        // The start, span and reach values are not read in evaluate; they travel to the stage
        // inside params().
        return {
            ParamSpec("fraction", ParamValue{0.5}, "Fraction of strands that stick to a neighbor (mappable)",
                      "fraction")
                .softRange(0, 1),
            ParamSpec("radius", ParamValue{0.4}, "How far apart the roots of stuck strands can be, scene units",
                      "length")
                .minimum(1e-6)
                .softRange(0.01, 2),
            ParamSpec("strength", ParamValue{0.8}, "How close stuck strands come, 0-1 (1: they meet) (mappable)",
                      "fraction")
                .range(0, 1),
            ParamSpec("start", ParamValue{0.3}, "Where along the length spans can begin, 0 root to 1 tip").range(0, 1),
            ParamSpec("span", ParamValue{0.4}, "Length of the stuck span, a fraction of the strand", "fraction")
                .range(0.01, 1),
            ParamSpec("clumpChannel", ParamValue{std::string("clumpId")},
                      "Strands stick only to strands of their own clump (this channel, which a Clump writes), never "
                      "across the gap to the next clump; empty, or a channel the strands lack: across clumps")
                .readsChannel(true),
            ParamSpec("regionChannel", ParamValue{std::string("region")},
                      "Channel numbering each strand's region (an Interpolate's regionMap writes region): strands "
                      "stick only to strands of their own region; empty, or a channel the strands lack: across "
                      "regions")
                .asAdvanced()
                .readsChannel(true),
            ParamSpec("reach", ParamValue{0.25},
                      "How far a strand is pulled to its partner at most, scene units: farther apart there, they do "
                      "not stick (0: no limit)",
                      "length")
                .minimum(0)
                .softRange(0, 1),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
        };
    }

    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The null test matters: an expired output_ also locks to null and would otherwise equal a
        // null oldOutput.
        if (oldOutput && output_.lock() == oldOutput) output_ = replacement;
    }

    std::shared_ptr<const TangleState> stateFor(const std::shared_ptr<const StrandSet>& strands) const {
        if (!strands) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!state_) return nullptr;
        const std::shared_ptr<const StrandSet> last = output_.lock();
        // The state is handed out only while the last output is still alive and samePreview
        // accepts the strands asked about.
        return last && samePreview(last, strands) ? state_ : nullptr;
    }

    // Collects the roots that may serve as partners, indexes them, lets the strands choose in
    // parallel, and hands the choices to the tangle stage, which works on a copy. Output and state
    // are remembered together at the end.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> in = requireStrands(inputs, 0, "Tangle");
        const ExternalInputs::Entry* entry = context.external("scalp");
        const std::shared_ptr<const ScalpMesh> scalp = entry ? scalpFromValue(&entry->value) : nullptr;
        ScalarField fraction(params(), "fraction", scalp.get(), nullptr);
        ScalarField strength(params(), "strength", scalp.get(), nullptr);
        fraction.prepare(*in);
        strength.prepare(*in);
        const float radius = params().getFloat("radius", 0.0);
        const uint64_t seed = static_cast<uint64_t>(params().getInt("seed", 0));
        const std::vector<float>* clump = channelOf(*in, params().getText("clumpChannel", ""));
        const std::vector<float>* region = channelOf(*in, params().getText("regionChannel", ""));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Forgotten before the work starts, so a run that throws leaves no older pairing
            // behind.
            output_.reset();
            state_.reset();
        }
        const std::size_t n = in->strandCount();
        std::vector<Vec3f> roots(n);
        // A strand without points gets a default root to keep roots indexed by strand; the point
        // count checks below keep it from pairing.
        eachStrand(n, [&](std::size_t s) { roots[s] = in->strandPointCount(s) ? in->strandPoints(s)[0] : Vec3f(); });
        const std::vector<float>* preview = in->strandChannel("_preview");
        if (preview && preview->size() != n) preview = nullptr;
        std::vector<uint32_t> candidates;
        std::vector<Vec3f> candidateRoots;
        for (std::size_t s = 0; s < n; ++s)
            if (!preview || (*preview)[s] >= 0.5f) {
                candidates.push_back(static_cast<uint32_t>(s));
                candidateRoots.push_back(roots[s]);
            }
        auto state = std::make_shared<TangleState>();
        // 0xFFFFFFFF stands for no partner. Filling it in first lets the loop below return early
        // for a strand without writing anything.
        state->partners.assign(n, 0xFFFFFFFFu);
        state->pairing.assign(n, 0.0f);
        if (candidates.empty()) {
            // The input goes out untouched, yet with a state saying that nobody is paired.
            remember(in, std::move(state));
            return NodeValue{in};
        }
        const PointIndex index(std::move(candidateRoots));
        // Without filters, seven neighbours cover the strand itself and the six that may be kept.
        // Clump and region filters can reject near ones, so 24 are asked for then. The arrays
        // below hold 24, so a larger k needs larger arrays.
        const std::size_t k = clump || region ? 24 : 7;
        const std::vector<uint64_t>& ids = in->ids();
        const float radius2 = radius * radius;
        eachStrand(n, [&](std::size_t r) {
            if (in->strandPointCount(r) < 2) return;
            const uint64_t id = ids[r];
            const uint64_t h = hashCombine(id, seed ^ 0x7a61ull);
            // Written as a negated less-than so that a NaN fraction selects nothing. The hash
            // depends on id and seed, not on the strand's place in the set.
            if (!(unitFromHash(h) < fraction.at(*in, r))) return;
            std::array<std::size_t, 24> found;
            std::array<float, 24> d2;
            const std::size_t m = index.nearest(roots[r], k, found.data(), d2.data());
            std::size_t best = SIZE_MAX;
            uint64_t bestKey = 0;
            int kept = 0;
            // Up to six acceptable neighbours compete and the lowest key wins, not the nearest
            // root. The key mixes the chooser's hash with the neighbour's id, so strand order and
            // threads do not change the choice, and the chosen strand may itself pick another.
            for (std::size_t j = 0; j < m && kept < 6; ++j) {
                const uint32_t q = candidates[found[j]];
                if (q == r || !(d2[j] <= radius2) || in->strandPointCount(q) < 2) continue;
                // Equality is tested and then negated, so a NaN clump number matches no strand.
                if (clump && !((*clump)[q] == (*clump)[r])) continue;
                if (region && !((*region)[q] == (*region)[r])) continue;
                ++kept;
                const uint64_t key = hashCombine(h, ids[q]);
                if (best == SIZE_MAX || key < bestKey) {
                    best = q;
                    bestKey = key;
                }
            }
            if (best == SIZE_MAX) return;
            state->partners[r] = static_cast<uint32_t>(best);
            state->pairing[r] = spanRandom(h);
        });
        gpu::StageInputs stage;
        // Has to come before state is moved into remember below.
        stage.tangle = gpu::tangleInputs(*in, *state);
        std::shared_ptr<const StrandSet> out =
            gpu::runStageOnCopy(gpu::StageKind::Tangle, params(), in, scalp.get(), std::move(stage));
        remember(out, std::move(state));
        return NodeValue{std::move(out)};
    }

private:
    void remember(const std::shared_ptr<const StrandSet>& out, std::shared_ptr<const TangleState> state) {
        // Both members change under one lock, so a reader cannot see the strands of one run with
        // the pairing of another.
        std::lock_guard<std::mutex> lock(mutex_);
        output_ = out;
        state_ = std::move(state);
    }

    mutable std::mutex mutex_;
    // Weak, so the memo does not keep a discarded result's strands in memory.
    std::weak_ptr<const StrandSet> output_;
    std::shared_ptr<const TangleState> state_;
};

}  // namespace

// Null when op is of another type, or when its last output does not match these strands.
std::shared_ptr<const TangleState> tangleStateFor(const Operator& op, const std::shared_ptr<const StrandSet>& strands) {
    const auto* tangle = dynamic_cast<const TangleOp*>(&op);
    return tangle ? tangle->stateFor(strands) : nullptr;
}

void registerTangleOperator(OperatorRegistry& registry) {
    registry.add("Tangle",
                 OperatorInfo{"look", "Strands stuck together: mats and wet hair.", "mats matted stuck", "", false},
                 [] { return std::make_unique<TangleOp>(); });
}

}  // namespace quorvane
