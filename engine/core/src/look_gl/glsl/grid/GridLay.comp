#buffer gOut rw
#include "common.glsl"
#define GRID_IN_gOut 1
#include "hair_grid.glsl"

// GridLay lays the node box from the bounds: the node below the smallest
// sample less the margin to the node above the largest plus the margin,
// clipped at the capacity. Bounds too far out for node indices lay nothing
// and set the overflow switch 2.

// The largest block box a grid may span.
const float kMaxBlockPositions = 8388608.0;

layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
void main()
{
    float h = Look_0.gValue_0.y;
    ivec3 origin = ivec3(0);
    ivec3 nodes = ivec3(0);
    ivec3 blocks = ivec3(0);
    uint overflow = 0u;
    vec3 lo;
    vec3 hi;
    bool laid = true;
    for (uint k = 0u; k < 3u; ++k) {
        lo[k] = fromOrdered(gOut_0._data[k]);
        hi[k] = fromOrdered(gOut_0._data[3u + k]);
        // NaN (also the state before any sample) lays nothing.
        if (!(lo[k] <= hi[k])) laid = false;
    }
    for (uint k = 0u; k < 3u && laid; ++k)
        if (!(abs(divExact(lo[k], h)) < kFarCells && abs(divExact(hi[k], h)) < kFarCells)) {
            laid = false;
            overflow = 2u;
        }
    if (laid) {
        int margin = int(Look_0.gFlag_0.z);
        for (uint k = 0u; k < 3u; ++k) {
            int kLo;
            int kHi;
            float f;
            floorDiv(lo[k], h, kLo, f);
            floorDiv(hi[k], h, kHi, f);
            origin[k] = kLo - margin;
            nodes[k] = kHi + (2 + margin) - origin[k];
            blocks[k] = (nodes[k] + 3) >> 2;
        }
        precise float positions = (float(blocks.x) * float(blocks.y)) * float(blocks.z);
        if (positions > kMaxBlockPositions) overflow = 2u;
        for (uint k = 0u; k < 3u; ++k) {
            int cap = int(min(Look_0.gFlag2_0[k], 0x1FFFFFFFu));
            if (blocks[k] > cap) overflow |= 1u;
            blocks[k] = min(blocks[k], cap);
            nodes[k] = min(nodes[k], 4 * cap);
        }
    }
    for (uint k = 0u; k < 3u; ++k) {
        gOut_0._data[6u + k] = uint(origin[k]);
        gOut_0._data[9u + k] = uint(nodes[k]);
        gOut_0._data[12u + k] = uint(blocks[k]);
    }
    gOut_0._data[15] = 0u;
    gOut_0._data[16] = overflow;
    for (uint k = 18u; k < 28u; ++k) gOut_0._data[k] = 0u;
}
