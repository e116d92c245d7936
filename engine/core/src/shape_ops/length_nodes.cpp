// Length, Output, Resample and Width: the nodes that trim strands, mark the
// graph's result, give strands new point counts and set widths, with the
// strand resampling that Blend and Braid share. Length and Width run their
// per-strand math as look stages on the CPU, over a copy or, incrementally,
// the changed strands only.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/editable_strands.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/ops/strand_resampling.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_arrays_ask.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// Strand resampling ----------------------------------------------------------------

namespace {

// Reused by every strand a thread resamples: no allocation once the thread
// has seen its longest strand.
struct ResampleScratch {
    // Position of each source point along the strand, rising from 0 to 1. Curvature mode mixes the
    // turning into it.
    std::vector<float> arc;
    std::vector<float> turning;
    std::vector<float> cumulative;
    // For each target point, the source segment it falls in; factor holds how far along that
    // segment. Both are kept so that widths and channels are read at the very places the points
    // were.
    std::vector<std::size_t> segment;
    std::vector<float> factor;
};

// One scratch per thread, so parallel workers never share it. The reference is good for the
// calling thread only, and the next strand on that thread overwrites the contents.
ResampleScratch& resampleScratch() {
    thread_local ResampleScratch scratch;
    return scratch;
}

}  // namespace

// Writes the angle in radians between the two segments that meet at each point. The two ends have
// no such pair and stay 0: a path with one right-angle corner in three points gives 0, 1.571, 0.
void turningAngles(const Vec3f* points, std::size_t n, std::vector<float>& out) {
    out.assign(n, 0.0f);
    if (n < 3) return;
    for (std::size_t j = 1; j + 1 < n; ++j) {
        const Vec3f a = points[j] - points[j - 1];
        const Vec3f b = points[j + 1] - points[j];
        const float la = a.length();
        const float lb = b.length();
        // A segment of zero length has no direction, and dividing by it would give NaN, so the
        // angle stays 0. Written with a negation so that a NaN length is skipped as well.
        if (!(la > 0.0f) || !(lb > 0.0f)) continue;
        // A NaN cosine (infinite points) stays NaN: the strand's count then
        // falls to the fewest segments.
        const float cosine = dot(a, b) / (la * lb);
        // Rounding can carry the cosine slightly past 1 or -1, where acos returns NaN. Both
        // comparisons are false for a NaN, which therefore passes through unchanged.
        const float c = cosine < -1.0f ? -1.0f : (1.0f < cosine ? 1.0f : cosine);
        out[j] = std::acos(c);
    }
}

void resampleStrandInto(const StrandSet& source, StrandSet& target, std::size_t strand, bool curvature, bool widths,
                        const std::vector<const std::vector<float>*>& sourceChannels,
                        const std::vector<std::vector<float>*>& targetChannels, std::vector<float>* targetWidths) {
    // The target must already have its layout and arrays. This call writes only the target
    // strand's own range, so different strands can run at the same time. Source and target
    // channels are paired by their place in the two lists.
    const std::size_t m = source.strandPointCount(strand);
    const std::size_t n = target.strandPointCount(strand);
    const std::size_t from = source.strandBegin(strand);
    const std::size_t to = target.strandBegin(strand);
    const Vec3f* s = source.strandPoints(strand);
    Vec3f* p = n ? target.mutableStrandPoints(strand) : nullptr;
    if (m == 0 || m == 1) {
        // With fewer than two source points there is no segment to walk along: the target points
        // all land on the single point, or on the origin when there is none.
        for (std::size_t j = 0; j < n; ++j) p[j] = m ? s[0] : Vec3f(0.0f, 0.0f, 0.0f);
        return;
    }
    // Past this point n is at least 2, which the division by n - 1 below needs.
    if (n <= 1) {
        if (n == 1) p[0] = s[0];
        return;
    }
    // A strand that already has the wanted count is copied bit for bit, not evened out. Curvature
    // mode cannot take this way, since it moves points even when the count stays the same.
    if (!curvature && m == n) {
        std::copy(s, s + m, p);
        if (widths && targetWidths)
            std::copy(source.widths().begin() + from, source.widths().begin() + from + m, targetWidths->begin() + to);
        for (std::size_t c = 0; c < sourceChannels.size() && c < targetChannels.size(); ++c)
            std::copy(sourceChannels[c]->begin() + from, sourceChannels[c]->begin() + from + m,
                      targetChannels[c]->begin() + to);
        return;
    }
    ResampleScratch& scratch = resampleScratch();
    std::vector<float>& u = scratch.arc;
    u.assign(m, 0.0f);
    float total = 0.0f;
    for (std::size_t k = 1; k < m; ++k) {
        total += (s[k] - s[k - 1]).length();
        u[k] = total;
    }
    // A strand whose points all coincide has no length to divide by, and a NaN total fails the
    // test too. Both fall back to even steps by point index.
    if (total > 1e-12f) {
        for (std::size_t k = 0; k < m; ++k) u[k] = u[k] / total;
    } else {
        for (std::size_t k = 0; k < m; ++k) u[k] = static_cast<float>(k) / static_cast<float>(m - 1);
    }
    if (curvature) {
        turningAngles(s, m, scratch.turning);
        std::vector<float>& c = scratch.cumulative;
        c.assign(m, 0.0f);
        // Each segment gets half the turning at either end, so the sum climbs steadily instead of
        // jumping at a bend. For angles 0, 1.571, 0 it runs 0, 0.785, 1.571.
        for (std::size_t k = 1; k < m; ++k) c[k] = c[k - 1] + (scratch.turning[k - 1] + scratch.turning[k]) / 2.0f;
        const float turned = c[m - 1];
        // A nearly straight strand keeps plain arc length, which also avoids dividing by almost
        // nothing. Otherwise 0.6 of the position comes from turning and 0.4 from length, so
        // straight stretches still get points. A corner at arc 0.1 with half the turning behind it
        // moves to 0.6 * 0.5 + 0.4 * 0.1 = 0.34.
        if (turned > 1e-4f)
            for (std::size_t k = 0; k < m; ++k) u[k] = 0.6f * c[k] / turned + (1.0f - 0.6f) * u[k];
    }
    scratch.segment.resize(n);
    scratch.factor.resize(n);
    // Carried from one target point to the next and never moved back: h grows with j and u does
    // not fall, so one pass over the source serves the whole strand.
    std::size_t seg = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // Runs from 0 at the root to 1 at the tip, so both ends stay in place. With u = 0, 0.25, 1
        // and five target points, j = 2 gives h = 0.5, segment 1 and t = 0.25 / 0.75 = 0.333. The
        // walk stops at the last segment, so seg + 1 stays a valid index.
        const float h = static_cast<float>(j) / static_cast<float>(n - 1);
        while (seg + 2 < m && u[seg + 1] < h) ++seg;
        const float span = u[seg + 1] - u[seg];
        // A segment of no span takes its start point, and the clamp absorbs rounding at the
        // segment's ends.
        const float t = span > 0.0f ? std::min(1.0f, std::max(0.0f, (h - u[seg]) / span)) : 0.0f;
        scratch.segment[j] = seg;
        scratch.factor[j] = t;
        p[j] = s[seg] + (s[seg + 1] - s[seg]) * t;
    }
    if (widths && targetWidths) {
        const float* w = source.widths().data() + from;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = scratch.segment[j];
            const float t = scratch.factor[j];
            (*targetWidths)[to + j] = t * w[k + 1] + (1.0f - t) * w[k];
        }
    }
    // Point channels reuse the stored segment and factor, so a value stays with the place on the
    // strand it belonged to.
    for (std::size_t c = 0; c < sourceChannels.size() && c < targetChannels.size(); ++c) {
        const float* v = sourceChannels[c]->data() + from;
        float* out = targetChannels[c]->data() + to;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = scratch.segment[j];
            const float t = scratch.factor[j];
            out[j] = (1.0f - t) * v[k] + t * v[k + 1];
        }
    }
}

// Builds a new set with counts[i] points on strand i; a strand with no entry in counts gets none.
// Positions, widths and point channels are resampled, while ids, roots, strand channels, instances
// and card layers carry over as they are. Throws GraphError when the memory is refused.
std::shared_ptr<StrandSet> resampleStrands(const StrandSet& source, const std::vector<uint64_t>& counts,
                                           bool curvature) {
    const std::size_t strands = source.strandCount();
    {
        // The resampled set's arrays and its layout, asked before any is taken.
        uint64_t points = 0;
        for (std::size_t i = 0; i < strands && i < counts.size(); ++i) points = sizeSum(points, counts[i]);
        const uint64_t bytes =
            sizeSum(strandArraysBytes(source, strands, points), heapBlockBytes(sizeProduct(strands, sizeof(std::size_t))));
        const std::string refusal = stepMemoryRefusal(
            "resampling " + std::to_string(strands) + " strands to " + std::to_string(points) + " points", bytes);
        if (!refusal.empty()) throw GraphError(refusal);
    }
    auto out = std::make_shared<StrandSet>();
    std::vector<std::size_t> layout(strands, 0);
    for (std::size_t i = 0; i < strands && i < counts.size(); ++i) layout[i] = static_cast<std::size_t>(counts[i]);
    out->resize(layout);
    out->mutableIds() = source.ids();
    out->mutableRoots() = source.roots();
    std::vector<const std::vector<float>*> sourceChannels;
    std::vector<std::vector<float>*> targetChannels;
    for (const std::string& name : source.pointChannelNames()) {
        // The default only fills the channel for now; the resampling writes over it strand by
        // strand.
        out->addPointChannel(name, source.pointChannelDefault(name).value_or(0.0f));
        sourceChannels.push_back(source.pointChannel(name));
    }
    // Pointers are taken once every channel exists: adding one may move the others.
    for (const std::string& name : source.pointChannelNames()) targetChannels.push_back(out->mutablePointChannel(name));
    for (const std::string& name : source.strandChannelNames()) {
        std::vector<float>& values = out->addStrandChannel(name, source.strandChannelDefault(name).value_or(0.0f));
        // One value per strand, and the number of strands does not change, so the array is copied
        // whole.
        values = *source.strandChannel(name);
    }
    // Widths are interpolated only when the source has one per point. With another size the
    // per-point reads would run past the array.
    const bool widths = source.widths().size() == source.pointCount();
    std::vector<float>* targetWidths = &out->mutableWidths();
    // Called for its effect: the set gets its own position array here, on one thread, before the
    // workers ask for their strands' points.
    out->mutablePositions();
    auto one = [&](std::size_t i) {
        resampleStrandInto(source, *out, i, curvature, widths, sourceChannels, targetChannels, targetWidths);
    };
    // Up to 256 strands are done on the calling thread, where handing out work would gain little.
    if (strands > 256)
        parallelRange(0, strands, one, 256);
    else
        for (std::size_t i = 0; i < strands; ++i) one(i);
    out->setInstances(source.instances());
    for (const auto& layer : source.cardLayers()) out->addCardLayer(layer);
    return out;
}

namespace {

using gpu::StageKind;

// Length and Resample take and give Curves; Output and Width declare their input with strandsPort
// instead.
PortSpec curvesPort(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }
PortSpec strandsPort(const char* name) { return PortSpec{name, PortType::Strands, false, ValueKind::Any}; }

// Null when the context holds no scalp. Callers pass only the raw pointer on, so they must keep
// the returned owner alive until the run ends.
std::shared_ptr<const ScalpMesh> sharedScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// What an incremental run patches: the input's changes and the previous
// output of the same layout.
struct Patch {
    // Borrowed from the IncrementalInputs, which must outlive the patch; the previous output is
    // held by a shared pointer.
    const StrandChanges* changes = nullptr;
    std::shared_ptr<const StrandSet> previous;
};

// False when input 0 has no change record or the previous output cannot be reused for these
// strands. The node then declines, and the work has to be done by evaluate().
bool patchable(const IncrementalInputs& incremental, const StrandSet& strands, Patch& patch) {
    patch.changes = incremental.changesOf(0);
    if (!patch.changes) return false;
    patch.previous = reusableOutput(incremental.previous, strands);
    return patch.previous != nullptr;
}

// Length -------------------------------------------------------------------------

bool runLength(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
               IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    // Serves both entry points: a null incremental means a full run, which returns true once done.
    // An incremental run returns false when it cannot patch.
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Length");
    const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
    // The stage reads the parameters itself. These two fields are prepared here to answer
    // isUniform() below, which decides whether a patch is allowed.
    ScalarField keep(params, "keep", scalp.get(), nullptr);
    keep.prepare(*strands);
    ScalarField fraction(params, "fraction", scalp.get(), nullptr);
    fraction.prepare(*strands);

    if (incremental) {
        Patch patch;
        if (!changes || !patchable(*incremental, *strands, patch)) return false;
        // A value of the whole set (longest) changes every strand's.
        if (!keep.isUniform() || !fraction.isUniform()) return false;
        *changes = *patch.changes;
        // No strand of the input changed, so the previous output still holds and goes on without a
        // copy.
        if (patch.changes->strands.empty()) {
            out = NodeValue{patch.previous};
            return true;
        }
        auto copy = std::make_shared<StrandSet>(*strands);
        // Has to come before the stage: it puts the previous, already trimmed points in the copy,
        // and the stage then rewrites only the listed strands. Without it the strands not listed
        // would show the untrimmed input.
        adoptPreviousPositions(*copy, patch.previous, *incremental);
        gpu::runStageOnSelection(StageKind::Length, params, strands, patch.changes->strands, scalp.get(), *copy,
                                 gpu::StageInputs{});
        out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
        return true;
    }
    out = NodeValue{gpu::runStageOnCopy(StageKind::Length, params, strands, scalp.get(), gpu::StageInputs{})};
    return true;
}

class LengthOp final : public Operator {
public:
    std::string typeName() const override { return "Length"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }

    // The defaults trim nothing: keep 1 is the whole length, and randomness 0 turns the random
    // trim off whatever fraction says.
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("keep", ParamValue{1.0},
                      "Share of each strand's length kept from the root, 0-1 (mappable; to lengthen, Transform's "
                      "scale)",
                      "fraction")
                .range(0, 1),
            ParamSpec("fraction", ParamValue{1.0}, "Share of the strands trimmed at random, 0-1 (mappable)", "fraction")
                .softRange(0, 1),
            ParamSpec("randomness", ParamValue{0.0},
                      "The most share of its kept length a strand trimmed at random loses, 0-1: each loses up to this "
                      "(0: no random trim)",
                      "fraction")
                .range(0, 1),
            ParamSpec("seed", ParamValue{int64_t{0}}, "Random seed").notAnimatable().asAdvanced(),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        // The returned flag can be ignored, because without an incremental run runLength has no
        // path that declines.
        runLength(params(), context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return incremental && runLength(params(), context, inputs, incremental, out, &changes);
    }
};

// Output -------------------------------------------------------------------------

class OutputOp final : public Operator {
public:
    std::string typeName() const override { return "Output"; }
    std::vector<PortSpec> inputs() const override { return {strandsPort("strands")}; }
    std::string role() const override { return "utility"; }

    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        // Passes on the very set it was given, so the graph's result shares its data with the node
        // before it.
        return NodeValue{requireStrands(inputs, "Output")};
    }
};

// Resample -------------------------------------------------------------------------

enum class ResampleMode { Even, Length, Curvature };

// Any other text throws. resampleIncremental declines unknown modes instead of throwing, which
// leaves the error to the full run.
ResampleMode resampleMode(const ParamSet& params) {
    const std::string mode = params.getText("mode", "");
    if (mode == "even") return ResampleMode::Even;
    if (mode == "length") return ResampleMode::Length;
    if (mode == "curvature") return ResampleMode::Curvature;
    throw GraphError("Resample: mode must be even, length or curvature");
}

// The fewest and most segments a strand may get, from the counted strands.
struct SegmentRange {
    // Both are counted in segments, one less than points. segmentRange keeps 1 <= low <= top.
    uint64_t top = 0;
    uint64_t low = 0;
};

// Without a preview channel every strand counts. With one, a strand needs a value of at least 0.5,
// so strands past the channel's end and NaN values are left out.
bool counted(const std::vector<float>* preview, std::size_t i) {
    return !preview || (i < preview->size() && (*preview)[i] >= 0.5f);
}

SegmentRange segmentRange(const ParamSet& params, const StrandSet& strands, int64_t segments) {
    const std::vector<float>* preview = strands.strandChannel("_preview");
    // Starts at 2 so that top is at least one segment, even when no strand counts.
    std::size_t maxPoints = 2;
    for (std::size_t i = 0; i < strands.strandCount(); ++i)
        if (counted(preview, i)) maxPoints = std::max(maxPoints, strands.strandPointCount(i));
    SegmentRange range;
    // With segments 0 the limit comes from the counted strand with the most points, up to 1024: 25
    // points give a top of 24.
    range.top = segments >= 1 ? static_cast<uint64_t>(segments) : std::min<uint64_t>(maxPoints - 1, 1024);
    const int64_t minSeg = params.getInt("minSegments", 0);
    // A minimum above top gives way to top. Segments 16 with a minimum of 3 give 3 to 16, while
    // segments 2 with the same minimum give 2 to 2.
    range.low = static_cast<int64_t>(range.top) < minSeg ? range.top : (minSeg > 0 ? static_cast<uint64_t>(minSeg) : 1);
    return range;
}

// Compares as signed numbers, so a negative q becomes low instead of wrapping round to a huge
// count.
uint64_t clampSegments(int64_t q, const SegmentRange& range) {
    if (q > static_cast<int64_t>(range.top)) return range.top;
    if (q < static_cast<int64_t>(range.low)) return range.low;
    return static_cast<uint64_t>(q);
}

// Sum of the strand's bends in radians. The buffer is per thread because the parallel measuring
// loop calls this. A NaN angle makes the whole sum NaN, which curvatureCount expects.
float totalTurning(const StrandSet& strands, std::size_t i) {
    thread_local std::vector<float> angles;
    turningAngles(strands.strandPoints(i), strands.strandPointCount(i), angles);
    float sum = 0.0f;
    for (float a : angles) sum += a;
    return sum;
}

// A strand with no point or just one has length 0, as the loop never starts.
float polylineLength(const StrandSet& strands, std::size_t i) {
    const Vec3f* p = strands.strandPoints(i);
    float total = 0.0f;
    for (std::size_t k = 1; k < strands.strandPointCount(i); ++k) total += (p[k] - p[k - 1]).length();
    return total;
}

// A NaN turning (a strand with non-finite points) gets the fewest segments
// instead of an undefined conversion.
uint64_t curvatureCount(float turning, float maxAngle, const SegmentRange& range) {
    // Turning 3.2 at 15 degrees (0.2618) per segment is 12.2, rounded up to 13 segments, hence 14
    // points if the range allows it.
    const float q = std::ceil(turning / maxAngle);
    if (!(q == q)) return range.low + 1;
    // Capped before the cast, since converting a float too large for the integer is undefined. An
    // infinite quotient thus ends at the top of the range.
    return clampSegments(static_cast<int64_t>(std::min(q, 1e6f)), range) + 1;
}

// Rounds the reference length to steps of 1/230 of a decade, about 1 percent, so small changes in
// the strands' lengths tend to leave the counts alone: 2.00 and 1.99 both become 1.995. The
// rounding is done with the groom scale divided out, so scaling a groom does not move it to
// another step. A value that cannot be rounded comes back unchanged.
float snappedReference(float reference, double groomScale) {
    // Needs p above 0 for the logarithm; both callers check that first.
    auto snap = [](double p) { return std::pow(10.0, std::round(std::log10(p) * 230.0) / 230.0); };
    const double g = groomScale;
    if (std::isfinite(g) && g > 0.0 && g != 1.0) {
        const double p = static_cast<double>(reference) / g;
        if (std::isfinite(p) && p > 0.0) return static_cast<float>(snap(p) * g);
        return reference;
    }
    if (std::isfinite(reference) && reference > 0.0f) return static_cast<float>(snap(reference));
    return reference;
}

// Only ever raises a count: a strand with braidId 0 or more that has 40 points keeps 40 when 17
// are asked for, and gets 60 when 60 are.
void keepBraidPoints(const StrandSet& strands, std::vector<uint64_t>& counts) {
    const std::vector<float>* braid = strands.strandChannel("braidId");
    if (!braid) return;
    for (std::size_t i = 0; i < counts.size() && i < braid->size(); ++i)
        if ((*braid)[i] >= 0.0f) counts[i] = std::max<uint64_t>(counts[i], strands.strandPointCount(i));
}

// Degrees to radians, the unit turningAngles works in: 15 becomes about 0.2618.
float curvatureMaxAngle(const ParamSet& params) { return params.getFloat("maxAngle", 0.0) * 0.017453292f; }

NodeValue resampleFull(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Resample");
    const int64_t segments = params.getInt("segments", 0);
    const ResampleMode mode = resampleMode(params);
    const std::size_t n = strands->strandCount();
    // Nothing to do, so the input set itself is returned. resampleIncremental recognises this case
    // by comparing pointers.
    if ((segments == 0 && mode == ResampleMode::Even) || n == 0) return NodeValue{strands};
    // This is the final answer for even mode, before braids; the other two modes replace every
    // entry below.
    std::vector<uint64_t> counts(n, static_cast<uint64_t>(segments) + 1);
    if (mode != ResampleMode::Even) {
        std::vector<float> measure(n, 0.0f);
        // Each worker writes only its own entry of measure, so no lock is needed.
        parallelRange(
            0, n,
            [&](std::size_t i) {
                measure[i] = mode == ResampleMode::Length ? polylineLength(*strands, i) : totalTurning(*strands, i);
            },
            256);
        const SegmentRange range = segmentRange(params, *strands, segments);
        if (mode == ResampleMode::Length) {
            const std::vector<float>* preview = strands->strandChannel("_preview");
            std::vector<float> lengths;
            for (std::size_t i = 0; i < n; ++i)
                // A NaN length has no place in the order the selection needs.
                if (counted(preview, i) && !std::isnan(measure[i])) lengths.push_back(measure[i]);
            // With no usable length there would be nothing to select from; a single 1 keeps the
            // index below valid.
            if (lengths.empty()) lengths.push_back(1.0f);
            const std::size_t count = lengths.size();
            // The reference is the length about 95 percent of the way up, not the longest, so a
            // few very long strands do not cost the others their points. Of 30 lengths it is index
            // 28, the second longest; of 10 it is index 9, the longest. The minimum guards the
            // index against float rounding.
            const std::size_t at =
                std::min(static_cast<std::size_t>(std::floor(0.95f * static_cast<float>(count))), count - 1);
            std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(at), lengths.end());
            float reference = lengths[at];
            // Keeps the division below away from zero when the strands have no length.
            if (reference < 1e-9f) reference = 1e-9f;
            reference = snappedReference(reference, context.groomScale);
            const float top = static_cast<float>(range.top);
            for (std::size_t i = 0; i < n; ++i) {
                // Segments in proportion to length: with top 16 and reference 2.0, a strand 1.0
                // long gets 8 segments, so 9 points. Strands longer than the reference are held at
                // top.
                const float q = top * measure[i] / reference;
                // lroundf of a NaN or huge value is unspecified: the fewest segments.
                counts[i] =
                    std::isfinite(q) && std::fabs(q) < 1e9f ? clampSegments(std::lroundf(q), range) + 1 : range.low + 1;
            }
        } else {
            const float maxAngle = curvatureMaxAngle(params);
            for (std::size_t i = 0; i < n; ++i) counts[i] = curvatureCount(measure[i], maxAngle, range);
        }
    }
    // After the counts of every mode, and before the test for unchanged counts, which has to see
    // the final numbers.
    keepBraidPoints(*strands, counts);
    // When no count changes, even and length mode would only copy each strand, so the input is
    // returned. Curvature mode still moves the points and has to run.
    if (mode != ResampleMode::Curvature) {
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) same = strands->strandPointCount(i) == counts[i];
        if (same) return NodeValue{strands};
    }
    return NodeValue{
        std::shared_ptr<const StrandSet>(resampleStrands(*strands, counts, mode == ResampleMode::Curvature))};
}

// Redoes only the listed strands in a copy of the previous output. That works only while the
// listed strands keep their point counts, because one different count would shift the range of
// every strand after it. Each false return before the copy is a case where that cannot be shown,
// and it leaves out and changes untouched.
bool resampleIncremental(const ParamSet& params, const std::vector<NodeValue>& inputs, IncrementalInputs& incremental,
                         NodeValue& out, StrandChanges& changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Resample");
    const int64_t segments = params.getInt("segments", 0);
    const std::string modeText = params.getText("mode", "");
    // Length mode is left out because its reference depends on all counted strands: one edit could
    // change the count of strands that are not listed.
    if (modeText != "even" && modeText != "curvature") return false;
    const bool curvature = modeText == "curvature";
    const StrandChanges* record = incremental.changesOf(0);
    const std::shared_ptr<const StrandSet> previous = strandsFromValue(&incremental.previous);
    const std::size_t n = strands->strandCount();
    // A previous output that is the input itself came from the shortcut of a full run, so there is
    // no resampled set to patch.
    if (!record || !previous || previous == strands || n == 0 || previous->strandCount() != n) return false;
    if (!curvature && segments == 0) return false;
    const std::vector<uint32_t>& list = record->strands;
    // A strand number beyond the set would index past the arrays below.
    for (uint32_t s : list)
        if (s >= n) return false;
    const std::vector<float>* braid = strands->strandChannel("braidId");
    // The rule of keepBraidPoints for a single strand. The two must agree, or a patch would differ
    // from a full run.
    auto braided = [&](std::size_t i, uint64_t count) {
        return braid && i < braid->size() && (*braid)[i] >= 0.0f
                   ? std::max<uint64_t>(count, strands->strandPointCount(i))
                   : count;
    };
    if (!curvature) {
        bool allMatch = true;
        for (std::size_t i = 0; i < n && allMatch; ++i)
            allMatch = strands->strandPointCount(i) == braided(i, static_cast<uint64_t>(segments) + 1);
        // Here a full run would hand back the input itself, so the patch declines and leaves that
        // to it.
        if (allMatch) return false;
        for (uint32_t s : list)
            if (previous->strandPointCount(s) != braided(s, static_cast<uint64_t>(segments) + 1)) return false;
    } else {
        const SegmentRange range = segmentRange(params, *strands, segments);
        const float maxAngle = curvatureMaxAngle(params);
        // Bytes and not vector<bool>, which packs several flags in one byte that workers would
        // then write at the same time.
        std::vector<uint8_t> match(list.size(), 1);
        auto check = [&](std::size_t k) {
            const std::size_t s = list[k];
            match[k] =
                previous->strandPointCount(s) == braided(s, curvatureCount(totalTurning(*strands, s), maxAngle, range))
                    ? 1
                    : 0;
        };
        if (list.size() > 128)
            parallelRange(0, list.size(), check, 128);
        else
            for (std::size_t k = 0; k < list.size(); ++k) check(k);
        for (uint8_t m : match)
            if (!m) return false;
    }
    if (list.empty()) {
        out = NodeValue{previous};
        changes = *record;
        return true;
    }
    // Starts from the previous output, so strands not listed keep their resampled points. The
    // writes below go to the copy, and the previous set stays const.
    auto result = std::make_shared<StrandSet>(*previous);
    result->copyPositionsFrom(*previous);
    result->copyWidthsFrom(*previous);
    const bool widths = strands->widths().size() == strands->pointCount();
    std::vector<const std::vector<float>*> sourceChannels;
    for (const std::string& name : strands->pointChannelNames()) {
        if (!result->copyPointChannelFrom(name, *previous)) return false;
        sourceChannels.push_back(strands->pointChannel(name));
    }
    std::vector<std::vector<float>*> targetChannels;
    // A second loop, for the reason given in resampleStrands: the pointers are taken once all the
    // channels are in place.
    for (const std::string& name : strands->pointChannelNames())
        targetChannels.push_back(result->mutablePointChannel(name));
    const std::vector<std::string> strandChannels = strands->strandChannelNames();
    std::vector<std::vector<float>*> strandTargets;
    for (const std::string& name : strandChannels)
        if (!result->copyStrandChannelFrom(name, *previous)) return false;
    for (const std::string& name : strandChannels) strandTargets.push_back(result->mutableStrandChannel(name));
    // With widths to interpolate, the copy must also hold one per point, or the writes would run
    // past its array.
    if (widths && result->widths().size() != result->pointCount()) return false;
    std::vector<float>* targetWidths = &result->mutableWidths();
    // As in resampleStrands, the position array is made ready before the workers start.
    result->mutablePositions();
    auto one = [&](std::size_t k) {
        const std::size_t s = list[k];
        // A strand's single values may have been edited along with its points, so they are taken
        // afresh from the input for the listed strands.
        for (std::size_t c = 0; c < strandChannels.size(); ++c)
            (*strandTargets[c])[s] = (*strands->strandChannel(strandChannels[c]))[s];
        resampleStrandInto(*strands, *result, s, curvature, widths, sourceChannels, targetChannels, targetWidths);
    };
    if (list.size() > 128)
        parallelRange(0, list.size(), one, 128);
    else
        for (std::size_t k = 0; k < list.size(); ++k) one(k);
    out = NodeValue{std::shared_ptr<const StrandSet>(std::move(result))};
    // Resampling keeps the number and order of the strands, so the input's record describes the
    // output as it stands.
    changes = *record;
    return true;
}

class ResampleOp final : public Operator {
public:
    std::string typeName() const override { return "Resample"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec mode("mode", ParamValue{std::string("even")},
                       "even: segments for every strand; curvature: fewer points for render and export, fewer for "
                       "straighter strands, placed where they bend; length: fewer for shorter strands");
        // The same three texts that resampleMode accepts; a new mode has to be added in both
        // places, and considered in resampleIncremental.
        mode.choices = {"even", "curvature", "length"};
        return {
            ParamSpec("segments", ParamValue{int64_t(16)},
                      "Segments per strand (points = segments + 1); every Scatter before it grows its strands with "
                      "them (the most any Resample after it, on the way to the Output, asks for). 0: keep each "
                      "strand's. Braided strands keep the points their weave is drawn with (Braid's resolution)")
                .range(0, 1024)
                .softRange(0, 64)
                .notAnimatable(),
            mode,
            ParamSpec("minSegments", ParamValue{int64_t(3)},
                      "With length or curvature: the fewest segments a strand gets")
                .minimum(1)
                .softRange(1, 16)
                .notAnimatable()
                .activeWhen("mode", {"length", "curvature"}),
            ParamSpec("maxAngle", ParamValue{15.0},
                      "With curvature: about how far (degrees) a strand may turn per segment; smaller keeps curls "
                      "rounder with more points",
                      "angle")
                .minimum(0.5)
                .softRange(1, 45)
                .notAnimatable()
                .activeWhen("mode", {"curvature"}),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        return resampleFull(params(), context, inputs);
    }
    bool evaluateIncremental(const EvalContext&, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                             NodeValue& out, StrandChanges& changes) override {
        // The context is not needed here: only length mode uses its groom scale, and the
        // incremental run declines that mode.
        return incremental && resampleIncremental(params(), inputs, *incremental, out, changes);
    }
};

// Width --------------------------------------------------------------------------

// Feather shafts keep the widths they came with (1 where none came per point).
void restoreRachis(StrandSet& result, const StrandSet& input, const std::vector<float>& rachis, std::size_t strand,
                   bool incomingPerPoint) {
    // Does nothing for strands below 0.5, with a NaN value or past the end of the channel.
    if (strand >= rachis.size() || !(rachis[strand] >= 0.5f)) return;
    // The input's offsets are used to index the result too. This holds because the result starts
    // as a copy of the input and keeps its layout.
    const std::size_t first = input.strandBegin(strand);
    const std::size_t n = input.strandPointCount(strand);
    std::vector<float>& widths = result.mutableWidths();
    for (std::size_t j = 0; j < n; ++j) widths[first + j] = incomingPerPoint ? input.widths()[first + j] : 1.0f;
}

bool runWidth(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
              IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes, std::mutex& nodeMutex) {
    // Like runLength, serves full and incremental runs. Only the widths are new in the output;
    // points and channels are those of the input.
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Width");
    const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
    ScalarField width(params, "width", scalp.get(), nullptr);
    width.prepare(*strands);

    Patch patch;
    if (incremental) {
        if (!changes || !patchable(*incremental, *strands, patch)) return false;
        // A width that varies is left to a full run. Only a uniform one is patched strand by
        // strand.
        if (!width.isUniform()) return false;
        *changes = *patch.changes;
        if (patch.changes->strands.empty()) {
            out = NodeValue{patch.previous};
            return true;
        }
    }
    auto result = std::make_shared<StrandSet>(*strands);
    // Read from the input set, which the stage does not write to.
    const std::vector<float>* rachis = strands->strandChannel("rachis");
    const bool incomingPerPoint = strands->widths().size() == strands->pointCount();
    if (incremental) {
        const std::vector<uint32_t>& list = patch.changes->strands;
        // Brings in the previous widths before the stage runs, so that strands not listed keep
        // theirs. The previous output may give its array away here, which is why the node's mutex
        // goes along.
        takeOrCopyWidths(*result, patch.previous, *incremental, nodeMutex);
        gpu::runStageOnSelection(StageKind::Width, params, strands, list, scalp.get(), *result, gpu::StageInputs{});
        // Must follow the stage, which has just written new widths over the shafts too.
        if (rachis) {
            // Touch the widths once before the loop so that workers share one detached array.
            result->mutableWidths();
            auto restore = [&](std::size_t k) { restoreRachis(*result, *strands, *rachis, list[k], incomingPerPoint); };
            if (list.size() > 128)
                parallelRange(0, list.size(), restore, 128);
            else
                for (std::size_t k = 0; k < list.size(); ++k) restore(k);
        }
    } else {
        // Every point's width is written (the rachis restored from the input):
        // the input's widths are not copied first. The run takes the array
        // for them once it has asked for it.
        gpu::runStageInPlace(StageKind::Width, params, strands, scalp.get(), *result, gpu::StageInputs{});
        if (rachis) {
            // Same reason as in the branch above: the array is settled before the workers write to
            // it.
            result->mutableWidths();
            parallelRange(
                0, strands->strandCount(),
                [&](std::size_t s) { restoreRachis(*result, *strands, *rachis, s, incomingPerPoint); }, 4096);
        }
    }
    out = NodeValue{std::shared_ptr<const StrandSet>(std::move(result))};
    return true;
}

class WidthOp final : public Operator {
public:
    std::string typeName() const override { return "Width"; }
    std::vector<PortSpec> inputs() const override { return {strandsPort("strands")}; }
    std::string role() const override { return "shape"; }

    std::vector<ParamSpec> paramSpecs() const override {
        // Full width at the root and 0.3 of it at the tip: the default width of 0.007 ends at
        // 0.0021.
        Ramp profile;
        profile.keys = {{0.0f, 1.0f}, {1.0f, 0.3f}};
        return {
            ParamSpec("width", ParamValue{0.007},
                      "Width, scene units (mappable, per point: e.g. an expression of t or a point channel)", "width")
                .softRange(0, 0.05),
            ParamSpec("profile", ParamValue{profile}, "Width along the length, root to tip, times width"),
            ParamSpec("randomness", ParamValue{0.0},
                      "Per-strand variation of the width, 0-1: up to that share thinner or thicker", "fraction")
                .range(0, 1),
            ParamSpec("seed", ParamValue{int64_t{0}}, "Random seed").notAnimatable().asAdvanced(),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        // The mutex is passed in both cases, but a full run never takes a previous output's widths
        // and so does not use it.
        runWidth(params(), context, inputs, nullptr, out, nullptr, mutex_);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        // False tells the caller that out is not a result and a full run is needed.
        return incremental && runWidth(params(), context, inputs, incremental, out, &changes, mutex_);
    }

private:
    // Held while the previous output's widths are judged free and moved.
    std::mutex mutex_;
};

}  // namespace

// The name given here is the one create() looks up, and the same text typeName() returns, so the
// two have to change together. The factory makes a new node on each call.
void registerLengthOperator(OperatorRegistry& registry) {
    registry.add(
        "Length",
        OperatorInfo{"shape", "Trims strands to a share of their length.", "trim cut shorten haircut", "", false},
        [] { return std::make_unique<LengthOp>(); });
}

void registerOutputOperator(OperatorRegistry& registry) {
    registry.add("Output",
                 OperatorInfo{"utility", "What the groom shows and renders.", "result render final", "", false},
                 [] { return std::make_unique<OutputOp>(); });
}

void registerResampleOperator(OperatorRegistry& registry) {
    registry.add(
        "Resample",
        OperatorInfo{"shape", "Evens out the points along each strand.", "points segments cvs even", "", false},
        [] { return std::make_unique<ResampleOp>(); });
}

// Each node made here has its own mutex, so two Width nodes do not wait for each other.
void registerWidthOperator(OperatorRegistry& registry) {
    registry.add("Width", OperatorInfo{"shape", "Strand thickness, root to tip.", "thickness radius taper", "", false},
                 [] { return std::make_unique<WidthOp>(); });
}

}  // namespace quorvane
