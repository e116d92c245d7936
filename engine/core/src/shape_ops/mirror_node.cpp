// Mirror: makes a groom symmetric across a plane normal to a world axis. The
// mirrored strands get fresh ids that never repeat an input id, are rooted
// again where their mirrored roots land, and have their vane normals and group
// numbers adjusted so that the two halves stay apart.

#include <quorvane/foundation/id_hash.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/group_ids.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/ops/mirror_ids.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_arrays_ask.h>
#include <quorvane/graph/graph_error.h>

#include "stage_node.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvane {

namespace {

using shape_ops::curvesPort;

// Axis 0 is x, 1 is y and 2 is z, and any other number falls back to x. setAxis makes the same
// choice, so mirrorStrand writes back the coordinate it read.
float axisOf(const Vec3f& p, int axis) { return axis == 1 ? p.y : axis == 2 ? p.z : p.x; }

void setAxis(Vec3f& p, int axis, float value) {
    if (axis == 1)
        p.y = value;
    else if (axis == 2)
        p.z = value;
    else
        p.x = value;
}

// Reflects strand j of m across the plane and roots it again where its first
// point lands on the scalp (unrooted when there is no scalp to land on).
void mirrorStrand(StrandSet& m, std::size_t j, int axis, float offset, bool reattach, std::vector<StrandRoot>& roots,
                  const ScalpMesh* scalp) {
    const std::size_t n = m.strandPointCount(j);
    Vec3f* points = m.mutableStrandPoints(j);
    // Only the coordinate along the normal changes. With the plane at 1, a point at 3 goes to 2 *
    // 1 - 3 = -1, as far from the plane on the other side.
    for (std::size_t k = 0; k < n; ++k) setAxis(points[k], axis, 2.0f * offset - axisOf(points[k], axis));
    // Cleared before the early returns, so a strand that isn't rooted again ends up with face -1
    // and not with the root copied from its source, which belongs to the other side.
    roots[j] = StrandRoot();
    roots[j].face = -1;
    if (!reattach || n == 0) return;
    // scalp is used without a null check: the caller must pass a real one whenever reattach is
    // true, and evaluate() makes sure of that.
    const SurfacePoint hit = scalp->closestPoint(points[0]);
    if (hit.root.face < 0) return;
    roots[j] = hit.root;
    // The whole strand moves by the gap between its reflected root and the surface, so the root
    // lands on the scalp and the strand's shape is kept.
    const Vec3f move = hit.position - points[0];
    for (std::size_t k = 0; k < n; ++k) points[k] = points[k] + move;
}

// evaluate() sorts the strands by the side their roots are on, checks the memory needed, copies
// the kept ones, then reflects a second subset and appends it. The input set is never modified.
class MirrorOp final : public Operator {
public:
    std::string typeName() const override { return "Mirror"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }
    // The scalp doesn't arrive in the inputs vector; evaluate() gets it from the context and works
    // without one, judging sides by first points and leaving mirrored strands unrooted.
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec axis("axis", ParamValue{std::string("x")}, "The plane's normal: x, y or z");
        axis.choices = {"x", "y", "z"};
        ParamSpec mode("mode", ParamValue{std::string("replace")},
                       "replace: the side's strands mirrored onto the other side, which loses its own; add: every "
                       "strand's mirror added");
        mode.choices = {"replace", "add"};
        ParamSpec side("side", ParamValue{std::string("positive")},
                       "Replace: the side kept and mirrored (by the roots)");
        side.choices = {"positive", "negative"};
        return {
            axis.asWorldDirection(),
            ParamSpec("offset", ParamValue{0.0}, "Where the plane crosses that axis (scene units)", "length")
                .softRange(-10, 10),
            mode,
            side.activeWhen("mode", {"replace"}),
            ParamSpec("reattach", ParamValue{true},
                      "Root each mirrored strand again on the scalp where its mirrored root lands"),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Mirror");
        const std::shared_ptr<const ScalpMesh> scalp = shape_ops::sharedScalp(context);
        const std::string axisText = params().getText("axis", "x");
        // Any text other than "y" or "z" means x.
        const int axis = axisText == "y" ? 1 : axisText == "z" ? 2 : 0;
        const float offset = params().getFloat("offset", 0.0);
        const bool add = params().getText("mode", "replace") == "add";
        // In add mode the sign makes no difference, since classify then only asks whether the
        // distance is zero.
        const float sign = params().getText("side", "positive") == "negative" ? -1.0f : 1.0f;
        const bool reattach = params().getBool("reattach", true) && scalp && !scalp->triangles.empty();

        const std::size_t n = strands->strandCount();
        // Per strand: bit 0 stays, bit 1 is mirrored.
        std::vector<uint8_t> fate(n, 0);
        // May run on several threads: each call reads shared constant data and writes only its own
        // byte of fate.
        auto classify = [&](std::size_t i) {
            const std::size_t count = strands->strandPointCount(i);
            // A strand without points is judged from the origin if the scalp gives no other
            // position for it. It may be kept but is never mirrored, because the second bit
            // requires a point.
            const Vec3f q = count ? strands->strandPoints(i)[0] : Vec3f(0.0f, 0.0f, 0.0f);
            // The side is judged from the root's rest position where there is one, while the
            // reflection later works on the strand's actual points.
            const Vec3f r = scalp ? scalp->restPositionOr(strands->roots()[i], q) : q;
            const float k = axisOf(r, axis);
            // Roots on the plane (within a tolerance that grows with the
            // coordinates) are kept once and never mirrored.
            const bool onPlane = std::fabs(k - offset) <= (std::fabs(k) + 1.0f + std::fabs(offset)) * 1e-5f;
            // Positive on the side being kept. With offset 0 and side "negative", a root at x = -2
            // gives d = 2 and is kept and mirrored, while one at x = 2 gives -2 and is dropped in
            // replace mode.
            const float d = onPlane ? 0.0f : (k - offset) * sign;
            if (!(add || d >= 0.0f)) return;
            // The result is 1 for kept only or 3 for kept and mirrored. A strand is never mirrored
            // without being kept too.
            fate[i] = static_cast<uint8_t>(1 | (count > 0 && d != 0.0f ? 2 : 0));
        };
        if (n > 4096)
            parallelRange(0, n, classify, 4096);
        else
            for (std::size_t i = 0; i < n; ++i) classify(i);
        std::vector<std::size_t> kept;
        std::vector<std::size_t> mirrored;
        kept.reserve(n);
        // Collected on one thread in index order, so both lists ascend and the output order
        // doesn't depend on how the work above was split.
        for (std::size_t i = 0; i < n; ++i) {
            if (fate[i] & 1) kept.push_back(i);
            if (fate[i] & 2) mirrored.push_back(i);
        }
        {
            // The kept strands' subset, the mirrored ones', the two joined and
            // the ids taken, asked before any is made.
            uint64_t keptPoints = 0, mirroredPoints = 0;
            for (const std::size_t i : kept) keptPoints = sizeSum(keptPoints, strands->strandPointCount(i));
            for (const std::size_t i : mirrored) mirroredPoints = sizeSum(mirroredPoints, strands->strandPointCount(i));
            uint64_t bytes = strandArraysBytes(*strands, mirrored.size(), mirroredPoints);
            // A separate kept subset is counted only if some strand was dropped; otherwise the
            // input is used whole, as keptSet does below.
            if (kept.size() != n) bytes = sizeSum(bytes, strandArraysBytes(*strands, kept.size(), keptPoints));
            if (!mirrored.empty()) {
                // A node of the taken ids and its bucket, for each id.
                constexpr uint64_t kTakenId = 40;
                bytes = sizeSum(bytes, strandArraysBytes(*strands, kept.size() + mirrored.size(),
                                                         sizeSum(keptPoints, mirroredPoints)));
                // With 1000 strands all mirrored, this asks for 2000 ids at 40 bytes each, 80000
                // bytes.
                bytes = sizeSum(bytes, sizeProduct(n + mirrored.size(), kTakenId));
            }
            const std::string refusal = stepMemoryRefusal(
                "Mirror: " + std::to_string(kept.size() + mirrored.size()) + " strands of " +
                    std::to_string(sizeSum(keptPoints, mirroredPoints)) + " points",
                bytes);
            if (!refusal.empty()) throw GraphError(refusal);
        }
        // keptSet stays as the kept half alone, while result starts as a copy of it and grows by
        // the mirrored half.
        const StrandSet keptSet = kept.size() == n ? StrandSet(*strands) : strands->subset(kept);
        auto result = std::make_shared<StrandSet>(keptSet);
        if (mirrored.empty()) return NodeValue{std::shared_ptr<const StrandSet>(std::move(result))};

        StrandSet m = strands->subset(mirrored);
        std::unordered_set<uint64_t, IdHash> taken;
        taken.reserve(n + mirrored.size());
        // Takes in the ids of all input strands, including those replace mode drops, so a mirrored
        // strand can't receive the id of one that was removed.
        taken.insert(strands->ids().begin(), strands->ids().end());
        std::vector<uint64_t>& ids = m.mutableIds();
        // Must stay serial: every call works with the same set of taken ids, so the order of the
        // calls matters.
        for (uint64_t& id : ids) id = takeMirroredStrandId(id, axis, taken);
        std::vector<StrandRoot>& roots = m.mutableRoots();
        // Called for its effect alone. The workers below all ask m for writable points, so
        // anything done once to make the positions writable has to happen before they start.
        m.mutablePositions();
        const ScalpMesh* surface = reattach ? scalp.get() : nullptr;
        // Each call writes only strand j's points and roots[j], so the strands can be handled in
        // parallel.
        auto one = [&](std::size_t j) { mirrorStrand(m, j, axis, offset, reattach, roots, surface); };
        if (m.strandCount() > 256)
            parallelRange(0, m.strandCount(), one, 256);
        else
            for (std::size_t j = 0; j < m.strandCount(); ++j) one(j);

        // Reflection reverses only the component along the plane's normal. Across an x plane, a
        // vane normal (0.6, 0.8, 0) becomes (-0.6, 0.8, 0). A set without that channel is left as
        // it is.
        static const char* const vaneNormals[] = {"vaneNormalX", "vaneNormalY", "vaneNormalZ"};
        if (std::vector<float>* vane = m.mutableStrandChannel(vaneNormals[axis]))
            for (float& v : *vane) v = -v;
        // Has to come before the append, while the halves are still separate sets and only the
        // mirrored one's group numbers can be shifted.
        offsetGroupIds(keptSet, m);
        // The kept strands come first, in input order, followed by the mirrored ones in the order
        // of their sources.
        result->append(m);
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(result))};
    }
};

}  // namespace

void registerMirrorOperator(OperatorRegistry& registry) {
    registry.add("Mirror",
                 OperatorInfo{"shape", "Mirrors guides or strands across a plane: groom one half, get both.",
                              "symmetry symmetric flip half", "", false},
                 [] { return std::make_unique<MirrorOp>(); });
}

}  // namespace quorvane
