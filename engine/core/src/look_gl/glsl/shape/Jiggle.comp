#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#buffer gAux1
#include "common.glsl"

vec3 faceRow(uint face, uint row)
{
    uint w = 12u * face + 4u * row;
    return vec3(uintBitsToFloat(gAux1_0._data[w]), uintBitsToFloat(gAux1_0._data[w + 1u]),
                uintBitsToFloat(gAux1_0._data[w + 2u]));
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    uint face = gAux0_0._data[4u * s + 3u];
    if (face == 0xFFFFFFFFu || n < 2u) {
        copyStrand(begin, n);
        return;
    }
    vec3 root = loadPoint(begin);
    precise vec3 chord = loadPoint(begin + n - 1u) - root;
    precise vec3 v = vec3(uintBitsToFloat(gAux0_0._data[4u * s]), uintBitsToFloat(gAux0_0._data[4u * s + 1u]),
                          uintBitsToFloat(gAux0_0._data[4u * s + 2u]));
    if (gAux1_0._data[12u * face + 3u] != 0u) {
        // The single-precision rows; the CPU form sums them in double.
        v = v + vec3(vdot(faceRow(face, 0u), chord), vdot(faceRow(face, 1u), chord), vdot(faceRow(face, 2u), chord));
    }
    if (v.x == 0.0 && v.y == 0.0 && v.z == 0.0) {
        copyStrand(begin, n);
        return;
    }
    precise vec3 lag = v * fieldAt(0, Look_0.gValue_0.x, s, begin);
    float reach = vlength(chord);
    precise vec3 across = lag - chord * (vdot(lag, chord) / (reach * reach));
    float side = vlength(across);
    vec3 axis = vnormalized(vcross(chord, across));
    if (!(reach > 1e-8) || !(side > 0.0) || vlength(axis) < 0.5) {
        copyStrand(begin, n);
        return;
    }
    float angle = atan2Precise(side, reach);
    precise vec3 previous = root;
    storePoint(begin, root);
    for (uint i = 1u; i < n; ++i) {
        precise vec3 seg = loadPoint(begin + i) - loadPoint(begin + i - 1u);
        precise float turn = angle * rampAlong(i, n);
        previous = previous + twistAbout(axis, seg, turn);
        storePoint(begin + i, previous);
    }
}
