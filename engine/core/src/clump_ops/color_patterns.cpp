/*
 * Computes how strongly a feather pattern covers a point on a vane, along with the word lookups,
 * image coordinates and hue shifts that go with it. A strand's feather is first reduced to a hash,
 * featherVariation turns that hash into a scale, angle and offset, and patternCoverage combines
 * these with the point's coordinates into a distance that shapeWeight maps to a weight from 0 to
 * 1. The same hash has to reach both steps, because spots are also placed from it. Results depend
 * only on the inputs, so equal inputs give equal patterns.
 */
#include <quorvane/ops/color_patterns.h>

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane {

namespace {

// A NaN fails both comparisons and comes back unchanged, so callers have to deal with it
// themselves.
float clampf(float x, float lo, float hi) { return x > hi ? hi : (x < lo ? lo : x); }

// Float to signed 64-bit only where the value is one: NaN and values past 64
// bits name no integer.
bool toInt64(float f, int64_t& out) {
    // The upper bound is exclusive because 2^63 is a float but does not fit int64_t; writing the
    // test negated also rejects NaN.
    if (!(f >= -9223372036854775808.0f && f < 9223372036854775808.0f)) return false;
    out = static_cast<int64_t>(f);
    return true;
}

// A channel whose size differs from the strand count is treated as absent, so a non-null result
// can be indexed by any strand.
const std::vector<float>* sizedStrandChannel(const StrandSet& strands, const char* name) {
    const std::vector<float>* channel = strands.strandChannel(name);
    return channel && channel->size() == strands.strandCount() ? channel : nullptr;
}

// Separate salts keep the kinds of key apart: a face number and a featherId of the same value do
// not start from the same hash input.
constexpr uint64_t kRootedFeatherSalt = 0xfea7;
constexpr uint64_t kUnrootedFeatherSalt = 0xfea8;
// An unrooted strand whose featherId names no integer keys on its own id.
constexpr uint64_t kOwnFeatherSalt = 0xfea9;
constexpr uint64_t kVariationSalt = 0x7a77e5;
constexpr uint64_t kSpotsSalt = 0x5b075;

}  // namespace

// Keeps pointers into the set, so the set has to outlive this object and its channels must not be
// resized meanwhile.
FeatherChannels::FeatherChannels(const StrandSet& set)
    : strands(&set),
      vaneU(sizedStrandChannel(set, "vaneU")),
      vaneTipU(sizedStrandChannel(set, "vaneTipU")),
      vaneTipV(sizedStrandChannel(set, "vaneTipV")),
      side(sizedStrandChannel(set, "side")),
      featherId(sizedStrandChannel(set, "featherId")),
      isShaft(sizedStrandChannel(set, "isShaft")) {}

// Strands with bit-identical roots get the same hash and so share one variation. Without a root
// face the featherId decides, cut to an integer (7.9 counts as 7); without that channel, all
// unrooted strands share one hash.
uint64_t FeatherChannels::featherHash(std::size_t i) const {
    const StrandRoot& root = strands->roots()[i];
    if (root.face >= 0) {
        uint64_t h = hashCombine(kRootedFeatherSalt, static_cast<uint64_t>(root.face));
        h = hashCombine(h, floatBits(root.u));
        return hashCombine(h, floatBits(root.v));
    }
    if (!featherId) return hashCombine(kUnrootedFeatherSalt, 0);
    int64_t f = 0;
    if (!toInt64((*featherId)[i], f)) return hashCombine(kOwnFeatherSalt, strands->ids()[i]);
    return hashCombine(kUnrootedFeatherSalt, static_cast<uint64_t>(f));
}

FeatherVariation featherVariation(const FeatherPatternParams& params, uint64_t hash) {
    const uint64_t s = hashCombine(hash, params.seed ^ kVariationSalt);
    const uint64_t c = hash64(s);
    // Draw k is the generator's k-th output after c.
    const auto draw = [&](uint64_t k) { return unitFromHash(hash64(c + (k - 1) * kHashGoldenIncrement)); };
    FeatherVariation variation;
    // With scaleRandom 0.5 the scale runs from 0.5 to 1.5. The floor of 0.05 keeps it positive for
    // larger shares, since it is divided by below.
    variation.scale = std::max(1.0f + (2.0f * draw(3) - 1.0f) * params.scaleRandom, 0.05f);
    variation.angle = (2.0f * draw(4) - 1.0f) * params.angleRandom;
    // One repeat of the pattern, or the eye's radius, so offsetRandom is a share of that size. It
    // needs the scale, which is why scale is set first.
    const float period = params.pattern == kPatternEye ? params.width * 0.5f * variation.scale
                                                       : 1.0f / (variation.scale * std::max(params.count, 0.001f));
    variation.offset = (2.0f * draw(2) - 1.0f) * params.offsetRandom * period;
    return variation;
}

// Maps a distance, 0 at a mark's center and 1 at its edge, to a weight, then multiplies by the
// profile read at that distance.
float shapeWeight(const FeatherPatternParams& params, float x) {
    if (x >= 1.0f && params.sharpness >= 1.0f) return 0.0f;
    const float soft = clampf(1.0f - params.sharpness, 0.0f, 1.0f);
    float weight;
    if (soft < 1e-4f) {
        if (!(x < 1.0f)) return 0.0f;
        weight = 1.0f;
    } else {
        // The fade fills the outer soft share of the mark. With sharpness 0.5, x = 0.75 gives t =
        // 0.5 and a weight of 0.5, and x up to 0.5 stays at 1.
        const float e = 1.0f - soft;
        const float t = clampf((x - e) / soft, 0.0f, 1.0f);
        weight = 1.0f - t * t * (3.0f - 2.0f * t);
        // Also a NaN distance: it covers nothing.
        if (!(weight > 0.0f)) return 0.0f;
    }
    return weight * clampf(params.profile.evaluate(clampf(x, 0.0f, 1.0f)), 0.0f, 1.0f);
}

// Each pattern reduces the point to r, where 1 is the mark's edge; an unknown pattern covers
// nothing.
float patternCoverage(const FeatherPatternParams& params, const VaneCoords& coords, const FeatherVariation& variation,
                      uint64_t hash) {
    const float w = clampf(params.width, 1e-4f, 1.0f);
    const float half = w / 2.0f;
    const float along = coords.u - (params.offset + variation.offset);
    const float s = coords.side == 0 ? 1.0f : static_cast<float>(coords.side);
    const float across = s * coords.v / 3.0f;
    const float theta = params.angle + variation.angle;
    const float f = std::max(params.count, 0.001f) * variation.scale;
    float r;
    switch (params.pattern) {
        case kPatternBars:
        case kPatternChevrons: {
            const float a = params.pattern == kPatternBars ? across : std::fabs(across);
            // Adding 0.5 centers a mark on whole multiples of 1/f. With f = 4, no angle and width
            // 0.5, along = 0.25 gives q = 1.5 and r = 0, while along = 0.375 gives q = 2 and r =
            // 2, outside the bar. Chevrons use the absolute across, so the two sides mirror.
            const float q = (std::cos(theta) * along + std::sin(theta) * a) * f + 0.5f;
            r = std::fabs(q - std::floor(q) - 0.5f) / half;
            break;
        }
        case kPatternSpots: {
            const float X = f * across, Y = f * along;
            int64_t x0 = 0, y0 = 0;
            // Cells are numbered by 64-bit integers; a point past them (or a
            // NaN coordinate) lies in no cell.
            if (!toInt64(std::floor(X), x0) || !toInt64(std::floor(Y), y0) || x0 == INT64_MIN || y0 == INT64_MIN ||
                x0 == INT64_MAX || y0 == INT64_MAX)
                return 0.0f;
            const uint64_t base = hashCombine(hash, params.seed ^ kSpotsSalt);
            float d = 1e9f;
            // The 3 by 3 block is enough: a center stays within 0.2 to 0.8 of its cell, so the
            // point's own cell has one within about 1.13, while cells two away are at least 1.2
            // off. The limits rejected above keep x0 - 1 and x0 + 1 from overflowing.
            for (int64_t cx = x0 - 1; cx <= x0 + 1; ++cx) {
                const uint64_t hx = hashCombine(base, static_cast<uint64_t>(cx));
                for (int64_t cy = y0 - 1; cy <= y0 + 1; ++cy) {
                    const uint64_t h = hashCombine(hx, static_cast<uint64_t>(cy));
                    const float j1 = unitFromHash(hashCombine(h, 1));
                    const float j2 = unitFromHash(hashCombine(h, 2));
                    const float px = static_cast<float>(cx) + 0.5f + (j1 - 0.5f) * 0.6f;
                    const float py = static_cast<float>(cy) + 0.5f + (j2 - 0.5f) * 0.6f;
                    const float dx = X - px, dy = Y - py;
                    const float dist = std::sqrt(dx * dx + dy * dy);
                    if (dist < d) d = dist;
                }
            }
            r = d / half;
            break;
        }
        case kPatternFringe:
            if (!coords.barb) return 0.0f;
            // r is 0 at the barb's tip and 1 at a share w back from it: with w = 0.2, along = 0.9
            // gives 0.5.
            r = (1.0f - coords.along) / w;
            break;
        case kPatternEye:
            r = std::sqrt(along * along + across * across) / (half * variation.scale);
            break;
        default:
            return 0.0f;
    }
    return shapeWeight(params, r);
}

PatternImageCoords patternTextureCoords(const VaneCoords& coords, bool oneImageAVane) {
    PatternImageCoords out;
    out.y = clampf(coords.u, 0.0f, 1.0f);
    if (oneImageAVane) {
        out.x = clampf(coords.v, 0.0f, 1.0f);
    } else {
        // Both vanes share one image, with v = 0 at its middle: v = 1 lands on x = 0 for a
        // negative side and on x = 1 otherwise.
        const float sigma = coords.side < 0 ? -1.0f : 1.0f;
        out.x = clampf(0.5f + sigma * 0.5f * coords.v, 0.0f, 1.0f);
    }
    return out;
}

// A word's position is the number patternFromWord returns, so inserting or reordering words
// changes what existing words select.
const std::vector<std::string>& patternWords() {
    static BuiltOnce<const std::vector<std::string>> words;
    return words.get(
        [] { return std::vector<std::string>{"none", "texture", "bars", "chevrons", "spots", "fringe", "eye"}; });
}

// Matches case exactly; on an unknown word it returns false and leaves out untouched.
bool patternFromWord(const std::string& word, int32_t& out) {
    const std::vector<std::string>& words = patternWords();
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k] == word) {
            out = static_cast<int32_t>(k);
            return true;
        }
    }
    return false;
}

bool vanesFromWord(const std::string& word, int32_t& out) {
    if (word == "both")
        out = kVanesBoth;
    else if (word == "left")
        out = kVanesLeft;
    else if (word == "right")
        out = kVanesRight;
    else
        return false;
    return true;
}

// A side of 0 belongs to neither vane, so only kVanesBoth covers it.
bool vanesCover(int32_t vanes, int32_t side) {
    switch (vanes) {
        case kVanesBoth:
            return true;
        case kVanesLeft:
            return side < 0;
        case kVanesRight:
            return side > 0;
        default:
            return false;
    }
}

// Hue is in turns, not degrees. Grays get hue 0 and near-black gets saturation 0, which avoids
// dividing by almost nothing. Magenta (1, 0, 1) gives -1/6, wrapped to 5/6.
Vec3f rgbToHsv(const Vec3f& color) {
    const float r = color.x, g = color.y, b = color.z;
    const float hi = std::max(r, std::max(g, b));
    const float lo = std::min(r, std::min(g, b));
    const float d = hi - lo;
    float hue = 0.0f;
    if (d > 1e-8f) {
        if (hi == r)
            hue = (g - b) / d;
        else if (hi == g)
            hue = 2.0f + (b - r) / d;
        else
            hue = 4.0f + (r - g) / d;
        hue /= 6.0f;
        if (hue < 0.0f) hue += 1.0f;
    }
    const float saturation = hi > 1e-8f ? d / hi : 0.0f;
    return Vec3f(hue, saturation, hi);
}

Vec3f hsvToRgb(const Vec3f& hsv) {
    const float h = hsv.x, s = hsv.y, v = hsv.z;
    const float h6 = 6.0f * (h - std::floor(h));
    // The offsets 0, 4 and 2 shift one trapezoid curve to red, green and blue. Hue 1/3 makes h6 =
    // 2, so only green reaches 1.
    const auto channel = [&](float k) {
        const float p = clampf(std::fabs(std::fmod(h6 + k, 6.0f) - 3.0f) - 1.0f, 0.0f, 1.0f);
        return v * (s * p + 1.0f - s);
    };
    return Vec3f(channel(0.0f), channel(4.0f), channel(2.0f));
}

Vec3f shiftHue(const Vec3f& color, float turns, float amount) {
    Vec3f hsv = rgbToHsv(color);
    const float h = hsv.x + turns * clampf(amount, 0.0f, 1.0f);
    hsv.x = h - std::floor(h);
    return hsvToRgb(hsv);
}

}  // namespace quorvane
