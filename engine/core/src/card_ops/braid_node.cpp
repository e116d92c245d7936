// Braid: strands rooted near a path's root (or, with feed, near the path
// anywhere along a share of it) are woven along the path in sections. The
// paths are the guides of the "braids" input, or picked among the strands.
// The geometry lives in braid_geometry; this file reads the params, plans the
// point counts, writes the braid channels and feeds strands in.

#include "braid_geometry.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/ops/center_plan.h>
#include <quorvane/graph/editable_strands.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/expr/expression.h>
#include <quorvane/expr/expression_builtins.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/ops/strand_resampling.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_arrays_ask.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

using namespace braid;

// Strands handed to a thread at a time in full passes; the incremental pass uses smaller chunks
// over its list of changed strands.
constexpr std::size_t kGrain = 256;
constexpr std::size_t kIncrementalGrain = 128;
// Braid numbers are given out in blocks of this size, so a Braid downstream of another starts its
// numbers in a fresh block. It is a double because the block arithmetic is done in doubles.
constexpr double kIdBlock = 4194304.0;

// The block of braid numbers after the largest shown upstream braidId. The
// block count is capped as a double: a huge or non-finite upstream id can
// not overflow the integer base.
int32_t braidIdBase(const StrandSet& strands) {
    // A missing channel, or one whose size does not match the strand count, counts as no upstream
    // braids, and numbering starts at 0.
    const std::vector<float>* ids = strands.strandChannel("braidId");
    if (!ids || ids->size() != strands.strandCount()) return 0;
    const std::vector<float>* preview = previewChannel(strands);
    if (preview && preview->size() != strands.strandCount()) preview = nullptr;
    double largest = -1.0;
    for (std::size_t i = 0; i < ids->size(); ++i) {
        // Written as a negated comparison so that a NaN preview value counts as hidden. A NaN id
        // drops out below, since it never compares greater than the largest so far.
        if (preview && !((*preview)[i] >= 0.5f)) continue;
        const double v = std::floor(static_cast<double>((*ids)[i]));
        if (v > largest) largest = v;
    }
    // Stays at -1 when no shown strand carries a number, -1 being the value of an unbraided
    // strand, and the base is then 0.
    if (!(largest >= 0.0)) return 0;
    // This comes to 511 blocks. An upstream maximum of 5 lies in block 0 and gives base 4194304,
    // while an infinite one is held to block 511, whose start still fits int32_t.
    const double maxBlocks = std::floor(static_cast<double>(std::numeric_limits<int32_t>::max()) / kIdBlock);
    const double blocks = std::min(std::floor(largest / kIdBlock) + 1.0, maxBlocks);
    return static_cast<int32_t>(blocks * kIdBlock);
}

float dot3(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A null preview means that all strands are shown. The caller has to drop a channel of the wrong
// size first, as i is not checked here.
bool shown(const std::vector<float>* preview, std::size_t i) { return !preview || (*preview)[i] >= 0.5f; }

// The feed's spatial lookups over one evaluation's paths.
struct FeedIndex {
    // Path number and point number, the point counted from 1 because point 0 belongs to the root
    // lookup.
    std::vector<std::pair<int32_t, int64_t>> samples;
    std::vector<PointIndex> pathIndexes;
    std::unique_ptr<PointIndex> sampleIndex;
    std::unique_ptr<PointIndex> rootIndex;
    std::size_t pathCount = 0;
};

// Gathers the points of each path that may pick up hair, along with full per-path indexes and the
// roots. Relies on paths having at least two points, which prepareBraidPath ensures by returning
// none for shorter input.
FeedIndex buildFeedIndex(const std::vector<BraidPath>& paths, float feedUntil) {
    FeedIndex index;
    std::vector<Vec3f> positions, roots;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const BraidPath& p = paths[i];
        const std::size_t n = p.points.size() - 1;
        // The small addition keeps a product that lands just under a whole number from losing a
        // point. With 64 points, feedUntil 0.5 gives 31.501 and so points 1 to 31; feedUntil 0
        // gives none, leaving the roots as the only way in.
        const double wanted = std::floor(static_cast<double>(n) * static_cast<double>(feedUntil) + 0.001);
        // The limit is applied while still a double, because converting a value too large for
        // size_t is undefined.
        const std::size_t K =
            wanted <= 0.0 ? 0 : std::min<std::size_t>(n, static_cast<std::size_t>(std::min(wanted, double(n))));
        // Starts at 1 so that hair near the path's start is judged by the root's region, not by
        // the feed distance.
        for (std::size_t k = 1; k <= K; ++k) {
            index.samples.emplace_back(static_cast<int32_t>(i), static_cast<int64_t>(k));
            positions.push_back(p.points[k]);
        }
        // Covers the entire path, not just the share that feeds: once a strand has been given a
        // path, it may be caught at any point of it.
        index.pathIndexes.emplace_back(p.points);
        roots.push_back(p.rootPosition);
    }
    index.sampleIndex = std::make_unique<PointIndex>(std::move(positions));
    index.rootIndex = std::make_unique<PointIndex>(std::move(roots));
    index.pathCount = paths.size();
    return index;
}

// Where and how one strand enters its braid. Arc lengths here are of two kinds: joinArc is
// measured along the path, while catchArc, blendStart and blendEnd are measured along the strand
// after its scaling by share.
struct FeedAssignment {
    // Stays -1 for a strand that is left as it was; the other fields then carry no meaning.
    int32_t path = -1;
    // The path point where the strand joins, which also picks the frame and, for feed growth, the
    // counter that the strand adds to.
    int64_t sample = 0;
    float joinArc = 0.0f;
    float catchArc = 0.0f;
    float blendStart = 0.0f;
    float blendEnd = 0.0f;
    // Scales the strand's arc length so that it ends with the path; 1 keeps its full length. It
    // does not go above 1, so strands are not stretched.
    float share = 1.0f;
    bool fromAfar = false;
    // Records how the strand was picked up, by the root region or along the path, and is not
    // changed when the catch moves sample further on.
    bool atRoot = false;
    float strandLength = 0.0f;
    StrandDraws draws;
};

// Decides in three steps: the nearest path sample or root to the strand's first point, then the
// strand's first point that touches the braid, then the blend range and the share. It leaves the
// strand's arc lengths in arc, which braidFedStrand needs, but does not fill arc for strands
// refused early.
FeedAssignment feedAssignment(const BraidSettings& s, const FeedIndex& index, const Vec3f* points, std::size_t count,
                              uint64_t id, std::vector<float>& arc) {
    FeedAssignment a;
    if (count < 2) return a;
    int32_t path = -1;
    int64_t sample = 0;
    float d = std::numeric_limits<float>::infinity();
    float got = 0.0f;
    std::size_t k = index.sampleIndex->nearestOne(points[0], &got);
    // The index returns SIZE_MAX when it has nothing to offer, as with feedUntil 0. The distances
    // it reports are squared, hence the squared limits.
    if (k != SIZE_MAX && got <= s.feedDistanceSquared) {
        path = index.samples[k].first;
        sample = index.samples[k].second;
        d = got;
    }
    k = index.rootIndex->nearestOne(points[0], &got);
    // The root must be strictly nearer than the sample already found, so an exact tie joins along
    // the path.
    if (k != SIZE_MAX && got <= s.regionSquared && got < d) {
        path = static_cast<int32_t>(k);
        sample = 0;
        d = got;
    }
    if (path < 0) return a;
    // The draws depend on the strand's id and the settings, not on its points, so a strand is a
    // stray in the planning pass exactly when it is one in the pass that moves points.
    a.draws = strandDraws(id, s.seed, s.strays, s.sections, s.lobeFill, s.fuzz);
    if (a.draws.stray) return a;
    arc.resize(count);
    arc[0] = 0.0f;
    for (std::size_t j = 1; j < count; ++j) arc[j] = arc[j - 1] + (points[j] - points[j - 1]).length();
    a.strandLength = arc[count - 1];
    const BraidPath& p = s.paths[static_cast<std::size_t>(path)];
    // Just over half the braid's starting width: width 0.12 with a profile of 1 gives 0.072. The
    // 0.1 floor keeps some reach when the profile starts at or near 0.
    const float reach = s.width * 0.6f * std::max(0.1f, s.widthProfile.evaluate(0.0f));
    a.sample = sample;
    a.catchArc = -1.0f;
    const PointIndex& along = index.pathIndexes[static_cast<std::size_t>(path)];
    // Walks from the root outwards and stops at the first point within reach, so the strand enters
    // the braid where it first meets it and not where it comes closest later.
    for (std::size_t j = 0; j < count; ++j) {
        float q = 0.0f;
        const std::size_t near = along.nearestOne(points[j], &q);
        if (near != SIZE_MAX && q <= reach * reach) {
            a.catchArc = arc[j];
            a.sample = static_cast<int64_t>(near);
            break;
        }
    }
    a.atRoot = sample == 0;
    // Points are even in arc length, so the sample number converts directly: point 21 of 64 on a
    // path of length 1 lies at 21/63, or 0.333.
    a.joinArc = static_cast<float>(a.sample) * p.length / static_cast<float>(p.points.size() - 1);
    a.fromAfar = a.catchArc < 0.0f;
    // The floors keep the blend from having zero length when gather is 0 or the strand has no
    // length.
    const float gatherLength = std::max(1e-30f, std::max(1e-4f, s.gather) * a.strandLength);
    if (a.fromAfar) {
        // No point of the strand touches the braid, so it is taken to need the straight distance
        // from its root to the join. d is squared, hence the root. The blend starts at the scalp
        // and lasts at least that far.
        a.catchArc = std::sqrt(d);
        a.blendStart = 0.0f;
        a.blendEnd = std::max(gatherLength, a.catchArc);
    } else {
        // The blend is centred on the catch. For a strand of length 1 caught at 0.3 with gather
        // 0.15 it runs from 0.225 to 0.375.
        a.blendStart = std::max(0.0f, a.catchArc - gatherLength / 2.0f);
        a.blendEnd = a.catchArc + gatherLength / 2.0f;
    }
    if (s.endAtPath) {
        // The path length at which this strand ends. With tail 0.12 and a jitter of 1 it is 0.94
        // of the path; a jitter of 0 reaches the very end.
        const float E = (1.0f - s.tail * 0.5f * a.draws.endJitter) * p.length;
        // A strand that would join at or past its own end has nothing to follow, so a fresh result
        // with path -1 is returned. The negated form also refuses NaN.
        if (!(E > a.joinArc)) return FeedAssignment{};
        // For a strand of length 1 with catchArc 0.1, joinArc 0.5 and an end at 0.94, the length
        // needed is 0.54, so share is 0.54. Its last point then lies 0.44 past the join, which is
        // 0.94 on the path.
        if (a.catchArc + E - a.joinArc < a.strandLength && a.strandLength > 1e-6f)
            a.share = (a.catchArc + E - a.joinArc) / a.strandLength;
    }
    // Set last, so that each earlier return leaves the path at -1 and the strand unbraided.
    a.path = path;
    return a;
}

// Moves a fed strand's points onto the braid in place. arc must hold the lengths feedAssignment
// computed for these same points, and the assignment must have a path.
void braidFedStrand(const BraidSettings& s, const FeedAssignment& a, Vec3f* points, std::size_t count,
                    const std::vector<float>& arc) {
    const BraidPath& p = s.paths[static_cast<std::size_t>(a.path)];
    const std::size_t at = static_cast<std::size_t>(a.sample);
    const Vec3f J = p.points[at];
    const Frame& F = p.frames[at];
    const Vec3f offset = points[0] - J;
    const float w = p.weaveAt(a.joinArc, s.crossingsProfile, s.crossings);
    int32_t section = a.draws.section;
    // Near the root the offset's direction picks the section. A strand fed in along the path goes
    // to the outermost section on its side of the path, and one exactly in the middle keeps the
    // section it drew.
    if (a.atRoot) {
        section = sectionFromOffset(s, offset, F, w, section);
    } else {
        const float c = dot3(offset, F.binormal);
        if (c != 0.0f) section = sectionByRank(s, c > 0.0f ? 1.0f : 0.0f, w);
    }
    // Starts at 1 because the first point is the strand's root and must stay on the scalp.
    for (std::size_t k = 1; k < count; ++k) {
        const float t = arc[k] * a.share;
        // Until the strand reaches its catch the target waits at the join; after that it moves
        // along the path at the strand's own scaled pace.
        const Vec3f target = braidPosition(s, p, std::max(0.0f, t - a.catchArc) + a.joinArc, section, a.draws);
        // For a large catchArc the half gather length can vanish in rounding and leave both edges
        // equal. smoothstep would then have no range to divide by, so the blend becomes a step.
        const float m =
            a.blendStart == a.blendEnd ? (t >= a.blendEnd ? 1.0f : 0.0f) : smoothstep(a.blendStart, a.blendEnd, t);
        points[k] = points[k] * (1.0f - m) + target * m;
        // Just the points in mid-blend are lifted: at 0 a point is still in its own place, and at
        // 1 it belongs to the braid, whose shape must not be bent.
        if (a.fromAfar && s.sweepScalp && m > 0.0f && m < 1.0f) sweepOverScalp(s, points[k], m);
    }
}

// All evaluation goes through run: the full entry points ask for both outputs, and the incremental
// one hands it the previous strands and reuses the previous paths. run is const and keeps its
// state in locals, with the settings gathered into one BraidSettings that the parallel loops read.
class BraidOp final : public Operator {
public:
    std::string typeName() const override { return "Braid"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false}, PortSpec{"braids", PortType::Guides, true}};
    }
    std::vector<PortSpec> outputs() const override {
        return {PortSpec{"out", PortType::Strands, false}, PortSpec{"paths", PortType::Guides, false}};
    }
    std::string role() const override { return "look"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    // braidSection is written by the paths display alone; braided hair gets braidId and braidFlat.
    std::vector<ChannelWrite> channelWrites() const override {
        return {ChannelWrite{"braidId", "", false}, ChannelWrite{"braidFlat", "", false},
                ChannelWrite{"braidSection", "", false}};
    }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec style("style", ParamValue{std::string("three")}, "three, fishtail, rope or cornrow");
        style.choices = {"three", "fishtail", "rope", "cornrow"};
        ParamSpec display("display", ParamValue{std::string("hair")},
                          "hair: the braided strands; paths: each braid's path and its sections' center curves in "
                          "their place, to see the weave");
        display.choices = {"hair", "paths"};
        Ramp crossingsProfile;
        crossingsProfile.keys = {{0.0f, 1.0f}};
        Ramp widthProfile;
        // The braid narrows towards its end: a width of 0.12 comes down to 0.066 at the last key.
        widthProfile.keys = {{0.0f, 1.0f}, {1.0f, 0.55f}};
        const std::vector<std::string> feedOn = {"true"};
        return {
            style,
            ParamSpec("sections", ParamValue{int64_t(0)},
                      "Sections woven, 2-8 (0: the style's own: three for braids and cornrows, two plies for rope; "
                      "fishtail is always two)")
                .range(0, 8)
                .notAnimatable()
                .activeWhen("style", {"three", "rope", "cornrow"}),
            ParamSpec("dutch", ParamValue{false}, "Cross the lobes under instead of over (a raised braid)")
                .activeWhen("style", {"three", "fishtail", "rope"}),
            ParamSpec("depth", ParamValue{1.0},
                      "The braid's thickness out of the scalp against its width: below 1 flatter, above rounder")
                .minimum(0)
                .softRange(0, 2)
                .inGroup("Weave"),
            ParamSpec("phase", ParamValue{0.0}, "Slides the weave along the braid, in repeats (0.5: half a crossing)",
                      "turns")
                .softRange(0, 1)
                .inGroup("Weave")
                .asAdvanced(),
            ParamSpec("crossingsProfile", ParamValue{crossingsProfile},
                      "Crossings along the braid, start to end, times `crossings`")
                .inGroup("Weave"),
            ParamSpec("sectionTwist", ParamValue{0.0},
                      "Turns of each section's hair around its own center per weave repeat (signed)", "turns")
                .softRange(-2, 2)
                .inGroup("Weave")
                .asAdvanced(),
            ParamSpec("resolution", ParamValue{12.0},
                      "Points per weave repeat: a braided strand with fewer gets points added, so the weave is drawn "
                      "smoothly however few points the strands came with (0: their own points)")
                .minimum(0)
                .softRange(0, 32)
                .inGroup("Weave")
                .asAdvanced()
                .notAnimatable(),
            ParamSpec("maxSegments", ParamValue{int64_t(512)},
                      "The most segments a braided strand may have with the points Braid adds")
                .range(1, 4096)
                .inGroup("Weave")
                .asAdvanced()
                .notAnimatable(),
            ParamSpec("width", ParamValue{0.12}, "Braid width at its start, scene units", "length").softRange(0, 0.5),
            ParamSpec("widthProfile", ParamValue{widthProfile}, "Width along the braid, start to end"),
            ParamSpec("crossings", ParamValue{2.5}, "Weave repeats per unit of braid length (tighter: more)",
                      "perLength")
                .softRange(0, 10),
            ParamSpec("lobeFill", ParamValue{0.6}, "How much of a lobe's space its strands fill, 0 to 1", "fraction")
                .range(0, 1)
                .inGroup("Weave")
                .asAdvanced(),
            ParamSpec("region", ParamValue{0.25},
                      "Strands rooted within this distance of a braid's root join it (large: a ponytail's); without "
                      "a braids input, the braids it picks among the strands are about this far apart",
                      "length")
                .softRange(0, 2),
            ParamSpec("feed", ParamValue{false},
                      "Pick up strands all along the path, where they grow (cornrows, French braids)")
                .inGroup("Feed"),
            ParamSpec("feedDistance", ParamValue{0.25},
                      "With feed: strands rooted within this distance of the path join it where they grow", "length")
                .softRange(0, 1)
                .inGroup("Feed")
                .activeWhen("feed", feedOn),
            ParamSpec("feedUntil", ParamValue{1.0},
                      "With feed: pick up strands along this share of the path only; past it the braid hangs free "
                      "(0: only the root region, a ponytail braid)",
                      "fraction")
                .range(0, 1)
                .inGroup("Feed")
                .activeWhen("feed", feedOn),
            ParamSpec("feedGrowth", ParamValue{1.0},
                      "With feed: the braid thickens with the hair it has picked up (1: its width follows the share "
                      "of its hair held so far; 0: widthProfile alone)",
                      "fraction")
                .range(0, 1)
                .inGroup("Feed")
                .activeWhen("feed", feedOn),
            ParamSpec("endAtPath", ParamValue{true},
                      "With feed: strands end where the braid path ends (staggered over the tail) instead of hanging "
                      "on past it")
                .inGroup("Feed")
                .activeWhen("feed", feedOn),
            ParamSpec("alongScalp", ParamValue{true},
                      "Strands drawn in from afar sweep over the scalp into the braid instead of cutting through the "
                      "head")
                .inGroup("Strands")
                .asAdvanced(),
            ParamSpec("gather", ParamValue{0.15}, "Share of the strand spent leaving the scalp into the braid",
                      "fraction")
                .range(0, 0.9)
                .inGroup("Strands"),
            ParamSpec("tail", ParamValue{0.12}, "Share at the end where the lobes let go and the ends fan out",
                      "fraction")
                .range(0, 0.9)
                .inGroup("Strands"),
            ParamSpec("strays", ParamValue{0.03}, "Share of the region's strands left loose", "fraction")
                .range(0, 1)
                .inGroup("Strands"),
            ParamSpec("fuzz", ParamValue{0.02}, "Random wander within the lobes, scene units", "length")
                .softRange(0, 0.1)
                .inGroup("Strands"),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").inGroup("Strands").asAdvanced().notAnimatable(),
            display,
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        return evaluateOutputs(context, inputs).front();
    }

    std::vector<NodeValue> evaluateOutputs(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue strands;
        std::shared_ptr<const GuideSet> paths;
        run(context, inputs, nullptr, strands, nullptr, &paths);
        // The paths output is given an empty set, not a null pointer, so that consumers have
        // something to read.
        return {std::move(strands), NodeValue{paths ? paths : std::make_shared<const GuideSet>()}};
    }

    bool evaluateOutputsIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                                    IncrementalInputs* incremental, std::vector<NodeValue>& out,
                                    std::vector<StrandChanges>& changes) override {
        // Both earlier outputs are needed, the strands to edit and the paths to hand on. Returning
        // false declines the incremental update.
        if (!incremental || incremental->previousOutputs.size() != 2) return false;
        IncrementalInputs single;
        single.previous = incremental->previousOutputs[0];
        single.hasPrevious = true;
        single.inputChanges = incremental->inputChanges;
        NodeValue strands;
        StrandChanges record;
        record.all = true;
        if (!run(context, inputs, &single, strands, &record, nullptr)) return false;
        // The old paths can be handed on because run declines when the braids input has changed or
        // when the paths would be picked among the strands.
        out = {std::move(strands), incremental->previousOutputs[1]};
        changes = {std::move(record), StrandChanges{}};
        return true;
    }

private:
    // Returns false only to decline an incremental update; a full evaluation returns true or
    // throws. changes is written on the incremental route, and pathsOut may be null.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& value, StrandChanges* changes, std::shared_ptr<const GuideSet>* pathsOut) const;
};

bool BraidOp::run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
                  NodeValue& value, StrandChanges* changes, std::shared_ptr<const GuideSet>* pathsOut) const {
    const std::shared_ptr<const StrandSet> in = inputs.empty() ? nullptr : strandsFromValue(&inputs[0]);
    if (!in) throw GraphError("Braid: strands input not connected");
    std::shared_ptr<const GuideSet> braids = inputs.size() > 1 ? guidesFromValue(&inputs[1]) : nullptr;
    const ScalpMesh* scalp = contextScalp(context);
    // Used where there is nothing to braid: the input goes through untouched with an empty paths
    // output. In an incremental update it declines instead.
    const auto passThrough = [&] {
        if (incremental) return false;
        value = NodeValue{in};
        if (pathsOut) *pathsOut = std::make_shared<const GuideSet>();
        return true;
    };

    const ParamSet& P = params();
    const int64_t seed = P.getInt("seed", 0);
    const float region = P.getFloat("region", 0.25);
    bool picked = false;
    if (!braids) {
        // The picked centres depend on the whole set of strands, so a few moved strands could
        // change which ones become paths.
        if (incremental) return false;
        if (!(region > 0.0f) || in->strandCount() == 0) return passThrough();
        const ExternalInputs::Entry* entry = context.external("scalp");
        std::shared_ptr<const ScalpMesh> shared = entry ? scalpFromValue(&entry->value) : nullptr;
        // The picker needs shared ownership of the mesh. If the entry does not hold the very mesh
        // the context reports, the pointer is dropped and no scalp is passed.
        if (shared.get() != scalp) shared.reset();
        const std::vector<std::size_t> centres = centerStrandsForSize(*in, shared, region, static_cast<uint64_t>(seed));
        auto guides = std::make_shared<GuideSet>();
        for (std::size_t s : centres) {
            const Vec3f* p = in->strandPoints(s);
            // The guide takes over the strand's id, so a picked path carries the id of its centre
            // strand, and the numbering below is worked out from these ids.
            Guide& g = guides->addGuide(in->ids()[s], std::vector<Vec3f>(p, p + in->strandPointCount(s)));
            g.root = in->roots()[s];
        }
        braids = std::move(guides);
        picked = true;
    }
    if (braids->guides.empty()) return passThrough();

    BraidSettings s;
    const std::string styleText = P.getText("style", "three");
    if (styleText == "three")
        s.style = kThree;
    else if (styleText == "fishtail")
        s.style = kFishtail;
    else if (styleText == "rope")
        s.style = kRope;
    else if (styleText == "cornrow")
        s.style = kCornrow;
    else
        throw GraphError("Braid: style must be three, fishtail, rope or cornrow");
    const Ramp one = Ramp::constant(1.0f);
    s.sections = braidSectionCount(s.style, P.getInt("sections", 0));
    s.over = P.getBool("dutch", false) ? -1.0f : 1.0f;
    s.depth = P.getFloat("depth", 1.0);
    s.phase = P.getFloat("phase", 0.0);
    s.sectionTwist = P.getFloat("sectionTwist", 0.0);
    s.crossingsProfile = P.getRamp("crossingsProfile", one);
    s.width = P.getFloat("width", 0.12);
    s.widthProfile = P.getRamp("widthProfile", one);
    s.crossings = P.getFloat("crossings", 2.5);
    s.lobeFill = P.getFloat("lobeFill", 0.6);
    s.regionSquared = region * region;
    s.gather = P.getFloat("gather", 0.15);
    s.tail = P.getFloat("tail", 0.12);
    s.strays = P.getFloat("strays", 0.03);
    s.fuzz = P.getFloat("fuzz", 0.02);
    s.seed = seed;
    const float resolution = P.getFloat("resolution", 12.0);
    // Fishtail has a repeat factor of 3, so resolution 12 gives 36 points per repeat. A section
    // twist beyond one turn raises the count in proportion, while a smaller one does not lower it.
    s.pointsPerRepeat = styleRepeatFactor(s.style) * resolution * std::max(std::fabs(s.sectionTwist), 1.0f);
    // At least one segment, so the cap can not reduce a strand to a single point.
    s.maxSegments = std::max<int64_t>(P.getInt("maxSegments", 512), 1);
    const bool feed = P.getBool("feed", false);
    // Without feed these fields keep their defaults and are not used, as the unfed route joins
    // strands by the root region.
    if (feed) {
        const float fd = P.getFloat("feedDistance", 0.25);
        s.feedDistanceSquared = fd * fd;
        s.feedUntil = P.getFloat("feedUntil", 1.0);
        s.endAtPath = P.getBool("endAtPath", true);
    }
    const float feedGrowth = P.getFloat("feedGrowth", 1.0);
    const bool displayPaths = P.getText("display", "hair") == "paths";

    // Comes after the crossings and their profile are set, since preparation integrates them along
    // the path. Guides that give no path are dropped, so from here on a path number may differ
    // from its guide's position.
    for (const Guide& g : braids->guides) {
        std::optional<BraidPath> path =
            prepareBraidPath(g.points.data(), g.points.size(), g.id, g.root, scalp, s.crossingsProfile, s.crossings);
        if (path) s.paths.push_back(std::move(*path));
    }
    if (s.paths.empty()) return passThrough();
    // Must come after the last path is added, because the cells refer to paths by number. Later
    // code changes a path's growth but not its root, so the cells stay valid.
    s.indexPathRoots();

    if (pathsOut) {
        auto set = std::make_shared<GuideSet>();
        // Gives out the resampled points, not the guide's own, so downstream nodes get the path
        // that the weave follows.
        for (const BraidPath& p : s.paths) set->addGuide(p.id, p.points).root = p.root;
        *pathsOut = std::move(set);
    }

    const StrandChanges* record = nullptr;
    std::shared_ptr<const StrandSet> previous;
    if (incremental) {
        record = incremental->changesOf(0);
        previous = strandsFromValue(&incremental->previous);
        // An incremental update needs changes confined to the listed strands. Feed growth counts
        // hair from the whole set, an upstream braidId feeds the number base, and the paths
        // display does not show the strands, so each of these calls for a full evaluation.
        if (!record || !previous || previous->strandCount() != in->strandCount() || feed || displayPaths ||
            !incremental->unchanged(1) || in->strandChannel("braidId"))
            return false;
        // No strand changed, so the previous result is shared as it is, without a copy.
        if (record->strands.empty()) {
            value = NodeValue{previous};
            if (changes) *changes = *record;
            return true;
        }
    }

    const int32_t idBase = braidIdBase(*in);
    std::vector<float> pathNumbers;
    if (picked) {
        std::vector<uint64_t> ids;
        for (const BraidPath& p : s.paths) ids.push_back(p.id);
        pathNumbers = idHashOrder(ids);
    }

    // An empty mesh has no surface to sweep over, so the pointer stays null and the sweeps are
    // skipped.
    if (s.sweepScalp == nullptr && P.getBool("alongScalp", true) && scalp && !scalp->triangles.empty()) {
        s.sweepScalp = scalp;
        // A quarter of the starting width: 0.12 with a profile of 1 lifts by 0.03. The 0.04 floor
        // keeps a positive lift when the profile starts at 0.
        s.sweepLift = s.width * 0.25f * std::max(s.widthProfile.evaluate(0.0f), 0.04f);
    }

    const std::size_t n = in->strandCount();
    // Planned point count per strand, filled in parallel with each thread writing to its own
    // strand's entry.
    std::vector<uint64_t> counts(n);
    if (feed) {
        // The first of two feed passes. It works on the input's points to plan the counts and
        // measure growth; the positions are written in the second pass, after resampling.
        const FeedIndex index = buildFeedIndex(s.paths, s.feedUntil);
        std::vector<FeedAssignment> assigned(n);
        parallelRange(
            0, n,
            [&](std::size_t i) {
                // Kept per thread so that the buffer is reused from strand to strand.
                thread_local std::vector<float> arc;
                const std::size_t c = in->strandPointCount(i);
                FeedAssignment a = feedAssignment(s, index, in->strandPoints(i), c, in->ids()[i], arc);
                counts[i] = c;
                if (a.path >= 0) {
                    const BraidPath& p = s.paths[static_cast<std::size_t>(a.path)];
                    // The part of the strand inside the braid after scaling: with share 0.54,
                    // strand length 1 and catchArc 0.1 it is 0.44. It can not go below 0 when a
                    // strand from afar is shorter than its distance to the path.
                    const float braided = std::max(0.0f, a.share * a.strandLength - a.catchArc);
                    // Taken as a difference along the weave, so a strand that joins where the
                    // crossings are denser gets more repeats, and thus more points, for the same
                    // length.
                    const float repeats = p.weaveAt(a.joinArc + braided, s.crossingsProfile, s.crossings) -
                                          p.weaveAt(a.joinArc, s.crossingsProfile, s.crossings);
                    const float whole = a.share * a.strandLength;
                    // The points are shared out over the whole strand, so the count has to be
                    // raised for the part before the catch. In the example the braided share is
                    // 0.44 / 0.54, about 0.81. A strand of no length uses 1 to avoid dividing by
                    // 0.
                    counts[i] = braidPointCount(s, c, repeats, whole > 0.0f ? braided / whole : 1.0f);
                }
                assigned[i] = a;
            },
            kGrain);
        if (feedGrowth > 0.0f) {
            const std::vector<float>* preview = previewChannel(*in);
            if (preview && preview->size() != n) preview = nullptr;
            // One counter per path point, in doubles. They are filled in a plain loop because many
            // strands may add to the same point.
            std::vector<std::vector<double>> counters(s.paths.size());
            for (std::size_t p = 0; p < s.paths.size(); ++p) counters[p].assign(s.paths[p].points.size(), 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                const FeedAssignment& a = assigned[i];
                if (a.path >= 0 && shown(preview, i))
                    counters[static_cast<std::size_t>(a.path)][static_cast<std::size_t>(a.sample)] += 1.0;
            }
            for (std::size_t p = 0; p < s.paths.size(); ++p) {
                std::vector<double>& c = counters[p];
                // A running sum turns the joins at each point into the hair held up to that point,
                // so the last entry is the path's total.
                for (std::size_t k = 1; k < c.size(); ++k) c[k] += c[k - 1];
                const double T = c.empty() ? 0.0 : c.back();
                // A path that picked up no shown strand keeps an empty growth, which leaves its
                // width to widthProfile.
                if (!(T > 0.0)) continue;
                std::vector<float>& growth = s.paths[p].growth;
                growth.resize(c.size());
                // Hair adds to the cross section's area, so width goes with the square root: a
                // quarter of the hair gives 0.5 at feedGrowth 1 and 0.75 at 0.5. The 0.05 floor
                // keeps the factor at about 0.22 or more at feedGrowth 1, so the start does not
                // shrink to nothing.
                for (std::size_t k = 0; k < c.size(); ++k)
                    growth[k] =
                        (1.0f - feedGrowth) + feedGrowth * std::sqrt(std::max(static_cast<float>(c[k] / T), 0.05f));
            }
        }
    } else {
        parallelRange(
            0, n, [&](std::size_t i) { counts[i] = s.pointCountFor(*in, i); }, kGrain);
    }

    if (displayPaths) {
        // One curve for the centre plus one per section, so a three-section braid shows 4 curves.
        const int32_t K = s.sections + 1;
        // The display keeps at least 12 points per repeat, times the style's factor, even when
        // resolution is 0, so the weave stays readable.
        const float d = std::max(12.0f * styleRepeatFactor(s.style), s.pointsPerRepeat);
        std::vector<std::size_t> layout;
        for (const BraidPath& p : s.paths) {
            std::size_t e = p.points.size();
            if (d > 0.0f && e > 1 && p.totalRepeats > 0.0f) {
                const float steps = std::ceil(d * p.totalRepeats);
                const float cap = static_cast<float>(s.maxSegments);
                // Compared as floats before the conversion, since a huge or infinite step count
                // does not fit an integer. 2.5 repeats at 12 need 31 points, so a path of 64
                // points keeps its 64.
                const int64_t m = steps >= cap ? s.maxSegments : static_cast<int64_t>(steps);
                e = std::max(e, static_cast<std::size_t>(m + 1));
            }
            // The curves of one path lie next to each other, which lets the loop below recover
            // path and curve from q by division and remainder.
            for (int32_t c = 0; c < K; ++c) layout.push_back(e);
        }
        auto out = std::make_shared<StrandSet>();
        out->resize(layout);
        std::vector<float>& ids = out->addStrandChannel("braidId", -1.0f);
        std::vector<float>& flat = out->addStrandChannel("braidFlat", 0.0f);
        std::vector<float>& section = out->addStrandChannel("braidSection", -1.0f);
        const BraidChannels channels{&ids, &flat, idBase, picked ? &pathNumbers : nullptr};
        std::vector<uint64_t>& curveIds = out->mutableIds();
        std::vector<Vec3f>& positions = out->mutablePositions();
        const std::vector<uint64_t>& offsets = out->offsets();
        // All draws at zero, so a curve runs through its lobe's centre with no offset, fan or
        // wander.
        const StrandDraws none{false, 0, {0.0f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        parallelRange(
            0, layout.size(),
            [&](std::size_t q) {
                const std::size_t p = q / static_cast<std::size_t>(K);
                const int32_t c = static_cast<int32_t>(q % static_cast<std::size_t>(K));
                const BraidPath& path = s.paths[p];
                // Built from the path's id and the curve's number, so a curve keeps its id when
                // other paths come or go.
                curveIds[q] = hashCombine(path.id, static_cast<uint64_t>(c));
                writeBraidIds(s, channels, q, static_cast<int32_t>(p));
                // Curve 0 is the centre line and is written as section -1, the same value that
                // asks braidPosition for the centre.
                section[q] = static_cast<float>(c - 1);
                const std::size_t e = layout[q];
                Vec3f* points = positions.data() + offsets[q];
                for (std::size_t k = 0; k < e; ++k) {
                    const float x = e > 1 ? static_cast<float>(k) * path.length / static_cast<float>(e - 1) : 0.0f;
                    points[k] = braidPosition(s, path, x, c - 1, none);
                }
            },
            kGrain);
        value = NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
        if (changes) changes->all = true;
        return true;
    }

    // Braids strand i of out, not fed.
    // Braids strand i of a set whose positions start at base.
    const auto braidStrand = [&](const StrandSet& out, Vec3f* base, const BraidChannels& channels, std::size_t i) {
        // A single point is a root with nothing to weave.
        const std::size_t count = out.strandPointCount(i);
        if (count < 2) return;
        Vec3f* points = base + out.strandBegin(i);
        const int32_t p = nearestPathRoot(s, points[0]);
        if (p < 0) return;
        // Strays leave before the ids are written, so a loose strand does not count as part of the
        // braid.
        const StrandDraws draws = strandDraws(out.ids()[i], s.seed, s.strays, s.sections, s.lobeFill, s.fuzz);
        if (draws.stray) return;
        writeBraidIds(s, channels, i, p);
        const BraidPath& path = s.paths[static_cast<std::size_t>(p)];
        // The section is chosen for the weave halfway through the gather, where the blend is also
        // at one half. With gather 0.15 that is 0.075 of the path's length, so strands head for
        // the lobe that is on their side as they arrive.
        const float join = path.weaveAt(s.gather * 0.5f * path.length, s.crossingsProfile, s.crossings);
        const int32_t section =
            sectionFromOffset(s, points[0] - path.rootPosition, path.frames[0], join, draws.section);
        // The root stays put. Points are placed by their number and not by their arc length, so
        // the last one lands at the end of the path whatever the strand's own length.
        for (std::size_t k = 1; k < count; ++k) {
            const float h = static_cast<float>(k) / static_cast<float>(count - 1);
            const Vec3f target = braidPosition(s, path, h * path.length, section, draws);
            // With gather 0 there is no range to blend over, so each point after the root goes
            // straight to its target.
            const float m = s.gather != 0.0f ? smoothstep(0.0f, s.gather, h) : 1.0f;
            points[k] = points[k] * (1.0f - m) + target * m;
            if (s.sweepScalp && m > 0.0f && m < 1.0f) sweepOverScalp(s, points[k], m);
        }
    };

    if (record) {
        const std::vector<uint32_t>& listed = record->strands;
        std::atomic<bool> layoutChanged{false};
        // Editing in place needs unchanged point counts, since another count would shift the
        // offsets of the strands behind it. Relaxed order is enough for the flag: it is read after
        // the loop and guards no other data.
        parallelRange(
            0, listed.size(),
            [&](std::size_t k) {
                const uint32_t j = listed[k];
                if (j >= n || s.pointCountFor(*in, j) != previous->strandPointCount(j))
                    layoutChanged.exchange(true, std::memory_order_relaxed);
            },
            kIncrementalGrain);
        if (layoutChanged.load()) return false;
        // Starts from the previous braided result, so strands that are not listed keep their
        // finished points.
        std::shared_ptr<StrandSet> out = editableStrandsCopy(previous, *incremental);
        const bool widths = in->widths().size() == in->pointCount();
        std::vector<const std::vector<float>*> sourcePoint;
        std::vector<std::vector<float>*> targetPoint;
        // Source and target lists are filled in the same order, and the loop below pairs them by
        // index. A channel that can not be taken over from the previous result ends the
        // incremental update.
        for (const std::string& name : in->pointChannelNames()) {
            std::vector<float>* t = out->copyPointChannelFrom(name, *previous);
            if (!t) return false;
            sourcePoint.push_back(in->pointChannel(name));
            targetPoint.push_back(t);
        }
        std::vector<const std::vector<float>*> sourceStrand;
        std::vector<std::vector<float>*> targetStrand;
        for (const std::string& name : in->strandChannelNames()) {
            std::vector<float>* t = out->copyStrandChannelFrom(name, *previous);
            if (!t) return false;
            sourceStrand.push_back(in->strandChannel(name));
            targetStrand.push_back(t);
        }
        std::vector<float>* ids = out->copyStrandChannelFrom("braidId", *previous);
        std::vector<float>* flat = out->copyStrandChannelFrom("braidFlat", *previous);
        if (!ids || !flat) return false;
        std::vector<float>* targetWidths = widths ? &out->mutableWidths() : nullptr;
        Vec3f* base = out->mutablePositions().data();
        const BraidChannels channels{ids, flat, idBase, picked ? &pathNumbers : nullptr};
        parallelRange(
            0, listed.size(),
            [&](std::size_t k) {
                const uint32_t j = listed[k];
                for (std::size_t c = 0; c < sourceStrand.size(); ++c) (*targetStrand[c])[j] = (*sourceStrand[c])[j];
                // The blend mixes a strand's own points with the braid, so they must be restored
                // from the input first; starting from the previous output would braid points that
                // are already braided.
                resampleStrandInto(*in, *out, j, false, widths, sourcePoint, targetPoint, targetWidths);
                (*ids)[j] = -1.0f;
                (*flat)[j] = 0.0f;
                braidStrand(*out, base, channels, j);
            },
            kIncrementalGrain);
        value = NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
        if (changes) *changes = *record;
        return true;
    }

    bool same = true;
    // If no strand's count changes, a plain copy of the input will do and the resampling can be
    // skipped.
    for (std::size_t i = 0; i < n && same; ++i) same = counts[i] == in->strandPointCount(i);
    // The braided strands' arrays, asked before they are taken: the input's
    // points moved in a copy, or all its arrays resampled to the new counts,
    // and the two braid channels.
    uint64_t points = 0;
    for (const uint64_t c : counts) points = sizeSum(points, c);
    // Beside them, the paths' index and each strand's feed (a fixed part and
    // a few words a strand, as measured).
    constexpr uint64_t kPathTables = uint64_t(32) << 20, kPerStrand = 8;
    const uint64_t braided = sizeSum(
        sizeSum(kPathTables, sizeProduct(n, kPerStrand)),
        same ? sizeSum(heapBlockBytes(sizeProduct(points, sizeof(Vec3f))), 2 * heapBlockBytes(sizeProduct(n, sizeof(float))))
             : strandArraysBytes(*in, n, points, 2));
    // An empty text means the memory is granted. Otherwise the node stops here, before any of the
    // large arrays are taken.
    const std::string refusal = stepMemoryRefusal(
        "Braid: " + std::to_string(n) + " strands of " + std::to_string(points) + " points", braided);
    if (!refusal.empty()) throw GraphError(refusal);
    std::shared_ptr<StrandSet> out = same ? std::make_shared<StrandSet>(*in) : resampleStrands(*in, counts, false);
    std::vector<float>& ids = out->addStrandChannel("braidId", -1.0f);
    // Strands this braid does not take keep the number an earlier Braid gave them, or -1 if there
    // is none; those it takes are overwritten below.
    if (const std::vector<float>* upstream = in->strandChannel("braidId"))
        if (upstream->size() == ids.size()) ids = *upstream;
    std::vector<float>& flat = out->addStrandChannel("braidFlat", 0.0f);
    if (const std::vector<float>* upstream = in->strandChannel("braidFlat"))
        if (upstream->size() == flat.size()) flat = *upstream;
    std::vector<float>* idsOut = out->mutableStrandChannel("braidId");
    std::vector<float>* flatOut = out->mutableStrandChannel("braidFlat");
    const BraidChannels channels{idsOut, flatOut, idBase, picked ? &pathNumbers : nullptr};
    Vec3f* base = out->mutablePositions().data();
    if (feed) {
        // Built anew because the first index went out of scope with the planning pass, so it is
        // not held while the output arrays are made. The paths' points are unchanged, so the
        // lookups are the same.
        const FeedIndex index = buildFeedIndex(s.paths, s.feedUntil);
        StrandSet& target = *out;
        parallelRange(
            0, n,
            [&](std::size_t i) {
                thread_local std::vector<float> arc;
                const std::size_t c = target.strandPointCount(i);
                Vec3f* points = base + target.strandBegin(i);
                // Worked out again on the resampled strand, not carried over from planning: arc
                // needs one entry per new point, and the catch may fall on a point that was not
                // there before.
                const FeedAssignment a = feedAssignment(s, index, points, c, target.ids()[i], arc);
                if (a.path < 0) return;
                writeBraidIds(s, channels, i, a.path);
                braidFedStrand(s, a, points, c, arc);
            },
            kGrain);
    } else {
        parallelRange(
            0, n, [&](std::size_t i) { braidStrand(*out, base, channels, i); }, kGrain);
    }
    value = NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
    return true;
}

}  // namespace

// Registers the node under the same name that typeName reports, with a factory that makes a new
// operator on each call.
void registerBraidOperator(OperatorRegistry& registry) {
    registry.add("Braid",
                 OperatorInfo{"look", "Braids strands along paths: three-strand, fishtail, rope, cornrows.",
                              "plait cornrow fishtail rope", "", false},
                 [] { return std::make_unique<BraidOp>(); });
}

}  // namespace quorvane
