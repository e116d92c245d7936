#buffer gOut rw
#include "common.glsl"
#define GRID_IN_gOut 1
#include "hair_grid.glsl"

// GridDilate spreads every marked block by one ring; only blocks marked 1
// spread, so running it twice changes nothing.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint b = threadIndex(64u);
    if (b >= gridCells() || atomicAdd(gOut_0._data[32u + b], 0u) != 1u) return;
    int bx = int(b % Look_0.gFlag2_0.x);
    int by = int((b / Look_0.gFlag2_0.x) % Look_0.gFlag2_0.y);
    int bz = int(b / (Look_0.gFlag2_0.x * Look_0.gFlag2_0.y));
    ivec3 size = ivec3(int(gOut_0._data[12]), int(gOut_0._data[13]), int(gOut_0._data[14]));
    for (int k = 0; k < 27; ++k) {
        ivec3 n = ivec3(bx + k % 3 - 1, by + (k / 3) % 3 - 1, bz + k / 9 - 1);
        if (n.x < 0 || n.y < 0 || n.z < 0 || n.x >= size.x || n.y >= size.y || n.z >= size.z) continue;
        atomicCompSwap(gOut_0._data[32u + gridCellOf(n)], 0u, 2u);
    }
}
