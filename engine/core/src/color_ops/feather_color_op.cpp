/*
 * Colours strands in up to three layers: a pattern in each feather's own flat space, a tint on
 * down strands, and an iridescence amount per point. The run function reads the parameters,
 * decides which layers are active, and then either hands its input on, reuses an earlier output,
 * or copies the strand set and shades the copy strand by strand. Base colours come from the input
 * set while results go to the copy, so shading again never stacks on its own output. The operator
 * class ties that function to the graph by declaring its parameters, the channels it may write and
 * a hash of its image files.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/ops/color_patterns.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>

#include "color_node_support.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace color_ops {
namespace {

// An empty path gives null rather than an error, which leaves it to the caller to decide whether
// the image is required. A TextureError is rethrown as a GraphError that names the parameter, so
// the user can tell which of the two images failed.
std::shared_ptr<const Texture> loadPatternTexture(const ParamSet& params, const char* name) {
    const std::string text = params.getText(name, std::string());
    if (text.empty()) return nullptr;
    try {
        return loadTexture(resolvePath(text));
    } catch (const TextureError& error) {
        throw GraphError(std::string("FeatherColor: ") + name + ": " + error.what());
    }
}

// Half a texel inside the border, so the filter never reads past the edge.
float insideTexels(float x, int size) {
    // A size of zero or less counts as 1, which avoids dividing by zero; both limits are then 0.5
    // and the lookup lands on the centre. For size 4 the limits are 0.125 and 0.875, so x = 0.05
    // becomes 0.125.
    const float n = static_cast<float>(size > 0 ? size : 1);
    const float lo = 0.5f / n, hi = 1.0f - 0.5f / n;
    return x < lo ? lo : (x > hi ? hi : x);
}

// Returns true once out is set. It returns false, before touching out, when an incremental update
// cannot be built from what it was given or a channel cannot be prepared. Bad parameter words and
// missing or unreadable images throw GraphError instead.
bool runFeatherColor(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
                     IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "FeatherColor");
    const std::shared_ptr<const ScalpMesh> scalp = evaluationScalp(context);

    FeatherPatternParams pattern;
    // The words are checked before any early return, so a misspelt choice is reported even when
    // the strands carry no feathers and the pattern would do nothing.
    if (!patternFromWord(params.getText("pattern", "bars"), pattern.pattern))
        throw GraphError("FeatherColor: pattern must be one of none, texture, bars, chevrons, spots, fringe, eye");
    int32_t vanes = kVanesBoth;
    if (!vanesFromWord(params.getText("vanes", "both"), vanes))
        throw GraphError("FeatherColor: vanes must be both, left or right");

    // Strands without usable feather data switch the pattern off instead of raising an error. The
    // down tint and the iridescence do not depend on this and can still run.
    const FeatherChannels feathers(*strands);
    const bool patternActive = pattern.pattern != kPatternNone && feathers.usable();

    const float strength = params.getFloat("strength", 0.0);
    const float melanin = params.getFloat("melanin", 0.0);
    const float redness = params.getFloat("redness", 0.0);
    ColorField dye(params, "dye"), downColor(params, "downColor");
    // Both fields are prepared on the input strands before the shading step samples them strand by
    // strand.
    dye.prepare(*strands);
    downColor.prepare(*strands);
    // Angles are entered in degrees and used in radians: 30 becomes about 0.5236. The random turn
    // needs the same conversion as the angle itself.
    constexpr float kRadians = 0.017453292f;
    pattern.count = params.getFloat("count", 0.0);
    pattern.width = params.getFloat("width", 0.0);
    pattern.angle = params.getFloat("angle", 0.0) * kRadians;
    pattern.sharpness = params.getFloat("sharpness", 0.0);
    pattern.offset = params.getFloat("offset", 0.0);
    pattern.profile = params.getRamp("profile", Ramp::constant(1.0f));
    pattern.offsetRandom = params.getFloat("offsetRandom", 0.0);
    pattern.scaleRandom = params.getFloat("scaleRandom", 0.0);
    pattern.angleRandom = params.getFloat("angleRandom", 0.0) * kRadians;
    // A negative seed wraps round to a large unsigned value, so -1 and 1 remain different seeds.
    pattern.seed = static_cast<uint64_t>(params.getInt("seed", 0));

    std::shared_ptr<const Texture> image, imageRight;
    // Images are loaded only when the texture pattern will really be drawn, so a stale path does
    // no harm under another pattern or on strands without feathers.
    if (patternActive && pattern.pattern == kPatternTexture) {
        image = loadPatternTexture(params, "texture");
        imageRight = loadPatternTexture(params, "textureRight");
        // The right image is optional but this one is not: it serves the left vane and the shaft
        // even when the right vane has its own image.
        if (!image) throw GraphError("FeatherColor: pattern texture needs a texture image");
    }

    const float downStrength = params.getFloat("downStrength", 0.0);
    const std::vector<float>* isDown = strands->strandChannel("isDown");
    // A channel of the wrong length is treated as absent, because shading indexes it by strand
    // number without a bounds check.
    if (isDown && isDown->size() != strands->strandCount()) isDown = nullptr;
    const bool downActive = downStrength > 0.0f && isDown;

    ScalarField iridescence(params, "iridescence", scalp.get(), nullptr);
    iridescence.prepare(*strands);
    // A field that is not driven holds one value, so strand 0 can speak for the whole set; with no
    // strands there is nothing to sample and the plain value is used. A driven field counts as
    // active without looking at its values.
    const bool iridescenceActive =
        isDriven(iridescence) || (strands->strandCount() > 0 ? iridescence.at(*strands, 0) : iridescence.value) > 0.0f;
    // The word is turned into an enum once, so the per-point loop compares no strings. An unknown
    // word throws even when the iridescence is zero.
    enum class Mask { All, LeftVane, RightVane, Pattern, NotPattern };
    const std::string on = params.getText("iridescenceOn", "all");
    Mask mask;
    if (on == "all")
        mask = Mask::All;
    else if (on == "leftVane")
        mask = Mask::LeftVane;
    else if (on == "rightVane")
        mask = Mask::RightVane;
    else if (on == "pattern")
        mask = Mask::Pattern;
    else if (on == "notPattern")
        mask = Mask::NotPattern;
    else
        throw GraphError("FeatherColor: iridescenceOn must be all, leftVane, rightVane, pattern or notPattern");

    // With no active layer the input can be passed on as it is, which saves copying the strand
    // set.
    const bool active = patternActive || downActive || iridescenceActive;
    const StrandChanges* listed = nullptr;
    std::shared_ptr<const StrandSet> previous;
    // An incremental run needs both the input's change list and somewhere to report its own
    // changes. If nothing is active, the output is the input, so the input's changes are also the
    // output's.
    if (incremental) {
        listed = incremental->changesOf(0);
        if (!changes || !listed) return false;
        if (!active) {
            out = inputs[0];
            *changes = *listed;
            return true;
        }
        // Strands that are not listed keep their previous values, so whatever feeds them must not
        // vary over the groom. For that reason all three fields have to be uniform here, or the
        // update is refused.
        previous = reusableOutput(incremental->previous, *strands);
        if (!previous || !iridescence.isUniform() || !dye.isUniform() || !downColor.isUniform()) return false;
        // No strand changed, so the previous output still holds and is returned without a copy.
        if (listed->strands.empty()) {
            out = NodeValue{previous};
            *changes = *listed;
            return true;
        }
    }
    if (!active) {
        out = inputs[0];
        return true;
    }

    // Base colours are read from the input and not from the copy. In an incremental run the copy
    // may already hold patterned colours, and blending over those would apply the pattern twice.
    const BaseColorReader reader(*strands);
    auto result = std::make_shared<StrandSet>(*strands);
    ColorChannels channels;
    // With iridescence alone the colour channels are neither prepared nor written, so the strands
    // keep the colours they came with.
    const bool colours = patternActive || downActive;
    if (colours) {
        channels = prepareColorChannels(*result, *strands, previous.get(), false, "FeatherColor");
        if (!channels.complete) return false;
    }
    // Stays null when iridescence is off, and the loop below uses that as its test.
    float* sheen = nullptr;
    if (iridescenceActive) {
        // An incremental run starts from the previous sheen so that unlisted strands keep theirs;
        // a full run starts from zero. The size is checked because the loop writes through a raw
        // pointer.
        std::vector<float>* written = previous ? result->copyPointChannelFrom("iridescence", *previous)
                                               : &result->addPointChannel("iridescence", 0.0f);
        if (!written || written->size() != result->pointCount()) return false;
        sheen = written->data();
    }

    const StrandSet& set = *result;
    // Without a field on dye every strand has the same pattern colour.
    const Vec3f uniformPattern = colours && !dye.input ? melaninColor(melanin, redness, dye.value) : Vec3f();
    // Shades one strand. It writes only that strand's own points, a to a + n - 1, so the result
    // does not depend on the order in which strands are visited.
    const auto shade = [&](std::size_t i) {
        const std::size_t n = set.strandPointCount(i);
        const std::size_t a = set.strandBegin(i);
        const bool feather = feathers.isFeatherStrand(i);
        const uint64_t key = feather ? feathers.featherHash(i) : 0;
        // The variation is worked out once per strand from the feather's hash, not from the strand
        // index, so strands that share a hash get the same random shift, size and turn and the
        // shape stays whole across them.
        const FeatherVariation variation =
            feather && patternActive ? featherVariation(pattern, key) : FeatherVariation{};
        const Vec3f patternColor =
            !colours ? Vec3f() : (dye.input ? melaninColor(melanin, redness, dye.at(set, i)) : uniformPattern);
        const Vec3f downTint = downActive ? downColor.at(set, i) : Vec3f();
        // The down flag is per strand and stored as a float, so anything above 0.5 counts as set.
        const bool down = downActive && (*isDown)[i] > 0.5f;
        for (std::size_t j = 0; j < n; ++j) {
            // Coverage stays 0 for strands outside feathers and for vanes the pattern skips. Those
            // points keep their base colour unless the down tint applies.
            float w = 0.0f;
            Vec3f p = patternColor;
            VaneCoords coords;
            if (feather) coords = feathers.vaneCoords(i, j, n);
            if (feather && patternActive && vanesCover(vanes, coords.side)) {
                if (pattern.pattern == kPatternTexture) {
                    // Points on the shaft, where side is 0, use the left image. Without a right
                    // image one picture spans both vanes, which is why the coordinate lookup is
                    // told whether a second one exists.
                    const bool right = imageRight && coords.side > 0;
                    const Texture& texture = right ? *imageRight : *image;
                    const PatternImageCoords uv = patternTextureCoords(coords, imageRight != nullptr);
                    const Rgba texel =
                        texture.sample(insideTexels(uv.x, texture.width()), insideTexels(uv.y, texture.height()));
                    // The image supplies its own colour, replacing the one made from melanin,
                    // redness and dye, and its alpha acts as the coverage.
                    p = Vec3f(texel.r, texel.g, texel.b);
                    w = clamp01(texel.a);
                } else {
                    w = patternCoverage(pattern, coords, variation, key);
                }
                // Strength scales coverage for shapes and images alike: alpha 0.5 at strength 0.8
                // gives 0.4.
                w *= strength;
            }
            if (colours) {
                // The pattern goes on first and the down tint over it, so a downStrength of 1
                // hides the pattern on down strands. For example, base 0.2 with pattern 1.0 at w =
                // 0.4 gives 0.52; a tint of 0.9 at strength 0.5 then gives 0.71.
                Vec3f c = reader.pointColor(i, a, j);
                if (w > 0.0f) c = c + (p - c) * w;
                if (down) c = c + (downTint - c) * downStrength;
                channels.point[0][a + j] = clamp01(c.x);
                channels.point[1][a + j] = clamp01(c.y);
                channels.point[2][a + j] = clamp01(c.z);
            }
            // The pattern masks use the coverage after strength, so a half-strength pattern
            // carries half the sheen and leaves the other half to notPattern. Strands outside
            // feathers count as not pattern and get nothing from the vane or pattern masks. Shaft
            // points, with side 0, belong to neither vane.
            if (sheen) {
                float m;
                if (mask == Mask::All)
                    m = 1.0f;
                else if (!feather)
                    m = mask == Mask::NotPattern ? 1.0f : 0.0f;
                else if (mask == Mask::LeftVane)
                    m = coords.side < 0 ? 1.0f : 0.0f;
                else if (mask == Mask::RightVane)
                    m = coords.side > 0 ? 1.0f : 0.0f;
                else if (mask == Mask::Pattern)
                    m = clamp01(w);
                else
                    m = 1.0f - clamp01(w);
                sheen[a + j] = m * clamp01(iridescence.atPoint(set, i, j));
            }
        }
    };
    // In a full run the list is null; in an incremental one it names the strands to shade again.
    colorStrands(set, incremental ? listed : nullptr, changes, shade);
    out = NodeValue{std::shared_ptr<const StrandSet>(result)};
    return true;
}

// The evaluation lives in runFeatherColor, passed as the template argument; the class itself only
// describes the operator to the graph.
class FeatherColorOp final : public ColorNode<runFeatherColor> {
public:
    std::string typeName() const override { return "FeatherColor"; }
    // Goes together with the changedSince(2, ...) mark on downStrength, which records 0.0 as its
    // earlier default beside the present 1.0.
    int32_t version() const override { return 2; }
    // The scalp is taken from the evaluation context and not from an input, so it has to be
    // declared here.
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    uint64_t contextHash(const EvalContext&) const override {
        // A repainted pattern image changes the colours without changing the params.
        uint64_t h = 0;
        // Paths are resolved just as the loader does, so the stamp belongs to the file that would
        // be read. A path counts whenever it is set, whichever pattern is chosen; with both empty
        // the hash is 0.
        for (const char* name : {"texture", "textureRight"}) {
            const std::string text = params().getText(name, std::string());
            if (!text.empty()) h = hash64(combineKey(h, imageFileStamp(resolvePath(text))));
        }
        return h;
    }
    // Lists every channel the operator can write, whatever the parameters say. A given run may
    // write fewer, for instance only iridescence.
    std::vector<ChannelWrite> channelWrites() const override {
        return {ChannelWrite{"colorR", "", false}, ChannelWrite{"colorG", "", false}, ChannelWrite{"colorB", "", false},
                ChannelWrite{"iridescence", "", false}};
    }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec pattern("pattern", ParamValue{std::string("bars")},
                          "A pattern on the feathers in their own flat space: a painted image of the feather, bars, "
                          "chevrons, spots, an edge fringe or an eye spot, in the pattern color (none: only the down "
                          "color and iridescence)");
        // These choices come from the shared word list, whereas those for vanes and iridescenceOn
        // are spelled out here and must match the words runFeatherColor accepts.
        pattern.choices = patternWords();
        ParamSpec vanes("vanes", ParamValue{std::string("both")},
                        "Which vanes the pattern covers (left and right seen from the vane's top, the tip up)");
        vanes.choices = {"both", "left", "right"};
        ParamSpec on("iridescenceOn", ParamValue{std::string("all")},
                     "Where the iridescence shows: everywhere, on one vane of a feather, or where the pattern is (or "
                     "is not)");
        on.choices = {"all", "leftVane", "rightVane", "pattern", "notPattern"};
        // Each list names the patterns for which a group of parameters matters. An image brings
        // its own colour and shape, so texture is left out of shapes; fringe has no position or
        // tilt. A new pattern has to be added to every list that applies to it.
        const std::vector<std::string> anyPattern = {"texture", "bars", "chevrons", "spots", "fringe", "eye"};
        const std::vector<std::string> shapes = {"bars", "chevrons", "spots", "fringe", "eye"};
        const std::vector<std::string> repeated = {"bars", "chevrons", "spots"};
        const std::vector<std::string> tilted = {"bars", "chevrons", "eye"};
        const std::vector<std::string> placed = {"bars", "chevrons", "spots", "eye"};
        const std::vector<std::string> texture = {"texture"};
        return {
            pattern.inGroup("Pattern"),
            ParamSpec("strength", ParamValue{1.0}, "How strongly the pattern shows, 0-1", "fraction")
                .range(0, 1)
                .inGroup("Pattern")
                .activeWhen("pattern", anyPattern),
            ParamSpec("melanin", ParamValue{0.0}, "The pattern's pigment, 0 (white) to 1 (black)")
                .range(0, 1)
                .inGroup("Pattern")
                .activeWhen("pattern", shapes),
            ParamSpec("redness", ParamValue{0.0}, "The pattern's redness")
                .range(0, 1)
                .inGroup("Pattern")
                .activeWhen("pattern", shapes),
            ParamSpec("dye", ParamValue{Vec3f(1.0f, 1.0f, 1.0f)}, "Dye over the pattern's pigment, linear RGB", "color")
                .inGroup("Pattern")
                .asColorField()
                .activeWhen("pattern", shapes),
            vanes.inGroup("Pattern").activeWhen("pattern", anyPattern),
            ParamSpec("count", ParamValue{6.0}, "Bars, chevrons, rows of spots per feather length")
                .minimum(0.01)
                .softRange(1, 20)
                .inGroup("Pattern")
                .activeWhen("pattern", repeated),
            ParamSpec("width", ParamValue{0.4},
                      "Bars, chevrons, spots: the share of each period the shape takes; eye: its diameter (a share "
                      "of the feather's length); fringe: the share of each barb from its tip",
                      "fraction")
                .softRange(0, 1)
                .inGroup("Pattern")
                .activeWhen("pattern", shapes),
            ParamSpec("angle", ParamValue{0.0},
                      "Degrees: bars' tilt from straight across; chevrons' arms (try 30); an eye's tilt", "angle")
                .softRange(-90, 90)
                .inGroup("Pattern")
                .activeWhen("pattern", tilted),
            ParamSpec("sharpness", ParamValue{0.7}, "Edges, 0 soft to 1 hard")
                .range(0, 1)
                .inGroup("Pattern")
                .activeWhen("pattern", shapes),
            ParamSpec("offset", ParamValue{0.7},
                      "Along the feather, 0 root .. 1 tip: shifts bars and spots; the eye spot's center", "fraction")
                .softRange(0, 1)
                .inGroup("Pattern")
                .activeWhen("pattern", placed),
            ParamSpec("profile", ParamValue{Ramp::constant(1.0f)},
                      "Across each shape, its center (0) to its edge (1): rings for an eye spot, a hollow bar")
                .inGroup("Pattern")
                .activeWhen("pattern", shapes),
            ParamSpec("texture", ParamValue{std::string()},
                      "With pattern texture: an image of the feather laid flat, the shaft up the middle, the left "
                      "vane on the left, the root at the bottom; its alpha says where it covers")
                .inGroup("Pattern")
                .activeWhen("pattern", texture),
            ParamSpec("textureRight", ParamValue{std::string()},
                      "Optional: the right vane's own image (texture is then the left vane's), the shaft along the "
                      "left edge")
                .inGroup("Pattern")
                .activeWhen("pattern", texture),
            ParamSpec("offsetRandom", ParamValue{0.2},
                      "Random shift of each feather's pattern, as a share of its spacing (eye: its size)")
                .minimum(0)
                .softRange(0, 1)
                .inGroup("Random")
                .activeWhen("pattern", placed),
            ParamSpec("scaleRandom", ParamValue{0.1}, "Random size of each feather's pattern, +/- this share",
                      "fraction")
                .range(0, 0.95)
                .inGroup("Random")
                .activeWhen("pattern", placed),
            ParamSpec("angleRandom", ParamValue{3.0}, "Random turn of each feather's pattern, +/- degrees", "angle")
                .softRange(0, 45)
                .inGroup("Random")
                .activeWhen("pattern", tilted),
            ParamSpec("downColor", ParamValue{Vec3f(0.9f, 0.88f, 0.82f)},
                      "The down zone's barbs' color (Propagate's down), linear RGB", "color")
                .inGroup("Down")
                .asColorField(),
            ParamSpec("downStrength", ParamValue{1.0}, "How far the down zone's barbs go to downColor, 0-1", "fraction")
                .range(0, 1)
                .inGroup("Down")
                .changedSince(2, ParamValue{0.0}),
            ParamSpec("iridescence", ParamValue{0.0},
                      "Structural color, 0 none to 1 full (mappable, per point): an angle-dependent sheen the hair "
                      "shading mixes in (the iridescence channel)",
                      "fraction")
                .range(0, 1)
                .inGroup("Iridescence"),
            ParamSpec("iridescenceColor", ParamValue{Vec3f(0.05f, 0.55f, 0.2f)},
                      "The structural color seen face-on (along the strand's normal: a feather's vane), linear RGB. "
                      "Groom-wide: the first FeatherColor with iridescence sets it for the whole groom",
                      "color")
                .inGroup("Iridescence"),
            ParamSpec("iridescenceShift", ParamValue{0.3},
                      "How far its hue turns from face-on to edge-on, in turns (+/-). Groom-wide, as "
                      "iridescenceColor",
                      "turns")
                .softRange(-1, 1)
                .inGroup("Iridescence"),
            on.inGroup("Iridescence"),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").inGroup("Advanced").asAdvanced().notAnimatable(),
        };
    }
};

}  // namespace
}  // namespace color_ops

// The name given here matches typeName(), and the factory makes a new operator on each call.
void registerFeatherColorOperator(OperatorRegistry& registry) {
    registry.add("FeatherColor",
                 OperatorInfo{"color",
                              "Patterns on feathers (bars, spots, an eye, a painted image), a down color and "
                              "iridescence. After HairColor.",
                              "pattern bars spots iridescence", "", false},
                 [] { return std::make_unique<color_ops::FeatherColorOp>(); });
}

}  // namespace quorvane
