// The deform nodes: Collide, Displace, Gravity and Part. Each resolves its
// params and side data here and runs its look stage on the CPU, over a copy
// of all strands or, incrementally, over the changed strands only.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/collision/collision_surface.h>
#include <quorvane/ops/deform_operators.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/collision/distance_field_cache.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/parts.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace gpu {

// Packs four floats per strand for the Part stage: the direction away from the nearest part line
// and the distance to it, or -1 as the distance when the strand is to be left alone. With a strand
// list, record k belongs to the k-th listed strand, not to strand k, so the stage must run over
// the same list in the same order. Null lines or a null scalp give a full array of unaffected
// records.
std::shared_ptr<const PartInputs> partInputs(const StrandSet& strands, const PartLines* lines, const ScalpMesh* scalp,
                                             const std::string& part, float width,
                                             const std::vector<uint32_t>* strandList) {
    const std::size_t n = strandList ? strandList->size() : strands.strandCount();
    auto sides = std::make_shared<std::vector<float>>(4 * n, 0.0f);
    const std::vector<StrandRoot>& roots = strands.roots();
    const bool usable = lines && !lines->empty() && scalp;
    parallelRange(
        0, n,
        [&](std::size_t k) {
            // Each index writes its own four floats, so the strands can be handled in parallel.
            float* record = sides->data() + 4 * k;
            // Written first, so each early return below leaves a record that means no part in
            // reach.
            record[3] = -1.0f;
            if (!usable) return;
            const std::size_t s = strandList ? (*strandList)[k] : k;
            // Covers list entries past the set, strands without a root entry and strands with
            // fewer than two points, which have no length to turn.
            if (s >= strands.strandCount() || s >= roots.size() || strands.strandPointCount(s) < 2) return;
            const StrandRoot& root = roots[s];
            if (!scalp->contains(root)) return;
            // The distance is measured at the rest position of the root, so deforming the scalp
            // does not bring strands into or out of a part's reach. The strand's first point
            // stands in if there is no rest position.
            const Vec3f rest = scalp->restPositionOr(root, strands.strandPoints(s)[0]);
            const PartLines::Side side = lines->sideAt(rest, part);
            // Written as a negated less-than so that a NaN distance or width also counts as out of
            // reach. With a width of 1.5, a distance of 0.4 is recorded and one of exactly 1.5 is
            // not.
            if (side.part < 0 || !(side.distance < width)) return;
            const Vec3f away = lines->awayFrom(side, scalp->normalAt(root));
            record[0] = away.x;
            record[1] = away.y;
            record[2] = away.z;
            record[3] = side.distance;
        },
        1024);
    auto out = std::make_shared<PartInputs>();
    out->sides = std::move(sides);
    return out;
}

}  // namespace gpu

namespace {

using gpu::StageKind;

PortSpec curvesPort(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }

// Null when the context has no scalp. Shared ownership keeps the mesh alive while a run uses the
// raw pointer taken from it.
std::shared_ptr<const ScalpMesh> sharedScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// The inputs' changes and the previous output an incremental run patches;
// false when there are none to patch.
struct Patch {
    // Borrowed from the IncrementalInputs, which must outlive the patch.
    const StrandChanges* changes = nullptr;
    std::shared_ptr<const StrandSet> previous;
};

// May leave patch half filled when it returns false, so its members are to be read only after a
// true result.
bool patchable(const IncrementalInputs* incremental, const StrandSet& strands, Patch& patch) {
    if (!incremental) return false;
    patch.changes = incremental->changesOf(0);
    patch.previous = reusableOutput(incremental->previous, strands);
    return patch.changes && patch.previous;
}

// The root frames of the listed strands: a run over a selection cannot
// make them itself.
std::shared_ptr<const gpu::RootInputs> listedRoots(const StrandSet& strands, const ScalpMesh* scalp,
                                                   const std::vector<uint32_t>& list) {
    // Eight floats per listed strand, in list order.
    auto rows = std::make_shared<std::vector<float>>(8 * list.size(), 0.0f);
    gpu::fillRootRows(strands, scalp, rows->data(), &list);
    auto out = std::make_shared<gpu::RootInputs>();
    out->rows = std::move(rows);
    return out;
}

// Runs the stage over the listed strands of a copy holding the previous
// positions; the changes are handed on as the node's own.
void runPatch(StageKind kind, const gpu::StageParamReader& reader, const std::shared_ptr<const StrandSet>& strands,
              const ScalpMesh* scalp, const Patch& patch, const IncrementalInputs& incremental, gpu::StageInputs inputs,
              NodeValue& out, StrandChanges& changes) {
    // Starts from the new input, so channels, widths and the like are current; only the positions
    // are then replaced by those of the previous output.
    auto copy = std::make_shared<StrandSet>(*strands);
    adoptPreviousPositions(*copy, patch.previous, incremental);
    // The stage gets the input set as well as the copy, because the copy's positions are by now
    // those of the previous result: deforming from them would add the effect a second time.
    gpu::runStageOnSelectionWith(kind, reader, strands, patch.changes->strands, scalp, *copy, std::move(inputs));
    changes = *patch.changes;
    out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
}

bool handOnPrevious(const Patch& patch, NodeValue& out, StrandChanges& changes) {
    if (!patch.changes->strands.empty()) return false;
    out = NodeValue{patch.previous};
    changes = *patch.changes;
    return true;
}

// Displace and Gravity ---------------------------------------------------------

struct DirectionalKind {
    // The differences between the two nodes that runDirectional serves: the name for errors, the
    // param whose map decides whether a patch is possible, the stage, and how a direction too
    // short to use is judged.
    const char* type;
    const char* mappable;
    StageKind stage;
    bool gravity;
};

// The operators keep a reference to these constants, so they need static lifetime.
constexpr DirectionalKind kDisplace{"Displace", "distance", StageKind::Displace, false};
constexpr DirectionalKind kGravity{"Gravity", "strength", StageKind::Gravity, true};

// Builds the reader for the stage and, if direction is an expression, one direction per strand
// worked out here on the CPU. A plain direction needs no array: the reader has the params. With a
// list, the directions follow the list's order, as the selection run needs.
gpu::StageParamReader directionStageInputs(const ParamSet& params, const VectorField& direction, bool gravity,
                                           const StrandSet& strands, const std::vector<uint32_t>* list,
                                           gpu::StageInputs& inputs) {
    gpu::StageParamReader reader(params, std::string());
    if (!direction.isExpression) return reader;
    // Set together with inputs.directions below; the flag without the array, or the reverse, would
    // leave the stage's two inputs at odds.
    reader.directionsPerStrand = true;
    const std::size_t n = list ? list->size() : strands.strandCount();
    auto directions = std::make_shared<std::vector<Vec3f>>(n, Vec3f(0.0f, 0.0f, 0.0f));
    auto fill = [&](std::size_t k) {
        (*directions)[k] = unitDirectionAt(direction, strands, list ? (*list)[k] : k, gravity);
    };
    // Below this count the loop runs on the calling thread. Each strand fills its own slot, so
    // both ways give the same result.
    if (n > 4096)
        parallelRange(0, n, fill, 4096);
    else
        for (std::size_t k = 0; k < n; ++k) fill(k);
    inputs.directions = std::move(directions);
    return reader;
}

// Serves both full and incremental runs. With a null incremental it returns true or throws; false
// comes from an incremental run alone and asks the caller for a full one.
bool runDirectional(const DirectionalKind& kind, const ParamSet& params, const EvalContext& context,
                    const std::vector<NodeValue>& inputs, IncrementalInputs* incremental, NodeValue& out,
                    StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, kind.type);
    const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
    // amount is not passed to the stage, which gets the params through the reader. Here it settles
    // whether a patch is allowed.
    ScalarField amount(params, kind.mappable, scalp.get(), nullptr);
    amount.prepare(*strands);
    VectorField direction(params, "direction", scalp.get());
    direction.prepare(*strands);

    Patch patch;
    if (incremental) {
        if (!changes || !patchable(incremental, *strands, patch)) return false;
        // A value of the whole set (longest) changes every strand's.
        if (!amount.isUniform()) return false;
        // The same holds for the direction: if its expression reads the longest strand, one
        // changed strand can alter the direction of strands that are not listed.
        if (direction.isExpression && direction.expression->readsLongest) return false;
        // Comes after the checks above, since an empty record says nothing about fields that
        // depend on the whole set.
        if (handOnPrevious(patch, out, *changes)) return true;
    }
    gpu::StageInputs stageInputs;
    // A null list stands for all strands, both here and in directionStageInputs.
    const std::vector<uint32_t>* list = incremental ? &patch.changes->strands : nullptr;
    const gpu::StageParamReader reader =
        directionStageInputs(params, direction, kind.gravity, *strands, list, stageInputs);
    if (incremental) {
        // Displace can move along the scalp's normal at the root, so a patch hands it the frames
        // of the listed strands. Without them the selection run would have no normal to go by.
        if (kind.stage == StageKind::Displace) stageInputs.roots = listedRoots(*strands, scalp.get(), *list);
        runPatch(kind.stage, reader, strands, scalp.get(), patch, *incremental, std::move(stageInputs), out, *changes);
        return true;
    }
    out = NodeValue{gpu::runStageOnCopyWith(kind.stage, reader, strands, scalp.get(), std::move(stageInputs))};
    return true;
}

// The part Displace and Gravity share; they add just their params. Both kinds of run go through
// runDirectional with the same kind, so a patched strand and a fully computed one take the same
// path.
class DirectionalOp : public Operator {
public:
    explicit DirectionalOp(const DirectionalKind& kind) : kind_(kind) {}

    std::string typeName() const override { return kind_.type; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        // The result can be dropped: without incremental data runDirectional does not return
        // false.
        runDirectional(kind_, params(), context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        // The null check matters: runDirectional would take a null pointer as a full run and
        // return true with changes left unwritten.
        return incremental && runDirectional(kind_, params(), context, inputs, incremental, out, &changes);
    }

private:
    // Not owned. It refers to one of the constants above.
    const DirectionalKind& kind_;
};

class DisplaceOp final : public DirectionalOp {
public:
    DisplaceOp() : DirectionalOp(kDisplace) {}

    // The profile scales the distance along the strand: at the default 0.1 the root stays in place
    // and points from 20% of the length on move the full 0.1.
    std::vector<ParamSpec> paramSpecs() const override {
        Ramp profile;
        profile.keys = {{0.0f, 0.0f}, {0.2f, 1.0f}, {1.0f, 1.0f}};
        ParamSpec along("along", ParamValue{std::string("normal")},
                        "normal: along the scalp's normal at the root; direction: along `direction`");
        along.choices = {"normal", "direction"};
        return {
            ParamSpec("distance", ParamValue{0.1},
                      "How far each point moves, scene units (mappable, per point; negative: the other way)", "length")
                .softRange(-1, 1),
            ParamSpec("profile", ParamValue{profile}, "Distance along the length, root to tip"),
            along,
            ParamSpec("direction", ParamValue{Vec3f{0.0f, 1.0f, 0.0f}},
                      "The way strands move (world space; unrooted strands too; or an expression giving a vector per "
                      "strand)")
                .asWorldDirection()
                .asVectorExpression(),
        };
    }
};

class GravityOp final : public DirectionalOp {
public:
    GravityOp() : DirectionalOp(kGravity) {}

    // The two stiffness params multiply: at stiffness 0.4 the default profile gives 0.4 at the
    // root and 0.2 from a quarter of the length to the tip.
    std::vector<ParamSpec> paramSpecs() const override {
        Ramp stiffness;
        stiffness.keys = {{0.0f, 1.0f}, {0.25f, 0.5f}, {1.0f, 0.5f}};
        return {
            ParamSpec("strength", ParamValue{1.0},
                      "How far strands bend under their weight (mappable): 0 none, 1 hanging, more heavier")
                .softRange(0, 2),
            ParamSpec("direction", ParamValue{Vec3f{0.0f, -1.0f, 0.0f}},
                      "Gravity's direction (world space; or an expression giving a vector per strand: a painted "
                      "one, vmap(\"name\") * 2 - 1)")
                .asWorldDirection()
                .asVectorExpression(),
            ParamSpec("stiffness", ParamValue{1.0},
                      "Bend stiffness: how much strands resist bending, 0-1, times stiffnessProfile (1 there: not at "
                      "all)",
                      "fraction")
                .range(0, 1),
            ParamSpec("stiffnessProfile", ParamValue{stiffness},
                      "Stiffness along the length, root to tip (1 at the root: strands leave the scalp in their own "
                      "direction)"),
        };
    }
};

// Collide ------------------------------------------------------------------------

// One surface's push-out: its rest-pose collision or its field first, then
// the mesh itself for what those leave undecided.
bool pushOutOfSurface(const CollisionSurface& surface, const Vec3f& point, float offset, float maxDepth, float band,
                      Vec3f& displacement, CollisionCursor& cursor) {
    // The queries write here first, so displacement is not touched when the rest pose or the field
    // finds no push.
    Vec3f push(0.0f, 0.0f, 0.0f);
    // The answers are 0 for no push, 1 for a push and 2 for undecided. Starting at 2 sends a
    // surface with neither a rest pose nor a field straight to its mesh.
    int32_t answer = 2;
    if (surface.restPose)
        answer = surface.restPose->query(point, offset, maxDepth, band, push, cursor, nullptr);
    else if (surface.field)
        answer = surface.field->collide(point, offset, maxDepth, band, push, nullptr);
    if (answer == 0) return false;
    if (answer == 1) {
        displacement = push;
        return true;
    }
    // A surface without a mesh cannot settle an undecided point, which is then left where it is.
    return surface.mesh && pushOutOfMesh(*surface.mesh, point, offset, maxDepth, band, displacement, cursor);
}

// The node's answers for the surfaces the kernel asks through the host.
class CollideAnswers final : public gpu::CollideQueries {
public:
    // Takes ownership of the surfaces, so the answers stay valid for as long as the kernel's
    // inputs hold this object. The depth and band must be the ones given to collideInputs, or the
    // kernel and the host would judge the same point by different limits.
    CollideAnswers(std::vector<CollisionSurface> surfaces, float maxDepth, float band)
        : surfaces_(std::move(surfaces)), maxDepth_(maxDepth), band_(band) {}

    // Begins a strand at a hint derived from its root. An index past the surfaces gives an empty
    // cursor instead of reading out of range.
    void startCursor(uint32_t m, const StrandRoot& root, const Vec3f& rootPoint,
                     gpu::CollideCursor& cursor) const override {
        const CollisionCursor start = m < surfaces_.size() ? surfaces_[m].cursorAt(root, rootPoint) : CollisionCursor();
        // Resets the whole cursor first, so that the last point and distance of an earlier strand
        // do not carry over; the start values have no say in those two.
        cursor = gpu::CollideCursor{};
        cursor.vertex = start.vertex;
        cursor.clearCentre = start.clearCentre;
        cursor.clearRadius = start.clearRadius;
    }

    // Translates between the kernel's cursor and the collision code's, asks the surface, and moves
    // the point in place.
    bool pushOut(uint32_t m, Vec3f& point, float offset, gpu::CollideCursor& cursor) const override {
        if (m >= surfaces_.size()) return false;
        CollisionCursor c;
        c.vertex = cursor.vertex;
        c.clearCentre = cursor.clearCentre;
        c.clearRadius = cursor.clearRadius;
        c.lastPoint = cursor.lastPoint;
        c.lastDistance = cursor.lastDistance;
        Vec3f push(0.0f, 0.0f, 0.0f);
        const bool moved = pushOutOfSurface(surfaces_[m], point, offset, maxDepth_, band_, push, c);
        // Copied back whether or not the point moved: the cursor tells the next query where the
        // search left off, and a miss is as useful for that as a hit.
        cursor.vertex = c.vertex;
        cursor.clearCentre = c.clearCentre;
        cursor.clearRadius = c.clearRadius;
        cursor.lastPoint = c.lastPoint;
        cursor.lastDistance = c.lastDistance;
        if (moved) point += push;
        return moved;
    }

    // Every push is band-limited: a root farther than within + band from the
    // mesh has no point within `within` of it that could be pushed.
    bool settled(uint32_t m, const Vec3f& root, float within, float) const override {
        // False means not known to be settled, and the strand is then tested as usual. The negated
        // comparison also turns away a NaN for within.
        if (m >= surfaces_.size() || !surfaces_[m].mesh || !(within >= 0.0f)) return false;
        // With offset 0.05 and maxDepth 3, band is about 3.003, so a strand reaching 2 units from
        // its root is settled once the root is more than about 5.003 from the mesh.
        const float reach = within + band_;
        // Starts at 0, so if closestPoint left it unwritten the test below would fail and the
        // strand would not be skipped.
        float distance = 0.0f;
        const SurfacePoint hit = surfaces_[m].mesh->closestPoint(root, reach, &distance);
        // Both conditions are needed: no face found within reach, and a distance that confirms it.
        return hit.root.face < 0 && distance > reach;
    }

private:
    std::vector<CollisionSurface> surfaces_;
    float maxDepth_;
    float band_;
};

// One body for full and incremental runs. It gathers the surfaces, leaves early where nothing has
// to be computed, prepares the collision data, asks for the memory and then runs the stage. False
// comes from an incremental run alone and asks for a full one.
bool runCollide(const ParamSet& params, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Collide");
    // Only "exact" asks the mesh itself; any other text is the field method.
    const std::string method = params.getText("method", std::string());
    const bool exact = method == "exact";

    std::vector<std::shared_ptr<const ScalpMesh>> surfaces;
    // One bit per gathered surface, set for the collider and clear for the scalp. With both
    // connected the collider is surface 1 and the mask is 2; with the collider alone it is surface
    // 0 and the mask is 1.
    uint32_t mask = 0;
    for (std::size_t i = 1; i <= 2; ++i) {
        std::shared_ptr<const ScalpMesh> mesh = i < inputs.size() ? scalpFromValue(&inputs[i]) : nullptr;
        // An absent mesh and one without triangles are treated alike, so the indices used from
        // here on count usable surfaces and not ports.
        if (!mesh || mesh->triangles.empty()) continue;
        // Must come before the push_back, while size() is still the index this surface will get.
        if (i == 2) mask |= 1u << surfaces.size();
        surfaces.push_back(std::move(mesh));
    }
    if (surfaces.empty()) {
        // Nothing to collide with means that the output is the input itself, which the full run
        // settles at no cost.
        if (incremental) return false;
        out = NodeValue{strands};
        return true;
    }

    Patch patch;
    if (incremental) {
        // A changed scalp or collider can affect any strand, so both mesh inputs must be unchanged
        // for a patch.
        if (!changes || !patchable(incremental, *strands, patch) || !incremental->unchanged(1) ||
            !incremental->unchanged(2))
            return false;
        // Only other data of the listed strands changed: the previous
        // positions stand.
        if (patch.changes->pointsKept) {
            out = NodeValue{std::shared_ptr<const StrandSet>(strandsWithPositionsOf(*strands, *patch.previous))};
            *changes = *patch.changes;
            return true;
        }
        if (handOnPrevious(patch, out, *changes)) return true;
    }

    const float offset = params.getFloat("offset", 0.0);
    const float maxDepth = params.getFloat("maxDepth", 0.0);
    // Covers the larger of the two distances with a small margin, so that rounding does not drop a
    // point lying right at the limit. An offset of 0.05 and a maxDepth of 3 give about 3.003; the
    // added constant keeps the band above zero when both are 0.
    const float band = std::max(offset, maxDepth) * 1.001f + 1e-6f;
    // ready and fields run parallel to surfaces: index i is the same mesh in all three, and the
    // kernel's surface number is used as that index later. exactColliders is filled for the exact
    // method alone.
    std::vector<CollisionSurface> ready;
    std::vector<std::shared_ptr<const MeshDistanceField>> fields;
    std::vector<std::shared_ptr<const void>> exactColliders;
    for (const std::shared_ptr<const ScalpMesh>& mesh : surfaces) {
        CollisionSurface surface;
        if (exact) {
            surface.mesh = mesh;
            exactColliders.push_back(mesh);
        } else {
            surface = makeCollisionSurface(mesh, offset, maxDepth, band, DistanceFieldSettings{0.0f, 4});
        }
        // The field is copied out before the surface is moved from. For the exact method it is
        // null, which keeps the indices in step.
        fields.push_back(surface.field);
        ready.push_back(std::move(surface));
    }

    // The ask below counts the fields' copy this thread's engine holds from
    // a run before as taken: the engine keeps it until the run is over.
    const gpu::ThreadCpuLookEngineUse use;
    // Each field's packed array and what packing it takes, the copy of both
    // arrays side by side and the engine's own copy of that a run on two
    // surfaces uploads, and the run, asked for before any is taken: the
    // arrays are sized by the surfaces, not the strands, and come to far more
    // than the run at any count.
    if (!exact) {
        uint64_t fieldBytes = 0, arrays = 0;
        // The arrays already packed, which the engine may hold side by side
        // from a run before.
        const void* kept[2] = {nullptr, nullptr};
        bool allKept = true;
        for (std::size_t i = 0; i < ready.size(); ++i) {
            const std::shared_ptr<const MeshDistanceField>& f = fields[i];
            // A surface without a field adds nothing to the ask, but it rules out that the engine
            // still holds the complete pair.
            if (!f) {
                allKept = false;
                continue;
            }
            float fieldBand = f->band;
            if (f->cellSize < distanceFieldCellSize(*surfaces[i], FLT_MAX))
                fieldBand = std::min(fieldBand, f->cellSize * 1.4143f);
            uint64_t array = 0;
            // Both ports may lead to the same field. Packing it is then counted once, while its
            // array is counted twice, because the side-by-side copy has room for each surface.
            const bool again = std::find(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(i), f) !=
                               fields.begin() + static_cast<std::ptrdiff_t>(i);
            const float fieldOffset = std::max(fieldBand, offset);
            // Gives the bytes that packing would still take and, through array, the size of the
            // packed result. A packing of 0 with a size above 0 means that the array exists
            // already.
            const uint64_t packing = f->kernelDataBytes(fieldOffset, f->band, &array);
            // Called with the same offset and band as the size query, so it returns the array that
            // query reported as packed. Its address is then compared with what the engine holds.
            if (packing == 0 && array > 0 && i < 2) kept[i] = f->kernelData(fieldOffset, f->band).get();
            else allKept = false;
            if (!again) fieldBytes = sizeSum(fieldBytes, packing);
            arrays = sizeSum(arrays, array);
        }
        // The engine is asked only if all arrays exist already. With one surface the second
        // address stays null.
        const bool held = allKept && gpu::threadCpuLookEngine()->holdsCollideFields(kept[0], kept[1]);
        // Twice the combined size: the joined copy and the engine's own. Arrays of 40 MB and 60 MB
        // ask for about 200 MB here. A single surface needs no joining and adds nothing.
        const uint64_t sideBySide = fields.size() == 2 && !held ? sizeProduct(2, heapBlockBytes(arrays)) : 0;
        const std::string refusal = stepMemoryRefusal(
            "Collide: the distance fields of " + std::to_string(fields.size()) + " surfaces",
            sizeSum(sizeSum(fieldBytes, sideBySide), gpu::stageRunOnCopyBytes(*strands)));
        // An empty refusal means that the step may go ahead. Throwing here leaves nothing
        // allocated for the packing or the run.
        if (!refusal.empty()) throw GraphError(refusal);
    }

    gpu::StageParamReader reader(params, std::string());
    reader.exactMesh = exact;
    std::string reason;
    std::shared_ptr<const gpu::CollideInputs> collide =
        gpu::collideInputs(surfaces, mask, fields, offset, reason, exactColliders, maxDepth, band, true);
    // A null result comes with its reason, which is passed on as the node's error.
    if (!collide) throw GraphError("Collide: " + reason);
    // Set when some surface has to be asked through the host. The inputs are const and shared, so
    // the answers are attached to copies of both levels and not to the originals.
    if (collide->host) {
        auto withAnswers = std::make_shared<gpu::CollideInputs>(*collide);
        auto host = std::make_shared<gpu::CollideHost>(*collide->host);
        // ready is given away here and must not be used afterwards.
        host->queries = std::make_shared<const CollideAnswers>(std::move(ready), maxDepth, band);
        withAnswers->host = std::move(host);
        collide = std::move(withAnswers);
    }

    gpu::StageInputs stageInputs;
    if (incremental) {
        // Binds the roots of the listed strands alone, in the order in which the selection run
        // visits them.
        stageInputs.collide = gpu::bindCollideRoots(collide, *strands, &patch.changes->strands);
        runPatch(StageKind::Collide, reader, strands, nullptr, patch, *incremental, std::move(stageInputs), out,
                 *changes);
        return true;
    }
    // The scalp argument is null in both runs: the surfaces arrive through the collide inputs,
    // taken from the node's ports.
    stageInputs.collide = gpu::bindCollideRoots(collide, *strands, nullptr);
    out = NodeValue{gpu::runStageOnCopyWith(StageKind::Collide, reader, strands, nullptr, std::move(stageInputs))};
    return true;
}

// Takes its scalp from an input port and not from the context, so it can collide with a mesh made
// earlier in the graph.
class CollideOp final : public Operator {
public:
    std::string typeName() const override { return "Collide"; }
    // The order of the ports is part of the logic: runCollide reads port 1 as the scalp and port 2
    // as the collider, and asks for the changes of both by number.
    std::vector<PortSpec> inputs() const override {
        return {curvesPort("strands"), PortSpec{"scalp", PortType::Mesh, true, ValueKind::Any},
                PortSpec{"collider", PortType::Mesh, true, ValueKind::Any}};
    }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec method("method", ParamValue{std::string("field")},
                         "field: each surface's signed distance field alone, made once and kept (fast, within a small "
                         "fraction of the offset of exact; what the GPU preview runs); exact: the closest point on "
                         "the mesh at every point (the CPU's alone)");
        method.choices = {"field", "exact"};
        return {
            ParamSpec("offset", ParamValue{0.05}, "Distance kept between strands and the surfaces", "length")
                .softRange(0, 0.5),
            ParamSpec("maxDepth", ParamValue{3.0}, "Points deeper under a surface than this are not pushed", "length")
                .softRange(0, 10),
            ParamSpec("softness", ParamValue{0.0},
                      "Length along the strand, before it meets the collider, over which it curves onto it and then "
                      "slides along it, its segments' lengths kept, instead of folding flat where it touches (0: a "
                      "hard push; the scalp's always is)",
                      "length")
                .minimum(0)
                .softRange(0, 5),
            ParamSpec("iterations", ParamValue{int64_t(2)}, "Root-to-tip passes")
                .range(1, 16)
                .softRange(1, 8)
                .asAdvanced(),
            method.asAdvanced(),
        };
    }

    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        runCollide(params(), inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext&, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                             NodeValue& out, StrandChanges& changes) override {
        // As in the directional nodes, a null pointer must not get through, or a full run would be
        // reported as a patch without a record.
        return incremental && runCollide(params(), inputs, incremental, out, &changes);
    }
};

// Part ----------------------------------------------------------------------------

class PartOp final : public SingleRunOperator {
public:
    // Opens partings along lines that are either drawn or found in the strands themselves. run
    // does the work for both kinds of evaluation; the node then remembers the lines found
    // automatically, with the output they belong to, so that a preview can fetch them through
    // cached without searching again.
    std::string typeName() const override { return "Part"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::string role() const override { return "shape"; }
    // Found parts do not read the drawn ones, so in auto mode the node does not name them as an
    // input.
    std::vector<std::string> externalInputs() const override {
        if (isAuto()) return {"scalp"};
        return {"scalp", "parts"};
    }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec from("partsFrom", ParamValue{std::string("painted")},
                       "Where the parts come from: painted: the lines drawn with the Part tool; auto: found where the "
                       "hair it takes splits on the scalp, flowing away to both sides of a line (a parting combed "
                       "into the guides)");
        from.choices = {"painted", "auto"};
        return {
            from,
            ParamSpec("width", ParamValue{1.5}, "Distance from the part over which strands lean away (scene units)",
                      "length")
                .minimum(1e-6)
                .softRange(0.1, 5),
            ParamSpec("strength", ParamValue{1.0}, "How far strands at the part turn away from it, 0-1 (mappable)",
                      "fraction")
                .range(0, 1),
            ParamSpec("profile", ParamValue{Ramp::linear(0.0f, 1.0f)}, "Turn along the length, root to tip"),
            ParamSpec("part", ParamValue{std::string()}, "Only this part (empty: every part)")
                .activeWhen("partsFrom", {"painted"}),
            ParamSpec("splitAngle", ParamValue{90.0},
                      "How sharply the hair must split to make a part: the angle between its flow on the two sides "
                      "of the line, degrees (lower finds softer partings)",
                      "angle")
                .range(1, 180)
                .activeWhen("partsFrom", {"auto"}),
            ParamSpec("minLength", ParamValue{0.15},
                      "The shortest part kept, as a share of the scalp's size (the square root of its area): shorter "
                      "splits, like a whorl's center, are left alone",
                      "fraction")
                .range(0, 1)
                .activeWhen("partsFrom", {"auto"}),
        };
    }

    // Called when the node's output is exchanged for another set: the remembered lines follow to
    // the replacement. The expired check keeps a null oldOutput from matching a reference whose
    // set is gone, since both would compare as null.
    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!lastOutput_.expired() && lastOutput_.lock() == oldOutput) lastOutput_ = replacement;
    }

    // True means that the last run was automatic and made these strands, even if it found no
    // parts; destination is then null. False leaves destination untouched and means that the
    // caller has to find the lines itself.
    bool cached(const std::shared_ptr<const StrandSet>& strands, std::shared_ptr<const PartLines>& destination) const {
        if (!strands) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!wasAuto_ || !samePreview(lastOutput_.lock(), strands)) return false;
        destination = autoLines_;
        return true;
    }

private:
    bool isAuto() const { return params().getText("partsFrom", std::string()) == "auto"; }

    // Writes the three fields under one lock, so that cached cannot pair one run's lines with
    // another run's output. Drawn lines are not kept.
    void remember(const NodeValue& output, bool automatic, std::shared_ptr<const PartLines> lines) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastOutput_ = strandsFromValue(&output);
        autoLines_ = automatic ? std::move(lines) : nullptr;
        wasAuto_ = automatic;
    }

    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Part");
        const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
        const bool automatic = isAuto();
        std::shared_ptr<const PartLines> lines;
        if (automatic) {
            // Parts found on the whole set: never patched.
            if (incremental) return false;
            // Without a scalp lines stays null, and the strands pass through below.
            if (scalp) lines = autoPartLines(params(), *strands, *scalp);
        } else {
            const ExternalInputs::Entry* entry = context.external("parts");
            lines = entry ? partLinesFromValue(&entry->value) : nullptr;
        }
        // Nothing to part by: the input goes on as the output. An incremental run declines, so the
        // notes are given by the full run.
        if (!lines || lines->empty() || !scalp) {
            if (incremental) return false;
            if (automatic && scalp)
                context.note(
                    "no parts found: the hair it takes splits nowhere by splitAngle over minLength; the strands pass "
                    "through");
            else if (!automatic && (!lines || lines->empty()))
                context.note("no parts drawn: draw some with the Part tool; the strands pass through");
            out = NodeValue{strands};
            // Remembering null lines still records that an automatic run took place, so a preview
            // learns that there are no parts instead of searching for them.
            remember(out, automatic, nullptr);
            return true;
        }
        const float width = params().getFloat("width", 0.0);
        // Used to decide whether a patch is allowed; the stage is handed the params themselves.
        ScalarField strength(params(), "strength", scalp.get(), nullptr);
        strength.prepare(*strands);
        // The name filter belongs to drawn parts, so in auto mode all the found ones count.
        const std::string only = automatic ? std::string() : params().getText("part", std::string());

        gpu::StageInputs stageInputs;
        if (incremental) {
            Patch patch;
            // The record covers the strands alone. If strength depended on the whole set, strands
            // that are not listed could change too.
            if (!changes || !patchable(incremental, *strands, patch) || !strength.isUniform()) return false;
            if (handOnPrevious(patch, out, *changes)) {
                // Automatic runs have returned before this point, so false is right here; the call
                // still renews the reference to the output.
                remember(out, false, nullptr);
                return true;
            }
            stageInputs.part =
                gpu::partInputs(*strands, lines.get(), scalp.get(), only, width, &patch.changes->strands);
            auto copy = std::make_shared<StrandSet>(*strands);
            // cachedAutoPartLines reads the output's points under mutex_
            // from the preview planner's thread.
            adoptPreviousPositions(*copy, patch.previous, *incremental, mutex_, lastOutput_);
            gpu::runStageOnSelection(StageKind::Part, params(), strands, patch.changes->strands, scalp.get(), *copy,
                                     std::move(stageInputs));
            *changes = *patch.changes;
            out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
            // Needed after each patch: the output is a new object, and the reference to the
            // previous one no longer describes the node.
            remember(out, automatic, lines);
            return true;
        }
        stageInputs.part = gpu::partInputs(*strands, lines.get(), scalp.get(), only, width, nullptr);
        out = NodeValue{gpu::runStageOnCopy(StageKind::Part, params(), strands, scalp.get(), std::move(stageInputs))};
        // Here automatic may be true, and the lines found on the input are then kept with this
        // output.
        remember(out, automatic, lines);
        return true;
    }

    // Guards the three fields below. It is mutable because cached is const and is called from
    // another thread.
    mutable std::mutex mutex_;
    // Weak, so that remembering an output does not keep it alive or count as a holder when its
    // positions are reused.
    std::weak_ptr<const StrandSet> lastOutput_;
    // Null either because the last run used drawn lines or because it found none; wasAuto_ tells
    // the two apart.
    std::shared_ptr<const PartLines> autoLines_;
    bool wasAuto_ = false;
};

}  // namespace

// Returns a unit vector, or zero for a vector too short to have a direction: (0, -2, 0) becomes
// (0, -1, 0). A zero result means no direction for that strand.
Vec3f unitDirectionAt(const VectorField& direction, const StrandSet& strands, std::size_t strand, bool gravity) {
    const Vec3f v = direction.at(strands, strand);
    const float length = v.length();
    // The two tests differ at a length of exactly 1e-6 and for NaN: with gravity set the division
    // goes ahead, otherwise the answer is zero.
    if (gravity ? length < 1e-6f : !(length > 1e-6f)) return Vec3f(0.0f, 0.0f, 0.0f);
    return v / length;
}

// Finds the parts on the whole set, then builds lines from them for the distance queries. No parts
// gives null and not an empty object.
std::shared_ptr<const PartLines> autoPartLines(const ParamSet& params, const StrandSet& strands,
                                               const ScalpMesh& scalp) {
    const float minLength = params.getFloat("minLength", 0.0);
    const float splitAngle = params.getFloat("splitAngle", 0.0);
    const PartSet parts = autoParts(strands, scalp, splitAngle, minLength);
    if (parts.empty()) return nullptr;
    return makePartLines(parts, scalp);
}

// Makes the same choice between drawn and found parts as the node, for callers outside a run. In
// auto mode drawn is ignored, and empty drawn lines count as none.
std::shared_ptr<const PartLines> partLinesFor(const ParamSet& params, const StrandSet& strands, const ScalpMesh& scalp,
                                              const std::shared_ptr<const PartLines>& drawn) {
    if (params.getText("partsFrom", std::string()) == "auto") return autoPartLines(params, strands, scalp);
    if (drawn && !drawn->empty()) return drawn;
    return nullptr;
}

// Lets callers ask any operator without knowing its type: one that is not a Part node answers
// false and leaves destination as it was.
bool cachedAutoPartLines(const Operator& op, const std::shared_ptr<const StrandSet>& strands,
                         std::shared_ptr<const PartLines>& destination) {
    const PartOp* part = dynamic_cast<const PartOp*>(&op);
    return part && part->cached(strands, destination);
}

void registerCollideOperator(OperatorRegistry& registry) {
    registry.add("Collide",
                 OperatorInfo{"collide", "Pushes strands out of the scalp and any collider. Best last.",
                              "collision penetration body scalp", "", false},
                 [] { return std::make_unique<CollideOp>(); });
}

void registerDisplaceOperator(OperatorRegistry& registry) {
    registry.add(
        "Displace",
        OperatorInfo{"deform", "Moves strands along the scalp's normal (or a direction): volume off the scalp.",
                     "volume push offset normal", "", false},
        [] { return std::make_unique<DisplaceOp>(); });
}

void registerGravityOperator(OperatorRegistry& registry) {
    registry.add("Gravity",
                 OperatorInfo{"deform",
                              "Bends strands from the root under their weight; stiff at the root (a Collide after it "
                              "keeps them off the scalp).",
                              "weight droop sag fall", "", false},
                 [] { return std::make_unique<GravityOp>(); });
}

void registerPartOperator(OperatorRegistry& registry) {
    registry.add(
        "Part", OperatorInfo{"shape", "Opens a gap along the parts drawn on the scalp.", "parting gap line", "", false},
        [] { return std::make_unique<PartOp>(); });
}

}  // namespace quorvane
