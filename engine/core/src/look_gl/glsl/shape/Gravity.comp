#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#include "common.glsl"
#include "double_math.glsl"

vec3 stageDirection(uint s, vec3 constant_)
{
    if (Look_0.gTable_0.z == 0u) return constant_;
    return recordAt(Look_0.gTable_0.z + s).xyz;
}

vec4 turnThen(vec4 a, vec4 next)
{
    vec3 av = a.xyz;
    vec3 nv = next.xyz;
    precise float w = next.w * a.w - vdot(nv, av);
    precise vec3 xyz = (av * next.w + nv * a.w) + vcross(nv, av);
    precise float norm = sqrt(w * w + vdot(xyz, xyz));
    precise vec4 r = vec4(xyz.x / norm, xyz.y / norm, xyz.z / norm, w / norm);
    return r;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    float amount = n >= 2u ? fieldAt(0, Look_0.gValue_0.x, s, 0u) : 0.0;
    vec3 down = stageDirection(s, Look_0.gValue2_0.xyz);
    float total = strandLength(begin, n);
    if (!(amount > 0.0) || vdot(down, down) == 0.0 || !(total > 0.0)) {
        copyStrand(begin, n);
        return;
    }
    precise vec3 previous = loadPoint(begin);
    storePoint(begin, previous);
    vec4 carried = vec4(0.0, 0.0, 0.0, 1.0);
    precise float arc = 0.0;
    for (uint i = 1u; i < n; ++i) {
        precise vec3 seg = loadPoint(begin + i) - loadPoint(begin + i - 1u);
        float len = vlength(seg);
        if (!(len > 0.0)) {
            storePoint(begin + i, previous);
            continue;
        }
        vec3 dir = turnApplied(carried, vec3(seg.x / len, seg.y / len, seg.z / len));
        precise float soft = 1.0 - clampf(Look_0.gValue_0.y * rampAt(arc / total), 0.0, 1.0);
        precise float beyond = max(0.0, total - (arc + 0.5 * len)) / total;
        precise float e = -amount * 8.0 * soft * beyond * len / total;
        precise float share = 1.0 - float(expDouble(double(e)));
        float x = clampf(vdot(dir, down), -1.0, 1.0);
        vec3 axis = vcross(dir, down);
        float sine = vlength(axis);
        axis = sine > 1e-6 ? vec3(axis.x / sine, axis.y / sine, axis.z / sine) : anyPerpendicular(dir);
        precise float angle = float(atan2Double(double(sine), double(x))) * share;
        vec4 turn = angle > 0.0 ? turnAboutAxis(axis, angle) : vec4(0.0, 0.0, 0.0, 1.0);
        previous = previous + turnApplied(turn, dir) * len;
        storePoint(begin + i, previous);
        carried = turnThen(carried, turn);
        arc += len;
    }
}
