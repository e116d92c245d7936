#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#buffer gAux1
#include "common.glsl"
#include "twist_axes.glsl"

const float kTwoPi = 6.28318530718;

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    uint axes = Look_0.gFlag_0.y;
    uint axis = gAux0_0._data[4u * s];
    if (n >= 2u && Look_0.gFlag_0.x != 0u && axes > 0u) {
        vec3 root = loadPoint(begin);
        if (floatBitsToUint(root.x) != gAux0_0._data[4u * s + 1u] || floatBitsToUint(root.y) != gAux0_0._data[4u * s + 2u] ||
            floatBitsToUint(root.z) != gAux0_0._data[4u * s + 3u])
            axis = nearestTwistAxis(root, axes);
    }
    precise float rate = 0.0;
    if (n >= 2u && axis < axes) {
        precise float turn = saturated(kTwoPi * fieldAt(0, Look_0.gValue_0.x, s, 0u));
        rate = saturated(turn * axisLength(axis, axes));
    }
    if (rate == 0.0) {
        copyStrand(begin, n);
        return;
    }
    float h = Look_0.gValue2_0.x;
    storePoint(begin, loadPoint(begin));
    for (uint i = 1u; i < n; ++i) {
        vec3 p = loadPoint(begin + i);
        float t = paramAt(i, n);
        vec3 center = twistAxisAt(axis, t);
        precise vec3 tangent = twistAxisAt(axis, min(t + h, 1.0)) - twistAxisAt(axis, max(t - h, 0.0));
        float l = vlength(tangent);
        if (l < 1e-8) {
            storePoint(begin + i, p);
            continue;
        }
        precise vec3 unit = vec3(tangent.x / l, tangent.y / l, tangent.z / l);
        precise float along = saturated(rate * t);
        precise float angle = saturated(along * rampAlong(i, n));
        precise vec3 moved = center + twistAbout(unit, p - center, angle);
        storePoint(begin + i, moved);
    }
}
