#include <quorvane/builtin_registration.h>
#include <quorvane/clump_family.h>
#include <quorvane/color_patterns.h>
#include <quorvane/eval_context.h>
#include <quorvane/graph_error.h>
#include <quorvane/hair_color.h>
#include <quorvane/hash.h>
#include <quorvane/map_catalog.h>
#include <quorvane/paths.h>
#include <quorvane/operator.h>
#include <quorvane/operator_registry.h>
#include <quorvane/parallel.h>
#include <quorvane/polyline.h>
#include <quorvane/preview_marks.h>
#include <quorvane/ramp.h>
#include <quorvane/scalar_field.h>
#include <quorvane/scalp_mesh.h>
#include <quorvane/stage_inputs.h>
#include <quorvane/strand_set.h>
#include <quorvane/texture.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Runs colour(i) over the listed strands of an incremental run (reporting
// them as changed), or over every strand.
template <typename Colour>
void colorStrands(const StrandSet& set, const StrandChanges* listed, StrandChanges* changes, const Colour& colour) {
    if (listed) {
        const std::vector<uint32_t>& list = listed->strands;
        parallelRange(
            std::size_t(0), list.size(), [&](std::size_t k) { colour(list[k]); }, 128);
        *changes = *listed;
    } else {
        parallelRange(std::size_t(0), set.strandCount(), colour, 256);
    }
}

// The colour nodes' draws: combine without the finaliser, so a draw is
// hash64 of a key and a purpose number, stable per strand id.
constexpr uint64_t combineKey(uint64_t h, uint64_t v) { return h ^ (v + kHashGoldenIncrement + (h << 6) + (h >> 2)); }

PortSpec curvesPort(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }

float clamp01(float x) { return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x); }

std::shared_ptr<const ScalpMesh> evaluationScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// A profile tabulated once per point index for the point count all strands
// share; strands of another count evaluate the ramp themselves.
struct ProfileTable {
    ProfileTable(const Ramp& ramp, std::size_t pointCount) : ramp(ramp), count(pointCount) {
        values.resize(count);
        for (std::size_t j = 0; j < count; ++j) values[j] = ramp.evaluate(relative(j, count));
    }
    static float relative(std::size_t j, std::size_t n) {
        return n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f;
    }
    float at(std::size_t j, std::size_t n) const { return n == count ? values[j] : ramp.evaluate(relative(j, n)); }

    const Ramp& ramp;
    std::size_t count;
    std::vector<float> values;
};

// Draws: unit in [0, 1) from the top 24 bits, signed in [-1, 1).
float unitOf(uint64_t h) { return unitFromHash(hash64(h)); }
float signedOf(uint64_t h) { return 2.0f * unitOf(h) - 1.0f; }

// HairColor ------------------------------------------------------------------

constexpr uint64_t kStrandSalt = 0xc0105;
constexpr uint64_t kClumpSalt = 0xc1c1;
constexpr uint64_t kHighlightSalt = 0x2e4da7a;
constexpr uint64_t kTipOffsetDraw = 29104;

// The clump a channel value names: its floor as a signed 64-bit integer. A
// NaN or a value past 64 bits names none, so that strand draws on its own.
bool clumpOf(float value, uint64_t& key) {
    const float f = std::floor(value);
    if (!(f >= -9223372036854775808.0f && f < 9223372036854775808.0f)) return false;
    key = static_cast<uint64_t>(static_cast<int64_t>(f));
    return true;
}

// The colour a `map` names at each root: an image at the scalp's UVs, a
// colour set of the scalp, or a strand channel as a grey.
struct RootColorMap {
    std::shared_ptr<const Texture> texture;
    std::string colorSet;
    const std::vector<float>* channel = nullptr;

    bool applies() const { return texture || !colorSet.empty() || channel; }
};

RootColorMap resolveRootColorMap(const EvalContext& context, const std::string& name, const ScalpMesh* scalp,
                                 const StrandSet& strands) {
    RootColorMap map;
    const auto fail = [&](const std::string& text) { throw GraphError("HairColor: map '" + name + "': " + text); };
    const MapCatalogEntry* entry = context.findMap(name);
    std::string kind = entry ? entry->kind : std::string();
    if (!entry) {
        if (scalp && scalp->hasColorSet(name))
            kind = "vertices";
        else if (strands.strandChannel(name))
            kind = "guides";
        else if (isTexturePath(name))
            kind = "image";
    }
    if (kind == "texture" || kind == "image") {
        const std::string path = kind == "image" ? name : entry->path;
        if (path.empty()) fail("the texture map has no image file yet");
        if (!scalp || !scalp->hasUvs()) fail("an image needs a scalp with UVs");
        try {
            map.texture = loadTexture(resolvePath(path));
        } catch (const TextureError& error) {
            fail(error.what());
        }
    } else if (kind == "vertices") {
        if (!scalp || !scalp->hasColorSet(name))
            fail("the vertex map does not fit this scalp (paint it again, or convert it)");
        map.colorSet = name;
    } else if (kind == "guides") {
        const std::vector<float>* channel = strands.strandChannel(name);
        if (!channel || channel->size() != strands.strandCount())
            fail(
                "a guide layer reaches the strands through Interpolate (put HairColor after it); for painted color, "
                "convert the map to vertices or a texture");
        map.channel = channel;
    } else {
        fail("no map, color set or image of that name (Groom Tools > Paint > New... makes a map)");
    }
    return map;
}

bool isDriven(const ScalarField& field) { return field.mapped || field.input; }

bool runHairColor(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
                  IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "HairColor");
    const std::shared_ptr<const ScalpMesh> scalpShared = evaluationScalp(context);
    const ScalpMesh* scalp = scalpShared.get();
    const std::string mode = params.getText("mode", "melanin");
    if (mode != "melanin" && mode != "color") throw GraphError("HairColor: mode must be melanin or color");
    const bool melaninMode = mode == "melanin";

    ScalarField melanin(params, "melanin", scalp, nullptr);
    ScalarField redness(params, "redness", scalp, nullptr);
    ScalarField greys(params, "greys", scalp, nullptr);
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
    const bool tipActive =
        isDriven(tipStrength) || (strands->strandCount() > 0 ? tipStrength.at(*strands, 0) : tipStrength.value) > 0.0f;
    if (!tipActive) {
        const ParamValue* fallback = params.findDefault("tipColor");
        const Vec3f* tipDefault = fallback ? std::get_if<Vec3f>(fallback) : nullptr;
        const Vec3f tip = params.getVec3("tipColor", tipDefault ? *tipDefault : Vec3f(0.55f, 0.42f, 0.28f));
        if (tipDefault && !(tip == *tipDefault))
            context.note("tipColor is set but tipStrength is 0: raise tipStrength to see it");
    }
    const Ramp tipProfile = params.getRamp("tipProfile", Ramp::linear(0.0f, 1.0f));
    const float tipOffsetRandom = tipActive ? static_cast<float>(params.getNumber("tipOffsetRandom", 0.0)) : 0.0f;
    const float melaninRandom = melaninMode ? static_cast<float>(params.getNumber("melaninRandom", 0.1)) : 0.0f;
    const float valueRandom = melaninMode ? 0.0f : static_cast<float>(params.getNumber("valueRandom", 0.0));
    const float hueRandom = static_cast<float>(params.getNumber("hueRandom", 0.0));
    const float saturationRandom = static_cast<float>(params.getNumber("saturationRandom", 0.0));
    const double clumpShareParam = params.getNumber("clumpShare", 0.5);
    const float share = clamp01(static_cast<float>(clumpShareParam));
    const uint64_t seed = static_cast<uint64_t>(params.getInt("seed", 0));
    ScalarField specular(params, "specular", scalp, nullptr);
    ScalarField roughness(params, "roughness", scalp, nullptr);
    specular.prepare(*strands);
    roughness.prepare(*strands);
    const float specularRandom = static_cast<float>(params.getNumber("specularRandom", 0.0));
    const float roughnessRandom = static_cast<float>(params.getNumber("roughnessRandom", 0.0));
    const float tilt = static_cast<float>(params.getNumber("tilt", kDefaultHairTilt));

    const bool wantSpecular = isDriven(specular) || specularRandom > 0.0f || specular.upperBound() != 0.3f;
    const bool wantRoughness = isDriven(roughness) || roughnessRandom > 0.0f || roughness.upperBound() != 0.5f;
    const bool wantTilt = tilt != kDefaultHairTilt;

    const StrandChanges* listed = nullptr;
    std::shared_ptr<const StrandSet> previous;
    if (incremental) {
        listed = incremental->changesOf(0);
        previous = reusableOutput(incremental->previous, *strands);
        if (!changes || !listed || !previous) return false;
        const bool uniform = melanin.isUniform() && redness.isUniform() && greys.isUniform() &&
                             tipStrength.isUniform() && specular.isUniform() && roughness.isUniform() &&
                             dye.isUniform() && color.isUniform() && tipColor.isUniform();
        if (!uniform) return false;
        if (listed->strands.empty()) {
            out = NodeValue{previous};
            *changes = *listed;
            return true;
        }
    }

    auto result = std::make_shared<StrandSet>(*strands);
    const std::string clumpName = params.getText("clumpChannel", "clumpId");
    const std::vector<float>* clumpChannel = result->strandChannel(clumpName);
    if (clumpChannel && clumpChannel->size() != result->strandCount()) clumpChannel = nullptr;
    const ParamValue* shareDefault = params.findDefault("clumpShare");
    const double* shareDefaultNumber = shareDefault ? std::get_if<double>(shareDefault) : nullptr;
    const bool randomised = melaninRandom > 0.0f || valueRandom > 0.0f || hueRandom > 0.0f || saturationRandom > 0.0f;
    if (!clumpChannel && randomised && share > 0.0f &&
        (!shareDefaultNumber || clumpShareParam != *shareDefaultNumber) && !incremental)
        context.note("clumpShare: no " + clumpName +
                     " channel reaches HairColor (put it after a Clump), so each strand varies on its own");

    // The channels: added with their defaults, or in an incremental run taken
    // from the previous output (which must hold every one written).
    const Vec3f base = defaultHairColor();
    bool missing = false;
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
    if (tipActive) {
        pointR = pointChannel("colorR", base.x);
        pointG = pointChannel("colorG", base.y);
        pointB = pointChannel("colorB", base.z);
    } else {
        for (const char* name : {"colorR", "colorG", "colorB"}) result->removePointChannel(name);
    }
    result->removePointChannel("iridescence");
    float* outSpecular = nullptr;
    float* outRoughness = nullptr;
    float* outTilt = nullptr;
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
    if (missing) return false;

    const ProfileTable table(tipProfile, result->uniformPointCount());
    const StrandSet& set = *result;
    const std::vector<uint64_t>& ids = set.ids();
    const std::vector<StrandRoot>& roots = set.roots();
    const auto strand = [&](std::size_t i) {
        const uint64_t id = ids[i];
        const uint64_t s = hash64(combineKey(id, seed ^ kStrandSalt));
        uint64_t clump = 0;
        const bool shared = clumpChannel && clumpOf((*clumpChannel)[i], clump);
        const uint64_t c = shared ? hash64(combineKey(clump, seed ^ kClumpSalt)) : 0;
        const auto draw = [&](uint64_t n) {
            const float own = signedOf(combineKey(s, n));
            if (!shared) return own;
            const float v = std::sqrt(share) * signedOf(combineKey(c, n)) + std::sqrt(1.0f - share) * own;
            return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        };

        const uint64_t highlight = hash64(combineKey(id, seed ^ kHighlightSalt));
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
            if (melaninRandom > 0.0f) m += draw(1) * melaninRandom;
            float red = redness.at(set, i);
            if (greys.at(set, i) > unitOf(combineKey(s, 3))) {
                m *= 0.05f;
                red = 0.0f;
            }
            m = clamp01(m);
            red = clamp01(red);
            colour = melaninColor(m, red, dye.at(set, i));
            outMelanin[i] = m;
            outRedness[i] = red;
        } else {
            colour = color.at(set, i);
            outMelanin[i] = 0.0f;
            outRedness[i] = 0.0f;
        }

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
            colour = melaninMode ? stackHairColors(colour, mapped) : mapped;
        }

        const float valueScale = valueRandom > 0.0f ? 1.0f + draw(4) * valueRandom : 1.0f;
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
        const Vec3f tipOfStrand =
            tipAlong ? Vec3f() : varyHairColor(tipColor.at(set, i), hueTurn, saturationScale, valueScale);
        const bool strengthAlong = tipStrength.variesAlongStrand();
        const float strandStrength = strengthAlong ? 0.0f : tipStrength.at(set, i);
        const float offset = tipOffsetRandom > 0.0f ? signedOf(combineKey(s, kTipOffsetDraw)) * tipOffsetRandom : 0.0f;
        for (std::size_t j = 0; j < n; ++j) {
            const Vec3f tip = tipAlong
                                  ? varyHairColor(tipColor.atPoint(set, i, j), hueTurn, saturationScale, valueScale)
                                  : tipOfStrand;
            const float x = strengthAlong ? tipStrength.atPoint(set, i, j) : strandStrength;
            float p;
            if (offset != 0.0f) {
                const float t = ProfileTable::relative(j, n);
                p = tipProfile.evaluate(clamp01((t - offset) / std::max(1.0f - offset, 0.05f)));
            } else {
                p = table.at(j, n);
            }
            const float b = clamp01(p * x);
            pointR[a + j] = clamp01(colour.x + (tip.x - colour.x) * b);
            pointG[a + j] = clamp01(colour.y + (tip.y - colour.y) * b);
            pointB[a + j] = clamp01(colour.z + (tip.z - colour.z) * b);
        }
    };
    colorStrands(set, incremental ? listed : nullptr, changes, strand);
    out = NodeValue{std::shared_ptr<const StrandSet>(result)};
    return true;
}

class HairColorOp final : public Operator {
public:
    std::string typeName() const override { return "HairColor"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "color"; }
    std::vector<std::string> externalInputs() const override {
        if (params().getText("map", std::string()).empty()) return {"scalp"};
        return {"scalp", "maps"};
    }
    uint64_t contextHash(const EvalContext& context) const override {
        const std::string name = params().getText("map", std::string());
        if (name.empty()) return 0;
        const MapCatalogEntry* entry = context.findMap(name);
        if (entry && entry->kind == "texture")
            return entry->path.empty() ? 0 : imageFileStamp(resolvePath(entry->path));
        const std::shared_ptr<const ScalpMesh> scalp = evaluationScalp(context);
        uint64_t h = scalp ? scalp->colorSetHash(name) : 0;
        // A repainted image file changes the colours without changing the params.
        if (!entry && isTexturePath(name)) h = hash64(combineKey(h, imageFileStamp(resolvePath(name))));
        return h;
    }
    std::vector<ChannelWrite> channelWrites() const override {
        std::vector<ChannelWrite> writes;
        for (const char* name : {"melanin", "melaninRedness", "colorR", "colorG", "colorB"})
            writes.push_back(ChannelWrite{name, "", false});
        const ParamSet& p = params();
        const auto mapped = [&](const char* name) {
            const ParamValue* value = p.findValue(name);
            return value && std::holds_alternative<MapRef>(*value);
        };
        if (mapped("specular") || p.getNumber("specular", 0.3) != 0.3 || p.getNumber("specularRandom", 0.0) > 0.0)
            writes.push_back(ChannelWrite{"specular", "", false});
        if (mapped("roughness") || p.getNumber("roughness", 0.5) != 0.5 || p.getNumber("roughnessRandom", 0.0) > 0.0)
            writes.push_back(ChannelWrite{"roughness", "", false});
        if (mapped("tilt") || p.getNumber("tilt", 3.0) != 3.0) writes.push_back(ChannelWrite{"tilt", "", false});
        return writes;
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        runHairColor(params(), context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return incremental && runHairColor(params(), context, inputs, incremental, out, &changes);
    }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec mode("mode", ParamValue{std::string("melanin")},
                       "What colors the hair: melanin (natural hair: melanin and redness, and a dye) or color (the "
                       "color you pick, as it shows and renders); PxrHairColor's Physical and Artistic modes");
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

// The colour a strand and its points already have: the strand colour
// channels, else its melanin, else the default hair colour; points take the
// point colour channels when all three are there.
class BaseColorReader {
public:
    explicit BaseColorReader(const StrandSet& strands) {
        const std::size_t n = strands.strandCount(), points = strands.pointCount();
        const char* names[3] = {"colorR", "colorG", "colorB"};
        bool strandOk = true, pointOk = true;
        for (int c = 0; c < 3; ++c) {
            strand_[c] = strands.strandChannel(names[c]);
            point_[c] = strands.pointChannel(names[c]);
            strandOk = strandOk && strand_[c] && strand_[c]->size() == n;
            pointOk = pointOk && point_[c] && point_[c]->size() == points;
        }
        if (!strandOk) strand_[0] = nullptr;
        if (!pointOk) point_[0] = nullptr;
        melanin_ = strands.strandChannel("melanin");
        if (melanin_ && melanin_->size() != n) melanin_ = nullptr;
        redness_ = strands.strandChannel("melaninRedness");
        if (redness_ && redness_->size() != n) redness_ = nullptr;
    }

    Vec3f strandColor(std::size_t i) const {
        if (strand_[0]) return Vec3f((*strand_[0])[i], (*strand_[1])[i], (*strand_[2])[i]);
        if (melanin_) return melaninColor((*melanin_)[i], redness_ ? (*redness_)[i] : 0.2f, Vec3f(1.0f, 1.0f, 1.0f));
        return defaultHairColor();
    }
    // Point j of strand i starting at point offset a.
    Vec3f pointColor(std::size_t i, std::size_t a, std::size_t j) const {
        if (point_[0]) return Vec3f((*point_[0])[a + j], (*point_[1])[a + j], (*point_[2])[a + j]);
        return strandColor(i);
    }

private:
    const std::vector<float>* strand_[3] = {nullptr, nullptr, nullptr};
    const std::vector<float>* point_[3] = {nullptr, nullptr, nullptr};
    const std::vector<float>* melanin_ = nullptr;
    const std::vector<float>* redness_ = nullptr;
};

// Writable colour arrays of the output: point colorR, G, B and, when asked,
// strand colorR, G, B. From the previous output in an incremental run (null
// where it lacks one), else added with the default colour (values the input
// carried stay).
struct ColorChannels {
    float* point[3] = {nullptr, nullptr, nullptr};
    float* strand[3] = {nullptr, nullptr, nullptr};
    bool complete = true;
};

ColorChannels prepareColorChannels(StrandSet& out, const StrandSet& input, const StrandSet* previous,
                                   bool withStrandChannels) {
    ColorChannels channels;
    const Vec3f base = defaultHairColor();
    const float defaults[3] = {base.x, base.y, base.z};
    const char* names[3] = {"colorR", "colorG", "colorB"};
    for (int c = 0; c < 3; ++c) {
        if (previous) {
            std::vector<float>* p = out.copyPointChannelFrom(names[c], *previous);
            channels.point[c] = p ? p->data() : nullptr;
            if (withStrandChannels) {
                std::vector<float>* s = out.copyStrandChannelFrom(names[c], *previous);
                channels.strand[c] = s ? s->data() : nullptr;
            }
        } else {
            channels.point[c] = out.addPointChannel(names[c], defaults[c]).data();
            if (withStrandChannels) {
                const std::vector<float>* own = input.strandChannel(names[c]);
                channels.strand[c] = own && own->size() == input.strandCount()
                                         ? out.mutableStrandChannel(names[c])->data()
                                         : out.addStrandChannel(names[c], defaults[c]).data();
            }
        }
        if (!channels.point[c] || (withStrandChannels && !channels.strand[c])) channels.complete = false;
    }
    return channels;
}

// Bands --------------------------------------------------------------------

constexpr uint64_t kGuardSalt = 0x6a2d;
constexpr uint64_t kBandPlaceSalt = 0xba4d5;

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
    if (listed.empty()) return 0.0f;
    std::vector<float> lengths(listed.size());
    parallelRange(
        std::size_t(0), listed.size(),
        [&](std::size_t k) {
            const std::size_t i = static_cast<std::size_t>(listed[k]);
            lengths[k] = polylineLength(strands.strandPoints(i), strands.strandPointCount(i));
        },
        256);
    const std::size_t n = lengths.size();
    const std::size_t k = static_cast<std::size_t>(std::floor((1.0f - guards) * static_cast<float>(n)));
    if (k >= n) return std::numeric_limits<float>::infinity();
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(k), lengths.end(),
                     [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    return snapToLogGridScaled(lengths[k], groomScale);
}

bool runBands(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
              IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Bands");
    const std::shared_ptr<const ScalpMesh> scalp = evaluationScalp(context);
    ScalarField strength(params, "strength", scalp.get(), nullptr);
    strength.prepare(*strands);
    const bool active =
        isDriven(strength) || (strands->strandCount() > 0 ? strength.at(*strands, 0) : strength.value) > 0.0f;
    const bool strengthAlong = strength.variesAlongStrand();
    const float melanin = static_cast<float>(params.getNumber("melanin", 0.0));
    const float redness = static_cast<float>(params.getNumber("redness", 0.0));
    ColorField dye(params, "dye");
    const Ramp profile = params.getRamp("profile", Ramp::constant(1.0f));
    const int32_t count = static_cast<int32_t>(params.getInt("count", 0));
    const float melaninRandom = static_cast<float>(params.getNumber("melaninRandom", 0.0));
    const float offsetRandom = static_cast<float>(params.getNumber("offsetRandom", 0.0));
    const float widthRandom = static_cast<float>(params.getNumber("widthRandom", 0.0));
    const float guards = static_cast<float>(params.getNumber("guards", 0.0));
    const std::string guardsBy = params.getText("guardsBy", "random");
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
        if (!active && !undercoat) {
            out = inputs[0];
            *changes = *listed;
            return true;
        }
        previous = reusableOutput(incremental->previous, *strands);
        if (!previous || !strength.isUniform() || !dye.isUniform() || !undercoatDye.isUniform() || byLength)
            return false;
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

    const BaseColorReader reader(*strands);
    auto result = std::make_shared<StrandSet>(*strands);
    const ColorChannels channels = prepareColorChannels(*result, *strands, previous.get(), undercoat);
    if (!channels.complete) return false;
    const float threshold = byLength ? guardLengthThreshold(*strands, guards, context.groomScale) : 0.0f;

    const StrandSet& set = *result;
    const std::vector<uint64_t>& ids = set.ids();
    const auto write = [](float* const* arrays, std::size_t at, const Vec3f& c) {
        arrays[0][at] = clamp01(c.x);
        arrays[1][at] = clamp01(c.y);
        arrays[2][at] = clamp01(c.z);
    };
    const auto shade = [&](std::size_t i) {
        const uint64_t id = ids[i];
        const std::size_t n = set.strandPointCount(i);
        const std::size_t a = set.strandBegin(i);
        const Vec3f base = reader.strandColor(i);
        if (undercoat) {
            const bool guard = byLength ? polylineLength(set.strandPoints(i), n) >= threshold
                                        : guards > unitOf(combineKey(id, seed ^ kGuardSalt));
            if (!guard) {
                const Vec3f tint = undercoatDye.at(set, i);
                const Vec3f c(tint.x * base.x, tint.y * base.y, tint.z * base.z);
                write(channels.strand, i, c);
                for (std::size_t j = 0; j < n; ++j) write(channels.point, a + j, c);
                return;
            }
            write(channels.strand, i, base);
        }
        if (!active) {
            for (std::size_t j = 0; j < n; ++j) write(channels.point, a + j, reader.pointColor(i, a, j));
            return;
        }
        const uint64_t pigment = hash64(combineKey(id, seed ^ kStrandSalt));
        const auto drawOf = [](uint64_t stream, uint64_t k) { return unitOf(combineKey(stream, k)); };
        const float bandMelanin = clamp01(melanin + (2.0f * drawOf(pigment, 1) - 1.0f) * melaninRandom);
        const float bandRedness = clamp01(redness + (2.0f * drawOf(pigment, 2) - 1.0f) * melaninRandom);
        const Vec3f band = melaninColor(bandMelanin, bandRedness, dye.at(set, i));
        const uint64_t place = hash64(combineKey(id, seed ^ kBandPlaceSalt));
        const float shift = (2.0f * drawOf(place, 1) - 1.0f) * offsetRandom;
        const float stretch = 1.0f + (2.0f * drawOf(place, 2) - 1.0f) * widthRandom;
        const float strandStrength = strengthAlong ? 0.0f : strength.at(set, i);
        for (std::size_t j = 0; j < n; ++j) {
            const float t = ProfileTable::relative(j, n);
            const float s = strengthAlong ? strength.atPoint(set, i, j) : strandStrength;
            const float w = clamp01(repeatedRamp(profile, t, count, stretch, shift) * s);
            const Vec3f own = reader.pointColor(i, a, j);
            write(channels.point, a + j, own + (band - own) * w);
        }
    };
    colorStrands(set, incremental ? listed : nullptr, changes, shade);
    out = NodeValue{std::shared_ptr<const StrandSet>(result)};
    return true;
}

class BandsOp final : public Operator {
public:
    std::string typeName() const override { return "Bands"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "color"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    std::vector<ChannelWrite> channelWrites() const override {
        return {ChannelWrite{"colorR", "", false}, ChannelWrite{"colorG", "", false},
                ChannelWrite{"colorB", "", false}};
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        runBands(params(), context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return incremental && runBands(params(), context, inputs, incremental, out, &changes);
    }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec guardsBy("guardsBy", ParamValue{std::string("random")},
                           "Which strands are the guard hairs: at random, or the longest");
        guardsBy.choices = {"random", "longest"};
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

// FeatherColor ---------------------------------------------------------------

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
    const float n = static_cast<float>(size > 0 ? size : 1);
    const float lo = 0.5f / n, hi = 1.0f - 0.5f / n;
    return x < lo ? lo : (x > hi ? hi : x);
}

bool runFeatherColor(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
                     IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "FeatherColor");
    const std::shared_ptr<const ScalpMesh> scalp = evaluationScalp(context);

    FeatherPatternParams pattern;
    if (!patternFromWord(params.getText("pattern", "bars"), pattern.pattern))
        throw GraphError("FeatherColor: pattern must be one of none, texture, bars, chevrons, spots, fringe, eye");
    int32_t vanes = kVanesBoth;
    if (!vanesFromWord(params.getText("vanes", "both"), vanes))
        throw GraphError("FeatherColor: vanes must be both, left or right");

    const FeatherChannels feathers(*strands);
    const bool patternActive = pattern.pattern != kPatternNone && feathers.usable();

    const float strength = static_cast<float>(params.getNumber("strength", 0.0));
    const float melanin = static_cast<float>(params.getNumber("melanin", 0.0));
    const float redness = static_cast<float>(params.getNumber("redness", 0.0));
    ColorField dye(params, "dye"), downColor(params, "downColor");
    dye.prepare(*strands);
    downColor.prepare(*strands);
    constexpr float kRadians = 0.017453292f;
    pattern.count = static_cast<float>(params.getNumber("count", 0.0));
    pattern.width = static_cast<float>(params.getNumber("width", 0.0));
    pattern.angle = static_cast<float>(params.getNumber("angle", 0.0)) * kRadians;
    pattern.sharpness = static_cast<float>(params.getNumber("sharpness", 0.0));
    pattern.offset = static_cast<float>(params.getNumber("offset", 0.0));
    pattern.profile = params.getRamp("profile", Ramp::constant(1.0f));
    pattern.offsetRandom = static_cast<float>(params.getNumber("offsetRandom", 0.0));
    pattern.scaleRandom = static_cast<float>(params.getNumber("scaleRandom", 0.0));
    pattern.angleRandom = static_cast<float>(params.getNumber("angleRandom", 0.0)) * kRadians;
    pattern.seed = static_cast<uint64_t>(params.getInt("seed", 0));

    std::shared_ptr<const Texture> image, imageRight;
    if (patternActive && pattern.pattern == kPatternTexture) {
        image = loadPatternTexture(params, "texture");
        imageRight = loadPatternTexture(params, "textureRight");
        if (!image) throw GraphError("FeatherColor: pattern texture needs a texture image");
    }

    const float downStrength = static_cast<float>(params.getNumber("downStrength", 0.0));
    const std::vector<float>* isDown = strands->strandChannel("isDown");
    if (isDown && isDown->size() != strands->strandCount()) isDown = nullptr;
    const bool downActive = downStrength > 0.0f && isDown;

    ScalarField iridescence(params, "iridescence", scalp.get(), nullptr);
    iridescence.prepare(*strands);
    const bool iridescenceActive =
        isDriven(iridescence) || (strands->strandCount() > 0 ? iridescence.at(*strands, 0) : iridescence.value) > 0.0f;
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

    const bool active = patternActive || downActive || iridescenceActive;
    const StrandChanges* listed = nullptr;
    std::shared_ptr<const StrandSet> previous;
    if (incremental) {
        listed = incremental->changesOf(0);
        if (!changes || !listed) return false;
        if (!active) {
            out = inputs[0];
            *changes = *listed;
            return true;
        }
        previous = reusableOutput(incremental->previous, *strands);
        if (!previous || !iridescence.isUniform() || !dye.isUniform() || !downColor.isUniform()) return false;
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

    const BaseColorReader reader(*strands);
    auto result = std::make_shared<StrandSet>(*strands);
    ColorChannels channels;
    const bool colours = patternActive || downActive;
    if (colours) {
        channels = prepareColorChannels(*result, *strands, previous.get(), false);
        if (!channels.complete) return false;
    }
    float* sheen = nullptr;
    if (iridescenceActive) {
        std::vector<float>* written = previous ? result->copyPointChannelFrom("iridescence", *previous)
                                               : &result->addPointChannel("iridescence", 0.0f);
        if (!written || written->size() != result->pointCount()) return false;
        sheen = written->data();
    }

    const StrandSet& set = *result;
    // Without a field on dye every strand has the same pattern colour.
    const Vec3f uniformPattern = colours && !dye.input ? melaninColor(melanin, redness, dye.value) : Vec3f();
    const auto shade = [&](std::size_t i) {
        const std::size_t n = set.strandPointCount(i);
        const std::size_t a = set.strandBegin(i);
        const bool feather = feathers.isFeatherStrand(i);
        const uint64_t key = feather ? feathers.featherHash(i) : 0;
        const FeatherVariation variation =
            feather && patternActive ? featherVariation(pattern, key) : FeatherVariation{};
        const Vec3f patternColor =
            !colours ? Vec3f() : (dye.input ? melaninColor(melanin, redness, dye.at(set, i)) : uniformPattern);
        const Vec3f downTint = downActive ? downColor.at(set, i) : Vec3f();
        const bool down = downActive && (*isDown)[i] > 0.5f;
        for (std::size_t j = 0; j < n; ++j) {
            float w = 0.0f;
            Vec3f p = patternColor;
            VaneCoords coords;
            if (feather) coords = feathers.vaneCoords(i, j, n);
            if (feather && patternActive && vanesCover(vanes, coords.side)) {
                if (pattern.pattern == kPatternTexture) {
                    const bool right = imageRight && coords.side > 0;
                    const Texture& texture = right ? *imageRight : *image;
                    const PatternImageCoords uv = patternTextureCoords(coords, imageRight != nullptr);
                    const Rgba texel =
                        texture.sample(insideTexels(uv.x, texture.width()), insideTexels(uv.y, texture.height()));
                    p = Vec3f(texel.r, texel.g, texel.b);
                    w = clamp01(texel.a);
                } else {
                    w = patternCoverage(pattern, coords, variation, key);
                }
                w *= strength;
            }
            if (colours) {
                Vec3f c = reader.pointColor(i, a, j);
                if (w > 0.0f) c = c + (p - c) * w;
                if (down) c = c + (downTint - c) * downStrength;
                channels.point[0][a + j] = clamp01(c.x);
                channels.point[1][a + j] = clamp01(c.y);
                channels.point[2][a + j] = clamp01(c.z);
            }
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
    colorStrands(set, incremental ? listed : nullptr, changes, shade);
    out = NodeValue{std::shared_ptr<const StrandSet>(result)};
    return true;
}

class FeatherColorOp final : public Operator {
public:
    std::string typeName() const override { return "FeatherColor"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "color"; }
    int32_t version() const override { return 2; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    uint64_t contextHash(const EvalContext&) const override {
        // A repainted pattern image changes the colours without changing the params.
        uint64_t h = 0;
        for (const char* name : {"texture", "textureRight"}) {
            const std::string text = params().getText(name, std::string());
            if (!text.empty()) h = hash64(combineKey(h, imageFileStamp(resolvePath(text))));
        }
        return h;
    }
    std::vector<ChannelWrite> channelWrites() const override {
        return {ChannelWrite{"colorR", "", false}, ChannelWrite{"colorG", "", false}, ChannelWrite{"colorB", "", false},
                ChannelWrite{"iridescence", "", false}};
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        runFeatherColor(params(), context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return incremental && runFeatherColor(params(), context, inputs, incremental, out, &changes);
    }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec pattern("pattern", ParamValue{std::string("bars")},
                          "A pattern on the feathers in their own flat space: a painted image of the feather, bars, "
                          "chevrons, spots, an edge fringe or an eye spot, in the pattern color (none: only the down "
                          "color and iridescence)");
        pattern.choices = patternWords();
        ParamSpec vanes("vanes", ParamValue{std::string("both")},
                        "Which vanes the pattern covers (left and right seen from the vane's top, the tip up)");
        vanes.choices = {"both", "left", "right"};
        ParamSpec on("iridescenceOn", ParamValue{std::string("all")},
                     "Where the iridescence shows: everywhere, on one vane of a feather, or where the pattern is (or "
                     "is not)");
        on.choices = {"all", "leftVane", "rightVane", "pattern", "notPattern"};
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

// RenderData -----------------------------------------------------------------

constexpr uint64_t kOpacitySalt = 0xbac17;

bool runRenderData(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
                   IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "RenderData");
    const std::shared_ptr<const ScalpMesh> scalp = evaluationScalp(context);
    ScalarField opacity(params, "opacity", scalp.get(), nullptr);
    opacity.prepare(*strands);
    const bool perPoint = opacity.variesAlongStrand();
    const Ramp profile = params.getRamp("opacityProfile", Ramp::constant(1.0f));
    const float random = static_cast<float>(params.getNumber("opacityRandom", 0.0));
    const uint64_t seed = static_cast<uint64_t>(params.getInt("seed", 0));

    const StrandChanges* listed = nullptr;
    std::shared_ptr<const StrandSet> previous;
    if (incremental) {
        listed = incremental->changesOf(0);
        previous = reusableOutput(incremental->previous, *strands);
        if (!changes || !listed || !previous || !opacity.isUniform()) return false;
        if (listed->strands.empty()) {
            out = NodeValue{previous};
            *changes = *listed;
            return true;
        }
    }

    auto result = std::make_shared<StrandSet>(*strands);
    std::vector<float>* written = nullptr;
    if (incremental) {
        written = result->copyPointChannelFrom("opacity", *previous);
        if (!written || written->size() != result->pointCount()) return false;
    } else {
        written = &result->addPointChannel("opacity", 1.0f);
    }
    float* values = written->data();
    const ProfileTable table(profile, result->uniformPointCount());
    const std::vector<uint64_t>& ids = result->ids();
    const StrandSet& set = *result;
    const auto strand = [&](std::size_t i) {
        float d = perPoint ? 1.0f : clamp01(opacity.at(set, i));
        if (random > 0.0f) d *= 1.0f - unitFromHash(hash64(combineKey(ids[i], seed ^ kOpacitySalt))) * random;
        const std::size_t n = set.strandPointCount(i);
        const std::size_t a = set.strandBegin(i);
        for (std::size_t j = 0; j < n; ++j) {
            const float p = perPoint ? clamp01(opacity.atPoint(set, i, j)) : 1.0f;
            values[a + j] = clamp01(p * d * table.at(j, n));
        }
    };
    // Listed strands are always recomputed: a mapped opacity may read a
    // root, colour set or channel that moved with the strand.
    colorStrands(set, incremental ? listed : nullptr, changes, strand);
    out = NodeValue{std::shared_ptr<const StrandSet>(result)};
    return true;
}

class RenderDataOp final : public Operator {
public:
    std::string typeName() const override { return "RenderData"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "color"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    std::vector<ChannelWrite> channelWrites() const override { return {ChannelWrite{"opacity", "", false}}; }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        runRenderData(params(), context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return incremental && runRenderData(params(), context, inputs, incremental, out, &changes);
    }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("opacity", ParamValue{1.0}, "How opaque each strand is, 0-1 (mappable), times opacityProfile",
                      "fraction")
                .range(0, 1)
                .inGroup("Opacity"),
            ParamSpec("opacityProfile", ParamValue{Ramp::constant(1.0f)},
                      "Opacity along the strand, root to tip, times opacity")
                .inGroup("Opacity"),
            ParamSpec("opacityRandom", ParamValue{0.0}, "Each strand up to this share less opaque, at random",
                      "fraction")
                .range(0, 1)
                .inGroup("Opacity"),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
        };
    }
};

}  // namespace

void registerHairColorOperator(OperatorRegistry& registry) {
    registry.add("HairColor",
                 OperatorInfo{"color",
                              "The hair's look: pigment and dye, a map, greys, randomness, a tip color and the "
                              "highlight (specular, roughness, tilt).",
                              "melanin pigment dye shading specular roughness", "", false},
                 [] { return std::make_unique<HairColorOp>(); });
}

void registerBandsOperator(OperatorRegistry& registry) {
    registry.add("Bands",
                 OperatorInfo{"color",
                              "Bands of another pigment along each hair, on the guard hairs: agouti, ticked, shaded "
                              "fur. After HairColor.",
                              "agouti ticked stripes", "", false},
                 [] { return std::make_unique<BandsOp>(); });
}

void registerFeatherColorOperator(OperatorRegistry& registry) {
    registry.add("FeatherColor",
                 OperatorInfo{"color",
                              "Patterns on feathers (bars, spots, an eye, a painted image), a down color and "
                              "iridescence. After HairColor.",
                              "pattern bars spots iridescence", "", false},
                 [] { return std::make_unique<FeatherColorOp>(); });
}

void registerRenderDataOperator(OperatorRegistry& registry) {
    registry.add("RenderData",
                 OperatorInfo{"color", "Render controls per strand for the shader: opacity along the strands.",
                              "opacity shader", "", false},
                 [] { return std::make_unique<RenderDataOp>(); });
}

}  // namespace quorvane
