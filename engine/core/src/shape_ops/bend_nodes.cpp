// Bend, Direction and Transform. Bend turns strands about one axis through their root,
// toward or away from the scalp's normal, its U direction or a direction
// laid onto it; Direction points them by inclination and roll at the
// root; Transform moves, turns and scales them about their roots or
// a pivot. The per-strand math is a look stage, run over a copy or over the
// changed strands only.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include "stage_node.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

using shape_ops::curvesPort;

// What one run asks of the stage. The params and scalp are borrowed pointers, so the operator's
// params and the run's shared scalp must outlive the call. perStrand takes the strand's index in
// the whole set, not its place in a list of changed strands, and must allow calls from several
// threads at once.
struct StageRequest {
    gpu::StageKind kind;
    const ParamSet* params = nullptr;
    const ScalpMesh* scalp = nullptr;
    std::function<Vec3f(std::size_t)> perStrand;  // empty unless the direction is an expression
};

// A run over a selection cannot build the root frames itself.
std::shared_ptr<const gpu::RootInputs> listedRoots(const StrandSet& strands, const ScalpMesh* scalp,
                                                   const std::vector<uint32_t>& list) {
    // Eight floats per listed strand, not per strand of the set: a list of 3 takes 24. The rows
    // start at zero and are filled before they are handed over as const.
    auto rows = std::make_shared<std::vector<float>>(8 * list.size(), 0.0f);
    gpu::fillRootRows(strands, scalp, rows->data(), &list);
    auto out = std::make_shared<gpu::RootInputs>();
    out->rows = std::move(rows);
    return out;
}

// Shared by the three operators, for full and incremental runs. With no incremental inputs it
// always fills out and returns true. With them it either updates the previous output for the
// changed strands, or returns false and leaves out and changes untouched.
bool runStrandStage(const std::shared_ptr<const StrandSet>& strands, bool skip, bool incrementalAllowed,
                    IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes,
                    const StageRequest& request) {
    // A full run with nothing to do hands back the input pointer itself, without a copy; the tests
    // check for that identity. An incremental run is declined instead, before the previous output
    // is looked at.
    if (skip || strands->strandCount() == 0) {
        if (incremental) return false;
        out = NodeValue{strands};
        return true;
    }
    std::shared_ptr<const StrandSet> previous;
    const StrandChanges* record = nullptr;
    if (incremental) {
        // Input 0 is the strands port, the one input these operators have. Without a change
        // record, previous stays null and the next check declines the run, so past this block an
        // incremental run has a record, a usable previous output and a place to report changes.
        record = incremental->changesOf(0);
        if (record) previous = reusableOutput(incremental->previous, *strands);
        if (!previous || !incrementalAllowed || !changes) return false;
        // No strand changed, so the previous output still holds and is shared as it is. This is
        // not the same as a missing record, which means the changes are unknown.
        if (record->strands.empty()) {
            *changes = *record;
            out = NodeValue{previous};
            return true;
        }
    }
    // A null list stands for every strand, which is the full run. Otherwise it points into the
    // change record, which has to stay alive until the stage is done.
    const std::vector<uint32_t>* list = record ? &record->strands : nullptr;
    gpu::StageParamReader reader(*request.params, std::string());
    gpu::StageInputs inputs;
    if (request.perStrand) {
        reader.directionsPerStrand = true;
        // The values are packed by list position, not by strand index. For a list of {4}, n is 1
        // and fill(0) stores perStrand(4) in slot 0; for a full run over 8 strands, slot k holds
        // strand k.
        const std::size_t n = list ? list->size() : strands->strandCount();
        auto directions = std::make_shared<std::vector<Vec3f>>(n, Vec3f(0.0f, 0.0f, 0.0f));
        // Each k writes its own slot of a vector that is already at full size, so the parallel
        // fill needs no lock.
        auto fill = [&](std::size_t k) { (*directions)[k] = request.perStrand(list ? (*list)[k] : k); };
        // Up to 4096 strands are filled on the calling thread; from 4097 on the work goes to
        // parallelRange.
        if (n > 4096)
            parallelRange(0, n, fill, 4096);
        else
            for (std::size_t k = 0; k < n; ++k) fill(k);
        inputs.directions = std::move(directions);
    }
    if (!list) {
        out = NodeValue{gpu::runStageOnCopyWith(request.kind, reader, strands, request.scalp, std::move(inputs))};
        return true;
    }
    inputs.roots = listedRoots(*strands, request.scalp, *list);
    // Built in three steps. The copy takes everything from the new input, then the previous
    // output's positions replace its own, because unchanged strands must show their shaped
    // positions and not the input's. Last, the stage works out the listed strands from the new
    // input and writes them into the copy. Running the stage before the positions are adopted
    // would risk putting old results over new ones.
    auto copy = std::make_shared<StrandSet>(*strands);
    adoptPreviousPositions(*copy, previous, *incremental);
    gpu::runStageOnSelectionWith(request.kind, reader, strands, *list, request.scalp, *copy, std::move(inputs));
    *changes = *record;
    // The output's changes are the input's changes, as copied just above. That holds only while a
    // strand's result depends on that strand and the params, which is what incrementalAllowed
    // stands for.
    out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
    return true;
}

// Bends strands between two fractions of their length. The class itself only decides whether there
// is work, whether a partial run is allowed and whether directions are computed per strand; the
// stage reads the remaining params from the set it is given.
class BendOp final : public SingleRunOperator {
public:
    std::string typeName() const override { return "Bend"; }
    // The single port is index 0, the index at which runStrandStage looks up the change record.
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    // Names the external input that holds the scalp. The root frames come from it, so the result
    // depends on it as well as on the strands.
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        // Built apart from the list below because its choices are assigned after construction.
        ParamSpec along("along", ParamValue{std::string("normal")},
                        "normal: the scalp's normal at the root (never below the scalp's tangent plane); tangent: the "
                        "scalp's U direction (its UVs; without them the direction below); direction: the direction "
                        "below, laid onto the scalp at the root (as a comb lays hair)");
        along.choices = {"normal", "tangent", "direction"};
        // The tests look these specs up by position, with angle at 0 and seed at 6, so a new or
        // moved param has to be matched there.
        return {
            ParamSpec("angle", ParamValue{30.0},
                      "Degrees the strands bend between start and end (mappable), never past the direction; positive "
                      "toward it (with the normal: away from the scalp), negative away from it (down onto the "
                      "scalp); 180 with start and end 0 points them along it",
                      "angle")
                .softRange(-180, 180),
            ParamSpec("start", ParamValue{0.0}, "Where the bend starts along the length, 0 root to 1 tip", "fraction")
                .range(0, 1),
            ParamSpec("end", ParamValue{1.0},
                      "Where it ends: the strand turns evenly between start and end and holds its shape past it",
                      "fraction")
                .range(0, 1),
            along,
            ParamSpec("direction", ParamValue{Vec3f(1.0f, 0.0f, 0.0f)},
                      "The way strands bend (world space; or an expression giving a vector per strand)")
                .asWorldDirection()
                .asVectorExpression()
                .activeWhen("along", {"tangent", "direction"}),
            ParamSpec("randomness", ParamValue{0.0}, "Each strand's angle scaled down by up to this share, at random",
                      "fraction")
                .range(0, 1),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
        };
    }

private:
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Bend");
        const std::shared_ptr<const ScalpMesh> scalp = shape_ops::sharedScalp(context);
        // A local is enough here, since no per-strand callback needs the angle; the direction
        // below is shared because one does.
        ScalarField angle(params(), "angle", scalp.get(), nullptr);
        angle.prepare(*strands);
        // Held by shared pointer so that the callback in the request keeps the same prepared
        // field, not a copy of it.
        auto direction = std::make_shared<VectorField>(params(), "direction", scalp.get());
        direction->prepare(*strands);
        // Tests for exactly 0 and not for 0 or less, because a negative angle is a real bend away
        // from the direction. A mapped angle never skips, as its value can differ from strand to
        // strand.
        const bool skip = !angle.isMapped() && angle.upperBound() == 0.0f;
        StageRequest request{gpu::StageKind::Bend, &params(), scalp.get(), {}};
        // A constant direction needs no callback: perStrand stays empty and the stage takes the
        // direction from the params.
        if (direction->isExpression)
            request.perStrand = [direction, strands](std::size_t i) { return direction->at(*strands, i); };
        // A partial run is right only if editing one strand leaves the others' results alone. An
        // expression that reads the longest strand breaks this: lengthen strand 4 until it is the
        // longest and the direction of every other strand may change. Randomness is not ruled out,
        // so a strand's random share must not depend on which other strands are in the run.
        const bool allowed = angle.isUniform() && !(direction->isExpression && direction->expression->readsLongest);
        return runStrandStage(strands, skip, allowed, incremental, out, changes, request);
    }
};

// Points strands by inclination and roll at the root. It follows the same path as Bend, but has
// three mappable params where Bend has one, and passes them to the stage together when all of them
// are mapped.
class DirectionOp final : public SingleRunOperator {
public:
    std::string typeName() const override { return "Direction"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    // Belongs with changedSince(2, ...) on the along param: "direction" is the default from
    // version 2, and "tangent" is recorded as the one before it. The two numbers have to be kept
    // in step.
    int32_t version() const override { return 2; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec along("along", ParamValue{std::string("direction")},
                        "Where roll 0 points: direction: the direction below, laid onto the scalp (no seams); "
                        "tangent: the scalp's U direction (its UVs, so a UV seam draws a line through the hair; "
                        "without UVs the direction below)");
        along.choices = {"tangent", "direction"};
        return {
            ParamSpec("inclination", ParamValue{45.0},
                      "Degrees from the scalp's normal at the root: 0 straight out, 90 flat along the scalp "
                      "(mappable)",
                      "angle")
                .softRange(0, 90),
            ParamSpec("roll", ParamValue{0.0}, "Degrees around the normal from where roll 0 points (along) (mappable)",
                      "angle")
                .softRange(-180, 180),
            ParamSpec("strength", ParamValue{1.0},
                      "How far each strand turns to its direction, 0-1: that share of the turn (mappable)", "fraction")
                .softRange(0, 1),
            along.changedSince(2, ParamValue{std::string("tangent")}),
            ParamSpec("direction", ParamValue{Vec3f(0.0f, -1.0f, 0.0f)},
                      "Where roll 0 points (world space), laid onto the scalp at each root")
                .asWorldDirection(),
            ParamSpec("inclinationRandom", ParamValue{0.0},
                      "Up to this many degrees more or less inclination per strand", "angle")
                .minimum(0)
                .softRange(0, 45)
                .inGroup("Random"),
            ParamSpec("rollRandom", ParamValue{0.0}, "Up to this many degrees more or less roll per strand", "angle")
                .minimum(0)
                .softRange(0, 180)
                .inGroup("Random"),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().inGroup("Random").asAdvanced(),
        };
    }

private:
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Direction");
        const std::shared_ptr<const ScalpMesh> scalp = shape_ops::sharedScalp(context);
        // All three fields are shared pointers because the callback below captures them and they
        // must live as long as the request does.
        auto inclination = std::make_shared<ScalarField>(params(), "inclination", scalp.get(), nullptr);
        inclination->prepare(*strands);
        auto roll = std::make_shared<ScalarField>(params(), "roll", scalp.get(), nullptr);
        roll->prepare(*strands);
        auto strength = std::make_shared<ScalarField>(params(), "strength", scalp.get(), nullptr);
        strength->prepare(*strands);
        // A strength of 0 leaves each strand where it is, and a uniform negative one is treated
        // the same, unlike Bend's angle, where the sign has a meaning.
        const bool skip = !strength->isMapped() && strength->upperBound() <= 0.0f;
        StageRequest request{gpu::StageKind::Direction, &params(), scalp.get(), {}};
        // The callback is set only when the list of mapped params has all three entries; with
        // fewer it stays empty and the stage is given the params alone.
        if (gpu::mappedDirectionParams(params()).size() == 3)
            request.perStrand = [inclination, roll, strength, strands](std::size_t k) {
                // Not a direction in space: x carries the inclination, y the roll and z the
                // strength. They travel in the same per-strand slot that Bend uses for real
                // vectors, so this order must match what the Direction stage reads.
                return Vec3f(inclination->at(*strands, k), roll->at(*strands, k), strength->at(*strands, k));
            };
        // One field that is not uniform is enough to force a full run.
        const bool allowed = inclination->isUniform() && roll->isUniform() && strength->isUniform();
        return runStrandStage(strands, skip, allowed, incremental, out, changes, request);
    }
};

// Moves, turns and scales strands about their roots or a pivot. Its only mappable param is the
// scale, and it never sets a per-strand callback.
class TransformOp final : public SingleRunOperator {
public:
    std::string typeName() const override { return "Transform"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec space("space", ParamValue{std::string("strand")},
                        "strand: each strand about its own root, in its root's frame (x along the scalp's U, y its "
                        "normal, z across); world: the whole set about the pivot, in world axes");
        space.choices = {"strand", "world"};
        // The default for each vector param here; run() falls back to the same zero when it reads
        // them.
        const Vec3f zero(0.0f, 0.0f, 0.0f);
        return {
            space,
            ParamSpec("translate", ParamValue{zero},
                      "Move, scene units: along the root's frame (strand) or world axes (world)", "length"),
            ParamSpec("rotate", ParamValue{zero},
                      "Turn, degrees about x, then y, then z: the root's frame's axes (strand) or the world's "
                      "through the pivot (world)"),
            ParamSpec("scale", ParamValue{1.0}, "Uniform scale about the root (strand) or the pivot (world) (mappable)")
                .minimum(0)
                .softRange(0, 2),
            ParamSpec("pivot", ParamValue{zero}, "World: the point the set turns and scales about", "length")
                .asWorldDirection()
                .activeWhen("space", {"world"}),
            ParamSpec("translateRandom", ParamValue{zero},
                      "Up to this much more or less move per strand, per axis, scene units", "length")
                .inGroup("Random"),
            ParamSpec("rotateRandom", ParamValue{zero},
                      "Up to this many degrees more or less turn per strand, per axis")
                .inGroup("Random"),
            ParamSpec("scaleRandom", ParamValue{0.0}, "Each strand's scale up to this share more or less, at random",
                      "fraction")
                .range(0, 1)
                .inGroup("Random"),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().inGroup("Random").asAdvanced(),
        };
    }

private:
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Transform");
        const std::shared_ptr<const ScalpMesh> scalp = shape_ops::sharedScalp(context);
        ScalarField scale(params(), "scale", scalp.get(), nullptr);
        scale.prepare(*strands);
        const Vec3f zero(0.0f, 0.0f, 0.0f);
        // An exact comparison: a move of 0.0001 on one axis already counts as work.
        auto isZero = [](const Vec3f& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; };
        // Each way of changing a point has to be off. A zero translate with a translateRandom of
        // (0, 0.1, 0) still runs, as does a uniform scale of 0.5. Space and pivot are left out on
        // purpose: with no move, turn or scale they cannot affect a point.
        const bool identity =
            isZero(params().getVec3("translate", zero)) && isZero(params().getVec3("rotate", zero)) &&
            isZero(params().getVec3("translateRandom", zero)) && isZero(params().getVec3("rotateRandom", zero)) &&
            !(params().getNumber("scaleRandom", 0.0) > 0.0) && !scale.isMapped() && scale.upperBound() == 1.0f;
        const StageRequest request{gpu::StageKind::Transform, &params(), scalp.get(), {}};
        // World space is no obstacle to a partial run, because the pivot is a param and not a
        // centre worked out from the strands. Only a scale that is not uniform forces a full run.
        return runStrandStage(strands, identity, scale.isUniform(), incremental, out, changes, request);
    }
};

}  // namespace

// The key is the same string that typeName() returns. The tests compare the category, description
// and keywords word for word, so a change of wording here needs one there. The factory makes a new
// operator for each create call, so params are not shared between nodes.
void registerBendOperator(OperatorRegistry& registry) {
    registry.add("Bend",
                 OperatorInfo{"deform",
                              "Bends strands toward or away from the scalp, or combs them toward a direction, between "
                              "a start and an end; start and end 0 stand them up at the root.",
                              "comb curve lift lay", "", false},
                 [] { return std::make_unique<BendOp>(); });
}

// Its category is "shape", where Bend and Transform are listed under "deform".
void registerDirectionOperator(OperatorRegistry& registry) {
    registry.add("Direction",
                 OperatorInfo{"shape",
                              "Points strands by inclination from the scalp and roll around its normal, at "
                              "the root.",
                              "inclination roll angle orient", "", false},
                 [] { return std::make_unique<DirectionOp>(); });
}

// Called separately from the other two; a registry knows only the operators whose register
// function it was passed to.
void registerTransformOperator(OperatorRegistry& registry) {
    registry.add(
        "Transform",
        OperatorInfo{"deform", "Moves, turns and scales strands about their roots (or the whole set), with randomness.",
                     "move rotate scale translate", "", false},
        [] { return std::make_unique<TransformOp>(); });
}

}  // namespace quorvane
