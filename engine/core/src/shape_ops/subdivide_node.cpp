// Subdivide: each level doubles the segments of a strand, the new points on
// a centripetal Catmull-Rom curve through the old ones. Meant to come last;
// the viewport uses its own, usually fewer, levels and none while dragging.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_arrays_ask.h>
#include <quorvane/graph/graph_error.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

PortSpec curvesPort(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }

// Square root of the distance, the knot spacing that makes the curve centripetal: points 4 apart
// are 2 apart in the parameter. The floor keeps coincident points from giving equal knots, which
// refinePolyline would then divide by.
float knotStep(const Vec3f& x, const Vec3f& y) {
    const float root = std::sqrt((y - x).length());
    return root < 1e-4f ? 1e-4f : root;
}

// The old points stay at 0, f, 2f, ...; f - 1 points of the curve go
// between each pair, at equal steps of the knot parameter.
void refinePolyline(const Vec3f* p, std::size_t m, std::size_t f, Vec3f* out) {
    // The neighbours needed at the ends take three points, so shorter strands are copied as they
    // are. evaluate gives those strands m output points, not (m - 1) * f + 1.
    if (m < 3 || f < 2) {
        for (std::size_t k = 0; k < m; ++k) out[k] = p[k];
        return;
    }
    const float steps = static_cast<float>(f);
    for (std::size_t e = 1; e < m; ++e) {
        const Vec3f q1 = p[e - 1];
        const Vec3f q2 = p[e];
        // The first and last spans lack an outer neighbour, so one is extrapolated with constant
        // second differences. Values 0, 1, 2 give 0 - 3 + 2 = -1, carrying the line on, and 0, 1,
        // 4 give 0 - 3 + 4 = 1, carrying the parabola on.
        const Vec3f q0 = e >= 2 ? p[e - 2] : 3.0f * p[0] - 3.0f * p[1] + p[2];
        const Vec3f q3 = e + 1 < m ? p[e + 1] : 3.0f * p[m - 1] - 3.0f * p[m - 2] + p[m - 3];
        const float t0 = 0.0f;
        const float t1 = t0 + knotStep(q0, q1);
        const float t2 = t1 + knotStep(q1, q2);
        const float t3 = t2 + knotStep(q2, q3);
        // Span e fills the f slots from (e - 1) * f: the old point first, then f - 1 new ones.
        // With f = 4, span 2 fills slots 4 to 7.
        Vec3f* span = out + (e - 1) * f;
        span[0] = q1;
        for (std::size_t i = 1; i < f; ++i) {
            const float t = t1 + static_cast<float>(i) * (t2 - t1) / steps;
            // Repeated linear blends: three between neighbouring control points, two between
            // those, then one. The curve passes through q1 at t1 and q2 at t2, and t stays
            // strictly between them here because the old points are copied, not computed.
            const Vec3f a1 = (t1 - t) / (t1 - t0) * q0 + (t - t0) / (t1 - t0) * q1;
            const Vec3f a2 = (t2 - t) / (t2 - t1) * q1 + (t - t1) / (t2 - t1) * q2;
            const Vec3f a3 = (t3 - t) / (t3 - t2) * q2 + (t - t2) / (t3 - t2) * q3;
            const Vec3f b1 = (t2 - t) / (t2 - t0) * a1 + (t - t0) / (t2 - t0) * a2;
            const Vec3f b2 = (t3 - t) / (t3 - t1) * a2 + (t - t1) / (t3 - t1) * a3;
            span[i] = (t2 - t) / (t2 - t1) * b1 + (t - t1) / (t2 - t1) * b2;
        }
    }
    // Each span writes only its starting point, so the tip is written here, in the last of the (m
    // - 1) * f + 1 slots.
    out[(m - 1) * f] = p[m - 1];
}

// Values follow the point index, not the curve.
void refineValues(const float* v, std::size_t m, std::size_t n, std::size_t f, float* out) {
    // Equal counts mean the strand was not refined. This also keeps strands of fewer than two
    // points away from m - 2 below, which would wrap around in unsigned arithmetic.
    if (n == m) {
        for (std::size_t k = 0; k < m; ++k) out[k] = v[k];
        return;
    }
    for (std::size_t j = 0; j < n; ++j) {
        // The last j would start a span past the end, so it is held to the last one and x becomes
        // 1. With m = 4 and f = 4, j = 12 gives s = 2 and x = 1, which is v[3] exactly.
        const std::size_t s = std::min(j / f, m - 2);
        const float x = static_cast<float>(j - f * s) / static_cast<float>(f);
        out[j] = (1.0f - x) * v[s] + x * v[s + 1];
    }
}

// levelsFor is the one place where the context turns into a level count. evaluate and contextHash
// both go through it, so the hash can't disagree with the work done.
class SubdivideOp final : public Operator {
public:
    std::string typeName() const override { return "Subdivide"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("levels", ParamValue{int64_t(2)},
                      "Renders and exports: each level doubles the segments, a smooth curve through the points (0: "
                      "as they come)")
                .range(0, 4)
                .notAnimatable(),
            ParamSpec("viewportLevels", ParamValue{int64_t(1)},
                      "The viewport's levels (fewer draws faster; while a param is dragged none, so the GPU previews "
                      "the nodes before it)")
                .range(0, 4)
                .notAnimatable(),
        };
    }

    // Dragging counts only in the viewport; a render context uses "levels" whatever its dragging
    // flag says.
    int64_t levelsFor(const EvalContext& context) const {
        if (context.viewport && context.dragging) return 0;
        const int64_t levels = params().getInt(context.viewport ? "viewportLevels" : "levels", 0);
        // The range in paramSpecs doesn't stop an outside value from being stored, so it is
        // clamped here: 7 reads as 4. That also bounds the shift in evaluate to a factor of 16.
        return levels < 0 ? 0 : (levels > 4 ? 4 : levels);
    }

    // Hashes the resulting level count, not the context's flags, so contexts that lead to the same
    // output share a hash, such as a dragged viewport and a render with levels 0. The mixing steps
    // can be undone, so different counts never collide. If evaluate comes to read anything more
    // from the context, it has to enter here too.
    uint64_t contextHash(const EvalContext& context) const override {
        uint64_t z = static_cast<uint64_t>(levelsFor(context)) + 0x9e3779b97f4ad9c5ull;
        z ^= z >> 30;
        z *= 0xbf58476d1ce4e5b9ull;
        z ^= z >> 27;
        z *= 0x94d049bb133111ebull;
        z ^= z >> 31;
        return z;
    }

    // Works out each strand's new size, asks for the memory, lays out the set, and then fills each
    // strand separately. Strand count and order don't change, so ids, roots and strand channels
    // carry over whole.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Subdivide");
        const int64_t levels = levelsFor(context);
        const std::size_t count = strands->strandCount();
        if (levels == 0 || count == 0) return NodeValue{strands};
        const std::size_t f = std::size_t{1} << levels;
        std::vector<std::size_t> counts(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t m = strands->strandPointCount(i);
            // Three points at f = 4 become 2 * 4 + 1 = 9. Strands of one or two points keep their
            // count, and the equal counts are how the later steps recognise them.
            counts[i] = m > 2 ? (m - 1) * f + 1 : m;
        }
        uint64_t points = 0;
        for (const std::size_t c : counts) points = sizeSum(points, c);
        const std::string refusal =
            stepMemoryRefusal("Subdivide: " + std::to_string(count) + " strands of " + std::to_string(points) + " points",
                              strandArraysBytes(*strands, count, points));
        // An empty string means the step may go on. The test comes before resize, so a refused
        // step throws without having allocated the output arrays.
        if (!refusal.empty()) throw GraphError(refusal);
        auto out = std::make_shared<StrandSet>();
        out->resize(counts);
        out->mutableIds() = strands->ids();
        out->mutableRoots() = strands->roots();
        const std::vector<std::string> pointNames = strands->pointChannelNames();
        for (const std::string& name : pointNames)
            out->addPointChannel(name, strands->pointChannelDefault(name).value_or(0.0f));
        for (const std::string& name : strands->strandChannelNames())
            out->addStrandChannel(name, strands->strandChannelDefault(name).value_or(0.0f)) =
                *strands->strandChannel(name);
        // Pointers are taken once every channel exists.
        std::vector<const float*> from;
        std::vector<float*> to;
        for (const std::string& name : pointNames) {
            from.push_back(strands->pointChannel(name)->data());
            to.push_back(out->mutablePointChannel(name)->data());
        }
        // Widths are refined only when there is one for each point; otherwise the output keeps
        // what resize gave it.
        const bool widths = strands->widths().size() == strands->pointCount();
        float* outWidths = out->mutableWidths().data();
        Vec3f* outPoints = out->mutablePositions().data();
        // Writes only strand i's own range of the output and reads only shared input, which is
        // what lets strands run in parallel. Nothing in here may add channels or resize.
        auto one = [&](std::size_t i) {
            const std::size_t m = strands->strandPointCount(i);
            const std::size_t n = counts[i];
            const std::size_t a = strands->strandBegin(i);
            const std::size_t b = out->strandBegin(i);
            if (n == m) {
                for (std::size_t k = 0; k < m; ++k) outPoints[b + k] = strands->strandPoints(i)[k];
            } else {
                refinePolyline(strands->strandPoints(i), m, f, outPoints + b);
            }
            if (widths) refineValues(strands->widths().data() + a, m, n, f, outWidths + b);
            for (std::size_t c = 0; c < from.size(); ++c) refineValues(from[c] + a, m, n, f, to[c] + b);
        };
        // Small sets run on the calling thread; both ways do the same work for each strand.
        if (count > 256)
            parallelRange(0, count, one, 256);
        else
            for (std::size_t i = 0; i < count; ++i) one(i);
        out->setInstances(strands->instances());
        for (const auto& layer : strands->cardLayers()) out->addCardLayer(layer);
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
    }
};

}  // namespace

void registerSubdivideOperator(OperatorRegistry& registry) {
    registry.add("Subdivide",
                 OperatorInfo{"shape",
                              "Smooth strands from few points: each level doubles the segments along a smooth curve "
                              "through them. Put it last.",
                              "smooth curves catmull subdivision render resolution points", "", false},
                 [] { return std::make_unique<SubdivideOp>(); });
}

}  // namespace quorvane
