#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#include "common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    vec3 away = vec3(uintBitsToFloat(gAux0_0._data[4u * s]), uintBitsToFloat(gAux0_0._data[4u * s + 1u]),
                     uintBitsToFloat(gAux0_0._data[4u * s + 2u]));
    float d = uintBitsToFloat(gAux0_0._data[4u * s + 3u]);
    float width = Look_0.gValue_0.y;
    precise float amount = 0.0;
    if (n >= 2u && d >= 0.0 && d < width) {
        precise float fall = 1.0 - d / width;
        amount = clampf(fieldAt(0, Look_0.gValue_0.x, s, 0u), 0.0, 1.0) * (fall * fall);
    }
    if (!(amount > 0.0) || (away.x == 0.0 && away.y == 0.0 && away.z == 0.0)) {
        copyStrand(begin, n);
        return;
    }
    vec3 target = vnormalized(away);
    precise vec3 p = loadPoint(begin);
    storePoint(begin, p);
    for (uint i = 1u; i < n; ++i) {
        precise vec3 seg = loadPoint(begin + i) - loadPoint(begin + i - 1u);
        float len = vlength(seg);
        if (len > 0.0) {
            precise float w = clampf(amount * rampAlong(i, n), 0.0, 1.0);
            p = p + turnedToward(vec3(seg.x / len, seg.y / len, seg.z / len), target, w) * len;
        }
        storePoint(begin + i, p);
    }
}
