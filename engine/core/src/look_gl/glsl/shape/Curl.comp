#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"
#include "curl.glsl"

// Every point of a strand but the root winds around an axis (the smooth
// curve through the strand's own points, or its clump's mean curve) as a
// helix, wave, zigzag or coil. One strand a thread.

const uint kNoClump = 0xFFFFFFFFu;
const uint kAxisRecord = 576u;

vec3 weightDirection()
{
    return uintBitsToFloat(Look_0.gFlag2_0.yzw);
}

// What every point of one strand shares.
struct CurlStrand {
    uint s;
    uint begin;
    uint n;
    float strandRadius;
    float phase;
    float vary;
    float frequency;
    float plane;
    uint key;
};

struct CurlPlace {
    Frame frame;
    float w;
    float q;
};

vec3 curlOffset(CurlStrand c, uint i, CurlPlace at)
{
    float t = paramAt(i, c.n);
    float base;
    if (Look_0.gFlag_0.w != 0u) {
        precise float b = uintBitsToFloat(gAux0_0._data[c.begin + i]) * Look_0.gValue_0.x;
        base = b;
    } else if (fieldPerPoint(0)) {
        base = fieldAt(0, Look_0.gValue_0.x, c.s, c.begin + i);
    } else {
        base = c.strandRadius;
    }
    float spacingRandom = Look_0.gValue2_0.x;
    precise float r = ((base * c.vary) * rampAlong(i, c.n)) * curlEase(at.w, t, c.frequency);
    if (at.q > 0.0) {
        float p = curlProfiled() ? rampAt2(t) : 1.0;
        precise float radius = base * c.vary;
        r = r * curlStretchedShare(radius, at.q, curlLocalFrequency(c.frequency, p, at.w, spacingRandom, c.key));
    }
    float angle = curlAngle(c.frequency, at.w, c.phase, spacingRandom, c.key);
    uint shape = Look_0.gFlag_0.x;
    precise vec3 offset;
    if (shape == 0u || shape == 3u) {
        offset = at.frame.normal * (r * cosOf(angle)) + at.frame.binormal * (r * sinOf(angle));
        return offset;
    }
    precise vec3 across = at.frame.normal * cosOf(c.plane) + at.frame.binormal * sinOf(c.plane);
    if (shape == 1u)
        offset = across * (r * sinOf(angle));
    else
        offset = across * (r * zigzagWave(angle));
    return offset;
}

// ---- By clump --------------------------------------------------------------

float axisFloat(uint c, uint w)
{
    return uintBitsToFloat(gAux1_0._data[kAxisRecord * c + w]);
}

vec3 axisVec(uint c, uint w)
{
    return vec3(axisFloat(c, w), axisFloat(c, w + 1u), axisFloat(c, w + 2u));
}

CurlPlace clumpAxisAt(uint c, float t)
{
    precise float x = t * 31.0;
    uint k = 0u;
    if (x > 0.0) k = min(uint(floor(x)), 30u);
    precise float u = x - float(k);
    CurlPlace p;
    uint g = 192u + 9u * k;
    p.frame.tangent = axisVec(c, g);
    p.frame.normal = axisVec(c, g + 3u);
    p.frame.binormal = axisVec(c, g + 6u);
    float arc = axisFloat(c, 480u + k);
    p.w = axisFloat(c, 512u + k);
    StretchPair pair = noStretch();
    p.q = 0.0;
    if (curlWeighed()) {
        pair = stretchPair(axisFloat(c, 544u + k), axisFloat(c, 545u + k));
        precise float q = pair.s0 + (pair.s1 - pair.s0) * u;
        p.q = q;
    }
    if (u > 0.0) {
        HermiteSegment seg = hermiteSegment(axisVec(c, 3u * k), axisVec(c, 3u * k + 3u), axisVec(c, 96u + 3u * k),
                                            axisVec(c, 99u + 3u * k));
        p.frame = reflectFrameBy(p.frame, segmentStep(seg, u), tangentOf(segmentDerivative(seg, u), p.frame.tangent));
        precise float spaced = p.w + profiledSegmentArc(seg, u, k, kCurlAxisSamples, pair);
        precise float plain = arc + segmentArc(seg, u);
        p.w = curlSpacedBy(pair) ? spaced : plain;
    }
    return p;
}

// ---- Own axis --------------------------------------------------------------

struct AxisWalk {
    uint k;
    uint samples;
    uint begin;
    uint n;
    vec3 xm;
    vec3 x0;
    vec3 x1;
    vec3 x2;
    vec3 d0;
    vec3 d1;
    Frame f;
    float arc;
    float parc;
};

vec3 ownAxisSample(uint begin, uint n, uint samples, uint k)
{
    if (samples == n) return loadPoint(begin + k);
    precise float t = float(k) / float(samples - 1u);
    return curvePointAt(begin, n, t);
}

vec3 walkSlope(AxisWalk w, uint j)
{
    if (w.samples == 2u) return secantOf(w.x0, w.x1).dir;
    bool last = j != 0u && j + 1u == w.samples;
    return slopeOf3(last ? w.xm : w.x0, last ? w.x0 : w.x1, last ? w.x1 : w.x2, j == 0u ? 0 : (last ? 2 : 1));
}

AxisWalk ownAxisStart(uint begin, uint n, vec3 normal)
{
    AxisWalk w;
    w.k = 0u;
    w.arc = 0.0;
    w.parc = 0.0;
    w.begin = begin;
    w.n = n;
    w.samples = min(n, kCurlAxisSamples);
    w.x0 = ownAxisSample(begin, n, w.samples, 0u);
    w.x1 = ownAxisSample(begin, n, w.samples, 1u);
    w.x2 = w.samples > 2u ? ownAxisSample(begin, n, w.samples, 2u) : w.x1;
    w.xm = w.x0;
    w.d0 = w.samples == 2u ? secantOf(w.x0, w.x1).dir : slopeOf3(w.x0, w.x1, w.x2, 0);
    w.d1 = walkSlope(w, 1u);
    vec3 t0 = tangentOf(w.d0, vec3(0.0, 0.0, 1.0));
    // The leave direction reads the curve at 1/31 whatever the sample count.
    precise vec3 lead = curvePointAt(begin, n, 1.0 / 31.0) - w.x0;
    vec3 leave = tangentOf(lead, t0);
    w.f = curlFirstFrame(normal, t0, leave);
    return w;
}

void ownAxisShift(inout AxisWalk w, Frame f, float arc, float parc)
{
    w.arc = arc;
    w.parc = parc;
    w.f = f;
    w.k = w.k + 1u;
    w.xm = w.x0;
    w.x0 = w.x1;
    w.x1 = w.x2;
    if (w.k + 2u < w.samples) w.x2 = ownAxisSample(w.begin, w.n, w.samples, w.k + 2u);
    w.d0 = w.d1;
    w.d1 = walkSlope(w, w.k + 1u);
}

void ownAxisStep(inout AxisWalk w, StretchPair pair)
{
    HermiteSegment seg = hermiteSegment(w.x0, w.x1, w.d0, w.d1);
    precise float arc = w.arc + segmentArc(seg, 1.0);
    precise float spaced = w.parc + profiledSegmentArc(seg, 1.0, w.k, w.samples, pair);
    float parc = curlSpacedBy(pair) ? spaced : w.parc;
    Frame f = reflectFrame(w.x0, w.f, w.x1, tangentOf(w.d1, w.f.tangent));
    ownAxisShift(w, f, arc, parc);
}

void curlOwnAxis(CurlStrand c)
{
    vec4 root = recordAt(Look_0.gTable_0.y + c.s);
    vec3 normal = root.w != 0.0 ? root.xyz : vec3(0.0);
    AxisWalk w = ownAxisStart(c.begin, c.n, normal);
    uint samples = w.samples;
    bool weighed = curlWeighed();
    bool profiled = curlProfiled();
    float stretch[kCurlAxisSamples];
    for (uint k = 0u; k < kCurlAxisSamples; ++k) stretch[k] = 0.0;
    if (weighed) {
        float hang[kCurlAxisSamples];
        float turns[kCurlAxisSamples];
        for (uint k = 0u; k < kCurlAxisSamples; ++k) {
            hang[k] = 0.0;
            turns[k] = 0.0;
        }
        vec3 down = weightDirection();
        AxisWalk v = w;
        for (uint k = 0u; k < samples; ++k) {
            if (k > 0u) ownAxisStep(v, noStretch());
            hang[k] = max(0.0, vdot(v.f.tangent, down));
            turns[k] = curlTurns(c.frequency, profiled ? v.parc : v.arc, Look_0.gValue2_0.x, c.key);
        }
        curlStretchOf(hang, turns, samples, stretch);
    }
    for (uint i = 1u; i < c.n; ++i) {
        CurlPlace at;
        // The walk moves on to the point's segment through one call site.
        precise float x = paramAt(i, c.n) * 31.0;
        uint k = 0u;
        if (samples == c.n)
            k = i - 1u;
        else if (x > 0.0)
            k = min(uint(floor(x)), 30u);
        while (w.k < k) ownAxisStep(w, weighed ? stretchPair(stretch[w.k], stretch[w.k + 1u]) : noStretch());
        StretchPair pair = weighed ? stretchPair(stretch[k], stretch[k + 1u]) : noStretch();
        bool spaced = curlSpacedBy(pair);
        HermiteSegment seg = hermiteSegment(w.x0, w.x1, w.d0, w.d1);
        precise float u = samples == c.n ? 1.0 : x - float(k);
        if (samples == c.n) {
            at.frame = reflectFrame(w.x0, w.f, w.x1, tangentOf(w.d1, w.f.tangent));
        } else if (u > 0.0) {
            at.frame = reflectFrameBy(w.f, segmentStep(seg, u), tangentOf(segmentDerivative(seg, u), w.f.tangent));
        } else {
            at.frame = w.f;
        }
        precise float arc = w.arc + segmentArc(seg, u);
        precise float spacedArc = w.parc + profiledSegmentArc(seg, u, k, samples, pair);
        if (samples == c.n) {
            float sp = spaced ? spacedArc : w.parc;
            at.w = spaced ? sp : arc;
            if (i + 1u < c.n) ownAxisShift(w, at.frame, arc, sp);
        } else if (u > 0.0) {
            at.w = spaced ? spacedArc : arc;
        } else {
            at.w = spaced ? w.parc : w.arc;
        }
        at.q = 0.0;
        if (weighed) {
            precise float x = paramAt(i, c.n) * float(samples - 1u);
            uint k = 0u;
            if (x > 0.0) k = min(uint(floor(x)), samples - 2u);
            precise float q = stretch[k] + (stretch[k + 1u] - stretch[k]) * (x - float(k));
            at.q = q;
        }
        precise vec3 moved = loadPoint(c.begin + i) + curlOffset(c, i, at);
        storePoint(c.begin + i, moved);
    }
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    CurlStrand c;
    c.s = s;
    c.begin = strandBegin(s);
    c.n = strandCountOf(s);
    if (c.n == 0u) return;
    storePoint(c.begin, loadPoint(c.begin));
    if (c.n == 1u) return;
    c.strandRadius = fieldPerPoint(0) ? 0.0 : fieldAt(0, Look_0.gValue_0.x, s, 0u);
    uint clump = Look_0.gFlag_0.z != 0u ? gAux0_0._data[s] : kNoClump;
    vec4 u;
    if (clump != kNoClump) {
        uint r = 8u * clump + 4u;
        u = vec4(uintBitsToFloat(gAux2_0._data[r]), uintBitsToFloat(gAux2_0._data[r + 1u]),
                 uintBitsToFloat(gAux2_0._data[r + 2u]), uintBitsToFloat(gAux2_0._data[r + 3u]));
    } else {
        u = strandData(s);
    }
    float randomness = Look_0.gValue_0.z;
    precise float turns = saturated(Look_0.gValue_0.w + uintBitsToFloat(Look_0.gFlag_0.y) * u.x);
    precise float phase = saturated(kCurlTwoPi * turns);
    precise float vary = 1.0 + randomness * (-1.0 + 2.0 * u.y);
    precise float frequency = saturated(Look_0.gValue_0.y * (1.0 + (0.5 * randomness) * (-1.0 + 2.0 * u.z)));
    precise float plane = kCurlTwoPi * u.w;
    c.phase = phase;
    c.vary = vary;
    c.frequency = frequency;
    c.plane = plane;
    c.key = curlSpacingKey(u.x, u.y, u.z, u.w);
    if (clump != kNoClump) {
        for (uint i = 1u; i < c.n; ++i) {
            CurlPlace at = clumpAxisAt(clump, paramAt(i, c.n));
            precise vec3 moved = loadPoint(c.begin + i) + curlOffset(c, i, at);
            storePoint(c.begin + i, moved);
        }
        return;
    }
    curlOwnAxis(c);
}
