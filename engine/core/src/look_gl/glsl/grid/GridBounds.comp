#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#include "common.glsl"
#define GRID_IN_gOut 1
#include "hair_grid.glsl"

// GridBounds folds the finite samples of one segment into the grid's bounds,
// kept as ordered keys whose unsigned order is the float order.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint seg = threadIndex(64u);
    if (seg >= Look_0.gFlag_0.y) return;
    GridSegment g = gridSegment(seg);
    if (g.m == 0u) return;
    uvec3 lo = uvec3(0xFFFFFFFFu);
    uvec3 hi = uvec3(0u);
    for (uint j = 0u; j < g.m; ++j) {
        vec3 q = gridSample(g, sampleParam(g, j));
        if (!finitePoint(q)) continue;
        uvec3 o = uvec3(orderedOf(q.x), orderedOf(q.y), orderedOf(q.z));
        lo = min(lo, o);
        hi = max(hi, o);
    }
    for (uint k = 0u; k < 3u; ++k) {
        atomicMin(gOut_0._data[k], lo[k]);
        atomicMax(gOut_0._data[3u + k], hi[k]);
    }
}
