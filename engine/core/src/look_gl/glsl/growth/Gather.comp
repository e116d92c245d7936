#buffer gIn
#buffer gOut rw
#buffer gOut2 rw
#buffer gOut3 rw
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint p = threadIndex(256u);
    if (p >= Look_0.gPointCount_0) return;
    uint q = gAux0_0._data[p];
    for (uint c = 0u; c < 3u; ++c) gOut_0._data[3u * p + c] = gIn_0._data[3u * q + c];
    if (Look_0.gFlag_0.x != 0u) {
        for (uint c = 0u; c < 3u; ++c) {
            gOut2_0._data[3u * p + c] = gAux1_0._data[3u * q + c];
            gOut3_0._data[3u * p + c] = gAux2_0._data[3u * q + c];
        }
    }
}
