#buffer gIn
#buffer gOut rw
#buffer gAux0
#include "common.glsl"

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint p = threadIndex(256u);
    if (p >= Look_0.gPointCount_0) return;
    uint q = Look_0.gFlag_0.x != 0u ? gAux0_0._data[p] : p;
    gOut_0._data[2u * p + 1u] = gIn_0._data[q];
}
