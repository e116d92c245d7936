#buffer gOut rw
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"
#include "hair_grid.glsl"
#include "static.glsl"

// StaticNode flags the node (solid under the scalp, unknown within reach of
// charge), starts its potential at the far charge's and gives an unknown
// its source, with the far potential of every missing neighbour.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint at = threadIndex(64u);
    GridHead head = gridHead();
    if ((at >> 6) >= gridSlots(head)) return;
    uint r = at * 12u;
    ivec3 c = gridCoordinates(at);
    ivec3 world = c + head.origin;
    Wall wall = gridWall(world);
    bool solid = wall.found && wall.height < 0.0;
    bool unknown = gOut_0._data[r + 4u] <= 4u && !solid;
    gOut_0._data[r + 1u] = (solid ? 1u : 0u) + (unknown ? 2u : 0u);
    FarCharge far = farCharge(head);
    gOut_0._data[r] = floatBitsToUint(solid ? 0.0 : farAt(far, world));
    if (!unknown) return;
    precise float source = uintBitsToFloat(Look_0.gOctaveSeeds_0[2].y) * float64(sumIn(at, 0u)) / 4294967296.0;
    for (int k = 0; k < 6; ++k)
        if (gridNode(head, c + kSteps[k]) == kNoNode) source = source + farAt(far, world + kSteps[k]);
    gOut_0._data[r + 2u] = floatBitsToUint(source);
}
