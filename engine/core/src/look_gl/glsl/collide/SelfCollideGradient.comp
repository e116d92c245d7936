#buffer gOut rw
#buffer gAux1
#include "common.glsl"
#include "hair_grid.glsl"

// SelfCollideGradient takes the solved pressure's gradient at a node; a
// solid neighbour reads as the node itself, a missing one as 0.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint at = threadIndex(64u);
    GridHead head = gridHead();
    if ((at >> 6) >= gridSlots(head)) return;
    uint record = at * 12u;
    if ((gOut_0._data[record + 1u] & 1u) != 0u) return;
    float here = uintBitsToFloat(gOut_0._data[record]);
    ivec3 c = gridCoordinates(at);
    const ivec3 steps[6] = ivec3[6](ivec3(-1, 0, 0), ivec3(1, 0, 0), ivec3(0, -1, 0), ivec3(0, 1, 0), ivec3(0, 0, -1),
                                    ivec3(0, 0, 1));
    float g[6];
    for (int k = 0; k < 6; ++k) {
        uint o = gridNode(head, c + steps[k]);
        if (o == kNoNode)
            g[k] = 0.0;
        else if ((gOut_0._data[o * 12u + 1u] & 1u) != 0u)
            g[k] = here;
        else
            g[k] = uintBitsToFloat(gOut_0._data[o * 12u]);
    }
    float scale = uintBitsToFloat(Look_0.gOctaveSeeds_0[2].x);
    precise float gx = (g[1] - g[0]) * scale;
    precise float gy = (g[3] - g[2]) * scale;
    precise float gz = (g[5] - g[4]) * scale;
    gOut_0._data[record + 9u] = floatBitsToUint(gx);
    gOut_0._data[record + 10u] = floatBitsToUint(gy);
    gOut_0._data[record + 11u] = floatBitsToUint(gz);
}
