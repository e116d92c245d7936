#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#buffer gPointStrands
#include "common.glsl"
#include "width.glsl"

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint p = threadIndex(256u);
    if (p >= Look_0.gPointCount_0) return;
    PointPlace at = pointAt(p);
    precise float total = 0.0;
    float along = 0.0;
    for (uint k = 1u; k < at.count; ++k) {
        total += vlength(loadPoint(at.begin + k) - loadPoint(at.begin + k - 1u));
        if (k == at.index) along = total;
    }
    storeFloat(p, widthAt(at.strand, p, at.index, at.count, along, total, randomFactor(at.strand)));
}
