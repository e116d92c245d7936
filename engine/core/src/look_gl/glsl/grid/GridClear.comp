#buffer gOut rw
#buffer gOut2 rw
#include "common.glsl"
#define GRID_IN_gOut 1
#include "hair_grid.glsl"

// GridClear empties the grid buffer's header and block table; the first
// pass of a self-collision also starts with no pass having moved.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint w = threadIndex(64u);
    if (w == 0u && Look_0.gFlag_0.w == 0u && (Look_0.gFlag_0.x & 1u) == 0u && gOut2_0._data.length() > 0)
        gOut2_0._data[0] = 0u;
    if (w < 32u + gridCells()) gOut_0._data[w] = w < 3u ? 0xFFFFFFFFu : 0u;
}
