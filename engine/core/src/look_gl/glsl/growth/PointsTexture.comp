#buffer gOffsets
#buffer gIn
#buffer gAux0
#image gOutTexture
#include "common.glsl"
#include "points_texture.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (Look_0.gFlag_0.x == 0u || s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    for (uint k = 0u; k < n; ++k) pointTexels(s, begin, n, k);
}
