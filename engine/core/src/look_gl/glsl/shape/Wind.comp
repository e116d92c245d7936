#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#include "common.glsl"
#include "noise.glsl"

// Each segment turns toward a wind that gusts, sways and flutters; the
// turned segments are chained from the root, so segment lengths are kept.

const float kThreePi = 9.424778;

struct LoopPoint {
    vec3 xyz;
    float w;
};

// Distance along the wind becomes an angle on a circle, so a looping wind's
// gusts come back along the wind and, as the phase turns, in time.
LoopPoint windLoopPoint(vec3 spot, vec3 dir)
{
    vec3 across = uintBitsToFloat(Look_0.gFlag2_0.xyz);
    float radius = uintBitsToFloat(Look_0.gFlag2_0.w);
    precise float angle = vdot(spot, dir) * uintBitsToFloat(Look_0.gFlag_0.y) - uintBitsToFloat(Look_0.gFlag_0.x);
    LoopPoint r;
    precise float z = radius * cosOf(angle);
    precise float w = radius * sinOf(angle);
    r.xyz = vec3(vdot(spot, across), vdot(spot, vcross(dir, across)), z);
    r.w = w;
    return r;
}

vec3 unitOr(vec3 v, vec3 fallback)
{
    return vlength(v) > 1e-6 ? vnormalized(v) : fallback;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    float base = n >= 2u ? fieldAt(0, Look_0.gValue_0.x, s, 0u) : 0.0;
    vec3 dir = Look_0.gValue2_0.xyz;
    if (!(base > 0.0) || vdot(dir, dir) == 0.0) {
        copyStrand(begin, n);
        return;
    }
    vec3 root = loadPoint(begin);
    bool looped = Look_0.gFlag_0.w != 0u;
    float gust = Look_0.gValue_0.y;
    float turbulence = Look_0.gValue_0.w;
    precise vec3 q = vec3(0.0);
    LoopPoint q4;
    q4.xyz = vec3(0.0);
    q4.w = 0.0;
    if (looped) {
        precise vec3 spot = root * Look_0.gValue_0.z;
        q4 = windLoopPoint(spot, dir);
    } else {
        q = root * Look_0.gValue_0.z - uintBitsToFloat(Look_0.gFlag_0.xyz);
    }
    float g = gust > 0.0 ? (looped ? windGust4(q4.xyz, q4.w) : windGust(q)) : 0.0;
    precise float amount = base * max(0.0, 1.0 + gust * 1.5 * g);
    if (!(amount > 0.0)) {
        copyStrand(begin, n);  // a lull
        return;
    }
    vec3 windDir = dir;
    if (gust > 0.0) {
        precise vec3 at = q + vec3(17.3, -4.1, 9.7);
        precise vec3 at4 = q4.xyz + vec3(17.3, -4.1, 9.7);
        precise float w4 = q4.w + 2.9;
        vec3 noise_ = looped ? latticeNoise4(at4, w4, octaveSeed(2u), 3) : latticeNoise(at, octaveSeed(2u), 3);
        precise vec3 sway = dir + noise_ * (0.35 * gust);
        windDir = unitOr(sway, dir);
    }
    precise vec3 flutter = vec3(0.0);
    float phase = 0.0;
    if (turbulence > 0.0) {
        precise vec3 at = q * 4.0 + vec3(-3.7, 11.9, 5.3);
        precise vec3 at4 = q4.xyz * 4.0 + vec3(-3.7, 11.9, 5.3);
        precise float w4 = q4.w * 4.0 + -7.1;
        vec3 noise_ = looped ? latticeNoise4(at4, w4, octaveSeed(3u), 3) : latticeNoise(at, octaveSeed(3u), 3);
        flutter = noise_ * turbulence;
        phase = strandData(s).x;
    }
    precise vec3 previous = root;
    storePoint(begin, previous);
    for (uint i = 1u; i < n; ++i) {
        float t = paramAt(i, n);
        vec3 target = windDir;
        if (turbulence > 0.0) {
            precise float angle = kThreePi * t - Look_0.gValue2_0.w + phase;
            precise vec3 shaken = windDir + flutter * (t * sinOf(angle));
            target = unitOr(shaken, windDir);
        }
        precise float w = clampf(amount * rampAlong(i, n), 0.0, 1.0);
        precise vec3 seg = loadPoint(begin + i) - loadPoint(begin + i - 1u);
        float len = vlength(seg);
        if (len > 0.0) {
            precise vec3 unit = vec3(seg.x / len, seg.y / len, seg.z / len);
            previous = previous + turnedToward(unit, target, w) * len;
        }
        storePoint(begin + i, previous);
    }
}
