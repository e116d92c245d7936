/*
 * Evaluates the hair shading on the CPU with the built-in calibration numbers written in.
 * hairShade builds the lobes and fibre colour from the uniforms, the strand colour and the random
 * values, applies wetness, then sums over the lights: hairIrradiance gives direction and strength,
 * and shadeLight gives the response through lobePair. Ambient and exposure come last. The
 * functions share no mutable state, so results depend on the arguments alone. Keep the order of
 * operations when editing, since regrouping floats can change the last digits against the GPU
 * text.
 */
#include "hair_shading_model.h"

#include <algorithm>
#include <cmath>

// Written step for step after the GPU text, float by float.

namespace quorvane::maya::hair_model {
namespace {

constexpr float kPi = 3.14159265f;

V3 operator+(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 operator-(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 operator*(const V3& a, const V3& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
V3 operator*(float s, const V3& a) { return {s * a[0], s * a[1], s * a[2]}; }
V3 operator*(const V3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
V3 operator/(const V3& a, float s) { return {a[0] / s, a[1] / s, a[2] / s}; }
V3 operator/(const V3& a, const V3& b) { return {a[0] / b[0], a[1] / b[1], a[2] / b[2]}; }
V3 neg(const V3& a) { return {-a[0], -a[1], -a[2]}; }
float dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const V3& a) { return std::sqrt(dot(a, a)); }
// Needs a vector of nonzero length; a zero vector divides by zero and yields NaN.
V3 normalize(const V3& a) { return a / length(a); }
float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
V3 clamp3(const V3& x, float lo, float hi) {
    return {clampf(x[0], lo, hi), clampf(x[1], lo, hi), clampf(x[2], lo, hi)};
}
V3 pow3(const V3& x, float e) { return {std::pow(x[0], e), std::pow(x[1], e), std::pow(x[2], e)}; }
V3 exp3(const V3& x) { return {std::exp(x[0]), std::exp(x[1]), std::exp(x[2])}; }
V3 log3(const V3& x) { return {std::log(x[0]), std::log(x[1]), std::log(x[2])}; }
V3 min3(const V3& x, float m) { return {std::min(x[0], m), std::min(x[1], m), std::min(x[2], m)}; }
float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }
V3 mix3(const V3& a, const V3& b, float t) { return {mixf(a[0], b[0], t), mixf(a[1], b[1], t), mixf(a[2], b[2], t)}; }
V3 splat(float s) { return {s, s, s}; }
// Needs e0 and e1 to differ, since their difference is the divisor; hairIrradiance widens equal
// cosines before calling.
float smoothstep(float e0, float e1, float x) {
    const float t = clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// shape holds, in order, the lengthwise width, the azimuthal roughness, the lobe shift and the
// index of refraction. The three weights scale the separate lobes, and multiple scales the
// scattered terms in shadeLight.
struct Lobes {
    V4 shape;
    V3 weightR, weightTT, weightTRT;
    float multiple;
};

float sq(float x) { return x * x; }
// A normalised Gaussian of width b, so widening a lobe also lowers its peak; b must not be zero.
float gauss(float b, float x) { return std::exp(-0.5f * x * x / (b * b)) / (2.50662827f * b); }
// Reflectance grows from f0 at c = 1 to 1 at c = 0. With ior 1.55, f0 is (0.55 / 2.55) squared,
// about 0.047.
float fresnel(float ior, float c) {
    const float f0 = sq((ior - 1.0f) / (ior + 1.0f));
    const float m = 1.0f - clampf(c, 0.0f, 1.0f);
    return f0 + (1.0f - f0) * (m * m * m * m * m);
}
float fract(float x) { return x - std::floor(x); }
// Floor rounds down, so negative input wraps into range too: mod6(-1) is 5, where std::fmod would
// give -1.
float mod6(float x) { return x - 6.0f * std::floor(x / 6.0f); }
float widthFit(float b) {
    return 5.969f - 0.215f * b + 2.532f * b * b - 10.73f * b * b * b + 5.574f * b * b * b * b +
           0.245f * b * b * b * b * b;
}
V3 fiberColor(const V3& sigma, const V3& dye) { return clamp3(exp3(neg(sigma)) * dye, 0.0001f, 1.0f); }
// The floor of 1e-8 keeps log finite for black. At roughness 0.2 the width fit is about 5.95, so
// 0.5 gives (-0.693 / 5.95) squared, about 0.0136; fiberColor turns that into 0.986, far lighter
// than the look colour, because many scatterings darken the whole.
V3 colorSigma(const V3& rgb, float roughness) {
    const float d = widthFit(clampf(roughness, 0.0f, 1.0f));
    const V3 l = log3(clamp3(rgb, 1e-8f, 1.0f)) / d;
    return l * l;
}

// Changes colour and lobes in place. With the default wet look and wetness 0.3, the colour
// exponent is 1.3, the R weight grows by 1.075 and the width shrinks by 0.835.
void wet(float wetness, const V4& w4, V3& colour, Lobes& lobes) {
    const float w = clampf(wetness, 0.0f, 1.0f);
    if (w <= 0.0f) return;
    const float e = 1.0f + w4[0] * w;
    colour = clamp3(pow3(colour, e), 0.0001f, 1.0f);
    lobes.weightR = lobes.weightR * (1.0f + w4[1] * w);
    lobes.shape[0] = lobes.shape[0] * (1.0f + (w4[2] - 1.0f) * w);
}

void lobePair(const V3& T, const V3& L, const V3& V, const V3& colour, const Lobes& lobes, float spreadSq, V3& narrow,
              V3& wide) {
    const float B = lobes.shape[0];
    const float s = 1.24f * lobes.shape[1];
    const float shift = lobes.shape[2];
    const float ior = lobes.shape[3];
    const float sinL = clampf(dot(T, L), -1.0f, 1.0f);
    const float sinV = clampf(dot(T, V), -1.0f, 1.0f);
    // Later exponents divide by cosD, so it is kept at 0.05 or more.
    const float cosD = std::max(std::cos(0.5f * std::fabs(std::asin(sinV) - std::asin(sinL))), 0.05f);
    const V3 Lp = L - sinL * T;
    const V3 Vp = V - sinV * T;
    // When light or view runs along the strand its projection vanishes; the floor then gives
    // cosPhi near 0 instead of 0 / 0.
    const float cosPhi = dot(Lp, Vp) / std::sqrt(std::max(dot(Lp, Lp) * dot(Vp, Vp), 1e-8f));
    const float cosHalfPhi = std::sqrt(clampf(0.5f + 0.5f * cosPhi, 0.0f, 1.0f));
    const float sinH = 0.5f * (sinL + sinV);
    const V3 xR = 0.25f * cosHalfPhi * fresnel(ior, std::sqrt(clampf(0.5f + 0.5f * dot(V, L), 0.0f, 1.0f))) * 0.89f *
                  lobes.weightR;
    const float sinD = std::sqrt(std::max(1.0f - cosD * cosD, 0.0f));
    // The inner maximum keeps np at 1 or more, so its reciprocal a stays within 1.
    const float np = std::sqrt(std::max(ior * ior - sinD * sinD, 1.0f)) / cosD;
    const float a = 1.0f / np;
    const float h = cosHalfPhi * (1.0f + a * (0.6f - 0.8f * cosPhi));
    // h can pass 1 for a low index of refraction, hence the clamp before the root.
    const float f = fresnel(ior, cosD * std::sqrt(clampf(1.0f - h * h, 0.0f, 1.0f)));
    const float e = 2.0f * std::sqrt(std::max(1.0f - h * h * a * a, 0.0f)) / cosD;
    const float k = 1.0f / (1.0f / 3.65f + s * s);
    // Peaks at cosPhi = -1, with the light behind the strand as seen from the eye; the TRT term
    // below peaks at +1, on the eye's side.
    const float n = 0.945f * std::sqrt(k / (2.0f * kPi)) * std::exp(k * (-cosPhi - 1.0f));
    const V3 xTT = n * sq(1.0f - f) * 0.52f * pow3(colour, e) * lobes.weightTT;
    const float f2 = fresnel(ior, 0.5f * cosD);
    const float e2 = 3.5f / cosD;
    const float k2 = 1.0f / (1.0f / 17.0f + s * s);
    const float n2 = 0.758f * std::sqrt(k2 / (2.0f * kPi)) * std::exp(k2 * (cosPhi - 1.0f));
    const V3 xTRT = n2 * f2 * sq(1.0f - f2) * 0.82f * pow3(colour, e2) * lobes.weightTRT;
    const float gR = sinH - shift, gTT = sinH + 0.5f * shift, gTRT = sinH + 1.5f * shift;
    narrow = gauss(B, gR) * xR + gauss(0.5f * B, gTT) * xTT + gauss(2.0f * B, gTRT) * xTRT;
    // Squared widths add, so the spread goes in under the root. TT uses half of B and TRT twice B,
    // hence 0.25 and 4. With a spread of 0, wide matches narrow apart from rounding.
    wide = gauss(std::sqrt(B * B + spreadSq), gR) * xR + gauss(std::sqrt(0.25f * B * B + spreadSq), gTT) * xTT +
           gauss(std::sqrt(4.0f * B * B + spreadSq), gTRT) * xTRT;
}

// Negative counts are treated as none. For 0.18 hairs: 1.21 * 0.18 + 0.33 * (1 - 1/e), about 0.43;
// the second part rises fast and levels off at 0.33.
float shadowCount(float hairs) {
    const float g = std::max(hairs, 0.0f);
    return 1.21f * g + 0.33f * (1.0f - std::exp(-g / 0.18f));
}

V3 shadeLight(const V3& T, const V3& L, const V3& V, const V3& colour, const Lobes& lobes, float count, const V3& af,
              const V3& ab) {
    const float sinL = clampf(dot(T, L), -1.0f, 1.0f);
    const float sinV = clampf(dot(T, V), -1.0f, 1.0f);
    const float sinH = 0.5f * (sinL + sinV);
    const float B = lobes.shape[0], shift = lobes.shape[2], ms = lobes.multiple;
    const float direct = std::exp(-count);
    const float bTT = 0.5f * B;
    const float spreadSq = count * bTT * bTT;
    // The cap keeps the divisor below at 0.05 or more. The af from hairShade is at most 0.9,
    // giving 0.81 here, so the cap matters for other input.
    const V3 af2 = min3(af * af, 0.95f);
    const V3 Ab = ab * af2 / (splat(1.0f) - af2);
    const float sigmaB = std::sqrt(B * B + 2.0f * bTT * bTT);
    const float gb = gauss(sigmaB, sinH + 2.0f * shift);
    const V3 back = (0.22f * 2.0f / kPi * ms) * Ab;
    V3 narrow, wide;
    // At a count of 0.05 or less the wide lobes go unused, so no spread is passed.
    lobePair(T, L, V, colour, lobes, count > 0.05f ? spreadSq : 0.0f, narrow, wide);
    V3 result = direct * (narrow + 0.7f * gb * back);
    if (count > 0.05f) {
        const V3 Tf = 0.053f * ms * pow3(af, count);
        result = result +
                 Tf * (wide + kPi * 0.7f * gauss(std::sqrt(sigmaB * sigmaB + spreadSq), sinH + 2.0f * shift) * back);
    }
    const float cosI = std::sqrt(std::max(1.0f - sinL * sinL, 0.0f));
    const float cosO = std::sqrt(std::max(1.0f - sinV * sinV, 0.0f));
    const V3 around = 0.17f * ms * sq(1.0f - cosI * cosO) * Ab * pow3(af, 0.5f * count);
    return result * cosI + around;
}

V3 xyz(const V4& v) { return {v[0], v[1], v[2]}; }

}  // namespace

// Two encodings in one float. Below 3.5, iridescence is a above dry and wetness is 0. From there
// on, 4 is taken off, the whole part is wetness in thousandths and the fraction is half the
// iridescence: 504.25 gives 0.25 * 2 = 0.5 and 500 / 1000 = 0.5.
V2 hairLookAlpha(float a, float dry) {
    if (a < 3.5f) return {clampf(a - dry, 0.0f, 1.0f), 0.0f};
    const float x = a - 4.0f;
    const float q = std::floor(x);
    return {clampf(2.0f * (x - q), 0.0f, 1.0f), clampf(0.001f * q, 0.0f, 1.0f)};
}

// Rotates the hue by a fraction of a full circle and keeps the largest channel and the saturation.
// Grey has no hue and comes back unchanged. With turns 0, {0.9, 0.2, 0.1} gives h = 0.125 / 6 and
// returns the same colour.
V3 hairHue(const V3& c, float turns) {
    const float hi = std::max(c[0], std::max(c[1], c[2]));
    const float lo = std::min(c[0], std::min(c[1], c[2]));
    const float d = hi - lo;
    float h = 0.0f;
    if (d > 1e-8f) {
        if (hi == c[0])
            h = (c[1] - c[2]) / d;
        else if (hi == c[1])
            h = 2.0f + (c[2] - c[0]) / d;
        else
            h = 4.0f + (c[0] - c[1]) / d;
        h = h / 6.0f;
    }
    const float s = hi > 1e-8f ? d / hi : 0.0f;
    // h is negative when red leads and blue exceeds green; fract brings it back into 0 to 1.
    h = fract(h + turns);
    V3 k{mod6(6.0f * h), mod6(6.0f * h + 4.0f), mod6(6.0f * h + 2.0f)};
    for (float& x : k) x = clampf(std::fabs(x - 3.0f) - 1.0f, 0.0f, 1.0f);
    return hi * (splat(1.0f - s) + s * k);
}

// lp[3] selects the kind: below 0.5 directional, near 1 a plain point, near 2 a spot, above 2.5 a
// light dimmed by the cosine to its facing direction. L is written in each case. Except for the
// plain point, ld must have nonzero length.
V3 hairIrradiance(const V4& lp, const V4& ld, const V4& lc, const V4& lx, const V3& P, V3& L) {
    if (lp[3] < 0.5f) {
        L = neg(normalize(xyz(ld)));
        return xyz(lc);
    }
    const V3 d = xyz(lp) - P;
    const float dist = std::max(length(d), 1e-4f);
    L = d / dist;
    // lc[3] is the decay exponent, and 0.5 or less means no decay. An exponent of 2 at distance 2
    // gives 0.25.
    float atten = lc[3] > 0.5f ? std::pow(dist, -lc[3]) : 1.0f;
    if (lp[3] > 1.5f && lp[3] < 2.5f) {
        const float c = dot(neg(L), normalize(xyz(ld)));
        // lx holds the outer cosine, the inner cosine and a falloff power; the inner one is pushed
        // at least 1e-4 past the outer so the ramp has a width.
        atten = atten * smoothstep(lx[0], std::max(lx[1], lx[0] + 1e-4f), c) * std::pow(std::max(c, 0.0f), lx[2]);
    } else if (lp[3] > 2.5f) {
        atten = atten * std::max(dot(neg(L), normalize(xyz(ld))), 0.0f);
    }
    return xyz(lc) * atten;
}

// T is used as given while N and V are normalised, so pass a unit tangent: lobePair subtracts the
// part along T and relies on that length. The eye must not coincide with P.
V3 hairShade(const HairUniforms& u, const V3& P, const V3& T, const V3& N, const V4& strand, float wetness,
             const V3& eye, const V4& rnd, const V4& rnd2) {
    const V3 V = normalize(eye - P);
    if (u.hairDebug > 1.5f && u.hairDebug < 2.5f) return xyz(rnd);
    if (u.hairDebug > 0.5f && u.hairDebug < 1.5f) return splat(0.5f) + 0.5f * T;
    if (u.hairDebug > 2.5f && u.hairDebug < 3.5f) return hairHue({0.9f, 0.2f, 0.1f}, rnd[0]);
    const V4& v = u.hairVariation;
    Lobes lobes;
    // The random values run from 0 to 1 and are mapped to -1 to 1. Width 0.21 with variation 0.5
    // and random 0.9 becomes 0.21 * 1.4 = 0.294. The floor of 0.02 keeps gauss from dividing by
    // zero. Shift variation is added, not multiplied. Note that hairLobes stores the index of
    // refraction second, while shape wants it last.
    lobes.shape = {std::max(u.hairWeights[3] * (1.0f + v[1] * (2.0f * rnd[0] - 1.0f)), 0.02f), u.hairLobes[0],
                   u.hairLobes[2] + v[2] * (2.0f * rnd[1] - 1.0f), u.hairLobes[1]};
    const float specular = std::max(u.hairWeights[0] * (1.0f + v[0] * (2.0f * rnd[2] - 1.0f)), 0.0f);
    lobes.weightTT = splat(u.hairWeights[1]);
    lobes.weightTRT = splat(u.hairWeights[2]);
    lobes.multiple = u.hairLobes[3];
    const float pigment = 1.0f + v[3] * (2.0f * rnd2[1] - 1.0f);
    // An alpha of 1 or less is plain, 1.5 is half iridescent, and 2 or more is fully so.
    const float iridescent = clampf(strand[3] - 1.0f, 0.0f, 1.0f);
    V3 tint = splat(1.0f), tintR = splat(1.0f);
    if (iridescent > 0.0f) {
        tint = hairHue(u.iridescenceColor, u.iridescenceShift * (1.0f - std::fabs(dot(V, normalize(N)))));
        tintR = mix3(splat(1.0f), tint, iridescent);
    }
    const V3 look = mix3(xyz(strand), tint, iridescent);
    // Pigment scales absorption, not colour, so a factor above 1 darkens the fibre.
    V3 colour = fiberColor(colorSigma(look, u.hairAzimuthalRoughness) * pigment, splat(1.0f));
    lobes.weightR = specular * tintR;
    // Must follow the R weight, which it scales, and precede af and ab, which are computed from
    // the wet colour.
    wet(wetness, u.hairWetLook, colour, lobes);
    const V3 af = splat(0.04f) + 0.86f * pow3(colour, 1.95f);
    const V3 ab = splat(0.02f) + 0.34f * pow3(colour, 0.85f);
    V3 result = splat(0.0f);
    // The light arrays hold 8 entries, so a larger count is cut off.
    for (int i = 0; i < 8 && i < u.gLightCount; ++i) {
        V3 L;
        const V3 E = hairIrradiance(u.lightPos[i], u.lightDir[i], u.lightColor[i], u.lightCone[i], P, L);
        if (dot(E, E) <= 0.0f) continue;
        // Without a grid zero hairs are crossed, so the count is 0, direct is 1 and the spread
        // branch in shadeLight is skipped.
        result = result + shadeLight(T, L, V, colour, lobes, shadowCount(0.0f), af, ab) * E;
    }
    const V3 albedo = pow3(colour, 1.5f) * (0.5f + 0.5f * lobes.multiple);
    result = result + u.gAmbient * albedo * 1.0f / 3.14159265f;
    // The default exposure is pi, which cancels the division by pi in the ambient term.
    return result * u.hairExposure;
}

}  // namespace quorvane::maya::hair_model
