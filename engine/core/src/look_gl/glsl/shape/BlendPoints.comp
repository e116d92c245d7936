#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#buffer gPointStrands
#include "common.glsl"
#include "blend.glsl"

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint p = threadIndex(256u);
    if (p >= Look_0.gPointCount_0) return;
    PointPlace at = pointAt(p);
    storePoint(p, blendAt(at.strand, at.index, at.count, p));
}
