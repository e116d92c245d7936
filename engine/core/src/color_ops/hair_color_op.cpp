/*
 * Gives each strand a base colour, from melanin and redness or from a picked colour, lets a map
 * dye or replace it, varies it at random and can blend it point by point toward a tip colour.
 * runHairColor reads the parameters, settles whether an incremental run can go ahead, copies the
 * input strands, sets up the output channels and hands a per-strand function to colorStrands.
 * HairColorOp describes that function to the graph: its parameters, the channels it writes and a
 * hash for map content that lives outside the parameters. Random draws are keyed by strand or
 * clump, seed and draw number, so they do not depend on the order in which strands are computed.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/map_catalog.h>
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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace color_ops {
namespace {

// XORed into the seed so that a clump and a strand with the same number, say 7, start from
// different hashes.
constexpr uint64_t kClumpSalt = 0xc1c1;
// Gives specular and roughness a hash of their own, so their draws do not follow the strand's
// colour draws.
constexpr uint64_t kHighlightSalt = 0x2e4da7a;
// A draw number, not a salt: it is combined with the strand hash, so it must differ from the small
// numbers used for the colour draws there.
constexpr uint64_t kTipOffsetDraw = 29104;

// The clump a channel value names: its floor as a signed 64-bit integer. A
// NaN or a value past 64 bits names none, so that strand draws on its own.
bool clumpOf(float value, uint64_t& key) {
    // Values from 7.0 up to just under 8.0 all name clump 7, and -0.5 names clump -1, which wraps
    // to a large unsigned key that is still distinct.
    const float f = std::floor(value);
    // Written as a negated range test because every comparison with NaN is false. The upper bound
    // is strict: 2^63 itself does not fit a signed 64-bit integer, and converting it would be
    // undefined behaviour.
    if (!(f >= -9223372036854775808.0f && f < 9223372036854775808.0f)) return false;
    key = static_cast<uint64_t>(static_cast<int64_t>(f));
    return true;
}

// The colour a `map` names at each root: an image at the scalp's UVs, a
// colour set of the scalp, or a strand channel as a grey.
struct RootColorMap {
    // resolveRootColorMap sets the one source that fits the map's kind. The reader tests texture
    // first, then colorSet, and takes channel as what remains.
    std::shared_ptr<const Texture> texture;
    std::string colorSet;
    // Borrowed from the input strand set, which therefore has to outlive this struct; runHairColor
    // holds that set for its whole run.
    const std::vector<float>* channel = nullptr;

    // False for a default-constructed value, which is how runHairColor represents an empty map
    // name.
    bool applies() const { return texture || !colorSet.empty() || channel; }
};

// Settles what kind of source the name means, then checks that this scalp and these strands can
// supply it. Whatever cannot be used throws a GraphError here, so the per-strand code does not
// have to handle a bad map.
RootColorMap resolveRootColorMap(const EvalContext& context, const std::string& name, const ScalpMesh* scalp,
                                 const StrandSet& strands) {
    RootColorMap map;
    // Always throws, so the code after a call to it can rely on the condition that was just
    // tested.
    const auto fail = [&](const std::string& text) { throw GraphError("HairColor: map '" + name + "': " + text); };
    const MapCatalogEntry* entry = context.findMap(name);
    std::string kind = entry ? entry->kind : std::string();
    // A catalog entry decides the kind outright. Without one the order matters: a name that is
    // both a colour set and a strand channel is read as the colour set.
    if (!entry) {
        if (scalp && scalp->hasColorSet(name))
            kind = "vertices";
        else if (strands.strandChannel(name))
            kind = "guides";
        else if (isTexturePath(name))
            kind = "image";
    }
    // The kind "texture" can come only from a catalog entry, so entry is not null where its path
    // is read. For "image" the name itself is the path.
    if (kind == "texture" || kind == "image") {
        const std::string path = kind == "image" ? name : entry->path;
        if (path.empty()) fail("the texture map has no image file yet");
        // Tested before loading, so an image that could not be placed on the scalp is not read at
        // all.
        if (!scalp || !scalp->hasUvs()) fail("an image needs a scalp with UVs");
        try {
            map.texture = loadTexture(resolvePath(path));
        } catch (const TextureError& error) {
            // Turns the image error into a GraphError that also names the map.
            fail(error.what());
        }
    } else if (kind == "vertices") {
        // Needed for a catalogued map: the catalog may call it a vertex map while the current
        // scalp has no colour set of that name.
        if (!scalp || !scalp->hasColorSet(name))
            fail("the vertex map does not fit this scalp (paint it again, or convert it)");
        map.colorSet = name;
    } else if (kind == "guides") {
        const std::vector<float>* channel = strands.strandChannel(name);
        // The channel is later indexed by strand number, so its length must equal the strand
        // count.
        if (!channel || channel->size() != strands.strandCount())
            fail(
                "a guide layer reaches the strands through Interpolate (put HairColor after it); for painted color, "
                "convert the map to vertices or a texture");
        map.channel = channel;
    } else {
        // Reached by a name that matched nothing, and also by a catalog entry whose kind is none
        // of those handled above.
        fail("no map, color set or image of that name (Groom Tools > Paint > New... makes a map)");
    }
    return map;
}

// Returns false only on an incremental run that cannot be done that way, and then leaves out and
// changes untouched. A full run returns true or throws.
bool runHairColor(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
                  IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "HairColor");
    const std::shared_ptr<const ScalpMesh> scalpShared = evaluationScalp(context);
    // May be null. The pointer stays valid because scalpShared lives until the end of the run.
    const ScalpMesh* scalp = scalpShared.get();
    const std::string mode = params.getText("mode", "melanin");
    if (mode != "melanin" && mode != "color") throw GraphError("HairColor: mode must be melanin or color");
    const bool melaninMode = mode == "melanin";

    ScalarField melanin(params, "melanin", scalp, nullptr);
    ScalarField redness(params, "redness", scalp, nullptr);
    ScalarField greys(params, "greys", scalp, nullptr);
    // The fields are prepared on the input set but mostly read later through the result, which
    // starts as a copy holding the same strands.
    melanin.prepare(*strands);
    redness.prepare(*strands);
    greys.prepare(*strands);
    ColorField dye(params, "dye"), color(params, "color"), tipColor(params, "tipColor");
    dye.prepare(*strands);
    color.prepare(*strands);
    tipColor.prepare(*strands);

    const std::string mapName = params.getText("map", std::string());
    RootColorMap map;
    if (!mapName.empty()) map = resolveRootColorMap(context, mapName, scalp, *strands);

    ScalarField tipStrength(params, "tipStrength", scalp, nullptr);
    tipStrength.prepare(*strands);
    // A driven strength counts as active whatever its values are. An undriven one is judged by
    // strand 0, or by its plain value when there are no strands. With a strength of 0 no per-point
    // colours are written.
    const bool tipActive =
        isDriven(tipStrength) || (strands->strandCount() > 0 ? tipStrength.at(*strands, 0) : tipStrength.value) > 0.0f;
    if (!tipActive) {
        // The default is looked up so that the note appears only when someone has really changed
        // tipColor. The literal is used just when no Vec3f default is found.
        const ParamValue* fallback = params.findDefault("tipColor");
        const Vec3f* tipDefault = fallback ? std::get_if<Vec3f>(fallback) : nullptr;
        const Vec3f tip = params.getVec3("tipColor", tipDefault ? *tipDefault : Vec3f(0.55f, 0.42f, 0.28f));
        if (tipDefault && !(tip == *tipDefault))
            context.note("tipColor is set but tipStrength is 0: raise tipStrength to see it");
    }
    const Ramp tipProfile = params.getRamp("tipProfile", Ramp::linear(0.0f, 1.0f));
    const float tipOffsetRandom = tipActive ? params.getFloat("tipOffsetRandom", 0.0) : 0.0f;
    // The random amount that belongs to the other mode is forced to 0, so a leftover setting
    // neither changes the colour nor counts as randomness in the clumpShare note.
    const float melaninRandom = melaninMode ? params.getFloat("melaninRandom", 0.1) : 0.0f;
    const float valueRandom = melaninMode ? 0.0f : params.getFloat("valueRandom", 0.0);
    const float hueRandom = params.getFloat("hueRandom", 0.0);
    const float saturationRandom = params.getFloat("saturationRandom", 0.0);
    // The unclamped double is kept for the exact comparison with the default further down. The
    // clamped copy goes under square roots, where a share above 1 would give NaN.
    const double clumpShareParam = params.getNumber("clumpShare", 0.5);
    const float share = clamp01(static_cast<float>(clumpShareParam));
    // A negative seed wraps to a large unsigned number, which serves equally well as a key.
    const uint64_t seed = static_cast<uint64_t>(params.getInt("seed", 0));
    ScalarField specular(params, "specular", scalp, nullptr);
    ScalarField roughness(params, "roughness", scalp, nullptr);
    specular.prepare(*strands);
    roughness.prepare(*strands);
    const float specularRandom = params.getFloat("specularRandom", 0.0);
    const float roughnessRandom = params.getFloat("roughnessRandom", 0.0);
    const float tilt = params.getFloat("tilt", kDefaultHairTilt);

    // The highlight channels are written only when a setting leaves its default. The literals 0.3
    // and 0.5 repeat the defaults in paramSpecs, and channelWrites makes the same test from the
    // parameters, so all three places must change together.
    const bool wantSpecular = isDriven(specular) || specularRandom > 0.0f || specular.upperBound() != 0.3f;
    const bool wantRoughness = isDriven(roughness) || roughnessRandom > 0.0f || roughness.upperBound() != 0.5f;
    const bool wantTilt = tilt != kDefaultHairTilt;

    const StrandChanges* listed = nullptr;
    std::shared_ptr<const StrandSet> previous;
    if (incremental) {
        // An incremental run needs somewhere to report changes, a list of changed strands and a
        // previous output that still fits the input. If one is absent it gives up here, before the
        // strand set is copied.
        listed = incremental->changesOf(0);
        previous = reusableOutput(incremental->previous, *strands);
        if (!changes || !listed || !previous) return false;
        // A single field that is not uniform is enough to refuse the incremental run.
        const bool uniform = melanin.isUniform() && redness.isUniform() && greys.isUniform() &&
                             tipStrength.isUniform() && specular.isUniform() && roughness.isUniform() &&
                             dye.isUniform() && color.isUniform() && tipColor.isUniform();
        if (!uniform) return false;
        // With no strand listed, the previous output is passed on as the same shared object and
        // the input's change list is forwarded, so nothing is copied or recomputed.
        if (listed->strands.empty()) {
            out = NodeValue{previous};
            *changes = *listed;
            return true;
        }
    }

    // The input is shared and const, so all writing goes to this copy.
    auto result = std::make_shared<StrandSet>(*strands);
    const std::string clumpName = params.getText("clumpChannel", "clumpId");
    const std::vector<float>* clumpChannel = result->strandChannel(clumpName);
    // A channel of the wrong length could not be indexed by strand, so it is treated as absent and
    // each strand draws on its own.
    if (clumpChannel && clumpChannel->size() != result->strandCount()) clumpChannel = nullptr;
    const ParamValue* shareDefault = params.findDefault("clumpShare");
    const double* shareDefaultNumber = shareDefault ? std::get_if<double>(shareDefault) : nullptr;
    // The note needs some active randomness and a clumpShare moved off its default, say from 0.5
    // to 0.8. Otherwise a missing clump channel passes silently, since 0.5 may never have been
    // chosen by anyone.
    const bool randomised = melaninRandom > 0.0f || valueRandom > 0.0f || hueRandom > 0.0f || saturationRandom > 0.0f;
    if (!clumpChannel && randomised && share > 0.0f &&
        (!shareDefaultNumber || clumpShareParam != *shareDefaultNumber) && !incremental)
        context.note("clumpShare: no " + clumpName +
                     " channel reaches HairColor (put it after a Clump), so each strand varies on its own");

    // The channels: added with their defaults, or in an incremental run taken
    // from the previous output (which must hold every one written).
    const Vec3f base = defaultHairColor();
    // Collects a failed copy from either lambda, so that one test after all channels are set up is
    // enough.
    bool missing = false;
    // On an incremental run the fallback is ignored: strands that are not recomputed must keep
    // their previous values, and a default would overwrite them.
    const auto strandChannel = [&](const char* name, float fallback) -> float* {
        if (!incremental) return result->addStrandChannel(name, fallback).data();
        std::vector<float>* copied = result->copyStrandChannelFrom(name, *previous);
        if (!copied) missing = true;
        return copied ? copied->data() : nullptr;
    };
    const auto pointChannel = [&](const char* name, float fallback) -> float* {
        if (!incremental) return result->addPointChannel(name, fallback).data();
        std::vector<float>* copied = result->copyPointChannelFrom(name, *previous);
        if (!copied) missing = true;
        return copied ? copied->data() : nullptr;
    };
    float* outMelanin = strandChannel("melanin", 0.35f);
    float* outRedness = strandChannel("melaninRedness", 0.2f);
    float* outR = strandChannel("colorR", base.x);
    float* outG = strandChannel("colorG", base.y);
    float* outB = strandChannel("colorB", base.z);
    float* pointR = nullptr;
    float* pointG = nullptr;
    float* pointB = nullptr;
    // With an active tip the colour exists twice under the same names: per strand as the base
    // colour, and per point with the tip blended in.
    if (tipActive) {
        pointR = pointChannel("colorR", base.x);
        pointG = pointChannel("colorG", base.y);
        pointB = pointChannel("colorB", base.z);
    } else {
        // Without a tip, per-point colours inherited from the input would otherwise stay in the
        // copy beside the new strand colours and disagree with them.
        for (const char* name : {"colorR", "colorG", "colorB"}) result->removePointChannel(name);
    }
    result->removePointChannel("iridescence");
    float* outSpecular = nullptr;
    float* outRoughness = nullptr;
    float* outTilt = nullptr;
    // At default settings the channel is removed, so a value inherited from the input does not
    // pass through. The pointer then stays null, which tells the per-strand code to skip it.
    // Roughness and tilt work the same way.
    if (wantSpecular)
        outSpecular = strandChannel("specular", kDefaultHairSpecular);
    else
        result->removeStrandChannel("specular");
    if (wantRoughness)
        outRoughness = strandChannel("roughness", kDefaultHairRoughness);
    else
        result->removeStrandChannel("roughness");
    if (wantTilt)
        outTilt = strandChannel("tilt", kDefaultHairTilt);
    else
        result->removeStrandChannel("tilt");
    // Must come before the strand function runs, because that function writes through these
    // pointers without testing the colour ones.
    if (missing) return false;

    // Holds the tip profile for reuse across strands. It serves strands without an offset; shifted
    // ones evaluate the ramp directly.
    const ProfileTable table(tipProfile, result->uniformPointCount());
    const StrandSet& set = *result;
    const std::vector<uint64_t>& ids = set.ids();
    const std::vector<StrandRoot>& roots = set.roots();
    // Computes one strand and writes only to slot i of the strand channels and to that strand's
    // own points, so strands do not depend on each other's order.
    const auto strand = [&](std::size_t i) {
        const uint64_t id = ids[i];
        // Keyed by id rather than by index, so a strand keeps its draws when others are added or
        // removed before it.
        const uint64_t s = hash64(combineKey(id, seed ^ kStrandSalt));
        uint64_t clump = 0;
        // Decided per strand: one with an unusable clump value falls back to its own draws while
        // its neighbours still share theirs.
        const bool shared = clumpChannel && clumpOf((*clumpChannel)[i], clump);
        const uint64_t c = shared ? hash64(combineKey(clump, seed ^ kClumpSalt)) : 0;
        // Mixes the clump's draw with the strand's own. The square-root weights have squares that
        // add up to 1, so the spread stays about the same at any share. At share 0.5 both weights
        // are 0.707: a clump draw of 0.6 and an own draw of -0.2 give about 0.28. Each use has its
        // own number n; renumbering one changes the look at an unchanged seed.
        const auto draw = [&](uint64_t n) {
            const float own = signedOf(combineKey(s, n));
            if (!shared) return own;
            const float v = std::sqrt(share) * signedOf(combineKey(c, n)) + std::sqrt(1.0f - share) * own;
            // The two weights can add up to 1.414, so two draws near the same end would otherwise
            // pass 1 or -1.
            return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        };

        const uint64_t highlight = hash64(combineKey(id, seed ^ kHighlightSalt));
        // Random change is relative to the value: 0.5 with random 0.4 and a draw of -0.5 becomes
        // 0.5 * 0.8 = 0.4. A value of 0 therefore stays 0.
        const auto varied = [](float x, float random, float r) {
            return random > 0.0f ? clamp01(x * (1.0f + random * r)) : clamp01(x);
        };
        if (outSpecular)
            outSpecular[i] = varied(specular.at(set, i), specularRandom, signedOf(combineKey(highlight, 1)));
        if (outRoughness)
            outRoughness[i] = varied(roughness.at(set, i), roughnessRandom, signedOf(combineKey(highlight, 2)));
        if (outTilt) outTilt[i] = tilt;

        Vec3f colour;
        if (melaninMode) {
            float m = melanin.at(set, i);
            // Added rather than multiplied, unlike the highlight: melanin 0.35 with a draw of 0.5
            // and random 0.1 becomes 0.40, and even melanin 0 can gain pigment.
            if (melaninRandom > 0.0f) m += draw(1) * melaninRandom;
            float red = redness.at(set, i);
            // Uses the strand hash directly instead of draw, so a clump does not turn grey as a
            // whole. With greys at 0.2, a strand that draws 0.1 turns grey and its melanin of 0.35
            // falls to 0.0175.
            if (greys.at(set, i) > unitOf(combineKey(s, 3))) {
                m *= 0.05f;
                red = 0.0f;
            }
            // Clamped after the random step, which can push melanin below 0 or above 1. The
            // channels then store the same values the colour was made from.
            m = clamp01(m);
            red = clamp01(red);
            colour = melaninColor(m, red, dye.at(set, i));
            outMelanin[i] = m;
            outRedness[i] = red;
        } else {
            colour = color.at(set, i);
            // Zeroed because in this mode the colour does not come from pigment; the channels
            // would otherwise keep a default or inherited melanin.
            outMelanin[i] = 0.0f;
            outRedness[i] = 0.0f;
        }

        // A strand whose root is not on the scalp keeps its unmapped colour. This holds for a
        // strand channel too, although reading one needs no scalp position.
        if (map.applies() && scalp && scalp->contains(roots[i])) {
            Vec3f mapped;
            if (map.texture) {
                const ScalpMesh::Uv uv = scalp->uvAt(roots[i]);
                const Rgba texel = map.texture->sample(uv.x, uv.y);
                mapped = Vec3f(texel.r, texel.g, texel.b);
            } else if (!map.colorSet.empty()) {
                const Rgba texel = scalp->colorAt(map.colorSet, roots[i]);
                mapped = Vec3f(texel.r, texel.g, texel.b);
            } else {
                const float grey = clamp01((*map.channel)[i]);
                mapped = Vec3f(grey, grey, grey);
            }
            // In color mode the map replaces the picked colour, in melanin mode it is combined
            // with the pigment colour. The random variation comes afterwards, so it affects mapped
            // colours as well.
            colour = melaninMode ? stackHairColors(colour, mapped) : mapped;
        }

        const float valueScale = valueRandom > 0.0f ? 1.0f + draw(4) * valueRandom : 1.0f;
        // The factor 0.5 limits the turn to half a circle either way: hueRandom 0.2 with a draw of
        // -0.5 gives -0.05 of a turn, or 18 degrees.
        const float hueTurn = hueRandom > 0.0f ? draw(5) * hueRandom * 0.5f : 0.0f;
        const float saturationScale = saturationRandom > 0.0f ? 1.0f + draw(6) * saturationRandom : 1.0f;
        colour = varyHairColor(colour, hueTurn, saturationScale, valueScale);
        colour = Vec3f(clamp01(colour.x), clamp01(colour.y), clamp01(colour.z));
        outR[i] = colour.x;
        outG[i] = colour.y;
        outB[i] = colour.z;

        if (!tipActive) return;
        const std::size_t n = set.strandPointCount(i);
        const std::size_t a = set.strandBegin(i);
        const bool tipAlong = tipColor.variesAlongStrand();
        // The tip gets the same hue, saturation and value shifts as the base, so both ends of a
        // strand vary together. When the tip colour varies along the strand this value is only a
        // placeholder and the loop computes each point.
        const Vec3f tipOfStrand =
            tipAlong ? Vec3f() : varyHairColor(tipColor.at(set, i), hueTurn, saturationScale, valueScale);
        const bool strengthAlong = tipStrength.variesAlongStrand();
        const float strandStrength = strengthAlong ? 0.0f : tipStrength.at(set, i);
        // Drawn from the strand hash alone, so strands of one clump still start their tips at
        // different places.
        const float offset = tipOffsetRandom > 0.0f ? signedOf(combineKey(s, kTipOffsetDraw)) * tipOffsetRandom : 0.0f;
        for (std::size_t j = 0; j < n; ++j) {
            const Vec3f tip = tipAlong
                                  ? varyHairColor(tipColor.atPoint(set, i, j), hueTurn, saturationScale, valueScale)
                                  : tipOfStrand;
            const float x = strengthAlong ? tipStrength.atPoint(set, i, j) : strandStrength;
            float p;
            if (offset != 0.0f) {
                const float t = ProfileTable::relative(j, n);
                // Shifts the start of the profile while its end stays at the tip. With offset 0.2,
                // t = 0.6 reads the ramp at 0.4 / 0.8 = 0.5; with -0.2, t = 0.4 reads 0.6 / 1.2 =
                // 0.5. The 0.05 floor keeps the divisor from reaching zero as the offset nears 1.
                p = tipProfile.evaluate(clamp01((t - offset) / std::max(1.0f - offset, 0.05f)));
            } else {
                p = table.at(j, n);
            }
            // The blend weight: 0 keeps the strand colour and 1 gives the tip colour. A base of
            // 0.8 and a tip of 0.4 at weight 0.25 give 0.7.
            const float b = clamp01(p * x);
            pointR[a + j] = clamp01(colour.x + (tip.x - colour.x) * b);
            pointG[a + j] = clamp01(colour.y + (tip.y - colour.y) * b);
            pointB[a + j] = clamp01(colour.z + (tip.z - colour.z) * b);
        }
    };
    // A full run passes no list; an incremental one passes the changed strands, and the rest keep
    // the values copied from the previous output.
    colorStrands(set, incremental ? listed : nullptr, changes, strand);
    out = NodeValue{std::shared_ptr<const StrandSet>(result)};
    return true;
}

// The overrides describe what runHairColor reads and writes, so a new input, channel or default
// there has to be reflected here.
class HairColorOp final : public ColorNode<runHairColor> {
public:
    std::string typeName() const override { return "HairColor"; }
    // Names the maps as an input only when one is set, so a node without a map does not declare a
    // dependence on them.
    std::vector<std::string> externalInputs() const override {
        if (params().getText("map", std::string()).empty()) return {"scalp"};
        return {"scalp", "maps"};
    }
    // Stands for map content that can change while the parameters stay the same. It is 0 when no
    // map is named.
    uint64_t contextHash(const EvalContext& context) const override {
        const std::string name = params().getText("map", std::string());
        if (name.empty()) return 0;
        const MapCatalogEntry* entry = context.findMap(name);
        // The colours of a catalogued texture come from its file alone, so the scalp's colour sets
        // are left out. An entry without a path gives 0, and runHairColor throws for it.
        if (entry && entry->kind == "texture")
            return entry->path.empty() ? 0 : imageFileStamp(resolvePath(entry->path));
        const std::shared_ptr<const ScalpMesh> scalp = evaluationScalp(context);
        uint64_t h = scalp ? scalp->colorSetHash(name) : 0;
        // A repainted image file changes the colours without changing the params.
        if (!entry && isTexturePath(name)) h = hash64(combineKey(h, imageFileStamp(resolvePath(name))));
        return h;
    }
    // Works from the parameters alone, before any strands exist, so its conditions have to mirror
    // wantSpecular, wantRoughness and wantTilt.
    std::vector<ChannelWrite> channelWrites() const override {
        std::vector<ChannelWrite> writes;
        for (const char* name : {"melanin", "melaninRedness", "colorR", "colorG", "colorB"})
            writes.push_back(ChannelWrite{name, "", false});
        const ParamSet& p = params();
        const auto mapped = [&](const char* name) {
            const ParamValue* value = p.findValue(name);
            return value && std::holds_alternative<MapRef>(*value);
        };
        // A mapped parameter counts as written whatever the map holds; the number is compared with
        // the default only when there is no map.
        if (mapped("specular") || p.getNumber("specular", 0.3) != 0.3 || p.getNumber("specularRandom", 0.0) > 0.0)
            writes.push_back(ChannelWrite{"specular", "", false});
        if (mapped("roughness") || p.getNumber("roughness", 0.5) != 0.5 || p.getNumber("roughnessRandom", 0.0) > 0.0)
            writes.push_back(ChannelWrite{"roughness", "", false});
        if (mapped("tilt") || p.getNumber("tilt", 3.0) != 3.0) writes.push_back(ChannelWrite{"tilt", "", false});
        return writes;
    }

    // Many defaults here are repeated as fallbacks in runHairColor, such as 0.1 for melaninRandom
    // and 0.5 for clumpShare, so change them in both places.
    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec mode("mode", ParamValue{std::string("melanin")},
                       "What colors the hair: melanin (natural hair: melanin and redness, and a dye) or color (the "
                       "color you pick, as it shows and renders); PxrHairColor's Physical and Artistic modes");
        // These strings are compared literally in runHairColor, which throws for any other mode.
        mode.choices = {"melanin", "color"};
        const std::vector<std::string> melaninOnly = {"melanin"};
        const std::vector<std::string> colorOnly = {"color"};
        return {
            mode.inGroup("Base"),
            ParamSpec("melanin", ParamValue{0.35}, "Pigment, 0 (white, blond) to 1 (black) (mappable)")
                .range(0, 1)
                .inGroup("Base")
                .activeWhen("mode", melaninOnly),
            ParamSpec("redness", ParamValue{0.2},
                      "Share of red pigment (pheomelanin), 0 (brown, black) to 1 (red) (mappable)")
                .range(0, 1)
                .inGroup("Base")
                .activeWhen("mode", melaninOnly),
            ParamSpec("dye", ParamValue{Vec3f(1.0f, 1.0f, 1.0f)},
                      "A color dyeing the pigment (white: none): its absorption adds to the pigment's, as "
                      "aiStandardHair combines its melanin and base color (a Map's rgb output can drive it)",
                      "color")
                .inGroup("Base")
                .asColorField()
                .activeWhen("mode", melaninOnly),
            ParamSpec("color", ParamValue{Vec3f(0.8f, 0.8f, 0.8f)},
                      "The hair's color, as it shows and renders (white hair: 1, 1, 1); a Map's rgb output plugged "
                      "in colors each strand by its root (times this color)",
                      "color")
                .inGroup("Base")
                .asColorField()
                .activeWhen("mode", colorOnly),
            ParamSpec("map", ParamValue{std::string()},
                      "A color read at each root (empty: none): a map painted in Groom Tools > Paint, by name, a "
                      "color set of that name on the scalp, or an image file at the scalp's UVs. Mode color: it is "
                      "the color; mode melanin: it dyes the pigment")
                .inGroup("Base"),
            ParamSpec("greys", ParamValue{0.0},
                      "Share of strands with almost no pigment: grey and white hairs (mappable)", "fraction")
                .range(0, 1)
                .inGroup("Base")
                .activeWhen("mode", melaninOnly),
            ParamSpec("melaninRandom", ParamValue{0.1}, "Each strand's melanin up to this much more or less, at random")
                .range(0, 1)
                .softRange(0, 0.5)
                .inGroup("Random")
                .activeWhen("mode", melaninOnly),
            ParamSpec("valueRandom", ParamValue{0.0},
                      "Each strand's color up to this share lighter or darker, at random", "fraction")
                .range(0, 1)
                .inGroup("Random")
                .activeWhen("mode", colorOnly),
            ParamSpec("hueRandom", ParamValue{0.0},
                      "Each strand's hue turned at random, up to half a turn either way at 1", "fraction")
                .range(0, 1)
                .inGroup("Random"),
            ParamSpec("saturationRandom", ParamValue{0.0},
                      "Each strand's saturation up to this share more or less, at random (grey and white stay "
                      "neutral)",
                      "fraction")
                .range(0, 1)
                .inGroup("Random"),
            ParamSpec("clumpShare", ParamValue{0.5},
                      "How much of the randomness the strands of one clump share: 0 each strand its own, 1 the whole "
                      "clump alike (needs a Clump before HairColor: its clumpChannel)",
                      "fraction")
                .range(0, 1)
                .inGroup("Random"),
            ParamSpec("clumpChannel", ParamValue{std::string("clumpId")},
                      "The channel naming each strand's clump, for clumpShare: a Clump's clumpChannel (clumpId by "
                      "default; with chained Clumps, the one whose clumps should share a color)")
                .inGroup("Random")
                .readsChannel(true),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").inGroup("Advanced").asAdvanced().notAnimatable(),
            ParamSpec("tipColor", ParamValue{Vec3f(0.55f, 0.42f, 0.28f)},
                      "The color the strands blend toward at the tip (with tipStrength above 0; a Map's rgb output "
                      "can drive it)",
                      "color")
                .inGroup("Tip")
                .asColorField(),
            ParamSpec("tipStrength", ParamValue{0.0},
                      "How far toward tipColor the tips go, 0-1 (mappable, per point: a painted per-point layer or an "
                      "expression of t paints color along the strands)",
                      "fraction")
                .range(0, 1)
                .inGroup("Tip"),
            ParamSpec("tipProfile", ParamValue{Ramp::linear(0.0f, 1.0f)},
                      "Where along the strand the tip color shows, root to tip, times tipStrength")
                .inGroup("Tip"),
            ParamSpec("tipOffsetRandom", ParamValue{0.0},
                      "Each strand's tip color starts up to this share of its length earlier or later, at random",
                      "fraction")
                .range(0, 1)
                .softRange(0, 0.5)
                .inGroup("Tip"),
            ParamSpec("specular", ParamValue{0.3},
                      "Highlight strength, 0 none to 1 bright (mappable; 0.3 is aiStandardHair's full specular tint)")
                .range(0, 1)
                .inGroup("Highlight"),
            ParamSpec("specularRandom", ParamValue{0.0},
                      "Each strand's specular up to this share more or less, at random", "fraction")
                .range(0, 1)
                .inGroup("Highlight")
                .asAdvanced(),
            ParamSpec("roughness", ParamValue{0.5}, "Highlight spread, 0 sharp to 1 broad (mappable)")
                .range(0, 1)
                .inGroup("Highlight"),
            ParamSpec("roughnessRandom", ParamValue{0.0},
                      "Each strand's roughness up to this share more or less, at random", "fraction")
                .range(0, 1)
                .inGroup("Highlight")
                .asAdvanced(),
            ParamSpec("tilt", ParamValue{3.0},
                      "Cuticle tilt, degrees: how far the highlight and its colored second highlight move apart along "
                      "the strand (real hair: 2-4)",
                      "angle")
                .range(-20, 20)
                .softRange(0, 10)
                .inGroup("Highlight")
                .asAdvanced(),
        };
    }
};

}  // namespace
}  // namespace color_ops

// The registered name matches typeName(), and the factory makes a new node on each call.
void registerHairColorOperator(OperatorRegistry& registry) {
    registry.add("HairColor",
                 OperatorInfo{"color",
                              "The hair's look: pigment and dye, a map, greys, randomness, a tip color and the "
                              "highlight (specular, roughness, tilt).",
                              "melanin pigment dye shading specular roughness", "", false},
                 [] { return std::make_unique<color_ops::HairColorOp>(); });
}

}  // namespace quorvane
