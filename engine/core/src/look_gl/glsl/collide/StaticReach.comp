#buffer gOut rw
#buffer gAux0
#buffer gAux1
#include "common.glsl"
#include "hair_grid.glsl"

// StaticReach takes one axis of the distance, in nodes, from each node to
// the nearest node with charge (up to 4; 5 for farther); three passes give
// the largest-axis distance.

const uint kFarReach = 5u;

uint reachOf(uint node, uint pass)
{
    if (pass == 0u) return sumIn(node, 0u) == uvec2(0u) ? kFarReach : 0u;
    return gOut_0._data[node * 12u + (pass == 1u ? 4u : 3u)];
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint at = threadIndex(64u);
    GridHead head = gridHead();
    if ((at >> 6) >= gridSlots(head)) return;
    uint pass = Look_0.gFlag_0.w;
    uint axis = min(pass, 2u);
    ivec3 c = gridCoordinates(at);
    uint best = reachOf(at, pass);
    for (int d = 1; d <= 4 && best > uint(d); ++d)
        for (int sign = -1; sign <= 1; sign += 2) {
            ivec3 o = c;
            o[axis] += sign * d;
            uint n = gridNode(head, o);
            if (n != kNoNode) best = min(best, max(uint(d), reachOf(n, pass)));
        }
    gOut_0._data[at * 12u + (pass == 1u ? 3u : 4u)] = best;
}
