#buffer gOut rw
#buffer gAux0
#include "common.glsl"
#define GRID_IN_gOut 1
#include "hair_grid.glsl"

// StaticMoments adds up the total charge and its moments along the axes in
// the grid header: each group sums its 64 nodes in shared memory, then adds
// one total a word. The sums are exact integers, so they equal the CPU's
// per-node additions in any order.

shared uvec2 sums_[64][4];

uvec2 mul64(uvec2 a, uint b)
{
    uint high;
    uint low;
    umulExtended(a.x, b, high, low);
    return uvec2(low, high + a.y * b);
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint at = threadIndex(64u);
    uint lane = gl_LocalInvocationID.x;
    for (uint k = 0u; k < 4u; ++k) sums_[lane][k] = uvec2(0u);
    if ((at >> 6) < min(gOut_0._data[15], Look_0.gFlag2_0.w)) {
        uvec2 q = sumIn(at, 0u);
        if (q != uvec2(0u)) {
            ivec3 c = gridCoordinates(at);
            sums_[lane][0] = q;
            sums_[lane][1] = mul64(q, uint(c.x));
            sums_[lane][2] = mul64(q, uint(c.y));
            sums_[lane][3] = mul64(q, uint(c.z));
        }
    }
    barrier();
    for (uint half_ = 32u; half_ > 0u; half_ >>= 1) {
        if (lane < half_)
            for (uint k = 0u; k < 4u; ++k) sums_[lane][k] = add64(sums_[lane][k], sums_[lane + half_][k]);
        barrier();
    }
    if (lane == 0u)
        for (uint k = 0u; k < 4u; ++k)
            if (sums_[0][k] != uvec2(0u)) atomicAdd64(18u + 2u * k, sums_[0][k]);
}
