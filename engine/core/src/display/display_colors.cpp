/*
 * Works out the colours strands are drawn with, and a key that tells when they changed. A
 * StrandColors comes from the strands' own channels, from wetness over one hair colour, or from
 * ready colours such as those strandModeColors computes; strandDisplayColors then expands it into
 * four floats per point through colorAt and lookValueAt. It holds raw pointers into channels
 * together with a shared reference to the strand set that owns them. Two small helpers give the
 * highlight and the shading ramp from root to tip.
 */
#include "display_internal.h"

#include <quorvane/cards/buffer_digest.h>
#include <quorvane/display/display.h>
#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

constexpr std::size_t kStrandGrain = 1024;

// A channel of the wrong length counts as absent, which lets later code index its raw data by
// point without a check.
const std::vector<float>* pointChannelOfSize(const StrandSet& s, const char* name) {
    const std::vector<float>* c = s.pointChannel(name);
    return c && c->size() == s.pointCount() ? c : nullptr;
}

const std::vector<float>* strandChannelOfSize(const StrandSet& s, const char* name) {
    const std::vector<float>* c = s.strandChannel(name);
    return c && c->size() == s.strandCount() ? c : nullptr;
}

// Written as a negated equality so that a NaN makes the channel non-uniform, even when each value
// is NaN. An empty channel is uniform.
bool uniform(const std::vector<float>& v) {
    for (float x : v)
        if (!(x == v.front())) return false;
    return true;
}

uint64_t digestOf(const std::vector<float>* v) { return v ? bufferDigest(v->data(), v->size() * sizeof(float)) : 0; }

}  // namespace

// Hashes fixed blocks in parallel, each into its own slot, then hashes the slots in order, so the
// result does not depend on thread timing. 600000 values make 3 blocks, the last of 75712. Another
// block size would give other digests for the same data.
uint64_t blockedFloatDigest(const float* values, std::size_t count) {
    constexpr std::size_t kBlock = 262144;
    const std::size_t blocks = (count + kBlock - 1) / kBlock;
    std::vector<uint64_t> digests(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            const std::size_t first = b * kBlock;
            const std::size_t n = std::min(kBlock, count - first);
            digests[b] = bufferDigest(values + first, n * sizeof(float));
        },
        1);
    return bufferDigest(digests.data(), digests.size() * sizeof(uint64_t));
}

// Channels win when all three are present, then the per-strand colours, then the default. Strand
// colours are returned as stored: strandLookColors has already applied displayHairColor to them
// where wanted, and doing it here would apply it twice.
Vec3f StrandColors::colorAt(std::size_t strand, std::size_t point) const {
    if (red && green && blue) {
        const std::size_t x = per_point_colors ? point : strand;
        const Vec3f c(red[x], green[x], blue[x]);
        return appearance ? displayHairColor(c) : c;
    }
    return strand < strand_colors.size() ? strand_colors[strand] : kDefaultStrandColor;
}

// Iridescence is indexed by point, wetness by point or by strand. Without wetness the value is the
// iridescence plus 1, so a plain strand gives exactly 1.
float StrandColors::lookValueAt(std::size_t strand, std::size_t point) const {
    const float a = iridescence ? iridescence[point] : 0.0f;
    if (wetness) return packWetLook(a, wetness[per_point_wetness ? point : strand]);
    return a + 1.0f;
}

Vec3f hsvToRgb(float hue, float saturation, float value) {
    const float h = std::isfinite(hue) ? hue : 0.0f;
    // Wraps the hue into one turn, so -0.25 becomes 0.75. A tiny negative hue can round to a full
    // 1.0 and give sector 6; the modulo below brings that back to sector 0, red.
    const float hp = (h - std::floor(h)) * 6.0f;
    const float fl = std::floor(hp);
    const int i = static_cast<int>(fl) % 6;
    const float f = hp - fl;
    const float p = value * (1.0f - saturation);
    const float q = value * (1.0f - f * saturation);
    const float t = value * (1.0f - (1.0f - f) * saturation);
    switch (i) {
        case 0: return Vec3f(value, t, p);
        case 1: return Vec3f(q, value, p);
        case 2: return Vec3f(p, value, t);
        case 3: return Vec3f(p, q, value);
        case 4: return Vec3f(t, p, value);
        default: return Vec3f(value, p, q);
    }
}

// Returns one colour per strand and starts from the default, so a strand without usable data, or
// an unknown mode, keeps it. Each parallel loop writes just the entries of its own strands.
std::vector<Vec3f> strandModeColors(const StrandSet& strands, const ScalpMesh* scalp, int32_t mode,
                                    const std::string& source, float colorMin, float colorMax) {
    const std::size_t n = strands.strandCount();
    std::vector<Vec3f> out(n, kDefaultStrandColor);
    const std::vector<float>* channel = strands.strandChannel(source);
    // Accepts a channel longer than the strand count, since the loops read the first n values.
    const float* values = channel && channel->size() >= n ? channel->data() : nullptr;
    const std::vector<StrandRoot>& roots = strands.roots();
    const std::vector<uint64_t>& ids = strands.ids();

    if (mode == 1) {
        if (!scalp || !scalp->hasColorSet(source)) return out;
        parallelRange(
            0, n,
            [&](std::size_t i) {
                if (i >= roots.size() || !scalp->contains(roots[i])) return;
                const Rgba c = scalp->colorAt(source, roots[i]);
                out[i] = Vec3f(c.r, c.g, c.b);
            },
            kStrandGrain);
    } else if (mode == 2) {
        if (!values) return out;
        // NaN limits differ; a NaN value keeps the default colour.
        const bool differ = !(colorMin == colorMax);
        parallelRange(
            0, n,
            [&](std::size_t i) {
                // Runs from blue at colorMin to red at colorMax: t = 0 gives hue 2/3, t = 0.5
                // gives 1/3, green, and t = 1 gives 0. Equal limits would divide by zero, so t is
                // 0.5 there. Values outside the limits take the end colours.
                const float t = differ ? (values[i] - colorMin) / (colorMax - colorMin) : 0.5f;
                if (std::isnan(t)) return;
                out[i] = hsvToRgb((1.0f - std::clamp(t, 0.0f, 1.0f)) * (2.0f / 3.0f), 0.85f, 0.95f);
            },
            kStrandGrain);
    } else if (mode == 3) {
        // Hashes the strand id rather than its position, so a strand keeps its colour when others
        // are added or removed.
        parallelRange(
            0, n, [&](std::size_t i) { out[i] = hsvToRgb(unitFromHash(hash64(ids[i])), 0.6f, 0.95f); },
            kStrandGrain);
    } else if (mode == 4) {
        if (!values) return out;
        parallelRange(
            0, n,
            [&](std::size_t i) {
                // Values with the same floor share a colour: 3.0 and 3.7 both count as 3, while
                // -0.5 counts as -1. In double both bounds are exact, and a NaN fails the test as
                // well.
                const double f = std::floor(static_cast<double>(values[i]));
                // Values no signed 64-bit integer holds keep the default colour.
                if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) return;
                const int64_t c = static_cast<int64_t>(f);
                // The xor keeps a value of 7 here from hashing like strand id 7 in mode 3.
                const uint64_t h = hash64(static_cast<uint64_t>(c) ^ 0xc1a5ull);
                out[i] = hsvToRgb(unitFromHash(h), 0.7f, 0.95f);
            },
            kStrandGrain);
    } else if (mode == 5) {
        // Density looks at nine nearest roots, the root itself and eight neighbours, so fewer than
        // nine strands have none to show.
        if (n < 9) return out;
        std::vector<Vec3f> rootPoints;
        // Maps a position in rootPoints back to its strand, since empty strands and non-finite
        // roots are skipped.
        std::vector<std::size_t> owner;
        rootPoints.reserve(n);
        owner.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (strands.strandPointCount(i) == 0) continue;
            const Vec3f p = strands.strandPoints(i)[0];
            if (!isFinite(p)) continue;
            rootPoints.push_back(p);
            owner.push_back(i);
        }
        if (rootPoints.size() < 9) return out;
        const std::size_t m = rootPoints.size();
        const PointIndex index(rootPoints);
        std::vector<double> density(m, 0.0);
        parallelRange(
            0, m,
            [&](std::size_t k) {
                std::size_t found[9];
                float d2[9];
                const std::size_t e = index.nearest(rootPoints[k], 9, found, d2);
                if (e >= 2) {
                    // Neighbours divided by the area of the circle that reaches the last one
                    // found: 8 neighbours within 0.1 give 8 / (pi * 0.01), about 255. The floor
                    // keeps roots at the same place from dividing by zero.
                    const double r2 = std::max(static_cast<double>(d2[e - 1]), 1e-12);
                    density[k] = static_cast<double>(e - 1) / (3.14159265358979323846 * r2);
                }
            },
            256);
        std::vector<double> ordered;
        ordered.reserve(m);
        for (double d : density)
            if (std::isfinite(d)) ordered.push_back(d);
        if (ordered.empty()) return out;
        // A partial sort is enough for the median; with an even count it picks the upper of the
        // two middle values.
        std::nth_element(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(ordered.size() / 2),
                         ordered.end());
        const double median = std::max(ordered[ordered.size() / 2], 1e-12);
        parallelRange(
            0, m,
            [&](std::size_t k) {
                if (!std::isfinite(density[k])) return;
                // Colours density relative to the median on a log scale: the median gives 0.5,
                // green, four times as dense gives 1, red, and a quarter gives 0, blue.
                const double f = std::log2(std::max(density[k], 1e-12) / median) * 0.25 + 0.5;
                const float t = static_cast<float>(std::clamp(f, 0.0, 1.0));
                out[owner[k]] = hsvToRgb((1.0f - t) * (2.0f / 3.0f), 0.85f, 0.95f);
            },
            kStrandGrain);
    }
    return out;
}

std::shared_ptr<const StrandColors> strandColorsOf(std::shared_ptr<const StrandSet> strands, std::vector<Vec3f> colors,
                                                   bool ribbons) {
    auto out = std::make_shared<StrandColors>();
    // Reads the colours as a flat run of floats, three per strand, and has to come before they are
    // moved into the result.
    const uint64_t d = blockedFloatDigest(reinterpret_cast<const float*>(colors.data()), colors.size() * 3);
    // The tag keeps the same colours for lines and for ribbons apart, and setting the low bit
    // keeps the key from being 0.
    out->key = hashCombine(ribbons ? 5 : 4, d) | 1u;
    out->strands = std::move(strands);
    out->strand_colors = std::move(colors);
    return out;
}

// Builds the strands' own look, or returns null when there is nothing to vary: no strands, no
// colour source, or uniform colours without iridescence and wetness. The key digests the channel
// contents along with the choices made, so equal data gives an equal key even in another strand
// set.
std::shared_ptr<const StrandColors> strandLookColors(const DisplayInputs& inputs, bool appearance) {
    if (!inputs.strands) return nullptr;
    const StrandSet& s = *inputs.strands;
    const std::vector<float>* irid = pointChannelOfSize(s, "iridescence");
    bool perPointWet = false;
    const std::vector<float>* wet = wetnessValues(s, perPointWet);
    const bool extras = irid || wet;

    auto out = std::make_shared<StrandColors>();
    out->strands = inputs.strands;
    out->iridescence = irid ? irid->data() : nullptr;
    out->wetness = wet ? wet->data() : nullptr;
    out->per_point_wetness = perPointWet;
    uint64_t key = hashCombine(hash64(0x100c), digestOf(irid));
    key = hashCombine(key, digestOf(wet));
    key = hashCombine(key, perPointWet ? 1 : 0);

    const std::vector<float>* rgb[3] = {pointChannelOfSize(s, "colorR"), pointChannelOfSize(s, "colorG"),
                                        pointChannelOfSize(s, "colorB")};
    bool perPoint = rgb[0] && rgb[1] && rgb[2];
    // Point colours need all three channels. With just colorR per point, all three are looked up
    // per strand instead, and if that set is incomplete too, melanin is tried next.
    if (!perPoint) {
        rgb[0] = strandChannelOfSize(s, "colorR");
        rgb[1] = strandChannelOfSize(s, "colorG");
        rgb[2] = strandChannelOfSize(s, "colorB");
    }
    if (rgb[0] && rgb[1] && rgb[2]) {
        // One colour for all strands needs no colour stream, unless iridescence or wetness has to
        // travel in its fourth value.
        if (uniform(*rgb[0]) && uniform(*rgb[1]) && uniform(*rgb[2]) && !extras) return nullptr;
        out->red = rgb[0]->data();
        out->green = rgb[1]->data();
        out->blue = rgb[2]->data();
        out->per_point_colors = perPoint;
        out->appearance = appearance;
        key = hashCombine(key, perPoint ? 1 : 2);
        key = hashCombine(key, appearance ? 1 : 0);
        for (const auto* c : rgb) key = hashCombine(key, digestOf(c));
        out->key = key | 1u;
        return out;
    }
    const std::vector<float>* melanin = strandChannelOfSize(s, "melanin");
    if (!melanin) return nullptr;
    const std::vector<float>* redness = strandChannelOfSize(s, "melaninRedness");
    if (uniform(*melanin) && (!redness || uniform(*redness)) && !extras) return nullptr;
    const std::size_t n = s.strandCount();
    out->strand_colors.resize(n);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            // Converted once per strand here, with 0.2 standing in for a missing redness channel.
            // The digest below is taken after the conversion.
            Vec3f c = melaninColor((*melanin)[i], redness ? (*redness)[i] : 0.2f, Vec3f(1.0f, 1.0f, 1.0f));
            out->strand_colors[i] = appearance ? displayHairColor(c) : c;
        },
        kStrandGrain);
    key = hashCombine(key, 3);
    key = hashCombine(key, appearance ? 1 : 0);
    key = hashCombine(key, blockedFloatDigest(reinterpret_cast<const float*>(out->strand_colors.data()), 3 * n));
    out->key = key | 1u;
    return out;
}

std::shared_ptr<const StrandColors> wetnessColors(const DisplayInputs& inputs, const Vec3f& hairColor) {
    if (!inputs.strands) return nullptr;
    bool perPoint = false;
    const std::vector<float>* wet = wetnessValues(*inputs.strands, perPoint);
    if (!wet) return nullptr;
    auto out = std::make_shared<StrandColors>();
    out->strands = inputs.strands;
    // The same colour for each strand; the variation comes from the wetness in the fourth value.
    // Both go into the key, so a new hair colour changes it as well.
    out->strand_colors.assign(inputs.strands->strandCount(), hairColor);
    out->wetness = wet->data();
    out->per_point_wetness = perPoint;
    uint64_t key = hashCombine(hash64(0x3e7), digestOf(wet));
    key = hashCombine(key, perPoint ? 1 : 0);
    for (float c : {hairColor.x, hairColor.y, hairColor.z}) key = hashCombineFloat(key, c);
    out->key = key | 1u;
    return out;
}

// Fills `out` relative to the first point of strand `first`, so it needs room for four floats per
// point of the range and no more. With 5 points per strand and first = 2, the base is 10 and
// strand 3 starts at float 20.
void strandDisplayColors(const StrandColors& colors, std::size_t first, std::size_t end, float* out) {
    if (!colors.strands || first >= end) return;
    const StrandSet& s = *colors.strands;
    end = std::min(end, s.strandCount());
    // Checked again after clamping: a `first` past the last strand must not reach strandBegin.
    if (first >= end) return;
    const std::size_t base = s.strandBegin(first);
    parallelRange(
        first, end,
        [&](std::size_t i) {
            const std::size_t b = s.strandBegin(i);
            const std::size_t n = s.strandPointCount(i);
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t p = b + j;
                const Vec3f c = colors.colorAt(i, p);
                float* o = out + 4 * (p - base);
                o[0] = c.x;
                o[1] = c.y;
                o[2] = c.z;
                o[3] = colors.lookValueAt(i, p);
            }
        },
        kStrandGrain);
}

std::vector<float> strandDisplayColors(const StrandColors& colors) {
    if (!colors.strands) return {};
    std::vector<float> out(4 * colors.strands->pointCount());
    strandDisplayColors(colors, 0, colors.strands->strandCount(), out.data());
    return out;
}

HairHighlight hairHighlight(float specular, float roughness) {
    HairHighlight h;
    h.color = Vec3f(0.93f * specular, 0.87f * specular, 0.8f * specular);
    const float r = 1.0f - roughness;
    // Squaring favours smooth hair: roughness 0 gives a power of 124, 0.5 gives 34 and 1 gives 4.
    h.power = 4.0f + 120.0f * r * r;
    return h;
}

// Four bytes per texel, grey with alpha 255. The square root brightens quickly near the root:
// three texels give 140, 221 and 255.
std::vector<uint8_t> rootToTipRamp(std::size_t count) {
    std::vector<uint8_t> out(4 * count, 255);
    for (std::size_t i = 0; i < count; ++i) {
        // A single texel counts as the root, which avoids 0 / 0.
        const double t = count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(count - 1);
        const uint8_t g = static_cast<uint8_t>(std::lround((std::sqrt(t) * 0.45 + 0.55) * 255.0));
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = g;
    }
    return out;
}

}  // namespace quorvane
