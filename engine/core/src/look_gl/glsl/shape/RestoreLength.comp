#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#buffer gAux1
#include "common.glsl"

vec3 auxPoint(uint p)
{
    return vec3(uintBitsToFloat(gAux0_0._data[3u * p]), uintBitsToFloat(gAux0_0._data[3u * p + 1u]),
                uintBitsToFloat(gAux0_0._data[3u * p + 2u]));
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    copyStrand(begin, n);
    if (n < 2u) return;
    uint mode = Look_0.gFlag_0.x;
    if (mode == 2u) {
        precise float step = strandLength(begin, n) / float(n - 1u);
        ArcWalk walk = arcWalkStart(begin);
        for (uint i = 1u; i < n; ++i) {
            precise float target = step * float(i);
            storePoint(begin + i, arcWalkAt(walk, begin, n, target));
        }
        return;
    }
    bool fromStage = Look_0.gFlag_0.y != 0u;
    precise float whole = 0.0;
    if (fromStage) {
        for (uint i = 1u; i < n; ++i) whole += vlength(auxPoint(begin + i) - auxPoint(begin + i - 1u));
    } else {
        whole = uintBitsToFloat(gAux0_0._data[begin]);
    }
    // A strand without a reference keeps its shape.
    if (whole < 0.0) return;
    vec3 root = loadPoint(begin);
    if (mode == 1u) {
        float own = strandLength(begin, n);
        if (!(own > 1e-8)) return;
        precise float scale = whole / own;
        for (uint i = 1u; i < n; ++i) {
            precise vec3 v = root + (loadPoint(begin + i) - root) * scale;
            storePoint(begin + i, v);
        }
        return;
    }
    // Only segment lengths need the reference's first vector.
    precise vec3 first;
    if (fromStage) {
        first = auxPoint(begin + 1u) - auxPoint(begin);
    } else {
        first = vec3(uintBitsToFloat(gAux1_0._data[4u * s]), uintBitsToFloat(gAux1_0._data[4u * s + 1u]),
                     uintBitsToFloat(gAux1_0._data[4u * s + 2u]));
    }
    vec3 previous = root;
    vec3 before = root;
    for (uint i = 1u; i < n; ++i) {
        float target = fromStage ? vlength(auxPoint(begin + i) - auxPoint(begin + i - 1u))
                                 : uintBitsToFloat(gAux0_0._data[begin + i]);
        precise vec3 d = loadPoint(begin + i) - previous;
        // A zero-length segment keeps the direction of the one placed before.
        if (vlength(d) <= 1e-8) d = i > 1u ? previous - before : first;
        float dl = vlength(d);
        precise vec3 placed = dl > 1e-8 ? previous + d * (target / dl) : previous;
        storePoint(begin + i, placed);
        before = previous;
        previous = placed;
    }
}
