#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gOut2 rw
#buffer gOut3 rw
#buffer gPointStrands
#include "common.glsl"
#include "frames.glsl"

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint p = threadIndex(256u);
    if (p >= Look_0.gPointCount_0) return;
    PointPlace at = pointAt(p);
    storeFrame(p, lineFrame(at.begin, at.count, at.index, rootNormal(at.strand)));
}
