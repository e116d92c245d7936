#buffer gOffsets
#buffer gIn
#buffer gAux0
#buffer gPointStrands
#image gOutTexture
#include "common.glsl"
#include "points_texture.glsl"

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint p = threadIndex(256u);
    if (Look_0.gFlag_0.x == 0u || p >= Look_0.gPointCount_0) return;
    PointPlace at = pointAt(p);
    pointTexels(at.strand, at.begin, at.count, at.index);
}
