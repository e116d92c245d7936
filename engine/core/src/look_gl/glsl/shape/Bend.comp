#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gFields
#buffer gAux0
#include "common.glsl"
#include "shapers.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n < 2u) {
        copyStrand(begin, n);
        return;
    }
    precise float degrees = fieldAt(0, Look_0.gValue_0.x, s, 0u);
    if (Look_0.gValue_0.w > 0.0) degrees *= 1.0 - Look_0.gValue_0.w * strandData(s).x;
    vec3 chord = vnormalized(loadPoint(begin + n - 1u) - loadPoint(begin));
    if (degrees == 0.0 || vlength(chord) < 0.5) {
        copyStrand(begin, n);
        return;
    }
    vec3 way = stageDirection(s, Look_0.gValue2_0.xyz);
    RootAxes axes = rootAxesOf(s, begin, n, way, true);
    uint along = Look_0.gFlag_0.x;
    precise vec3 target;
    bool on = true;
    if (along == 2u) {
        target = axes.onScalp ? way - axes.n * vdot(way, axes.n) : way;
        precise float least = 1e-6 * vlength(way);
        if (vlength(target) <= least) on = false;
        target = vnormalized(target);
    } else {
        target = along == 1u ? axes.t : axes.n;
    }
    if (vlength(target) < 0.5) on = false;
    vec3 axis = vcross(chord, target);
    if (on && vlength(axis) < 1e-5) {
        // Along the target already: only a bend back from the normal is left.
        on = along == 0u && degrees <= 0.0 && vdot(chord, target) >= 0.0;
        axis = axes.b;
    }
    if (on) {
        axis = vnormalized(axis);
        precise float current = arccosOf(vdot(chord, target)) / kRadiansPerDegree;
        precise float lo = along == 0u ? min(0.0, current - 90.0) : current - 180.0;
        degrees = clampf(degrees, lo, current);
    }
    if (!on || degrees == 0.0) {
        copyStrand(begin, n);
        return;
    }
    float start = Look_0.gValue_0.y;
    float end = Look_0.gValue_0.z;
    precise vec3 bent = loadPoint(begin);
    storePoint(begin, bent);
    for (uint i = 1u; i < n; ++i) {
        precise vec3 segment = loadPoint(begin + i) - loadPoint(begin + i - 1u);
        precise float t = float(i) / float(n - 1u);
        precise float share = end > start ? clampf((t - start) / (end - start), 0.0, 1.0) : (t >= start ? 1.0 : 0.0);
        precise float turn = degrees * kRadiansPerDegree * share;
        if (turn != 0.0) segment = twistAbout(axis, segment, turn);
        bent = bent + segment;
        storePoint(begin + i, bent);
    }
}
