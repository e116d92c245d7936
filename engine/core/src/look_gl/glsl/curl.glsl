// What Curl and CurlAxes share: the smooth curve through a polyline (cubic
// Hermite segments with weighted-secant slopes), an axis of at most 32
// samples walked segment by segment with a rotation-minimising frame, arc
// lengths by two-point Gauss quadrature, the spaced arc length a curl's
// phase follows, and the scalar functions that shape a curl.

const uint kCurlAxisSamples = 32u;
const float kCurlTwoPi = 6.2831855;
// The Gauss-Legendre nodes of two points on [0, 1].
const float kGaussLow = 0.21132487;
const float kGaussHigh = 0.78867513;

struct Frame {
    vec3 tangent;
    vec3 normal;
    vec3 binormal;
};

// ---- The smooth curve ------------------------------------------------------

struct Secant {
    vec3 dir;  // zero for coincident points
    float h;
};

Secant secantOf(vec3 a, vec3 b)
{
    precise vec3 d = b - a;
    Secant s;
    s.h = vlength(d);
    s.dir = s.h == 0.0 ? vec3(0.0) : vec3(d.x / s.h, d.y / s.h, d.z / s.h);
    return s;
}

// which: 0 the first sample, 1 an inner one, 2 the last.
vec3 slopeFrom(Secant s0, Secant s1, int which)
{
    precise float w = s0.h + s1.h;
    precise vec3 r;
    if (which == 1) {
        if (w == 0.0) return vec3(0.0);
        r = (s0.dir * s1.h + s1.dir * s0.h) * (1.0 / w);
        return r;
    }
    if (which == 0) {
        if (w == 0.0) return s0.dir;
        r = s0.dir + (s0.dir - s1.dir) * (s0.h / w);
        return r;
    }
    if (w == 0.0) return s1.dir;
    r = s1.dir + (s1.dir - s0.dir) * (s1.h / w);
    return r;
}

vec3 slopeOf3(vec3 a, vec3 b, vec3 c, int which)
{
    return slopeFrom(secantOf(a, b), secantOf(b, c), which);
}

#ifdef HAS_gIn
// The slope at point i of a strand of n >= 2 points; one call of the
// three-point slope keeps the program small.
vec3 strandSlope(uint begin, uint n, uint i)
{
    if (n == 2u) return secantOf(loadPoint(begin), loadPoint(begin + 1u)).dir;
    uint a = i == 0u ? 0u : (i == n - 1u ? n - 3u : i - 1u);
    int which = i == 0u ? 0 : (i == n - 1u ? 2 : 1);
    return slopeOf3(loadPoint(begin + a), loadPoint(begin + a + 1u), loadPoint(begin + a + 2u), which);
}
#endif

vec3 hermiteStep(vec3 p0, vec3 p1, vec3 d0, vec3 d1, float h, float u)
{
    precise float u2 = u * u;
    precise vec3 r = ((p1 - p0) * (u2 * (3.0 - 2.0 * u)) + (d0 * h) * ((u * (1.0 - u)) * (1.0 - u))) +
                     (d1 * h) * (u2 * (u - 1.0));
    return r;
}

vec3 hermiteAt(vec3 p0, vec3 p1, vec3 d0, vec3 d1, float h, float u)
{
    precise float u2 = u * u;
    precise vec3 r = ((p0 + (p1 - p0) * (u2 * (3.0 - 2.0 * u))) + (d0 * h) * ((u * (1.0 - u)) * (1.0 - u))) +
                     (d1 * h) * (u2 * (u - 1.0));
    return r;
}

vec3 hermiteDerivative(vec3 p0, vec3 p1, vec3 d0, vec3 d1, float h, float u)
{
    precise vec3 r = ((p1 - p0) * ((6.0 * u) * (1.0 - u)) + (d0 * h) * ((1.0 - u) * (1.0 - 3.0 * u))) +
                     (d1 * h) * (u * (3.0 * u - 2.0));
    return r;
}

float hermiteSpeed(vec3 dd, vec3 a, vec3 b, float v)
{
    precise vec3 r = (dd * ((6.0 * v) * (1.0 - v)) + a * ((1.0 - v) * (1.0 - 3.0 * v))) + b * (v * (3.0 * v - 2.0));
    return vlength(r);
}

#ifdef HAS_gIn
// The point at parameter t (uniform in the point index) of the smooth curve
// through a strand's points.
vec3 curvePointAt(uint begin, uint n, float t)
{
    if (n == 1u) return loadPoint(begin);
    precise float x = t * float(n - 1u);
    uint i = 0u;
    if (x > 0.0) i = min(uint(min(floor(x), 4294967040.0)), n - 2u);
    precise float u = x - float(i);
    vec3 p0 = loadPoint(begin + i);
    if (u == 0.0) return p0;
    vec3 p1 = loadPoint(begin + i + 1u);
    vec3 d[2];
    for (uint k = 0u; k < 2u; ++k) d[k] = strandSlope(begin, n, i + k);
    return hermiteAt(p0, p1, d[0], d[1], vlength(p1 - p0), u);
}
#endif

// One segment of an axis, with the chord and the scaled slopes at hand.
struct HermiteSegment {
    vec3 p0;
    vec3 p1;
    vec3 d0;
    vec3 d1;
    float h;
    vec3 dd;
    vec3 a;
    vec3 b;
};

HermiteSegment hermiteSegment(vec3 x0, vec3 x1, vec3 s0, vec3 s1)
{
    HermiteSegment s;
    s.p0 = x0;
    s.p1 = x1;
    s.d0 = s0;
    s.d1 = s1;
    precise vec3 dd = x1 - x0;
    s.dd = dd;
    s.h = vlength(dd);
    precise vec3 a = s0 * s.h;
    precise vec3 b = s1 * s.h;
    s.a = a;
    s.b = b;
    return s;
}

float segmentSpeed(HermiteSegment s, float v)
{
    return hermiteSpeed(s.dd, s.a, s.b, v);
}

vec3 segmentStep(HermiteSegment s, float u)
{
    return hermiteStep(s.p0, s.p1, s.d0, s.d1, s.h, u);
}

vec3 segmentDerivative(HermiteSegment s, float u)
{
    return hermiteDerivative(s.p0, s.p1, s.d0, s.d1, s.h, u);
}

float segmentArc(HermiteSegment s, float u)
{
    precise float lo = u * kGaussLow;
    precise float hi = u * kGaussHigh;
    precise float r = (0.5 * u) * (segmentSpeed(s, lo) + segmentSpeed(s, hi));
    return r;
}

// ---- Spaced arc length -----------------------------------------------------

// The stretch at a segment's two ends; (0, 0) for none.
struct StretchPair {
    float s0;
    float s1;
};

StretchPair noStretch()
{
    StretchPair p;
    p.s0 = 0.0;
    p.s1 = 0.0;
    return p;
}

StretchPair stretchPair(float s0, float s1)
{
    StretchPair p;
    p.s0 = s0;
    p.s1 = s1;
    return p;
}

bool curlProfiled()
{
    return Look_0.gFlag2_0.x != 0u;
}

bool curlWeighed()
{
    return Look_0.gValue2_0.y > 0.0;
}

bool curlSpacedBy(StretchPair pair)
{
    return curlProfiled() || pair.s0 > 0.0;
}

#ifdef HAS_gRamps
float spacedWeight(HermiteSegment s, float v, float start, float span, StretchPair pair)
{
    precise float w = segmentSpeed(s, v);
    if (curlProfiled()) {
        precise float at = (start + v) / span;
        w = w * max(0.0, rampAtOf(Look_0.gRamp2_0, at));
    }
    if (pair.s0 > 0.0) w = w / (pair.s0 + (pair.s1 - pair.s0) * v);
    return w;
}

float spacedPiece(HermiteSegment s, float lo, float hi, float start, float span, StretchPair pair)
{
    // Both nodes through one call, so the program holds the weight once.
    float w[2];
    for (int k = 0; k < 2; ++k) {
        precise float at = lo + (hi - lo) * (k == 0 ? kGaussLow : kGaussHigh);
        w[k] = spacedWeight(s, at, start, span, pair);
    }
    precise float r = (0.5 * (hi - lo)) * (w[0] + w[1]);
    return r;
}

// The arc from 0 to u along segment k of an axis of `samples` samples,
// slowed by the frequency profile and divided by the stretch: cut at the
// profile's keys inside the segment, the last piece running to u.
float profiledSegmentArc(HermiteSegment s, float u, uint k, uint samples, StretchPair pair)
{
    float span = float(samples - 1u);
    float start = float(k);
    precise float sum = 0.0;
    float lo = 0.0;
    uint keys = curlProfiled() ? Look_0.gRamp2_0.x : 0u;
    for (uint key = 0u; key <= keys; ++key) {
        bool last = key == keys;
        float at = u;
        if (!last) {
            precise float keyAt = rampKeyOf(Look_0.gRamp2_0, 0u, key) * span - start;
            at = keyAt;
        }
        if (last || (lo < at && at < u)) {
            sum = sum + spacedPiece(s, lo, at, start, span, pair);
            lo = at;
        }
    }
    return sum;
}
#endif

vec3 tangentOf(vec3 d, vec3 previous)
{
    float l = vlength(d);
    if (l == 0.0) return previous;
    precise vec3 r = d * (1.0 / l);
    return r;
}

// ---- Frames ----------------------------------------------------------------

// Double reflection: carries a frame across a step to the new tangent.
Frame reflectFrameBy(Frame f, vec3 step_, vec3 t1)
{
    float c1 = vdot(step_, step_);
    if (c1 < 1e-12) return f;
    precise vec3 rL = f.normal - step_ * ((2.0 / c1) * vdot(step_, f.normal));
    precise vec3 tL = f.tangent - step_ * ((2.0 / c1) * vdot(step_, f.tangent));
    precise vec3 e = t1 - tL;
    float c2 = vdot(e, e);
    precise vec3 r = c2 < 1e-12 ? rL : rL - e * ((2.0 / c2) * vdot(e, rL));
    precise vec3 square = r - t1 * vdot(r, t1);
    float l = vlength(square);
    Frame out_;
    out_.tangent = t1;
    precise vec3 n = square * (1.0 / l);
    out_.normal = l == 0.0 ? anyPerpendicular(t1) : n;
    out_.binormal = vcross(t1, out_.normal);
    return out_;
}

Frame reflectFrame(vec3 x0, Frame f, vec3 x1, vec3 t1)
{
    precise vec3 step_ = x1 - x0;
    return reflectFrameBy(f, step_, t1);
}

// The first frame: phase 0 along the scalp normal, made square to the strand.
Frame curlFirstFrame(vec3 normal, vec3 t0, vec3 leave)
{
    vec3 n = anyPerpendicular(t0);
    precise vec3 across = normal - leave * vdot(normal, leave);
    if (vdot(across, across) > 1e-8) {
        precise vec3 seed = across * (1.0 / vlength(across));
        precise vec3 square = seed - t0 * vdot(seed, t0);
        if (vdot(square, square) > 1e-8) {
            precise vec3 unit = square * (1.0 / vlength(square));
            n = unit;
        }
    }
    Frame f;
    f.tangent = t0;
    f.normal = n;
    f.binormal = vcross(t0, n);
    return f;
}

// ---- Spacing, turns, stretch and ease --------------------------------------

uint curlHash(uint x)
{
    x = x ^ (x >> 16);
    x = x * 0x7feb352du;
    x = x ^ (x >> 15);
    x = x * 0x846ca68bu;
    x = x ^ (x >> 16);
    return x;
}

const uint kCurlKeySalt = 96125413u;  // 0x05bac1e5
const uint kCurlOctaveA = 2654435769u;
const uint kCurlOctaveB = 2246822507u;

uint curlSpacingKey(float u0, float u1, float u2, float u3)
{
    return curlHash(floatBitsToUint(u0) ^
                    curlHash(floatBitsToUint(u1) ^ curlHash(floatBitsToUint(u2) ^ curlHash(floatBitsToUint(u3) ^ kCurlKeySalt))));
}

// The low 32 bits of a whole float's 64-bit integer.
uint lowWordOf(float c)
{
    float a = abs(c);
    uint m;
    if (a < 2147483648.0) {
        m = uint(a);
    } else if (!(a < 9.2e18)) {
        m = 0u;
    } else {
        uint bits = floatBitsToUint(a);
        uint left = ((bits >> 23) - 127u) - 23u;
        m = left < 32u ? ((bits & 0x7FFFFFu) | 0x800000u) << left : 0u;
    }
    return c < 0.0 ? 0u - m : m;
}

float curlSpacingLattice(uint key, uint i)
{
    precise float r = float(curlHash(key ^ curlHash(i)) >> 8) * (1.0 / 8388608.0) - 1.0;
    return r;
}

float curlSpacingValue(uint key, float x)
{
    float c = floor(x);
    uint i = lowWordOf(c);
    precise float u = x - c;
    precise float q = u * (1.0 - u);
    precise float r = ((8.0 * (curlSpacingLattice(key, i + 1u) - curlSpacingLattice(key, i))) * q) * q;
    return r;
}

float curlSpacingIntegral(uint key, float x)
{
    float c = floor(x);
    uint i = lowWordOf(c);
    precise float u = x - c;
    precise float fade = ((u * u) * u) * (u * (6.0 * u - 15.0) + 10.0);
    float li = curlSpacingLattice(key, i);
    precise float r = 0.26666668 * ((li + (curlSpacingLattice(key, i + 1u) - li) * fade) - curlSpacingLattice(key, 0u));
    return r;
}

float curlSpacingRate(uint key, float T)
{
    precise float a = T / 2.0;
    precise float b = T / 1.25;
    precise float r = 0.6 * curlSpacingValue(key ^ kCurlOctaveA, a) + 0.4 * curlSpacingValue(key ^ kCurlOctaveB, b);
    return r;
}

float curlSpacingTurns(uint key, float T)
{
    precise float a = T / 2.0;
    precise float b = T / 1.25;
    precise float r = 1.2 * curlSpacingIntegral(key ^ kCurlOctaveA, a) + 0.5 * curlSpacingIntegral(key ^ kCurlOctaveB, b);
    return r;
}

// The spacing noise's extra turns, signed as the frequency.
float curlExtraTurns(float frequency, float w, float spacingRandom, uint key)
{
    precise float T = saturated(abs(frequency) * w);
    precise float extra = spacingRandom * curlSpacingTurns(key, T);
    return frequency < 0.0 ? -extra : extra;
}

float curlTurns(float frequency, float w, float spacingRandom, uint key)
{
    precise float turns = saturated(frequency * w);
    if (!(spacingRandom > 0.0)) return turns;
    precise float r = saturated(turns + curlExtraTurns(frequency, w, spacingRandom, key));
    return r;
}

float curlAngle(float frequency, float w, float phase, float spacingRandom, uint key)
{
    precise float cycle = saturated(kCurlTwoPi * frequency);
    precise float along = saturated(cycle * w);
    precise float angle = saturated(along + phase);
    if (!(spacingRandom > 0.0)) return angle;
    precise float r = saturated(angle + kCurlTwoPi * curlExtraTurns(frequency, w, spacingRandom, key));
    return r;
}

float curlLocalFrequency(float frequency, float profileValue, float w, float spacingRandom, uint key)
{
    precise float T = saturated(abs(frequency) * w);
    float rate = spacingRandom > 0.0 ? curlSpacingRate(key, T) : 0.0;
    precise float profiled = saturated(frequency * max(profileValue, 0.0));
    precise float r = saturated(profiled * (1.0 + spacingRandom * rate));
    return r;
}

// hang is smoothed in place; the stretch per sample comes out.
void curlStretchOf(inout float hang[kCurlAxisSamples], float turns[kCurlAxisSamples], uint samples,
                   out float stretch[kCurlAxisSamples])
{
    for (int pass = 0; pass < 2; ++pass) {
        float old[kCurlAxisSamples] = hang;
        for (uint k = 0u; k < samples; ++k) {
            float before = old[k == 0u ? 0u : k - 1u];
            float after = old[min(k + 1u, samples - 1u)];
            precise float v = 0.25 * ((before + 2.0 * old[k]) + after);
            hang[k] = v;
        }
    }
    for (uint k = 0u; k < kCurlAxisSamples; ++k) stretch[k] = 0.0;
    for (uint k = 0u; k < samples; ++k) {
        precise float apart = saturated(abs(turns[samples - 1u] - turns[k]));
        precise float v = 1.0 + saturated((Look_0.gValue2_0.y * hang[k]) * apart);
        stretch[k] = v;
    }
}

// Each stretched turn keeps its length, so it narrows.
float curlStretchedShare(float r, float q, float f)
{
    if (!(q > 1.0) || r == 0.0) return 1.0;
    precise float cycle = saturated(kCurlTwoPi * f);
    precise float turn = saturated(cycle * r);
    if (turn == 0.0) return 0.0;
    precise float qq = saturated(q * q);
    precise float tt = saturated(turn * turn);
    precise float u = 1.0 - (qq - 1.0) / tt;
    if (u >= 0.25) return sqrt(u);
    if (u <= 0.0) return 0.0;
    precise float x = 4.0 * u;
    precise float s = (x * x) * (1.25 - 0.75 * x);
    return s;
}

float curlEase(float w, float t, float frequency)
{
    precise float rate = saturated(4.0 * abs(frequency));
    precise float a = saturated(rate * w);
    precise float b = 4.0 * t;
    float e = min(1.0, max(a, b));
    precise float r = (e * e) * (3.0 - 2.0 * e);
    return r;
}

float zigzagWave(float angle)
{
    precise float v = angle * 0.15915494 + 0.25;
    precise float r = 1.0 - 4.0 * abs((v - floor(v)) - 0.5);
    return r;
}
