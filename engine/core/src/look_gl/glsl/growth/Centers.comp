#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#include "common.glsl"
#include "centers.glsl"

// Each clump axis becomes 32 arc-length samples with their arc lengths and
// rotation-minimising frames.

vec3 outVec(uint w)
{
    return vec3(outFloat(w), outFloat(w + 1u), outFloat(w + 2u));
}

void storeVec(uint w, vec3 v)
{
    storeFloat(w, v.x);
    storeFloat(w + 1u, v.y);
    storeFloat(w + 2u, v.z);
}

void storeFrame(uint w, vec3 t, vec3 n, vec3 b)
{
    storeVec(w, t);
    storeVec(w + 3u, n);
    storeVec(w + 6u, b);
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint c = threadIndex(64u);
    uint centers = Look_0.gFlag_0.x;
    if (c >= centers) return;
    vec3 pts[kSamples];
    if (Look_0.gFlag_0.z != 0u) {
        for (uint i = 0u; i < kSamples; ++i) pts[i] = outVec(3u * (kSamples * c + i));
    } else {
        uint s = gAux0_0._data[c];
        uint begin = strandBegin(s);
        uint n = strandCountOf(s);
        if (n < 2u) {
            vec3 only = n == 1u ? loadPoint(begin) : vec3(0.0);
            for (uint i = 0u; i < kSamples; ++i) pts[i] = only;
        } else {
            precise float step = strandLength(begin, n) / float(kSamples - 1u);
            ArcWalk walk = arcWalkStart(begin);
            for (uint i = 0u; i < kSamples; ++i) {
                precise float at = step * float(i);
                pts[i] = arcWalkAt(walk, begin, n, at);
            }
        }
        for (uint i = 0u; i < kSamples; ++i) storeVec(3u * (kSamples * c + i), pts[i]);
    }
    if (Look_0.gFlag_0.w != 0u) {
        precise float arc = 0.0;
        uint arcs = Look_0.gAux_0.w + kSamples * c;
        storeFloat(arcs, 0.0);
        for (uint i = 1u; i < kSamples; ++i) {
            arc = arc + vlength(pts[i] - pts[i - 1u]);
            storeFloat(arcs + i, arc);
        }
    }
    if (Look_0.gFlag_0.y == 0u) return;
    uint frames = Look_0.gAux_0.y;
    vec3 n0 = outVec(Look_0.gAux_0.y + 288u * centers + 4u * c);
    precise vec3 d = pts[1] - pts[0];
    vec3 T = vnormalized(d);
    float dd = vdot(d, d);
    vec3 seed = anyPerpendicular(d);
    if (dd > 0.0) {
        precise vec3 along = n0 - d * (vdot(n0, d) / dd);
        if (vdot(along, along) > 1e-8) seed = vnormalized(along);
    }
    precise vec3 seedAcross = seed - T * vdot(seed, T);
    vec3 N = unitOrPerpendicular(seedAcross, T, 1e-6);
    vec3 B = vcross(T, N);
    storeFrame(frames + 9u * (kSamples * c), T, N, B);
    for (uint i = 1u; i < kSamples; ++i) {
        precise vec3 chord = i < kSamples - 1u ? pts[i + 1u] - pts[i - 1u] : pts[i] - pts[i - 1u];
        vec3 next = vnormalized(chord);
        precise vec3 e = pts[i] - pts[i - 1u];
        float ce = vdot(e, e);
        if (!(ce < 1e-12)) {
            precise vec3 rL = N - e * ((2.0 / ce) * vdot(e, N));
            precise vec3 tL = T - e * ((2.0 / ce) * vdot(e, T));
            precise vec3 f = next - tL;
            float cf = vdot(f, f);
            precise vec3 r = cf < 1e-12 ? rL : rL - f * ((2.0 / cf) * vdot(f, rL));
            precise vec3 m = r - next * vdot(r, next);
            N = vlength(m) == 0.0 ? anyPerpendicular(next) : vnormalized(m);
            T = next;
            B = vcross(T, N);
        }
        storeFrame(frames + 9u * (kSamples * c + i), T, N, B);
    }
}
