#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gOut2 rw
#buffer gAux0
#buffer gAux1
#include "common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    uint r = 8u * s;
    uint src = gAux0_0._data[r];
    uint flags = gAux0_0._data[r + 1u];
    vec3 offset = vec3(uintBitsToFloat(gAux0_0._data[r + 4u]), uintBitsToFloat(gAux0_0._data[r + 5u]),
                       uintBitsToFloat(gAux0_0._data[r + 6u]));
    uint axis = Look_0.gFlag_0.x;
    for (uint i = 0u; i < n; ++i) {
        precise vec3 v = loadPoint(src + i);
        if ((flags & 1u) != 0u) {
            precise float plane2 = 2.0 * Look_0.gValue_0.x;
            if (axis == 0u) v.x = plane2 - v.x;
            if (axis == 1u) v.y = plane2 - v.y;
            if (axis == 2u) v.z = plane2 - v.z;
        }
        if ((flags & 2u) != 0u) v = v + offset;
        storePoint(begin + i, v);
        if (Look_0.gFlag_0.y != 0u) gOut2_0._data[begin + i] = gAux1_0._data[src + i];
    }
}
