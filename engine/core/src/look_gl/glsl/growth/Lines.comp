#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gOut2 rw
#buffer gOut3 rw
#include "common.glsl"
#include "frames.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n == 0u) return;
    vec3 up = rootNormal(s);
    for (uint k = 0u; k < n; ++k) storeFrame(begin + k, lineFrame(begin, n, k, up));
}
