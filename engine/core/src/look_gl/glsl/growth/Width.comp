#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gFields
#include "common.glsl"
#include "width.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n == 0u) return;
    float total = strandLength(begin, n);
    float r = randomFactor(s);
    precise float along = 0.0;
    for (uint k = 0u; k < n; ++k) {
        if (k > 0u) along += vlength(loadPoint(begin + k) - loadPoint(begin + k - 1u));
        storeFloat(begin + k, widthAt(s, begin + k, k, n, along, total, r));
    }
}
