/*
 * Blends a second pigment into the point colours of hair strands, following a profile that repeats
 * from root to tip, and can split off a share of strands as plainly tinted undercoat. One run
 * function serves full and incremental evaluation: it reads the parameters, leaves early when
 * there is nothing to do or the incremental case cannot be honoured, prepares writable channels,
 * then shades strands in parallel. Base colours are read from the input while results go to a
 * copy. Random draws hang on strand id and seed, so strand order does not affect them.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/ops/clump_family.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include "color_node_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace color_ops {
namespace {

// The salts are mixed into the seed so that the guard draw and the band placement of a strand come
// from separate streams; changing one gives existing grooms a different random pattern.
constexpr uint64_t kGuardSalt = 0x6a2d;
constexpr uint64_t kBandPlaceSalt = 0xba4d5;

// No band up to 0.5, a rise to full by 0.6, full until 0.78, and nothing again from 0.88, which
// leaves the last part of the hair in its own colour.
Ramp agoutiProfile() {
    Ramp ramp;
    ramp.keys = {{0.0f, 0.0f}, {0.5f, 0.0f}, {0.6f, 1.0f}, {0.78f, 1.0f}, {0.88f, 0.0f}, {1.0f, 0.0f}};
    return ramp;
}

// The length at or above which a strand is a guard hair: the k-th shortest
// previewed strand, snapped on the log grid in the groom's scale. A NaN
// length sorts last, so it never breaks the selection.
float guardLengthThreshold(const StrandSet& strands, float guards, double groomScale) {
    const std::vector<uint64_t> listed = previewStrands(strands);
    // With no strands to measure the threshold is 0, which a length of 0 or more passes.
    if (listed.empty()) return 0.0f;
    std::vector<float> lengths(listed.size());
    // Each task writes only its own slot k, so the lengths need no lock.
    parallelRange(
        std::size_t(0), listed.size(),
        [&](std::size_t k) {
            const std::size_t i = static_cast<std::size_t>(listed[k]);
            lengths[k] = polylineLength(strands.strandPoints(i), strands.strandPointCount(i));
        },
        256);
    const std::size_t n = lengths.size();
    // k counts from zero: 11 strands with guards at 0.5 give floor(5.5) = 5, the sixth shortest,
    // so about half the strands lie at or above it.
    const std::size_t k = static_cast<std::size_t>(std::floor((1.0f - guards) * static_cast<float>(n)));
    // Guards at 0 makes k equal to n, one past the last length. Infinity then leaves strands of
    // finite length below the threshold, and the selection is not asked for an element that does
    // not exist.
    if (k >= n) return std::numeric_limits<float>::infinity();
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(k), lengths.end(),
                     [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    return snapToLogGridScaled(lengths[k], groomScale);
}

// Returns false to decline an incremental run, after which the caller has to do a full one; bad
// input is thrown as an error instead. `changes` is null in a full run and must be set in an
// incremental one.
bool runBands(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
              IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Bands");
    // Held here for the whole run because the strength field is given only the raw pointer.
    const std::shared_ptr<const ScalpMesh> scalp = evaluationScalp(context);
    ScalarField strength(params, "strength", scalp.get(), nullptr);
    strength.prepare(*strands);
    // An undriven strength is judged by strand 0. A driven one counts as active without sampling,
    // since a zero on one strand says nothing about the others.
    const bool active =
        isDriven(strength) || (strands->strandCount() > 0 ? strength.at(*strands, 0) : strength.value) > 0.0f;
    const bool strengthAlong = strength.variesAlongStrand();
    const float melanin = params.getFloat("melanin", 0.0);
    const float redness = params.getFloat("redness", 0.0);
    ColorField dye(params, "dye");
    const Ramp profile = params.getRamp("profile", Ramp::constant(1.0f));
    const int32_t count = params.getInt32("count", 0);
    const float melaninRandom = params.getFloat("melaninRandom", 0.0);
    const float offsetRandom = params.getFloat("offsetRandom", 0.0);
    const float widthRandom = params.getFloat("widthRandom", 0.0);
    const float guards = params.getFloat("guards", 0.0);
    const std::string guardsBy = params.getText("guardsBy", "random");
    // Checked before the early exits, so a wrong text is reported even when strength 0 would leave
    // nothing to do.
    if (guardsBy != "random" && guardsBy != "longest") throw GraphError("Bands: guardsBy must be random or longest");
    const bool undercoat = guards < 1.0f;
    const bool byLength = undercoat && guardsBy == "longest";
    ColorField undercoatDye(params, "undercoatDye");
    dye.prepare(*strands);
    undercoatDye.prepare(*strands);
    const uint64_t seed = static_cast<uint64_t>(params.getInt("seed", 0));

    const StrandChanges* listed = nullptr;
    std::shared_ptr<const StrandSet> previous;
    if (incremental) {
        listed = incremental->changesOf(0);
        if (!changes || !listed) return false;
        // No bands and no undercoat: the input itself is the output, so the input's changes are
        // also the output's.
        if (!active && !undercoat) {
            out = inputs[0];
            *changes = *listed;
            return true;
        }
        previous = reusableOutput(incremental->previous, *strands);
        // Only listed strands are recomputed, so a run whose unlisted strands could also change
        // must decline. Fields that are not uniform are turned away here, and so is the choice by
        // length: one edited length can move the threshold and turn an untouched strand from guard
        // to undercoat.
        if (!previous || !strength.isUniform() || !dye.isUniform() || !undercoatDye.isUniform() || byLength)
            return false;
        // No strand changed, so the previous output still holds and is handed on without a copy.
        if (listed->strands.empty()) {
            out = NodeValue{previous};
            *changes = *listed;
            return true;
        }
    }
    if (!active && !undercoat) {
        out = inputs[0];
        return true;
    }

    // Reads from the input, not from the copy below, whose colour channels are about to be filled
    // with defaults or with the previous output's values.
    const BaseColorReader reader(*strands);
    auto result = std::make_shared<StrandSet>(*strands);
    const ColorChannels channels = prepareColorChannels(*result, *strands, previous.get(), undercoat, "Bands");
    // An incremental run ends here when the previous output lacks a channel that is needed, as
    // there is nothing to patch.
    if (!channels.complete) return false;
    const float threshold = byLength ? guardLengthThreshold(*strands, guards, context.groomScale) : 0.0f;

    const StrandSet& set = *result;
    const std::vector<uint64_t>& ids = set.ids();
    // `at` is a strand index for the strand arrays and an index over the whole set's points for
    // the point arrays. Clamping here keeps a tint above 1 from pushing a stored colour past 1.
    const auto write = [](float* const* arrays, std::size_t at, const Vec3f& c) {
        arrays[0][at] = clamp01(c.x);
        arrays[1][at] = clamp01(c.y);
        arrays[2][at] = clamp01(c.z);
    };
    // Runs on several threads at once. It writes only slot i of the strand arrays and the points
    // of strand i, and that is what makes it possible without locks.
    const auto shade = [&](std::size_t i) {
        const uint64_t id = ids[i];
        const std::size_t n = set.strandPointCount(i);
        const std::size_t a = set.strandBegin(i);
        const Vec3f base = reader.strandColor(i);
        if (undercoat) {
            // A NaN length fails the comparison and becomes undercoat. In the random case the draw
            // lies in [0, 1), so guards at 0 picks no strand, and guards at 0.6 picks a strand
            // that draws 0.25 but not one that draws 0.7.
            const bool guard = byLength ? polylineLength(set.strandPoints(i), n) >= threshold
                                        : guards > unitOf(combineKey(id, seed ^ kGuardSalt));
            if (!guard) {
                // Undercoat takes one flat colour over the whole strand, made from the strand
                // colour; point colours the input had on it are replaced.
                const Vec3f tint = undercoatDye.at(set, i);
                const Vec3f c(tint.x * base.x, tint.y * base.y, tint.z * base.z);
                write(channels.strand, i, c);
                for (std::size_t j = 0; j < n; ++j) write(channels.point, a + j, c);
                return;
            }
            // Guard strands need their strand colour written too, because the array holds a
            // default or the previous output's value until then.
            write(channels.strand, i, base);
        }
        // Reached when only the undercoat has work to do: guard hairs keep the point colours they
        // came with.
        if (!active) {
            for (std::size_t j = 0; j < n; ++j) write(channels.point, a + j, reader.pointColor(i, a, j));
            return;
        }
        // The salt is the one shared with HairColor, and number 1 is the melanin draw, so equal
        // seeds move both pigments alike. Renumbering the draws breaks that match.
        const uint64_t pigment = hash64(combineKey(id, seed ^ kStrandSalt));
        const auto drawOf = [](uint64_t stream, uint64_t k) { return unitOf(combineKey(stream, k)); };
        // The draw is spread over [-1, 1) and scaled: melanin 0.08 with random 0.1 and a draw of
        // 0.75 gives 0.08 + 0.5 * 0.1 = 0.13, while a draw of 0 gives -0.02, which is clamped to
        // 0.
        const float bandMelanin = clamp01(melanin + (2.0f * drawOf(pigment, 1) - 1.0f) * melaninRandom);
        const float bandRedness = clamp01(redness + (2.0f * drawOf(pigment, 2) - 1.0f) * melaninRandom);
        const Vec3f band = melaninColor(bandMelanin, bandRedness, dye.at(set, i));
        const uint64_t place = hash64(combineKey(id, seed ^ kBandPlaceSalt));
        const float shift = (2.0f * drawOf(place, 1) - 1.0f) * offsetRandom;
        // Random 0.1 gives a stretch from 0.9 up to 1.1. Within the parameter's range, which ends
        // at 0.9, the stretch stays positive.
        const float stretch = 1.0f + (2.0f * drawOf(place, 2) - 1.0f) * widthRandom;
        // Sampled once per strand when strength does not vary along it; otherwise the 0 is a
        // filler that the loop does not read.
        const float strandStrength = strengthAlong ? 0.0f : strength.at(set, i);
        for (std::size_t j = 0; j < n; ++j) {
            // A strand of five points has t = 0.75 at j = 3; a strand of one point has t = 0, its
            // root.
            const float t = ProfileTable::relative(j, n);
            const float s = strengthAlong ? strength.atPoint(set, i, j) : strandStrength;
            // Clamped after the product, so a mapped strength above 1 cannot carry the blend
            // beyond the band colour. With own 0.2, band 0.8 and w 0.5 the point gets 0.5.
            const float w = clamp01(repeatedRamp(profile, t, count, stretch, shift) * s);
            const Vec3f own = reader.pointColor(i, a, j);
            write(channels.point, a + j, own + (band - own) * w);
        }
    };
    colorStrands(set, incremental ? listed : nullptr, changes, shade);
    out = NodeValue{std::shared_ptr<const StrandSet>(result)};
    return true;
}

// Holds only the description of the node; the template argument binds runBands to both evaluation
// entry points of ColorNode.
class BandsOp final : public ColorNode<runBands> {
public:
    std::string typeName() const override { return "Bands"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    std::vector<ChannelWrite> channelWrites() const override {
        return {ChannelWrite{"colorR", "", false}, ChannelWrite{"colorG", "", false},
                ChannelWrite{"colorB", "", false}};
    }

    std::vector<ParamSpec> paramSpecs() const override {
        // Built apart from the list because its choices are assigned afterwards. They have to
        // match the texts runBands accepts, or a choice offered here ends in an error there.
        ParamSpec guardsBy("guardsBy", ParamValue{std::string("random")},
                           "Which strands are the guard hairs: at random, or the longest");
        guardsBy.choices = {"random", "longest"};
        // A created node runs on these defaults, not on the second arguments of the getters in
        // runBands: redness starts at 0.6, not 0.0.
        return {
            ParamSpec("strength", ParamValue{1.0}, "How strongly the bands show, 0 (none) to 1 (mappable, per point)",
                      "fraction")
                .range(0, 1),
            ParamSpec("melanin", ParamValue{0.08}, "The bands' pigment, 0 (pale) to 1 (black)").range(0, 1),
            ParamSpec("redness", ParamValue{0.6},
                      "The bands' redness, 0 (brown) to 1 (red): agouti's band is a pale yellow-red")
                .range(0, 1),
            ParamSpec("dye", ParamValue{Vec3f(1.0f, 1.0f, 1.0f)},
                      "Dye over the bands' pigment, linear RGB (white: none)", "color")
                .asColorField(),
            ParamSpec("profile", ParamValue{agoutiProfile()},
                      "Where the band color is along one period of the pattern, root to tip: 0 the hair's own, 1 "
                      "the band's"),
            ParamSpec("count", ParamValue{int64_t(1)},
                      "How many times the profile repeats root to tip (ticked fur: several)")
                .range(1, 1000)
                .softRange(1, 10),
            ParamSpec("guards", ParamValue{1.0},
                      "Share of the strands that are guard hairs, which take the bands and keep the tip color (1: "
                      "all); the rest are undercoat in the plain color",
                      "fraction")
                .range(0, 1)
                .inGroup("Guard hairs"),
            guardsBy.inGroup("Guard hairs"),
            ParamSpec("undercoatDye", ParamValue{Vec3f(1.0f, 1.0f, 1.0f)},
                      "Tint over the undercoat's color, linear RGB (white: the hair's own)", "color")
                .inGroup("Guard hairs")
                .asColorField(),
            ParamSpec("melaninRandom", ParamValue{0.1},
                      "Random offset of each strand's band pigment (melanin and redness), +/-")
                .softRange(0, 0.5)
                .inGroup("Random"),
            ParamSpec("offsetRandom", ParamValue{0.15},
                      "Random shift of each strand's bands along it, as a share of a period, so bands do not line up "
                      "across the coat",
                      "fraction")
                .range(0, 1)
                .inGroup("Random"),
            ParamSpec("widthRandom", ParamValue{0.1}, "Random stretch of each strand's bands, +/- this share",
                      "fraction")
                .range(0, 0.9)
                .inGroup("Random"),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed (HairColor's, for the same pigment offsets)")
                .inGroup("Advanced")
                .asAdvanced()
                .notAnimatable(),
        };
    }
};

}  // namespace
}  // namespace color_ops

void registerBandsOperator(OperatorRegistry& registry) {
    // The name must be the one typeName returns; the factory makes a fresh operator with its own
    // parameters at each call.
    registry.add("Bands",
                 OperatorInfo{"color",
                              "Bands of another pigment along each hair, on the guard hairs: agouti, ticked, shaded "
                              "fur. After HairColor.",
                              "agouti ticked stripes", "", false},
                 [] { return std::make_unique<color_ops::BandsOp>(); });
}

}  // namespace quorvane
