#buffer gOut rw
#buffer gOut2 rw
#buffer gAux0
#buffer gAux1
#include "common.glsl"
#define GRID_IN_gOut 1
#include "hair_grid.glsl"

// GridUnknowns lists every unknown node with its six neighbours and its
// source, colour 0 upward from the list's start and colour 1 downward from
// its end, so the two never meet.

const uint kSolidNeighbour = 0xFFFFFFFEu;

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint at = threadIndex(64u);
    GridHead head = gridHead();
    if ((at >> 6) >= gridSlots(head)) return;
    if ((gAux1_0._data[at * 12u + 1u] & 2u) == 0u) return;
    bool charged = (Look_0.gFlag_0.x & 1u) != 0u;
    ivec3 c = gridCoordinates(at);
    ivec3 world = c + head.origin;
    uint colour = uint(world.x + world.y + world.z) & 1u;
    const ivec3 steps[6] = ivec3[6](ivec3(-1, 0, 0), ivec3(1, 0, 0), ivec3(0, -1, 0), ivec3(0, 1, 0), ivec3(0, 0, -1),
                                    ivec3(0, 0, 1));
    uint entries[6];
    for (int k = 0; k < 6; ++k) {
        uint o = gridNode(head, c + steps[k]);
        entries[k] = o != kNoNode && (gAux1_0._data[o * 12u + 1u] & 1u) != 0u ? kSolidNeighbour : o;
    }
    float source;
    if (charged) {
        source = uintBitsToFloat(gAux1_0._data[at * 12u + 2u]);
    } else {
        uint E = Look_0.gOctaveSeeds_0[3].x;
        precise float rho = float64(uvec2(gAux0_0._data[at * E], gAux0_0._data[at * E + 1u])) / 4294967296.0;
        precise float excess = uintBitsToFloat(Look_0.gOctaveSeeds_0[2].y) * (rho - Look_0.gValue2_0.w);
        source = divExact(excess, rho);
    }
    uint slot = atomicAdd(gOut_0._data[26u + colour], 1u);
    uint index = colour == 0u ? slot : Look_0.gFlag2_0.w * 64u - 1u - slot;
    uint r = index * 10u;
    gOut2_0._data[r] = at;
    for (uint k = 0u; k < 6u; ++k) gOut2_0._data[r + 1u + k] = entries[k];
    gOut2_0._data[r + 7u] = floatBitsToUint(source);
}
