#buffer gOut rw
#include "common.glsl"
#define GRID_IN_gOut 1
#include "hair_grid.glsl"

// GridCompact hands every non-empty block a slot, in arrival order; blocks
// past the slot count get none and set the overflow switch 1.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint b = threadIndex(64u);
    if (b >= gridCells()) return;
    uint at = 32u + b;
    if (gOut_0._data[at] == 0u) return;
    uint s = atomicAdd(gOut_0._data[15], 1u);
    if (s >= Look_0.gFlag2_0.w) {
        gOut_0._data[at] = 0u;
        atomicOr(gOut_0._data[16], 1u);
        return;
    }
    gOut_0._data[at] = s + 1u;
    gOut_0._data[32u + gridCells() + s] = b;
}
