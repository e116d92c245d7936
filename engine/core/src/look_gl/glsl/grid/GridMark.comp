#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#include "common.glsl"
#define GRID_IN_gOut 1
#include "hair_grid.glsl"

// GridMark marks the blocks holding a corner of every sampled cell; samples
// that are not finite or lie beyond a node index's reach mark nothing.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint seg = threadIndex(64u);
    if (seg >= Look_0.gFlag_0.y) return;
    GridHead head = gridHead();
    if (head.nodes.x <= 0) return;
    GridSegment g = gridSegment(seg);
    for (uint j = 0u; j < g.m; ++j) {
        vec3 q = gridSample(g, sampleParam(g, j));
        ivec3 c;
        vec3 f;
        if (!cellOfGrid(q, head.origin, c, f)) continue;
        for (uint d = 0u; d < 8u; ++d) {
            ivec3 n = c + cornerOf(d);
            if (n.x < 0 || n.y < 0 || n.z < 0 || n.x >= head.nodes.x || n.y >= head.nodes.y || n.z >= head.nodes.z)
                continue;
            gOut_0._data[32u + gridCellOf(ivec3(n.x >> 2, n.y >> 2, n.z >> 2))] = 1u;
        }
    }
}
