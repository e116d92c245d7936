/*
 * Hands out the shading functions as one string of GLSL. In the text, hairColorSigma turns a look
 * colour into absorption, hairFiberColor turns absorption into a fibre colour, hairWet adjusts
 * that colour and the lobes, and hairAttenuations derives the two attenuation colours from the
 * result. For a light, hairShadowCount converts hairs crossed into a count, and hairShadeLight
 * blends the narrow and widened lobes of hairLobePair by that count. The text calls
 * hairCalibration, hairCalibration2 and hairCalibration3 without defining them, so they must be
 * declared ahead of it.
 */
#include "hair_effect_pieces.h"

// The hair shading model, shared with the other hosts' hair effects: pure
// functions of their arguments (no uniforms, no global constants, no vector
// built from one scalar, no language-specific fraction or remainder), so the
// same words compile as GLSL and, renamed, as HLSL.

namespace quorvane::maya::hair_text {

const char* shadingLibrary() {
    // The clamps in the text keep it finite: colours are floored before log, cosD is held at 0.05
    // or more because exponents divide by it, and af2 stops at 0.95 so that 1 - af2 cannot reach
    // zero. hairBaseOfAppearance ends with the inverse of hairColorSigma, so both must share
    // hairWidthFit. Example for hairMelaninSigma with zero calibration, melanin 0.5 and redness 0:
    // the amount is 0.25, times 6.6 is 1.65, times 0.419 gives 0.69 in red, and hairFiberColor
    // with a white dye turns that into about 0.5.
    return R"(struct HairLobes {
    vec4 shape;
    vec3 weightR;
    vec3 weightTT;
    vec3 weightTRT;
    float multiple;
};

float hairPi() { return 3.14159265; }
float hairSq(float x) { return x * x; }
float hairGauss(float b, float x) { return exp(-0.5 * x * x / (b * b)) / (2.50662827 * b); }
float hairFresnel(float ior, float c) {
    float f0 = hairSq((ior - 1.0) / (ior + 1.0));
    float m = 1.0 - clamp(c, 0.0, 1.0);
    return f0 + (1.0 - f0) * (m * m * m * m * m);
}
float hairFract(float x) { return x - floor(x); }
float hairMod6(float x) { return x - 6.0 * floor(x / 6.0); }
float hairCal(float given, float own) { return given > 0.0 ? given : own; }

float hairWidthFit(float b) {
    return 5.969 - 0.215 * b + 2.532 * b * b - 10.73 * b * b * b + 5.574 * b * b * b * b + 0.245 * b * b * b * b * b;
}

vec3 hairMelaninSigma(float melanin, float redness) {
    vec4 cal = hairCalibration();
    float m = clamp(melanin, 0.0, 1.0);
    float r = clamp(redness, 0.0, 1.0);
    float amount = cal.w > 0.5 ? pow(m, cal.w) : m * m;
    return hairCal(cal.x, 6.6) * amount * mix(vec3(0.419, 0.697, 1.37), vec3(0.187, 0.4, 1.05), r);
}

vec3 hairFiberColor(vec3 sigma, vec3 dye) {
    return clamp(exp(-sigma) * dye, vec3(0.0001, 0.0001, 0.0001), vec3(1.0, 1.0, 1.0));
}

vec3 hairColorSigma(vec3 rgb, float roughness) {
    float b = clamp(roughness, 0.0, 1.0);
    float d = hairWidthFit(b);
    vec3 l = log(clamp(rgb, vec3(1e-8, 1e-8, 1e-8), vec3(1.0, 1.0, 1.0))) / d;
    return l * l;
}

vec3 hairBaseOfAppearance(vec3 appearance, float roughness) {
    vec3 share = clamp((appearance - vec3(0.03, 0.03, 0.03)) / 0.97, vec3(1e-6, 1e-6, 1e-6), vec3(1.0, 1.0, 1.0));
    vec3 sigma = pow(-log(share) / 3.52, vec3(1.0 / 0.79, 1.0 / 0.79, 1.0 / 0.79));
    float d = hairWidthFit(clamp(roughness, 0.0, 1.0));
    return clamp(exp(-d * sqrt(sigma)), vec3(1e-8, 1e-8, 1e-8), vec3(1.0, 1.0, 1.0));
}

vec3 hairHue(vec3 c, float turns) {
    float hi = max(c.x, max(c.y, c.z));
    float lo = min(c.x, min(c.y, c.z));
    float d = hi - lo;
    float h = 0.0;
    if (d > 1e-8) {
        if (hi == c.x)
            h = (c.y - c.z) / d;
        else if (hi == c.y)
            h = 2.0 + (c.z - c.x) / d;
        else
            h = 4.0 + (c.x - c.y) / d;
        h = h / 6.0;
    }
    float s = hi > 1e-8 ? d / hi : 0.0;
    h = hairFract(h + turns);
    vec3 k = clamp(abs(vec3(hairMod6(6.0 * h), hairMod6(6.0 * h + 4.0), hairMod6(6.0 * h + 2.0)) -
                       vec3(3.0, 3.0, 3.0)) - vec3(1.0, 1.0, 1.0),
                   vec3(0.0, 0.0, 0.0), vec3(1.0, 1.0, 1.0));
    return hi * (vec3(1.0 - s, 1.0 - s, 1.0 - s) + s * k);
}

vec2 hairLookAlpha(float a, float dry) {
    if (a < 3.5)
        return vec2(clamp(a - dry, 0.0, 1.0), 0.0);
    float x = a - 4.0;
    float q = floor(x);
    return vec2(clamp(2.0 * (x - q), 0.0, 1.0), clamp(0.001 * q, 0.0, 1.0));
}

void hairWet(float wetness, vec4 wet, inout vec3 colour, inout HairLobes lobes) {
    float w = clamp(wetness, 0.0, 1.0);
    if (w <= 0.0)
        return;
    float e = 1.0 + wet.x * w;
    colour = clamp(pow(colour, vec3(e, e, e)), vec3(0.0001, 0.0001, 0.0001), vec3(1.0, 1.0, 1.0));
    lobes.weightR = lobes.weightR * (1.0 + wet.y * w);
    lobes.shape.x = lobes.shape.x * (1.0 + (wet.z - 1.0) * w);
}

void hairLobePair(vec3 T, vec3 L, vec3 V, vec3 colour, HairLobes lobes, float spreadSq, out vec3 narrow,
                  out vec3 wide) {
    vec4 cal2 = hairCalibration2();
    vec4 cal3 = hairCalibration3();
    float B = lobes.shape.x;
    float s = hairCal(cal3.y, 1.24) * lobes.shape.y;
    float shift = lobes.shape.z;
    float ior = lobes.shape.w;
    float sinL = clamp(dot(T, L), -1.0, 1.0);
    float sinV = clamp(dot(T, V), -1.0, 1.0);
    float cosD = max(cos(0.5 * abs(asin(sinV) - asin(sinL))), 0.05);
    vec3 Lp = L - sinL * T;
    vec3 Vp = V - sinV * T;
    float cosPhi = dot(Lp, Vp) / sqrt(max(dot(Lp, Lp) * dot(Vp, Vp), 1e-8));
    float cosHalfPhi = sqrt(clamp(0.5 + 0.5 * cosPhi, 0.0, 1.0));
    float sinH = 0.5 * (sinL + sinV);

    vec3 xR = 0.25 * cosHalfPhi * hairFresnel(ior, sqrt(clamp(0.5 + 0.5 * dot(V, L), 0.0, 1.0))) *
              hairCal(cal2.z, 0.89) * lobes.weightR;

    float sinD = sqrt(max(1.0 - cosD * cosD, 0.0));
    float np = sqrt(max(ior * ior - sinD * sinD, 1.0)) / cosD;
    float a = 1.0 / np;
    float h = cosHalfPhi * (1.0 + a * (0.6 - 0.8 * cosPhi));
    float f = hairFresnel(ior, cosD * sqrt(clamp(1.0 - h * h, 0.0, 1.0)));
    float e = 2.0 * sqrt(max(1.0 - h * h * a * a, 0.0)) / cosD;
    float k = 1.0 / (1.0 / 3.65 + s * s);
    float n = 0.945 * sqrt(k / (2.0 * hairPi())) * exp(k * (-cosPhi - 1.0));
    vec3 xTT = n * hairSq(1.0 - f) * hairCal(cal3.z, 0.52) * pow(colour, vec3(e, e, e)) * lobes.weightTT;

    float f2 = hairFresnel(ior, 0.5 * cosD);
    float e2 = 3.5 / cosD;
    float k2 = 1.0 / (1.0 / 17.0 + s * s);
    float n2 = 0.758 * sqrt(k2 / (2.0 * hairPi())) * exp(k2 * (cosPhi - 1.0));
    vec3 xTRT = n2 * f2 * hairSq(1.0 - f2) * hairCal(cal3.w, 0.82) * pow(colour, vec3(e2, e2, e2)) * lobes.weightTRT;

    float gR = sinH - shift;
    float gTT = sinH + 0.5 * shift;
    float gTRT = sinH + 1.5 * shift;
    narrow = hairGauss(B, gR) * xR + hairGauss(0.5 * B, gTT) * xTT + hairGauss(2.0 * B, gTRT) * xTRT;
    wide = hairGauss(sqrt(B * B + spreadSq), gR) * xR + hairGauss(sqrt(0.25 * B * B + spreadSq), gTT) * xTT +
           hairGauss(sqrt(4.0 * B * B + spreadSq), gTRT) * xTRT;
}

float hairShadowCount(float hairs) {
    float g = max(hairs, 0.0);
    return hairCal(hairCalibration().z, 1.21) * g + 0.33 * (1.0 - exp(-g / 0.18));
}

void hairAttenuations(vec3 colour, out vec3 af, out vec3 ab) {
    vec4 cal2 = hairCalibration2();
    float fe = hairCal(cal2.y, 1.95);
    float be = 0.85;
    af = vec3(0.04, 0.04, 0.04) + 0.86 * pow(colour, vec3(fe, fe, fe));
    ab = vec3(0.02, 0.02, 0.02) + hairCal(cal2.w, 0.34) * pow(colour, vec3(be, be, be));
}

vec3 hairShadeLight(vec3 T, vec3 L, vec3 V, vec3 colour, HairLobes lobes, float count, vec3 af, vec3 ab) {
    vec4 cal = hairCalibration();
    vec4 cal2 = hairCalibration2();
    vec4 cal3 = hairCalibration3();
    float sinL = clamp(dot(T, L), -1.0, 1.0);
    float sinV = clamp(dot(T, V), -1.0, 1.0);
    float sinH = 0.5 * (sinL + sinV);
    float B = lobes.shape.x;
    float shift = lobes.shape.z;
    float ms = lobes.multiple;
    float direct = exp(-count);
    float bTT = 0.5 * B;
    float spreadSq = count * bTT * bTT;
    vec3 af2 = min(af * af, vec3(0.95, 0.95, 0.95));
    vec3 Ab = ab * af2 / (vec3(1.0, 1.0, 1.0) - af2);
    float sigmaB = sqrt(B * B + 2.0 * bTT * bTT);
    float gb = hairGauss(sigmaB, sinH + 2.0 * shift);
    vec3 back = (hairCal(cal.y, 0.22) * 2.0 / hairPi() * ms) * Ab;
    vec3 narrow;
    vec3 wide;
    hairLobePair(T, L, V, colour, lobes, count > 0.05 ? spreadSq : 0.0, narrow, wide);
    vec3 result = direct * (narrow + 0.7 * gb * back);
    if (count > 0.05) {
        vec3 Tf = hairCal(cal2.x, 0.053) * ms * pow(af, vec3(count, count, count));
        result = result + Tf * (wide + hairPi() * 0.7 *
                                           hairGauss(sqrt(sigmaB * sigmaB + spreadSq), sinH + 2.0 * shift) * back);
    }
    float cosI = sqrt(max(1.0 - sinL * sinL, 0.0));
    float cosO = sqrt(max(1.0 - sinV * sinV, 0.0));
    float halfCount = 0.5 * count;
    vec3 around = hairCal(cal3.x, 0.17) * ms * hairSq(1.0 - cosI * cosO) * Ab * pow(af, vec3(halfCount, halfCount, halfCount));
    return result * cosI + around;
}

vec3 hairAmbientAlbedo(vec3 colour, float ms) {
    return pow(colour, vec3(1.5, 1.5, 1.5)) * (0.5 + 0.5 * ms);
}
)";
}

}  // namespace quorvane::maya::hair_text
