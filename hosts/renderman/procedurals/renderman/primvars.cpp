// The primitive variables the hair shaders read: identity, UVs, the curve
// attributes, colours, wetness, a melanin fit and the lobes of the look.

#include "render_curves.h"

#include <quorvane/export/curve_export.h>
#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/session/hair_look.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace quorvane::renderman {

namespace {

// Turns the exported curves and the look into one ordered list of named value arrays, each with a
// storage class and a type. buildPrimvars appends in a fixed order: identity, UVs, free curve
// attributes, colours and wetness first, then the values derived from them. Wetness steers the
// second half: given per point, it makes the melanin fit and the lobes per point too, otherwise
// they stay per curve. Elements hides that difference from the loops by mapping an element to its
// curve. References into the list are held while it grows, which relies on the room reserved at
// the start.
constexpr float kDegreesPerRadian = 57.29578f;
// The specular lobe's gain over the look's specular tint.
constexpr float kSpecularGain = 1.75f;
// Elements per task of the per-element loops.
constexpr std::size_t kGrain = 2048;

// Names a curve attribute may not take. The set filters the attributes in buildPrimvars and its
// size also goes into the room reserved there, so a variable newly built there needs its name
// here. P, width, N, Cs, Os and id are held back although buildPrimvars makes none of them.
const std::set<std::string>& reservedNames() {
    static const std::set<std::string> names = {"P",
                                                "width",
                                                "N",
                                                "Cs",
                                                "Os",
                                                "id",
                                                "st",
                                                "scalp_st",
                                                "strand_id",
                                                "hair_index",
                                                "hair_color",
                                                "opacity",
                                                "wetness",
                                                "iridescence",
                                                "rman_melanin",
                                                "rman_redness",
                                                "rman_dye",
                                                "rman_color",
                                                "rman_rgbShare",
                                                "rman_specularGainR",
                                                "rman_coneAngleR",
                                                "rman_coneAngleTT",
                                                "rman_coneAngleTRT",
                                                "rman_specularOffset"};
    return names;
}

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// A name is made once: a later request for it gets the first entry back.
Primvar& primvar(std::vector<Primvar>& list, const std::string& name, int storageClass, int type) {
    for (Primvar& p : list)
        if (p.name == name) {
            // The entry keeps its place in the list but takes the new class and type and loses its
            // old values, so a caller that appends starts from empty.
            p.storageClass = storageClass;
            p.type = type;
            p.floats.clear();
            p.ints.clear();
            return p;
        }
    list.push_back(Primvar{name, storageClass, type, {}, {}});
    return list.back();
}

void appendColor(std::vector<float>& to, const Vec3f& c) {
    to.push_back(c.x);
    to.push_back(c.y);
    to.push_back(c.z);
}

// The redness that makes a linear blend of pure eumelanin and pure
// pheomelanin come closest to the colour of the mixed absorption.
float fittedRedness(float melanin, float redness) {
    static const float eumelanin[3] = {0.419f, 0.697f, 1.37f};
    static const float pheomelanin[3] = {0.187f, 0.4f, 1.05f};
    const float o = -(33.0f * melanin * melanin);
    float p = 0.0f;
    float q = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float e = std::exp(o * eumelanin[c]);
        const float ph = std::exp(o * pheomelanin[c]);
        const float x = std::exp(((1.0f - redness) * eumelanin[c] + redness * pheomelanin[c]) * o);
        const float d = ph - e;
        p += d * d;
        q += (x - e) * d;
    }
    // Without melanin the three colours are all 1, p is 0 and there is nothing to divide by, so
    // the redness goes back as it came.
    return p > 1e-8f ? clamp01(q / p) : redness;
}

// Which curve each point belongs to.
std::vector<std::size_t> curveOfPoints(const StrandSet& strands) {
    std::vector<std::size_t> curves(strands.pointCount());
    for (std::size_t s = 0; s < strands.strandCount(); ++s) {
        const std::size_t begin = strands.strandBegin(s);
        std::fill(curves.begin() + static_cast<std::ptrdiff_t>(begin),
                  curves.begin() + static_cast<std::ptrdiff_t>(begin + strands.strandPointCount(s)), s);
    }
    return curves;
}

// Elements of one class: the points with their curves, or the curves.
struct Elements {
    bool perPoint = false;
    std::size_t count = 0;
    const std::vector<std::size_t>* curveOfPoint = nullptr;

    // The map is read for points alone, so an empty one will do when the elements are curves.
    std::size_t curve(std::size_t k) const { return perPoint ? (*curveOfPoint)[k] : k; }
};

}  // namespace

std::string Primvar::declaration() const {
    // Both tables are indexed by the enumerators' values: their order has to follow the enums in
    // Primvar, and a new class or type needs its word here.
    static const char* const classes[] = {"constant", "uniform", "vertex"};
    static const char* const types[] = {"float", "int", "color", "float[2]"};
    return std::string(classes[storageClass]) + " " + types[type] + " " + name;
}

// Counts whole values, not stored numbers: six floats are two colours or three float pairs.
std::size_t Primvar::valueCount() const {
    switch (type) {
        case Int:
            return ints.size();
        case Color:
            return floats.size() / 3;
        case Float2:
            return floats.size() / 2;
        default:
            return floats.size();
    }
}

std::vector<Primvar> buildPrimvars(const CurveExportData& curves, const HairLook& look) {
    std::vector<Primvar> list;
    // Room for every entry: the references taken below stay valid.
    list.reserve(reservedNames().size() + curves.curveAttributeNames.size());
    static const StrandSet none;
    const StrandSet& strands = curves.strands ? *curves.strands : none;
    const std::size_t curveCount = curves.vertexCounts.size();
    const std::size_t pointCount = strands.pointCount();
    const std::vector<uint64_t>& ids = strands.ids();

    // The low 32 bits of the id, so 0x100000005 becomes 5 and ids that differ only above them
    // share a value. The ids must hold an entry for each curve.
    Primvar& strandId = primvar(list, "strand_id", Primvar::Uniform, Primvar::Int);
    for (std::size_t s = 0; s < curveCount; ++s)
        strandId.ints.push_back(static_cast<int32_t>(static_cast<uint32_t>(ids[s])));
    // The low 24 bits plus one lie between 1 and 16777216, whole numbers a float holds exactly.
    // The id 0x2000001 gives 2.
    Primvar& hairIndex = primvar(list, "hair_index", Primvar::Uniform, Primvar::Float);
    for (std::size_t s = 0; s < curveCount; ++s)
        hairIndex.floats.push_back(static_cast<float>((ids[s] & 0xFFFFFFu) + 1u));

    if (!curves.rootUvs.empty()) {
        std::vector<float> uvs;
        for (const Vec2f& uv : curves.rootUvs) {
            uvs.push_back(uv.x);
            uvs.push_back(uv.y);
        }
        // Copied here and moved on the next line; the other way round, st would be left without
        // its values.
        primvar(list, "st", Primvar::Uniform, Primvar::Float2).floats = uvs;
        primvar(list, "scalp_st", Primvar::Uniform, Primvar::Float2).floats = std::move(uvs);
    }

    for (const std::string& name : curves.curveAttributeNames) {
        // A reserved name is skipped even when its own variable is not built, so a per-curve
        // "opacity" does not appear at all.
        if (name.empty() || reservedNames().count(name)) continue;
        const std::vector<float>* values = curves.curveAttribute(name);
        if (!values || values->empty()) continue;
        primvar(list, name, Primvar::Uniform, Primvar::Float).floats = *values;
    }

    // The hair colour, per point or per curve, when it fits the curves.
    const bool colorPerPoint = pointCount != 0 && curves.pointColors.size() == pointCount;
    const bool colorPerCurve = !colorPerPoint && curveCount != 0 && curves.colors.size() == curveCount;
    const bool hasColor = colorPerPoint || colorPerCurve;
    if (hasColor) {
        Primvar& color =
            primvar(list, "hair_color", colorPerPoint ? Primvar::Vertex : Primvar::Uniform, Primvar::Color);
        for (const Vec3f& c : colorPerPoint ? curves.pointColors : curves.colors) appendColor(color.floats, c);
    }
    for (const char* name : {"opacity", "iridescence"})
        if (const std::vector<float>* values = curves.pointAttribute(name))
            primvar(list, name, Primvar::Vertex, Primvar::Float).floats = *values;

    // Set by wetnessValues along with the returned pointer. Wetness per curve is not emitted as a
    // variable but still reaches the fit, the colour and the lobes through wetnessOf.
    bool wetPerPoint = false;
    const std::vector<float>* wetness = wetnessValues(strands, wetPerPoint);
    if (wetness && wetPerPoint) primvar(list, "wetness", Primvar::Vertex, Primvar::Float).floats = *wetness;

    // Built just when some element class is per point; otherwise the empty vector is never
    // indexed.
    const std::vector<std::size_t> curveOfPoint =
        (wetPerPoint && wetness) || colorPerPoint ? curveOfPoints(strands) : std::vector<std::size_t>();
    const auto wetnessOf = [&](const Elements& e, std::size_t k) -> float {
        if (!wetness) return 0.0f;
        // Wetness per point has no single value for a curve, hence the 0 there; wetness per curve
        // is shared by the points of that curve.
        return wetPerPoint ? (e.perPoint ? (*wetness)[k] : 0.0f) : (*wetness)[e.curve(k)];
    };
    // The curve attributes that feed the fit and the lobes, looked up once.
    const std::vector<float>* redChannel = curves.curveAttribute("melaninRedness");
    const std::vector<float>* melaninChannel = curves.curveAttribute("melanin");
    const std::vector<float>* specularChannel = curves.curveAttribute("specular");
    const std::vector<float>* roughnessChannel = curves.curveAttribute("roughness");
    const std::vector<float>* tiltChannel = curves.curveAttribute("tilt");
    // A missing attribute gives the fallback: fixed numbers for the melanin fit, the look's
    // settings for the lobes.
    const auto curveValue = [](const std::vector<float>* values, std::size_t curve, float fallback) {
        return values ? (*values)[curve] : fallback;
    };
    // Class W: per point when the wetness is, else per curve.
    const Elements w{wetness && wetPerPoint, wetness && wetPerPoint ? pointCount : curveCount, &curveOfPoint};
    const int classW = w.perPoint ? Primvar::Vertex : Primvar::Uniform;

    // Each element on its own: the loops run in parallel with the same bytes.
    std::vector<float> melanin(w.count), redness(w.count);
    parallelRange(
        0, w.count,
        [&](std::size_t k) {
            const std::size_t h = w.curve(k);
            const float l = clamp01(curveValue(redChannel, h, 0.2f));
            const float m = clamp01(curveValue(melaninChannel, h, 0.35f));
            const float s = wetShading(wetnessOf(w, k)).absorption;
            // The fit squares the melanin in its exponent, so the square root here makes the
            // absorption grow by exactly s. With the fallbacks on dry hair, (0.2 * 0.12 + 0.68) *
            // 0.35 = 0.2464; an absorption factor of 1.5 raises that to about 0.302.
            const float n = clamp01((l * 0.12f + 0.68f) * m * std::sqrt(s));
            melanin[k] = n;
            redness[k] = fittedRedness(n, l);
        },
        kGrain);
    primvar(list, "rman_melanin", classW, Primvar::Float).floats = std::move(melanin);
    primvar(list, "rman_redness", classW, Primvar::Float).floats = std::move(redness);
    appendColor(primvar(list, "rman_dye", Primvar::Constant, Primvar::Color).floats, look.dye);

    if (hasColor) {
        // Per point as soon as either the colour or the wetness is. Curve colours on hair with
        // wetness per point thus give a uniform hair_color but a vertex rman_color, each point
        // darkening its curve's colour by its own wetness.
        const Elements e{colorPerPoint || w.perPoint, colorPerPoint || w.perPoint ? pointCount : curveCount,
                         &curveOfPoint};
        Primvar& color = primvar(list, "rman_color", e.perPoint ? Primvar::Vertex : Primvar::Uniform, Primvar::Color);
        for (std::size_t k = 0; k < e.count; ++k) {
            const Vec3f c = colorPerPoint ? curves.pointColors[k] : curves.colors[e.curve(k)];
            const float wet = wetnessOf(e, k);
            appendColor(color.floats, wet > 0.0f ? wetHairColor(c, wet) : c);
        }
    }
    // The look's RGB flags count only when there is a colour to show; without one the share stays
    // 0 and the melanin values stand alone.
    const float share = hasColor && (look.colorsByRgb || look.colorBlends) ? 1.0f : 0.0f;
    primvar(list, "rman_rgbShare", Primvar::Uniform, Primvar::Float).floats.assign(curveCount, share);

    std::vector<float> gain(w.count), coneR(w.count), coneTT(w.count), coneTRT(w.count);
    parallelRange(
        0, w.count,
        [&](std::size_t k) {
            const std::size_t h = w.curve(k);
            RenderLobes lobes =
                renderShading(curveValue(specularChannel, h, look.specular),
                              curveValue(roughnessChannel, h, look.roughness), curveValue(tiltChannel, h, look.tilt));
            const float wet = wetnessOf(w, k);
            // Wetting comes before the gain and the cones are taken, so both follow the wet lobes.
            if (wet > 0.0f) lobes = wetHairLobes(lobes, wet);
            gain[k] = lobes.specularTint * kSpecularGain;
            // The R cone in degrees; TT gets half of it and TRT twice, so 10 degrees would give 5
            // and 20.
            const float a = lobeWidth(lobes.roughness) * kDegreesPerRadian;
            coneR[k] = a;
            coneTT[k] = a * 0.5f;
            coneTRT[k] = a * 2.0f;
        },
        kGrain);
    primvar(list, "rman_specularGainR", classW, Primvar::Float).floats = std::move(gain);
    primvar(list, "rman_coneAngleR", classW, Primvar::Float).floats = std::move(coneR);
    primvar(list, "rman_coneAngleTT", classW, Primvar::Float).floats = std::move(coneTT);
    primvar(list, "rman_coneAngleTRT", classW, Primvar::Float).floats = std::move(coneTRT);
    // One value for the whole groom, with the sign of the look's shift turned round.
    primvar(list, "rman_specularOffset", Primvar::Constant, Primvar::Float).floats = {-renderShadingOf(look).shift};
    return list;
}

}  // namespace quorvane::renderman
