// Curl: winds strands into helices, waves, zigzags or coils around their own
// smooth course, alone or together by clump. The node adds points where a
// strand has too few a turn for the tolerance and picks the full, in-place or
// selective run; the curling is the look engine's curl stage.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/editable_strands.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

PortSpec curvesPort(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }

// What the tolerance count reads of the params, once per run.
struct CurlDensity {
    // A share of the curl radius, 0 to 1; at 0 no points are ever added.
    double tolerance = 0.0;
    // Upper bound on a strand's segments after cutting, at least 1 so that the division in
    // pointsFor gives a usable limit.
    int64_t maxSegments = 1;
    // Segments needed for one full turn, never below 3.
    int64_t perTurn = 3;
    double highest = 0.0;  // the highest frequency a strand can reach

    explicit CurlDensity(const ParamSet& p) {
        tolerance = std::clamp(p.getNumber("tolerance", 0.5), 0.0, 1.0);
        // std::clamp lets NaN through because its comparisons are false, so it is caught
        // afterwards and switches the added points off.
        if (std::isnan(tolerance)) tolerance = 0.0;
        maxSegments = std::max<int64_t>(1, p.getInt("maxSegments", 256));
        if (tolerance > 0.0) {
            // A segment spanning one nth of a turn strays from the circle by 1 - cos(pi / n) of
            // the radius; solved for n that gives this formula. Tolerance 0.5 gives pi / acos(0.5)
            // = 3, and 0.3 gives 3.95, rounded up to 4. The small subtraction keeps an exact 3
            // from rounding up to 4 through float error.
            const float turn = std::ceil(3.14159265f / std::acos(1.0f - static_cast<float>(tolerance)) - 0.0001f);
            perTurn = std::max<int64_t>(3, static_cast<int64_t>(turn));
            // A zigzag's peaks are lost more easily than a round curl's, so it asks for more: at
            // tolerance 0.5, ceil(2 / 0.5) + 1 = 5 segments a turn instead of 3.
            if (p.getText("shape", "helix") == "zigzag")
                perTurn = std::max<int64_t>(perTurn,
                                            static_cast<int64_t>(std::ceil(2.0f / static_cast<float>(tolerance))) + 1);
        }
        // The profile's largest key stands for the whole strand. Starting from 0 means negative
        // keys are ignored, and a ramp without keys gives a highest frequency of 0, hence no added
        // points.
        float peak = 0.0f;
        Ramp flat;
        flat.keys = {{0.0f, 1.0f}};
        for (const auto& key : p.getRamp("frequencyProfile", flat).keys) peak = std::max(peak, key.second);
        const double spacing = std::clamp(p.getNumber("spacingRandom", 0.0), 0.0, 1.0);
        // Takes every random factor at its upper end, so the count covers the tightest strand.
        // With the defaults: (0.3 * 0.5 + 1) * 0.4 * 1 * 1 = 0.46 turns per unit of length;
        // spacingRandom at 1 would double it to 0.92.
        highest = (std::fabs(p.getNumber("randomness", 0.3)) * 0.5 + 1.0) * std::fabs(p.getNumber("frequency", 0.4)) *
                  static_cast<double>(peak) * (spacing + 1.0);
    }

    // The strand's point count for the tolerance.
    std::size_t pointsFor(const Vec3f* p, std::size_t a) const {
        // Strands of no or one point have no segment to cut, and returning here keeps a - 1 from
        // wrapping around at 0.
        if (!(tolerance > 0.0) || a <= 1) return a;
        const int64_t d = static_cast<int64_t>(a - 1);
        // A strand already at the limit keeps its points; the limit bounds what is added and never
        // thins a strand.
        if (d >= maxSegments) return a;
        float longest = 0.0f;
        // Each segment is cut into the same number of pieces, so the longest one decides. A NaN
        // length loses the comparison in std::max and is passed over.
        for (std::size_t i = 1; i < a; ++i) longest = std::max(longest, (p[i] - p[i - 1]).length());
        // Turns along the longest segment times segments per turn. At 0.46 turns per unit, 5 units
        // and 3 a turn this is 6.9, so 7 steps; the subtraction absorbs float error just above a
        // whole number.
        const float steps = std::ceil(static_cast<float>(highest) * longest * static_cast<float>(perTurn) - 0.001f);
        // Capped as a float: NaN points add nothing, a huge frequency a million steps.
        if (!(steps > 1.0f)) return a;
        // The cap comes before the conversion because a float too large for int64_t has no defined
        // integer value.
        const int64_t k = static_cast<int64_t>(std::min(steps, 1.0e6f));
        // Integer division keeps d * m within maxSegments. Ten segments needing 7 steps become 70,
        // or 71 points; 100 segments under a limit of 256 get at most 2 steps each; 200 segments
        // get 1, which leaves the strand as it is.
        const int64_t m = std::min(maxSegments / d, k);
        return m > 1 ? static_cast<std::size_t>(d * m + 1) : a;
    }
};

// Runs body once for each index, in parallel only when there are more than grain of them. The body
// must therefore write nothing but its own index's data, in no assumed order.
template <typename Body>
void forEach(std::size_t n, std::size_t grain, const Body& body) {
    if (n > grain)
        parallelRange(0, n, body, grain);
    else
        for (std::size_t i = 0; i < n; ++i) body(i);
}

// Direction from a to b, with the distance returned through length. Coinciding points give a
// default vector instead of a division by zero.
Vec3f unitSecant(const Vec3f& a, const Vec3f& b, float& length) {
    const Vec3f d = b - a;
    length = d.length();
    return length == 0.0f ? Vec3f() : d * (1.0f / length);
}

// The smooth curve's slopes, as the curl stage's axis has them.
void curveTangents(const Vec3f* p, std::size_t n, std::vector<Vec3f>& s, std::vector<float>& L, std::vector<Vec3f>& T) {
    // Needs at least two points. The three vectors are the caller's scratch buffers and may hold
    // an earlier strand's values; each entry is overwritten below.
    s.resize(n - 1);
    L.resize(n - 1);
    T.resize(n);
    for (std::size_t i = 0; i + 1 < n; ++i) s[i] = unitSecant(p[i], p[i + 1], L[i]);
    // Two points make a straight line, and the end formula below would read a second segment that
    // does not exist.
    if (n == 2) {
        T[0] = T[1] = s[0];
        return;
    }
    // End slope of the parabola through the three outermost points: the end segment's direction,
    // pushed further away from its neighbour's. With equal lengths that is own plus half of own
    // minus other.
    const auto end = [](const Vec3f& own, const Vec3f& other, float l0, float l1) {
        const float w = l0 + l1;
        return w == 0.0f ? own : own + (own - other) * (l0 / w);
    };
    T[0] = end(s[0], s[1], L[0], L[1]);
    for (std::size_t j = 1; j + 1 < n; ++j) {
        const float w = L[j - 1] + L[j];
        // Each direction is weighted by the other segment's length, so the shorter one counts
        // more: lengths 1 and 3 give three quarters of the first and one quarter of the second.
        // Three coinciding points give no slope.
        T[j] = w == 0.0f ? Vec3f() : (s[j - 1] * L[j] + s[j] * L[j - 1]) * (1.0f / w);
    }
    T[n - 1] = end(s[n - 2], s[n - 3], L[n - 2], L[n - 3]);
}

// The strands (the listed ones, in list order) with the new counts, cut
// evenly along their smooth curve; widths and point channels follow linearly.
std::shared_ptr<StrandSet> resampledForCurl(const StrandSet& source, const std::vector<std::size_t>& counts,
                                            const std::vector<uint32_t>* list) {
    // Counts are indexed by output strand, not source strand: with a list, entry k belongs to
    // source strand list[k], and from does that translation throughout.
    const std::size_t n = list ? list->size() : source.strandCount();
    const auto from = [&](std::size_t k) -> std::size_t { return list ? (*list)[k] : k; };
    auto out = std::make_shared<StrandSet>();
    // Fixes each output strand's range of points first; everything below writes into arrays laid
    // out by these counts.
    out->resize(counts);
    {
        // Ids and roots move with their strands, so a strand in the subset is still the same
        // strand to whatever identifies it by them.
        std::vector<uint64_t>& ids = out->mutableIds();
        std::vector<StrandRoot>& roots = out->mutableRoots();
        for (std::size_t k = 0; k < n; ++k) {
            ids[k] = source.ids()[from(k)];
            roots[k] = source.roots()[from(k)];
        }
    }
    const std::vector<std::string> pointNames = source.pointChannelNames();
    std::vector<const std::vector<float>*> sourceChannels;
    for (const std::string& name : pointNames) {
        out->addPointChannel(name, source.pointChannelDefault(name).value_or(0.0f));
        sourceChannels.push_back(source.pointChannel(name));
    }
    // Taken once every channel exists: adding one may move the others.
    std::vector<std::vector<float>*> targetChannels;
    for (const std::string& name : pointNames) targetChannels.push_back(out->mutablePointChannel(name));
    for (const std::string& name : source.strandChannelNames()) {
        std::vector<float>& values = out->addStrandChannel(name, source.strandChannelDefault(name).value_or(0.0f));
        const std::vector<float>& in = *source.strandChannel(name);
        // A source channel shorter than the strand list leaves the channel's default in place.
        for (std::size_t k = 0; k < n; ++k) values[k] = from(k) < in.size() ? in[from(k)] : values[k];
    }
    // Widths are carried over only when there is one for each point; otherwise the output's are
    // left untouched.
    const bool widths = source.widths().size() == source.pointCount();
    std::vector<float>* targetWidths = widths ? &out->mutableWidths() : nullptr;
    // Taken once before the parallel loop. The strands then write to separate ranges of the same
    // array, so no locking is needed.
    std::vector<Vec3f>& positions = out->mutablePositions();
    // Source value i lands at i * k and the k - 1 places after it are blended toward value i + 1.
    // Widths 1 and 3 with k = 4 give 1, 1.5, 2, 2.5, and then the 3 of the next point.
    const auto lerpInto = [&](std::size_t srcBegin, std::size_t dstBegin, std::size_t srcN, std::size_t k) {
        const auto one = [&](const std::vector<float>& a, std::vector<float>& b) {
            for (std::size_t i = 0; i + 1 < srcN; ++i)
                for (std::size_t j = 0; j < k; ++j)
                    b[dstBegin + i * k + j] = a[srcBegin + i] + (a[srcBegin + i + 1] - a[srcBegin + i]) *
                                                                    (static_cast<float>(j) / static_cast<float>(k));
            // The loop fills forward from each segment's start, so the final point needs its own
            // write.
            b[dstBegin + (srcN - 1) * k] = a[srcBegin + srcN - 1];
        };
        if (targetWidths) one(source.widths(), *targetWidths);
        for (std::size_t c = 0; c < sourceChannels.size(); ++c) one(*sourceChannels[c], *targetChannels[c]);
    };
    forEach(n, 16, [&](std::size_t k) {
        const std::size_t s = from(k);
        const std::size_t count = source.strandPointCount(s), N = counts[k];
        const Vec3f* p = source.strandPoints(s);
        const std::size_t dst = out->strandBegin(k), src = source.strandBegin(s);
        // Strands that gain nothing are copied exactly. The test for fewer than two points stands
        // before the division, whose divisor would otherwise be 0.
        if (N == count || count < 2 || (N - 1) / (count - 1) == 1) {
            std::copy(p, p + count, positions.begin() + static_cast<std::ptrdiff_t>(dst));
            const auto copyOne = [&](const std::vector<float>& a, std::vector<float>& b) {
                std::copy(a.begin() + static_cast<std::ptrdiff_t>(src),
                          a.begin() + static_cast<std::ptrdiff_t>(src + count),
                          b.begin() + static_cast<std::ptrdiff_t>(dst));
            };
            if (targetWidths) copyOne(source.widths(), *targetWidths);
            for (std::size_t c = 0; c < sourceChannels.size(); ++c) copyOne(*sourceChannels[c], *targetChannels[c]);
            return;
        }
        // Divides without remainder because pointsFor returns d * m + 1: 71 points from 11 give 70
        // / 10 = 7 steps.
        const std::size_t steps = (N - 1) / (count - 1);
        // Scratch space kept by each worker thread between strands, which saves allocations
        // without sharing buffers between parallel bodies.
        thread_local std::vector<Vec3f> secants, tangents;
        thread_local std::vector<float> lengths;
        curveTangents(p, count, secants, lengths, tangents);
        for (std::size_t i = 0; i + 1 < count; ++i) {
            const Vec3f a = p[i], b = p[i + 1];
            const float l = lengths[i];
            for (std::size_t j = 0; j < steps; ++j) {
                Vec3f q = a;
                // At j = 0 the source point is used unchanged, so the incoming points survive
                // exactly and only the ones between are computed.
                if (j > 0) {
                    const float t = static_cast<float>(j) / static_cast<float>(steps);
                    // Cubic Hermite curve between a and b. The slopes are per unit of length,
                    // hence the factor l. Halfway along, it is the midpoint plus l / 8 times the
                    // difference of the two slopes, so a straight run stays straight.
                    q = a + (b - a) * ((3.0f - 2.0f * t) * t * t) + tangents[i] * (l * (1.0f - t) * (1.0f - t) * t) +
                        tangents[i + 1] * (l * t * t * (t - 1.0f));
                }
                positions[dst + i * steps + j] = q;
            }
        }
        positions[dst + N - 1] = p[count - 1];
        lerpInto(src, dst, count, steps);
    });
    // The new set starts out without instances and card layers, so they are handed over here.
    out->setInstances(source.instances());
    for (const auto& layer : source.cardLayers()) out->addCardLayer(layer);
    return out;
}

// An empty width list answers false, so the coil message appears only for widths that are present
// and all equal to 1.
bool allOnes(const std::vector<float>& widths) {
    if (widths.empty()) return false;
    for (float w : widths)
        if (w != 1.0f) return false;
    return true;
}

}  // namespace

// Curls strands in up to two steps: more points where the tolerance asks for them, then the curl
// stage. A full run goes from evaluate through runFull to curlStep. An incremental run either lets
// curlStep redo the changed strands in place, curls them as a separate small set and writes them
// back, or returns false when neither applies. Both routes leave their findings in two atomics
// that note turns into text.
class CurlOp final : public Operator {
public:
    std::string typeName() const override { return "Curl"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "look"; }
    // The same name scalpOf looks up in the context.
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        Ramp flat;
        // A single key of 1 leaves the frequency unscaled along the length; CurlDensity falls back
        // to the same ramp.
        flat.keys = {{0.0f, 1.0f}};
        Ramp profile;
        profile.keys = {{0.0f, 0.0f}, {0.25f, 1.0f}, {1.0f, 1.0f}};
        ParamSpec shape("shape", ParamValue{std::string("helix")},
                        "helix: around the strand; wave: a planar sine; zigzag: sharp planar kinks (kinky hair); coil: "
                        "a tight helix coilWidths strand widths across (coily hair)");
        // These words are compared literally elsewhere: zigzag in CurlDensity, coil in curlStep.
        // Renaming a choice without changing those comparisons would quietly drop its special
        // handling.
        shape.choices = {"helix", "wave", "zigzag", "coil"};
        ParamSpec coherence("coherence", ParamValue{std::string("strand")},
                            "strand: each strand curls on its own; clump: the strands of a clump curl together around "
                            "its middle, with one phase, frequency and plane (ringlets; after a Clump)");
        coherence.choices = {"strand", "clump"};
        // The defaults for frequency, randomness, spacingRandom, tolerance and maxSegments are
        // repeated as fallbacks in CurlDensity, so the two places need to change together.
        return {
            ParamSpec("radius", ParamValue{0.5},
                      "Curl radius, scene units (mappable, per point); a coil's is coilWidths", "length")
                .softRange(0, 2)
                .activeWhen("shape", {"helix", "wave", "zigzag"}),
            ParamSpec("frequency", ParamValue{0.4}, "Turns per unit of length", "perLength").softRange(0, 2),
            ParamSpec("frequencyProfile", ParamValue{flat},
                      "Frequency along the length, root to tip, a share of frequency (the tightest): curls loosening "
                      "or tightening toward the tip"),
            ParamSpec("randomness", ParamValue{0.3}, "Per-strand variation of radius and frequency, 0-1", "fraction")
                .softRange(0, 1),
            ParamSpec("spacingRandom", ParamValue{0.0},
                      "Smooth random variation of the spacing along each strand (each clump's with coherence clump), "
                      "0-1: the frequency varies by up to this share every turn or two",
                      "fraction")
                .softRange(0, 1),
            ParamSpec("profile", ParamValue{profile},
                      "Radius along the length, root to tip (eased in from 0 at the root over the first quarter turn)"),
            shape,
            ParamSpec("coilWidths", ParamValue{3.0},
                      "Coil: its radius in strand widths at each point (the widths the strands carry: put a Width node "
                      "before it)")
                .softRange(0, 10)
                .activeWhen("shape", {"coil"}),
            ParamSpec("phase", ParamValue{0.0}, "Where along a turn every curl starts, in turns (0-1)", "turns")
                .softRange(0, 1)
                .asAdvanced(),
            ParamSpec("phaseRandom", ParamValue{1.0},
                      "How much of a turn each strand's (or clump's) start varies at random, 0-1", "fraction")
                .range(0, 1)
                .asAdvanced(),
            coherence,
            ParamSpec("clumpChannel", ParamValue{std::string("clumpId")},
                      "Coherence clump: the channel naming each strand's clump (Clump writes clumpId)")
                .asAdvanced()
                .readsChannel(false)
                .activeWhen("coherence", {"clump"}),
            ParamSpec("weight", ParamValue{0.0},
                      "How much each part of a curl stretches under the hair hanging below it, 0 or more: its turns "
                      "spread apart where more turns hang below them along weightDirection (loose at the root, tight "
                      "at the tip; long ringlets more than short curls, hair lying across it or pointing up barely), "
                      "each turn keeping its length, so the radius narrows (an overstretched curl goes straight). 0: "
                      "none; 1: 10 turns hanging straight below a point double its spacing")
                .range(0, 10)
                .softRange(0, 2),
            ParamSpec("weightDirection", ParamValue{Vec3f(0.0f, -1.0f, 0.0f)},
                      "The way the weight pulls (world space): curls stretch where the strands hang along it")
                .asAdvanced()
                .asWorldDirection(),
            ParamSpec("tolerance", ParamValue{0.5},
                      "How far a straight segment may stray from the round curl, a share of its radius: where the "
                      "points coming in are too few a turn for it, Curl cuts each segment evenly along the smooth "
                      "strand first (0.5: 3 a turn, so no curl aliases into another; 0.3: 4; 0.1: 7; 0.03: 13; a "
                      "zigzag more than 2 / tolerance, keeping its kinks' peaks). 0: only the points coming in. Points "
                      "added take the GPU preview off this node: more Resample segments keep it",
                      "fraction")
                .range(0, 1)
                .softRange(0, 0.5)
                .asAdvanced()
                .notAnimatable(),
            ParamSpec("maxSegments", ParamValue{int64_t(256)},
                      "The most segments a strand may have with the points Curl adds")
                .range(1, 4096)
                .softRange(16, 1024)
                .asAdvanced()
                .notAnimatable(),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").asAdvanced().notAnimatable(),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        runFull(context, inputs, out);
        return out;
    }

    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        // Returning false, here and below, means that no result was written to out and the
        // incremental route does not apply.
        if (!incremental) return false;
        const StrandChanges* record = incremental->changesOf(0);
        const std::shared_ptr<const StrandSet> in = requireStrands(inputs, "Curl");
        const std::shared_ptr<const StrandSet> previous = strandsFromValue(&incremental->previous);
        // The record's strand numbers index both the input and the previous result, which works
        // only while the two have the same number of strands.
        if (!record || !previous || previous->strandCount() != in->strandCount()) return false;
        const CurlDensity density(params());
        const std::vector<uint32_t>& list = record->strands;
        std::vector<std::size_t> counts(list.size());
        // Bytes rather than vector<bool>, whose packed bits would make neighbouring parallel
        // writes collide.
        std::vector<uint8_t> differs(list.size(), 0);
        forEach(list.size(), 256, [&](std::size_t k) {
            const uint32_t s = list[k];
            counts[k] = density.pointsFor(in->strandPoints(s), in->strandPointCount(s));
            // The changed strand must need as many points as it has in the previous result. Any
            // other count would shift the points of the strands after it, so a single difference
            // gives up the incremental run.
            differs[k] = counts[k] != previous->strandPointCount(s);
        });
        for (uint8_t d : differs)
            if (d) return false;
        // Equal totals mean the previous result holds no added points, so the input can be curled
        // in place without resampling.
        if (previous->pointCount() == in->pointCount()) return curlStep(context, inputs, incremental, out, &changes);
        // The strands carry points added for the tolerance: curl the listed ones alone.
        if (params().getText("coherence", "strand") == "clump") return false;
        // The subset numbers its strands anew, so a radius fed by an input or an expression is not
        // taken down this route. Clump coherence was turned away just above because a clump's
        // middle depends on strands outside the list.
        const std::shared_ptr<const ScalpMesh> scalp = scalpOf(context);
        ScalarField radius(params(), "radius", scalp.get(), nullptr);
        if (radius.input || (radius.mapped && radius.source == MapRef::Source::Expression)) return false;
        // Nothing changed, so the previous result itself is handed on without a copy.
        if (list.empty()) {
            changes = *record;
            out = NodeValue{previous};
            return true;
        }
        // Strand k of the subset is strand list[k] of the input; writeStrandsAt below uses the
        // same list to put them back.
        std::shared_ptr<const StrandSet> subset = resampledForCurl(*in, counts, &list);
        std::vector<NodeValue> subInputs = inputs;
        subInputs[0] = NodeValue{subset};
        NodeValue curled;
        // With no incremental inputs this is a full run over the small set, which returns true or
        // throws, so its result is not tested.
        curlStep(context, subInputs, nullptr, curled, nullptr);
        // Starts from the previous result so the unlisted strands keep their finished curls. The
        // listed ones fit back into their places because their point counts were checked above.
        std::shared_ptr<StrandSet> result = editableStrandsCopy(previous, *incremental);
        writeStrandsAt(*result, *strandsFromValue(&curled), list);
        changes = *record;
        out = NodeValue{std::shared_ptr<const StrandSet>(std::move(result))};
        return true;
    }

    // Joins up to two remarks with a semicolon and returns an empty text when there is nothing to
    // say.
    std::string note(const EvalContext&) const override {
        std::string text;
        if (coilWidthsUnset_.load())
            text = "coil reads the strands' widths, and these have none set (1 everywhere): put a Width node before it";
        // Loaded once, so the number shown and the choice between strand and strands agree even if
        // an evaluation stores a new value meanwhile.
        const uint64_t given = strandsGivenPoints_.load();
        if (given > 0) {
            if (!text.empty()) text += "; ";
            text += "added points to " + std::to_string(given) + (given == 1 ? " strand" : " strands") +
                    " too few a turn for the tolerance (more Resample segments keep the GPU preview)";
        }
        return text;
    }

private:
    // Gives null when the context has no scalp entry; the callers pass that null on.
    static std::shared_ptr<const ScalpMesh> scalpOf(const EvalContext& context) {
        const ExternalInputs::Entry* entry = context.external("scalp");
        return entry ? scalpFromValue(&entry->value) : nullptr;
    }

    void runFull(const EvalContext& context, const std::vector<NodeValue>& inputs, NodeValue& out) {
        const std::shared_ptr<const StrandSet> in = requireStrands(inputs, "Curl");
        const CurlDensity density(params());
        const std::size_t n = in->strandCount();
        std::vector<std::size_t> counts(n);
        forEach(n, 256,
                [&](std::size_t s) { counts[s] = density.pointsFor(in->strandPoints(s), in->strandPointCount(s)); });
        uint64_t grown = 0;
        // Adds 1 for each strand that gains points, so it counts strands and not points.
        for (std::size_t s = 0; s < n; ++s) grown += counts[s] > in->strandPointCount(s);
        // When no strand needs points the original inputs go straight to the stage, which saves
        // building a second strand set.
        if (grown == 0) {
            strandsGivenPoints_.store(0);
            curlStep(context, inputs, nullptr, out, nullptr);
            return;
        }
        // Only the strands slot is replaced in the copied list; the caller's inputs stay as they
        // were.
        std::vector<NodeValue> resampled = inputs;
        resampled[0] = NodeValue{std::shared_ptr<const StrandSet>(resampledForCurl(*in, counts, nullptr))};
        curlStep(context, resampled, nullptr, out, nullptr);
        // Stored after the run, since curlStep throws when the clump channel is missing and the
        // count should describe a run that finished.
        strandsGivenPoints_.store(grown);
    }

    // Runs the curl stage on strands whose points are already settled. With incremental inputs it
    // may return false without touching out; without them it returns true or throws, and changes
    // may then be null.
    bool curlStep(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                  NodeValue& out, StrandChanges* changes) {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Curl");
        const std::shared_ptr<const ScalpMesh> scalp = scalpOf(context);
        ScalarField radius(params(), "radius", scalp.get(), nullptr);
        radius.prepare(*strands);
        const bool byClump = params().getText("coherence", "strand") == "clump";
        const bool coil = params().getText("shape", "helix") == "coil";
        // Set ahead of the early returns, and cleared again for any shape other than coil.
        coilWidthsUnset_.store(coil && allOnes(strands->widths()));
        if (incremental) {
            const StrandChanges* record = incremental->changesOf(0);
            const std::shared_ptr<const StrandSet> previous = strandsFromValue(&incremental->previous);
            // In-place curling needs a previous result with the same strands and at least as many
            // points, strands that curl independently, and a radius that is uniform. With clump
            // coherence one changed strand would alter its neighbours too.
            if (!record || !changes || !previous || previous->strandCount() != strands->strandCount() ||
                previous->pointCount() < strands->pointCount() || byClump || !radius.isUniform())
                return false;
            if (record->strands.empty()) {
                *changes = *record;
                out = NodeValue{previous};
                return true;
            }
            // Built from the new input so that its channels are current, then given the previous
            // positions, so only the recorded strands have to go through the stage again.
            auto copy = std::make_shared<StrandSet>(*strands);
            adoptPreviousPositions(*copy, previous, *incremental);
            gpu::runStageOnSelection(gpu::StageKind::Curl, params(), strands, record->strands, scalp.get(), *copy,
                                     gpu::StageInputs{});
            *changes = *record;
            out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
            return true;
        }
        gpu::StageInputs stage;
        // Clump data is gathered only for clump coherence; otherwise the stage gets empty inputs.
        if (byClump) {
            const std::string channel = params().getText("clumpChannel", "clumpId");
            stage.curl =
                gpu::curlInputs(*strands, scalp.get(), channel, static_cast<uint64_t>(params().getInt("seed", 0)));
            // No data means the strands could not be grouped, and that stops the run with the
            // channel's name in the message instead of falling back to curling each strand alone.
            if (!stage.curl)
                throw GraphError("Curl: coherence clump needs a Clump before it (no '" + channel +
                                 "' channel to find the clumps)");
        }
        // The input strands are shared and constant, so the stage works on a copy.
        out = NodeValue{gpu::runStageOnCopy(gpu::StageKind::Curl, params(), strands, scalp.get(), std::move(stage))};
        return true;
    }

    // Written by evaluation, read by note from another thread.
    std::atomic<bool> coilWidthsUnset_{false};
    // Strands given extra points by the last full run; 0 when it added none.
    std::atomic<uint64_t> strandsGivenPoints_{0};
};

// The name given here is the one typeName returns, and the factory makes a new CurlOp at each
// call, so the nodes do not share their atomics.
void registerCurlOperator(OperatorRegistry& registry) {
    registry.add("Curl",
                 OperatorInfo{"look", "Helical curls around each strand.", "coil wave helix kinky afro", "", false},
                 [] { return std::make_unique<CurlOp>(); });
}

}  // namespace quorvane
