#buffer gOut rw
#buffer gOut2 rw
#buffer gAux1
#include "common.glsl"

// GridZero clears the sums and the node record of every node of the slots.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint at = threadIndex(64u);
    if ((at >> 6) >= min(gAux1_0._data[15], Look_0.gFlag2_0.w)) return;
    uint e = Look_0.gOctaveSeeds_0[3].x;
    for (uint i = at * e; i < at * e + e; ++i) gOut_0._data[i] = 0u;
    for (uint i = at * 12u; i < at * 12u + 12u; ++i) gOut2_0._data[i] = 0u;
}
