#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gFields
#buffer gAux0
#include "common.glsl"
#include "shapers.glsl"

float directionParam(uint slot, float number, uint s, int component)
{
    if (slot == 3u) {
        vec4 r = recordAt(Look_0.gTable_0.z + s);
        return component == 0 ? r.x : (component == 1 ? r.y : r.z);
    }
    if (slot == 0u || slot == 1u) return fieldAt(int(slot), number, s, 0u);
    return number;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n < 2u || !rootFrame(s).onScalp) {
        copyStrand(begin, n);
        return;
    }
    float w = min(directionParam(Look_0.gFlag_0.w, Look_0.gValue_0.z, s, 2), 1.0);
    vec3 current = firstDirectionIn(begin, n);
    if (!(w > 0.0) || vlength(current) < 0.5) {
        copyStrand(begin, n);
        return;
    }
    precise float incline = directionParam(Look_0.gFlag_0.y, Look_0.gValue_0.x, s, 0);
    precise float roll = directionParam(Look_0.gFlag_0.z, Look_0.gValue_0.y, s, 1);
    if (Look_0.gValue_0.w > 0.0) incline = saturated(incline + Look_0.gValue_0.w * strandData(s).x);
    if (Look_0.gValue2_0.w > 0.0) roll = saturated(roll + Look_0.gValue2_0.w * strandData(s).y);
    RootAxes axes = rootAxesOf(s, begin, n, Look_0.gValue2_0.xyz, Look_0.gFlag_0.x != 0u);
    precise float i = incline * kRadiansPerDegree;
    precise float r = roll * kRadiansPerDegree;
    precise vec3 target = axes.n * cosOf(i) + (axes.t * cosOf(r) + axes.b * sinOf(r)) * sinOf(i);
    float x = clampf(vdot(current, target), -1.0, 1.0);
    vec3 axis = vcross(current, target);
    if (vlength(axis) < 1e-6) {
        if (x > 0.0) {
            copyStrand(begin, n);
            return;
        }
        axis = anyPerpendicular(current);
    }
    axis = vnormalized(axis);
    precise float angle = arccosOf(x) * w;
    vec3 root = loadPoint(begin);
    storePoint(begin, root);
    for (uint k = 1u; k < n; ++k) {
        precise vec3 v = root + twistAbout(axis, loadPoint(begin + k) - root, angle);
        storePoint(begin + k, v);
    }
}
