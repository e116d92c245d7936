#buffer gOut rw
#buffer gAux0
#buffer gAux1
#include "common.glsl"

// GridSor relaxes the unknowns of one colour toward the discrete Poisson
// solution, in single precision with the float source and the plan's
// relaxation factor; the colour's count in the grid bounds the work.

const uint kNoNeighbour = 0xFFFFFFFFu;
const uint kSolidNeighbour = 0xFFFFFFFEu;

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint t = threadIndex(64u);
    uint colour = Look_0.gFlag_0.w != 0u ? 1u : 0u;
    if (t >= gAux1_0._data[26u + colour]) return;
    uint index = colour == 0u ? t : Look_0.gFlag2_0.w * 64u - 1u - t;
    uint u = index * 10u;
    uint node = gAux0_0._data[u];
    float here = uintBitsToFloat(gOut_0._data[node * 12u]);
    precise float sum = 0.0;
    for (uint k = 0u; k < 6u; ++k) {
        uint e = gAux0_0._data[u + 1u + k];
        if (e == kNoNeighbour) continue;
        sum += e == kSolidNeighbour ? here : uintBitsToFloat(gOut_0._data[e * 12u]);
    }
    float omega = uintBitsToFloat(Look_0.gOctaveSeeds_0[0].z);
    float source = uintBitsToFloat(gAux0_0._data[u + 7u]);
    precise float mean = divExact(sum + source, 6.0);
    precise float v = here + omega * (mean - here);
    gOut_0._data[node * 12u] = floatBitsToUint(v);
}
