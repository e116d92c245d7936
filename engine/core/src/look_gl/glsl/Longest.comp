#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#include "common.glsl"

// One thread reduces in list order, as the CPU form does.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    if (threadIndex(256u) != 0u) return;
    uint first = Look_0.gAux_0.x;
    uint count = Look_0.gAux_0.y;
    float longest = 0.0;
    for (uint j = 0u; j < count; ++j) {
        uint s = gAux0_0._data[first + j];
        longest = max(longest, strandLength(strandBegin(s), strandCountOf(s)));
    }
    storeFloat(0u, longest);
}
