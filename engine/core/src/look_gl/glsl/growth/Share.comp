#buffer gIn
#buffer gOut rw
#buffer gAux0
#include "common.glsl"
#include "centers.glsl"

// Each centre keeps its root and takes part of its neighbours' root-relative
// shapes, weights as given.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint c = threadIndex(64u);
    if (c >= Look_0.gFlag_0.x) return;
    uint first = kSamples * c;
    vec3 r0 = loadPoint(first);
    storePoint(first, r0);
    uint record = 9u * c;
    uint k = min(gAux0_0._data[record], 4u);
    if (k == 0u) {
        copyStrand(first + 1u, kSamples - 1u);
        return;
    }
    float amount = Look_0.gValue2_0.z;
    for (uint i = 1u; i < kSamples; ++i) {
        precise vec3 shape = vec3(0.0);
        for (uint j = 0u; j < k; ++j) {
            uint other = kSamples * gAux0_0._data[record + 1u + j];
            shape = shape + (loadPoint(other + i) - loadPoint(other)) * uintBitsToFloat(gAux0_0._data[record + 5u + j]);
        }
        precise vec3 offset = loadPoint(first + i) - r0;
        precise vec3 moved = r0 + offset + (shape - offset) * amount;
        storePoint(first + i, moved);
    }
}
