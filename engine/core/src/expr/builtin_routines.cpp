/*
 * Evaluates builtin calls on a flat float array: a call finds its arguments at the front of the
 * array and leaves its result there, one slot for a number or three for a vector.
 * evaluateBuiltinSlots picks the work by the instruction's selector and fetches curves, ramps and
 * maps by the instruction's index, while evaluateBuiltinNumber hands plain number functions on.
 * The helpers cover vector geometry, color conversion and Voronoi readings, and several answer
 * degenerate input with zero or the unchanged vector instead of dividing by it. evaluateCurve
 * interpolates between keys that must already be sorted by position.
 */
#include <quorvane/expr/expression_builtins.h>

#include "builtin_math.h"

#include <quorvane/expr/noise.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

using detail::clampf;
using detail::toInteger;
using detail::viaDouble;

float smoothstep(float edge0, float edge1, float x) { return detail::smoothstepShape(edge0, edge1, x); }

// Slot 8 is the one variable passed on. argCount goes with it, since nothing here fills in
// arguments that were left out.
float evaluateBuiltinNumber(int id, const float* args, int argCount, const ExpressionVariables& variables) {
    return detail::builtinNumber(id, args, argCount, variables.slots[8]);
}

namespace {

// Compared with plain lengths, not squared ones.
constexpr float kZeroLength = 1e-12f;

Vec3f vecAt(const float* a) { return Vec3f(a[0], a[1], a[2]); }

// v has to be complete before the first store, because out is usually the array its arguments came
// from.
int writeVector(float* out, const Vec3f& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    return 3;
}

int writeNumber(float* out, float v) {
    out[0] = v;
    return 1;
}

Vec3f normalizeOrZero(const Vec3f& a) {
    const float len = a.length();
    if (len <= kZeroLength) return Vec3f();
    return Vec3f(a.x / len, a.y / len, a.z / len);
}

float angleBetween(const Vec3f& a, const Vec3f& b) {
    const float den = a.length() * b.length();
    // Written as a negated test so that a NaN product returns 0 as well as a zero-length vector.
    if (!(den > 0.0f)) return 0.0f;
    // Rounding can push the quotient for parallel vectors just past 1, where acos would return
    // NaN.
    const float c = clampf(dot(a, b) / den, -1.0f, 1.0f);
    return viaDouble(std::acos(static_cast<double>(c)));
}

// Applies to v the rotation that carries +Y onto u's direction. The axis is the cross product of
// +Y and u, so u = (1, 0, 0) gives axis (0, 0, -1) and a quarter turn.
Vec3f upRotate(const Vec3f& v, const Vec3f& u) {
    const float len = u.length();
    if (len <= kZeroLength) return v;
    const Vec3f axis(u.z, 0.0f, -u.x);
    // The axis length divided by len is the sine of the angle, so scaling the limit by len makes
    // the test independent of u's size.
    if (axis.length() > 1e-6f * len) {
        return rotateAxisAngle(v, normalizeOrZero(axis), angleBetween(Vec3f(0.0f, 1.0f, 0.0f), u));
    }
    // Here u lies along Y and the axis has no usable direction: the same way needs no turn, the
    // opposite way takes a half turn around X.
    if (u.y >= 0.0f) return v;
    return Vec3f(v.x, -v.y, -v.z);
}

// Hue is a fraction of a turn, not degrees: (1, 0.5, 0) gives l 0.5, s 1 and h 0.5 / 6, about
// 0.083.
Vec3f rgbToHsl(const Vec3f& c) {
    const float r = c.x, g = c.y, b = c.z;
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float l = (mx + mn) * 0.5f;
    const float d = mx - mn;
    // Near gray d is too small to divide by, so hue and saturation are set to 0.
    if (d < 1e-6f) return Vec3f(0.0f, 0.0f, l);
    // Colors outside 0-1 can get a saturation above 1, which hslToRgb decodes by a matching rule
    // to recover the largest channel: (1.5, 0.5, 0.5) gives l 1 and s 1.5, then q 1.5 and p 0.5.
    // Change both functions together.
    const float s = (l <= 0.5f) ? (mn < 0.0f ? 1.0f - mn : d / (mx + mn)) : (mx > 1.0f ? mx : d / (2.0f - mx - mn));
    float h;
    if (r == mx) {
        h = (g - b) / d;
    } else if (g == mx) {
        h = (b - r) / d + 2.0f;
    } else {
        h = (r - g) / d + 4.0f;
    }
    const float sixth = h / 6.0f;
    // Wraps negative hues: magenta (1, 0, 1) has h -1, so sixth is -0.167 and becomes 0.833.
    return Vec3f(sixth - std::floor(sixth), s, l);
}

// One channel over a turn of hue: up from p to q in the first sixth, level to one half, down to p
// at two thirds, then level. Wrapping x first lets callers pass any offset hue.
float hueChannel(float p, float q, float x) {
    x -= std::floor(x);
    if (x < 0.16666667f) return p + (q - p) * 6.0f * x;
    if (x < 0.5f) return q;
    if (x < 0.6666667f) return p + (q - p) * (0.6666667f - x) * 6.0f;
    return p;
}

Vec3f hslToRgb(const Vec3f& hsl) {
    const float h = hsl.x, s = hsl.y, l = hsl.z;
    if (s <= 0.0f) return Vec3f(l, l, l);
    const float q = (l < 0.5f) ? (s > 1.0f ? 2.0f * l + s - 1.0f : l + l * s) : (s > 1.0f ? s : l + s - l * s);
    // p mirrors q around l, so the largest and smallest channels average to the lightness.
    const float p = 2.0f * l - q;
    return Vec3f(hueChannel(p, q, h + 0.33333334f), hueChannel(p, q, h), hueChannel(p, q, h - 0.33333334f));
}

// hueTurn is in turns and needs no wrapping here. Intensity scales the finished RGB, not the
// lightness, so it leaves hue alone.
Vec3f hsiShift(const Vec3f& c, float hueTurn, float saturationScale, float intensityScale) {
    Vec3f hsl = rgbToHsl(c);
    hsl.x += hueTurn;
    hsl.y *= saturationScale;
    const Vec3f rgb = hslToRgb(hsl);
    return Vec3f(rgb.x * intensityScale, rgb.y * intensityScale, rgb.z * intensityScale);
}

float reciprocalOrZero(float x) { return x == 0.0f ? 0.0f : 1.0f / x; }

// q must be the point the cells were searched from, since type 5 measures from it again.
float voronoiValue(const VoronoiCells& cells, const Vec3f& q, int64_t type) {
    switch (type) {
        case 1:
            return unitFromHash(cellHash(cells.cell[0], cells.cell[1], cells.cell[2], 52754));
        case 2:
            return cells.d1;
        case 3:
            return cells.d2;
        case 4:
            return cells.d2 - cells.d1;
        case 5: {
            const float a = (cells.p1 - q).length();
            const float b = (cells.p2 - q).length();
            // By the triangle inequality r is at most 1, reached when q lies between the two
            // points; the edge band is then 0.1 wide and narrows elsewhere.
            const float r = (a + b > 1e-12f) ? (cells.p2 - cells.p1).length() / (a + b) : 0.0f;
            return smoothstep(0.0f, 0.1f * r, cells.d2 - cells.d1);
        }
        default:
            return 0.0f;
    }
}

Vec3f cellOfPoint(const Vec3f& p) {
    // Clamping first gives huge or infinite coordinates a finite cell; floor puts -0.25 in cell
    // -1, not 0.
    const auto c = [](float x) { return std::floor(std::min(std::max(x, -1e7f), 1e7f)); };
    return Vec3f(c(p.x), c(p.y), c(p.z));
}

Vec3f half(const Vec3f& v) { return Vec3f(v.x * 0.5f + 0.5f, v.y * 0.5f + 0.5f, v.z * 0.5f + 0.5f); }

}  // namespace

Vec3f evaluateCurve(const std::vector<CurveKey>& keys, float t) {
    if (keys.empty()) return Vec3f();
    if (!(t >= keys.front().position)) {
        // Below the first key; a NaN t also reads the first value.
        return keys.front().value;
    }
    if (t >= keys.back().position) return keys.back().value;
    // The end checks above leave t inside the key range, so next is neither the first key nor
    // end(), and both indices are valid. Where keys share a position, the last of them starts the
    // segment, which makes a jump.
    const auto next =
        std::upper_bound(keys.begin(), keys.end(), t, [](float x, const CurveKey& k) { return x < k.position; });
    const std::size_t j1 = static_cast<std::size_t>(next - keys.begin());
    const std::size_t j = j1 - 1;
    const CurveKey& a = keys[j];
    const CurveKey& b = keys[j1];
    const float h = b.position - a.position;
    if (h <= 0.0f) return b.value;
    const float u = (t - a.position) / h;
    // The left key's mode governs the whole segment.
    switch (a.interpolation) {
        case 0:
            return a.value;
        case 1:
            return a.value + (b.value - a.value) * u;
        case 2: {
            // The weights add up to 1 and are flat at both ends: u = 0.25 gives wa 0.84375 and wb
            // 0.15625.
            const float wa = (u - 1.0f) * (u - 1.0f) * (2.0f * u + 1.0f);
            const float wb = u * u * (3.0f - 2.0f * u);
            return a.value * wa + b.value * wb;
        }
        default: {
            const float x = t - a.position;
            const float h2 = h * h, h3 = h2 * h;
            const float w = x * x * (3.0f * h - 2.0f * x) / h3;
            // Cubic Hermite: the last term vanishes at both keys and only bends the curve to leave
            // with slope sa and arrive with sb. Slopes are per unit of t, not of u, and must be
            // stored in the keys beforehand.
            const auto comp = [&](float va, float vb, float sa, float sb) {
                return va + (vb - va) * w + x * (x - h) * (x * (sa + sb) - h * sa) / h2;
            };
            return Vec3f(comp(a.value.x, b.value.x, a.slope.x, b.slope.x),
                         comp(a.value.y, b.value.y, a.slope.y, b.slope.y),
                         comp(a.value.z, b.value.z, a.slope.z, b.slope.z));
        }
    }
}

// Returns the number of slots written. a needs room for three floats even when fewer are passed
// in, and optional arguments must already be filled in, because the cases read them
// unconditionally. A vector takes three slots, so rotate finds its angle at a[6].
int evaluateBuiltinSlots(const Instruction& instruction, float* a, const ExpressionVariables& variables,
                         const std::vector<Ramp>& ramps, const std::vector<std::vector<CurveKey>>& curves,
                         const std::vector<std::shared_ptr<const ExpressionMap>>& maps) {
    const int id = instruction.selector;
    switch (id) {
        case 67:
            return writeNumber(a, dot(vecAt(a), vecAt(a + 3)));
        case 68:
            return writeVector(a, cross(vecAt(a), vecAt(a + 3)));
        case 69:
            return writeNumber(a, vecAt(a).length());
        case 70:
            return writeVector(a, normalizeOrZero(vecAt(a)));
        case 71:
            return writeNumber(a, (vecAt(a) - vecAt(a + 3)).length());
        case 72: {
            const Vec3f v = vecAt(a), axis = vecAt(a + 3);
            const float len = axis.length();
            if (len > kZeroLength) return writeVector(a, rotateAxisAngle(v, axis / len, a[6]));
            return writeVector(a, v);
        }
        case 73:
            return writeNumber(a, angleBetween(vecAt(a), vecAt(a + 3)));
        case 74: {
            const Vec3f c = cross(vecAt(a), vecAt(a + 3));
            // Parallel or zero-length inputs have no common perpendicular and give Vec3f().
            return writeVector(a, c.length() <= kZeroLength ? Vec3f() : normalizeOrZero(c));
        }
        case 75:
            return writeVector(a, upRotate(vecAt(a), vecAt(a + 3)));
        case 76: {
            const int64_t k = toInteger(a[3]);
            return writeNumber(a, (k >= 0 && k <= 2) ? a[k] : 0.0f);
        }
        case 77:
            return writeVector(a, rgbToHsl(vecAt(a)));
        case 78:
            return writeVector(a, hslToRgb(vecAt(a)));
        case 79: {
            const Vec3f c = vecAt(a);
            const float s = a[3];
            // Blends toward luminance: s = 1 keeps the color, 0 gives gray. Above 1 channels can
            // drop below zero, hence the clamp: (1, 0, 0) with s = 2 gives about (1.787, 0, 0).
            const float l = ((0.2126f * c.x + 0.7152f * c.y) + 0.0722f * c.z) * (1.0f - s);
            return writeVector(
                a, Vec3f(std::max(0.0f, c.x * s + l), std::max(0.0f, c.y * s + l), std::max(0.0f, c.z * s + l)));
        }
        case 80: {
            // The mask fades each setting toward no change: a saturation scale of 3 at m = 0.5
            // becomes 2.
            const float m = a[6];
            return writeVector(
                a, hsiShift(vecAt(a), m * a[3] / 360.0f, (a[4] - 1.0f) * m + 1.0f, (a[5] - 1.0f) * m + 1.0f));
        }
        case 81: {
            const float e = 2.0f * a[6] - 1.0f;
            const int64_t k = toInteger(a[8]);
            float f = detail::softStep(std::fabs(e), 1.0f, 0.0f, a[7], k);
            // f keeps the side of the mask's middle: below 0.5 the hue turns backward and the
            // scales are inverted, so a full-weight scale of 2 becomes 0.5.
            if (e < 0.0f) f = -f;
            const float g = std::fabs(f);
            float intensity = g * a[5] + 1.0f - g;
            float saturation = g * a[4] + 1.0f - g;
            if (f < 0.0f) {
                intensity = reciprocalOrZero(intensity);
                saturation = reciprocalOrZero(saturation);
            }
            return writeVector(a, hsiShift(vecAt(a), f * a[3] / 360.0f, saturation, intensity));
        }
        case 82:
            return writeNumber(a, gradientNoise3(vecAt(a), 28161, 1).x * 0.5f + 0.5f);
        case 83:
            return writeNumber(a, gradientNoise3(vecAt(a), 28161, 1).x);
        case 84:
            return writeVector(a, vfbm(vecAt(a), 28162, 1, nullptr));
        case 85:
            return writeVector(a, half(vfbm(vecAt(a), 28162, 1, nullptr)));
        case 86:
            return writeNumber(a, octaveNoise4(vecAt(a), a[3], 28164, 1));
        case 87:
            return writeVector(a, octaveVectorNoise4(vecAt(a), a[3], 28165, 1));
        case 88:
            return writeVector(a, half(octaveVectorNoise4(vecAt(a), a[3], 28165, 1)));
        case 89:
            return writeNumber(a, fractalSum(vecAt(a), a[3], a[4], a[5], false, {28161, 0xFB00}) * 0.5f + 0.5f);
        case 90:
            return writeVector(a, vectorFractalSum(vecAt(a), a[3], a[4], a[5], false, {28162, 0xFC00}));
        case 91:
            return writeVector(a, half(vectorFractalSum(vecAt(a), a[3], a[4], a[5], false, {28162, 0xFC00})));
        case 92:
            return writeNumber(a, fractalSum(vecAt(a), a[3], a[4], a[5], true, {28161, 0xFB00}) * 0.5f + 0.5f);
        case 93:
            return writeVector(a, vectorFractalSum(vecAt(a), a[3], a[4], a[5], true, {28162, 0xFC00}));
        case 94:
            return writeVector(a, half(vectorFractalSum(vecAt(a), a[3], a[4], a[5], true, {28162, 0xFC00})));
        case 95:
            return writeNumber(a, fractalSum4(vecAt(a), a[3], a[4], a[5], a[6], {28164, 0xFD00}) * 0.5f + 0.5f);
        case 96:
            return writeVector(a, vectorFractalSum4(vecAt(a), a[3], a[4], a[5], a[6], {28165, 0xFE00}));
        case 97:
            return writeVector(a, half(vectorFractalSum4(vecAt(a), a[3], a[4], a[5], a[6], {28165, 0xFE00})));
        case 98: {
            const Vec3f c = cellOfPoint(vecAt(a));
            return writeNumber(a, unitFromHash(cellHash(c.x, c.y, c.z, 52753)));
        }
        case 99: {
            const Vec3f c = cellOfPoint(vecAt(a));
            return writeVector(a, cellColor(c.x, c.y, c.z, 52769));
        }
        case 100:
            return writeNumber(a, periodicNoise(vecAt(a), vecAt(a + 3), 40449));
        case 101:
        case 102: {
            const Vec3f p = vecAt(a);
            const int64_t type = toInteger(a[3]);
            // The cells are searched around the perturbed point q, and later measurements use q as
            // well.
            const Vec3f q = voronoiPerturb(p, a[5], a[6], a[7], a[8]);
            const VoronoiCells cells = voronoiCells(q, a[4]);
            if (id == 101) return writeNumber(a, voronoiValue(cells, q, type));
            const Vec3f col = cellColor(cells.cell[0], cells.cell[1], cells.cell[2], 49345);
            if (type == 1) return writeVector(a, col);
            if (type >= 2 && type <= 5) return writeVector(a, col * voronoiValue(cells, q, type));
            return writeVector(a, Vec3f());
        }
        case 103: {
            // There is no type argument here, so jitter and the fbm settings sit one slot earlier
            // than in voronoi.
            const Vec3f q = voronoiPerturb(vecAt(a), a[4], a[5], a[6], a[7]);
            return writeVector(a, voronoiCells(q, a[3]).p1);
        }
        case 104:
        case 105: {
            const Vec3f v =
                instruction.index < curves.size() ? evaluateCurve(curves[instruction.index], a[0]) : Vec3f();
            // A number curve keeps its values in x; y and z are ignored.
            if (id == 104) return writeNumber(a, v.x);
            return writeVector(a, v);
        }
        case 106:
        case 107:
            return writeNumber(a, instruction.index < ramps.size() ? ramps[instruction.index].evaluate(a[0]) : 0.0f);
        case 108:
        case 109: {
            // Borrowed pointer; the shared_ptr in maps keeps the map alive during the call.
            const ExpressionMap* map = instruction.index < maps.size() ? maps[instruction.index].get() : nullptr;
            if (id == 108) {
                if (!map || !variables.root) return writeNumber(a, 0.0f);
                return writeNumber(a, map->sample(*variables.root, static_cast<int>(instruction.value)));
            }
            if (!map || !variables.root) return writeVector(a, Vec3f());
            return writeVector(a, Vec3f(map->sample(*variables.root, 0), map->sample(*variables.root, 1),
                                        map->sample(*variables.root, 2)));
        }
        default:
            return writeNumber(a, 0.0f);
    }
}

}  // namespace quorvane
