#buffer gOffsets
#buffer gOut rw
#include "common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    for (uint i = 0u; i < n; ++i) gOut_0._data[begin + i] = s;
}
