#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gOut2 rw
#buffer gRamps
#buffer gFields
#buffer gPointStrands
#include "common.glsl"
#include "width.glsl"

// Dispatched twice by the engine. The first dispatch (two layers of groups,
// the second idle) sums each strand's segments once, in order, into gOut2:
// every point's distance along its strand, the last point's being the
// length. The second widens every point from those. Walking the strand to
// its own place from every point was quadratic.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint i = threadIndex(256u);
    if (gl_NumWorkGroups.z == 2u) {
        if (gl_WorkGroupID.z != 0u || i >= Look_0.gStrandCount_0) return;
        uint begin = strandBegin(i);
        uint n = strandCountOf(i);
        if (n == 0u) return;
        precise float along = 0.0;
        gOut2_0._data[begin] = floatBitsToUint(along);
        for (uint k = 1u; k < n; ++k) {
            along += vlength(loadPoint(begin + k) - loadPoint(begin + k - 1u));
            gOut2_0._data[begin + k] = floatBitsToUint(along);
        }
        return;
    }
    if (i >= Look_0.gPointCount_0) return;
    PointPlace at = pointAt(i);
    float along = uintBitsToFloat(gOut2_0._data[i]);
    float total = uintBitsToFloat(gOut2_0._data[at.begin + at.count - 1u]);
    storeFloat(i, widthAt(at.strand, i, at.index, at.count, along, total, randomFactor(at.strand)));
}
