#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gFields
#include "common.glsl"
#include "noise.glsl"

// A share of the strands become strays: wandering, standing out from the
// root's direction and reaching past their tips.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    vec4 d = strandData(s);
    if (!(d.w < fieldAt(1, Look_0.gValue_0.y, s, 0u)) || n < 2u) {
        copyStrand(begin, n);
        return;
    }
    float stray = fieldAt(0, Look_0.gValue_0.x, s, 0u);
    precise float extend = Look_0.gValue2_0.y * recordAt(Look_0.gDataBlock_0 + Look_0.gStrandCount_0 + s).x;
    float standOut = Look_0.gValue2_0.x;
    vec3 root = loadPoint(begin);
    vec3 rootDir = vnormalized(loadPoint(begin + 1u) - root);
    storePoint(begin, root);
    for (uint i = 1u; i < n; ++i) {
        float t = paramAt(i, n);
        precise vec3 at = d.xyz + vec3(0.0, 0.0, t * Look_0.gValue_0.z);
        vec3 wander = vectorNoise(at, 0.0);
        precise float reach = t * (1.0 + extend);
        vec3 along = pointAlongIn(begin, n, reach);
        float fade = smoothstepStd(Look_0.gValue_0.w, 1.0, t);
        precise vec3 away = wander * (1.0 - standOut) + rootDir * (standOut * (0.5 + 0.5 * vlength(wander)));
        precise vec3 moved = along + away * (stray * fade);
        storePoint(begin + i, moved);
    }
}
